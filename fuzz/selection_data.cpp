// Fuzz target of the reads of a forwarded conversion's answer: the property that the selection's
// owner on the source display leaves on our sync window, of any type, format and length, which it
// may rewrite, extend or delete between our reads. Read either whole up to a size (the answer, or
// a gathered piece) or chunk by chunk (a piece passed on as the requestor takes it). The reads are
// those of XGetWindowProperty as a server and the X library give them: the property's bytes from
// the offset asked (an offset past the end fails) up to the length asked (both taken as the
// request's 32-bit fields), the bytes after, the property deleted once read to its end, the data
// in a fresh allocation of the library's layout (format 16 as shorts, format 32 as longs, a zero
// byte after it).
//
// The input: a mode byte (chunks or whole; the size or chunk length from a table; for chunks, the
// read before which the change comes), a flags byte (the type's kind, the format, no property at
// all, a change between the reads, a failure of the first or the second read), two bytes of
// repeats, the type for an arbitrary kind (four bytes), for a change its kind, format, length and
// repeats, then the payload (the property is the payload repeated, at most MAX_PROPERTY bytes).
// abort() on the first failed check:
// - whole: an accepted answer is the data of a successful read that got the whole property as it
//   was then (type, format, items and every byte), no larger than the size, its items fit the int
//   the write takes, and the property is gone from the window; a property that stays as it is
//   between the reads, is read without failures and is no larger than the size is accepted; one
//   larger is refused as too large after one read and left on the window; the second read, when
//   there is one, asks for at least all of the property the first one saw; at most two reads;
// - chunks: every chunk handed on is the property's bytes from where the last one ended, as the
//   property was at that read, of the first chunk's type and format, as long as the chunk length
//   unless it is the last, which is the one that reached the end and deleted the property; a
//   property that stays as it is and is read without failures comes whole, in as many reads as
//   chunks it holds; the reads end;
// - every allocation of a read is given back or handed to the caller.
#include "framework/selanswer.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A little more than the first read takes, so that larger answers come to the second read.
constexpr size_t MAX_PROPERTY = 4 * SELECTION_ANSWER_FIRST_UNITS + 4096;
constexpr int READ_FAILED = BadWindow;

// The sizes an answer may have, and the chunk lengths, by the mode byte.
constexpr unsigned long SIZES[8] = {2 * MAX_PROPERTY,
                                    0,
                                    1,
                                    4,
                                    1000,
                                    4 * SELECTION_ANSWER_FIRST_UNITS - 4,
                                    4 * SELECTION_ANSWER_FIRST_UNITS,
                                    4 * SELECTION_ANSWER_FIRST_UNITS + 4};
constexpr unsigned long CHUNKS[8] = {4,    8, 12, 64, 1024, 4096, 4 * SELECTION_ANSWER_FIRST_UNITS,
                                     40000};

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_selection_data: %s\n", what);
    abort();
}

struct Property {
    bool exists = false;
    Atom type = None;
    int format = 8;
    std::vector<uint8_t> bytes; // as the server holds them (little-endian items)
};

size_t unitOf(int format) {
    return static_cast<size_t>(format / 8);
}

// What the X library allocates per item.
size_t librarySize(int format) {
    return format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
}

// The emulation's own loops over every byte: out of the coverage, which is the product's.
#define EMULATION __attribute__((no_sanitize("coverage")))

// Item i of the server's bytes (little-endian) in the format.
EMULATION uint32_t serverItem(const uint8_t* bytes, size_t i, int format) {
    const uint8_t* item = bytes + i * unitOf(format);
    if (format == 8)
        return item[0];
    if (format == 16)
        return item[0] | static_cast<uint32_t>(item[1]) << 8;
    return item[0] | item[1] << 8 | item[2] << 16 | static_cast<uint32_t>(item[3]) << 24;
}

// count items of the server's bytes in the X library's layout.
EMULATION void toLibrary(const uint8_t* bytes, int format, size_t count, unsigned char* out) {
    if (format == 8) {
        if (count > 0)
            memcpy(out, bytes, count);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        if (format == 16) {
            const auto value = static_cast<short>(serverItem(bytes, i, format));
            memcpy(out + i * sizeof value, &value, sizeof value);
        } else {
            const auto value = static_cast<long>(serverItem(bytes, i, format));
            memcpy(out + i * sizeof value, &value, sizeof value);
        }
    }
}

// Whether the X library's items at data, read as the write of the answer takes them, are the
// server's bytes.
EMULATION bool sameItems(const unsigned char* data, const uint8_t* bytes, int format,
                         size_t count) {
    if (format == 8)
        return count == 0 || memcmp(data, bytes, count) == 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t value;
        if (format == 16) {
            short item;
            memcpy(&item, data + i * sizeof item, sizeof item);
            value = static_cast<uint16_t>(item);
        } else {
            long item;
            memcpy(&item, data + i * sizeof item, sizeof item);
            value = static_cast<uint32_t>(item);
        }
        if (value != serverItem(bytes, i, format))
            return false;
    }
    return true;
}

struct Change {
    enum Kind { REPLACE, PREPEND, APPEND, DELETE } kind = REPLACE;
    Atom type = XA_STRING;
    int format = 8;
    std::vector<uint8_t> bytes;
};

// What one read saw and handed out.
struct Seen {
    size_t version = 0; // of the property as it was at the read
    size_t from = 0;    // the byte offset it read from
    size_t length = 0;  // the bytes it handed out
    const unsigned char* data = nullptr;
};

struct World {
    Property property;
    bool change = false;
    Change changed;
    int changeBefore = 1; // the read before which the change comes
    bool failFirst = false, failSecond = false;

    int reads = 0;
    std::vector<long> units;
    std::vector<Seen> seen;
    std::vector<Property> versions; // the property after each change, the first as it began
    int handedOut = 0, released = 0;

    const Property& at(const Seen& read) const { return versions[read.version]; }
    void newVersion() { versions.push_back(property); }
};

void applyChange(World& world) {
    Property& p = world.property;
    const Change& c = world.changed;
    switch (c.kind) {
    case Change::DELETE:
        p = Property{};
        return;
    case Change::REPLACE:
        p.exists = true;
        p.type = c.type;
        p.format = c.format;
        p.bytes = c.bytes;
        return;
    case Change::PREPEND:
    case Change::APPEND:
        // The server refuses to extend with another type or format; a missing property is made.
        if (p.exists && (p.type != c.type || p.format != c.format))
            return;
        if (!p.exists) {
            p.exists = true;
            p.type = c.type;
            p.format = c.format;
            p.bytes.clear();
        }
        if (c.kind == Change::APPEND)
            p.bytes.insert(p.bytes.end(), c.bytes.begin(), c.bytes.end());
        else
            p.bytes.insert(p.bytes.begin(), c.bytes.begin(), c.bytes.end());
        if (p.bytes.size() > MAX_PROPERTY)
            p.bytes.resize(MAX_PROPERTY / 4 * 4);
        return;
    }
}

// The most reads a walk of chunks may take: every one but the last advances by a chunk.
constexpr int MAX_READS = static_cast<int>(MAX_PROPERTY / 4) + 4;

int fakeRead(void* context, long offset, long units, Atom* type, int* format, unsigned long* items,
             unsigned long* after, unsigned char** data) {
    auto& world = *static_cast<World*>(context);
    if (world.reads >= MAX_READS)
        fail("the reads do not end");
    const int index = world.reads++;
    world.units.push_back(units);
    if (world.change && index == world.changeBefore) {
        applyChange(world);
        world.newVersion();
    }
    Property& p = world.property;
    world.seen.push_back(Seen{world.versions.size() - 1, 0, 0, nullptr});
    if ((index == 0 && world.failFirst) || (index == 1 && world.failSecond))
        return READ_FAILED;

    *data = nullptr;
    if (!p.exists) {
        *type = None;
        *format = 0;
        *items = 0;
        *after = 0;
        return Success;
    }
    // The request carries the offset and the length in 32 bits.
    const uint64_t from = 4 * static_cast<uint64_t>(static_cast<uint32_t>(offset));
    if (from > p.bytes.size())
        return BadValue;
    const uint64_t asked = 4 * static_cast<uint64_t>(static_cast<uint32_t>(units));
    const size_t length = static_cast<size_t>(std::min<uint64_t>(p.bytes.size() - from, asked));
    const size_t unit = unitOf(p.format);
    const size_t count = length / unit;
    const size_t size = count * librarySize(p.format);
    auto* out = static_cast<unsigned char*>(malloc(size + 1));
    if (out == nullptr)
        abort();
    world.handedOut++;
    toLibrary(p.bytes.data() + from, p.format, count, out);
    out[size] = '\0';
    *type = p.type;
    *format = p.format;
    *items = count;
    *after = p.bytes.size() - from - length;
    *data = out;
    world.seen.back().from = static_cast<size_t>(from);
    world.seen.back().length = count * unit;
    world.seen.back().data = out;
    if (*after == 0) {
        p = Property{}; // read to its end with delete
        world.newVersion();
    }
    return Success;
}

World* current = nullptr;

void releaseCurrent(unsigned char* data) {
    current->released++;
    free(data);
}

// Reads the input; missing bytes read as zero.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u16() {
        const uint32_t low = byte();
        return low | static_cast<uint32_t>(byte()) << 8;
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | u16() << 16;
    }
};

int formatOf(uint8_t choice) {
    static constexpr int formats[] = {8, 16, 32, 8};
    return formats[choice & 3];
}

// The payload's first length bytes repeated, cut to whole items of the format.
EMULATION std::vector<uint8_t> repeated(const std::vector<uint8_t>& payload, size_t length,
                                        uint32_t times, int format) {
    length = std::min(length, payload.size());
    const size_t total = std::min<size_t>(length * times, MAX_PROPERTY);
    std::vector<uint8_t> bytes(total / unitOf(format) * unitOf(format));
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = payload[i % length];
    return bytes;
}

void readWhole(World& world, unsigned long maxBytes, bool existed) {
    const Property before = world.versions.front();
    Atom answerType = None;
    int answerFormat = 0;
    unsigned long items = 0;
    bool tooLarge = false;
    unsigned char* answer = selectionAnswerRead({fakeRead, releaseCurrent, &world}, maxBytes,
                                                &answerType, &answerFormat, &items, &tooLarge);
    if (world.reads > 2)
        fail("more than two reads of an answer");
    if (world.reads == 2 &&
        4 * static_cast<uint64_t>(world.units[1]) < world.at(world.seen[0]).bytes.size())
        fail("the second read asks for less than the whole property");
    const bool changed = world.change && world.reads > world.changeBefore;
    const bool failed = world.failFirst || (world.failSecond && world.reads == 2);
    const bool steady = !changed && !failed && existed;
    if (answer != nullptr) {
        const Seen& read = world.seen.back();
        const Property& whole = world.at(read);
        if (answer != read.data || read.from != 0 || read.length != whole.bytes.size())
            fail("the answer is not the data of a read that got all of the property");
        if (tooLarge)
            fail("an accepted answer is called too large");
        if (answerType != whole.type || answerType == None || answerFormat != whole.format)
            fail("the answer's type or format is not the property's");
        if (items != whole.bytes.size() / unitOf(answerFormat) || items > INT_MAX)
            fail("the answer's items are not the property's");
        if (selectionWireBytes(answerFormat, items) > maxBytes)
            fail("an accepted answer is larger than the size");
        // The items the write of the answer takes.
        if (!sameItems(answer, whole.bytes.data(), answerFormat, items))
            fail("the answer's bytes are not the property's");
        if (world.property.exists)
            fail("an accepted answer is left on the window");
        releaseCurrent(answer);
        return;
    }
    if (steady && before.bytes.size() <= maxBytes)
        fail("a steady property within the size is refused");
    if (steady && before.bytes.size() > maxBytes && (!tooLarge || world.reads != 1))
        fail("a steady property larger than the size is not refused as too large at once");
}

void readChunks(World& world, unsigned long chunk) {
    const Property before = world.versions.front();
    SelectionChunks chunks;
    std::vector<uint8_t> collected; // the server's bytes the chunks carried
    bool ended = false;
    for (;;) {
        const unsigned long offset = chunks.offset;
        unsigned long items = 0;
        bool last = false;
        unsigned char* data =
            selectionChunkRead({fakeRead, releaseCurrent, &world}, &chunks, chunk, &items, &last);
        if (data == nullptr) {
            if (world.handedOut != world.released)
                fail("a refused chunk is not given back");
            break;
        }
        const Seen& read = world.seen.back();
        const Property& p = world.at(read);
        if (data != read.data || read.from != offset)
            fail("a chunk is not the data of the read from where the last one ended");
        if (chunks.type != p.type || chunks.format != p.format || p.type == None)
            fail("a chunk's type or format is not the property's");
        const Property& first = world.at(world.seen.front());
        if (offset > 0 && (p.type != first.type || p.format != first.format))
            fail("a chunk's type or format is not the first one's");
        const size_t bytes = items * unitOf(p.format);
        if (bytes != read.length || bytes > chunk || (!last && bytes != chunk))
            fail("a chunk is not as long as it should be");
        if (last != (offset + bytes == p.bytes.size()) || last == world.property.exists)
            fail("the last chunk is not the one that reached the end and deleted the property");
        if (chunks.offset != offset + bytes)
            fail("the offset does not move on by the chunk");
        if (!sameItems(data, p.bytes.data() + offset, p.format, items))
            fail("a chunk's bytes are not the property's");
        collected.insert(collected.end(), p.bytes.begin() + static_cast<long>(offset),
                         p.bytes.begin() + static_cast<long>(offset + bytes));
        releaseCurrent(data);
        if (last) {
            ended = true;
            break;
        }
    }
    const bool failed = world.failFirst || (world.failSecond && world.reads >= 2);
    const bool changed = world.change && world.reads > world.changeBefore;
    if (!failed && !changed && before.exists) {
        if (!ended || collected != before.bytes)
            fail("a steady property does not come whole");
        const size_t expected =
            before.bytes.empty() ? 1 : (before.bytes.size() + chunk - 1) / chunk;
        if (static_cast<size_t>(world.reads) != expected)
            fail("a steady property takes other than one read per chunk");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    World world;
    const uint8_t mode = in.byte();
    const bool chunked = (mode & 1) != 0;
    const unsigned long limit = chunked ? CHUNKS[(mode >> 1) & 7] : SIZES[(mode >> 1) & 7];
    world.changeBefore = 1 + (mode >> 4);
    const uint8_t flags = in.byte();
    const uint32_t times = in.u16() + 1;
    Atom type = None;
    switch (flags & 3) {
    case 0:
        type = XA_STRING;
        break;
    case 1:
        type = XA_ATOM;
        break;
    case 2:
        type = XA_INTEGER;
        break;
    case 3:
        type = in.u32(); // any atom; None: the owner's write failed, there is no property
        break;
    }
    const int format = formatOf(static_cast<uint8_t>(flags >> 2));
    world.change = (flags & 0x20) != 0;
    world.failFirst = (flags & 0x40) != 0;
    world.failSecond = (flags & 0x80) != 0;
    uint32_t changeLength = 0, changeTimes = 0;
    if (world.change) {
        const uint8_t kind = in.byte();
        world.changed.kind = static_cast<Change::Kind>(kind & 3);
        world.changed.format = formatOf(static_cast<uint8_t>(kind >> 2));
        world.changed.type = (kind & 0x10) != 0 ? XA_INTEGER : XA_STRING;
        changeLength = in.u16();
        changeTimes = in.byte() + 1u;
    }
    const std::vector<uint8_t> payload(data + std::min(in.at, size), data + size);
    if ((flags & 0x10) == 0 && type != None) {
        world.property.exists = true;
        world.property.type = type;
        world.property.format = format;
        world.property.bytes = repeated(payload, payload.size(), times, format);
    }
    if (world.change)
        world.changed.bytes = repeated(payload, changeLength, changeTimes, world.changed.format);
    const bool existed = world.property.exists;
    world.newVersion();

    current = &world;
    if (chunked)
        readChunks(world, limit);
    else
        readWhole(world, limit, existed);
    if (world.handedOut != world.released)
        fail("an allocation of a read is neither given back nor handed on");
    current = nullptr;
    return 0;
}
