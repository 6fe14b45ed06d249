// Fuzz target of the read of a forwarded conversion's answer: the property that the selection's
// owner on the source display leaves on our sync window, of any type, format and length, which it
// may rewrite, extend or delete between our reads. The reads are those of XGetWindowProperty as a
// server and the X library give them: the property's bytes from offset 0 up to the length asked
// (taken as the request's 32-bit field), the bytes after, the property deleted once read to its
// end, the data in a fresh allocation of the library's layout (format 16 as shorts, format 32 as
// longs, a zero byte after it).
//
// The input: a flags byte (the type's kind, the format, no property at all, a change between the
// reads, a failure of the first or the second read), two bytes of repeats, the type for an
// arbitrary kind (four bytes), for a change its kind, format, length and repeats, then the payload
// (the property is the payload repeated, at most MAX_PROPERTY bytes). abort() on the first failed
// check:
// - an accepted answer is the data of a successful read that got the whole property as it was
//   then (type, format, items and every byte), its items fit the int the write takes, and the
//   property is gone from the window;
// - a property that stays as it is between the reads and is read without failures is accepted;
// - the second read, when there is one, asks for at least all of the property the first one saw;
// - every allocation of a read is given back or handed to the caller, and there are at most two
//   reads.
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
EMULATION uint32_t serverItem(const std::vector<uint8_t>& bytes, size_t i, int format) {
    const uint8_t* item = bytes.data() + i * unitOf(format);
    if (format == 8)
        return item[0];
    if (format == 16)
        return item[0] | static_cast<uint32_t>(item[1]) << 8;
    return item[0] | item[1] << 8 | item[2] << 16 | static_cast<uint32_t>(item[3]) << 24;
}

// The first count items of the server's bytes in the X library's layout.
EMULATION void toLibrary(const std::vector<uint8_t>& bytes, int format, size_t count,
                         unsigned char* out) {
    if (format == 8) {
        if (count > 0)
            memcpy(out, bytes.data(), count);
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
EMULATION bool sameItems(const unsigned char* data, const std::vector<uint8_t>& bytes, int format,
                         size_t count) {
    if (format == 8)
        return count == 0 || memcmp(data, bytes.data(), count) == 0;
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

struct World {
    Property property;
    bool change = false;
    Change changed;
    bool failFirst = false, failSecond = false;

    int reads = 0;
    long units[2] = {0, 0};
    size_t bytesSeen[2] = {0, 0}; // the property's size at each read
    Property snapshot;            // the property at the last read that got all of it
    const unsigned char* wholeData = nullptr;
    int handedOut = 0, released = 0;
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

int fakeRead(void* context, long units, Atom* type, int* format, unsigned long* items,
             unsigned long* after, unsigned char** data) {
    auto& world = *static_cast<World*>(context);
    if (world.reads >= 2)
        fail("a third read");
    const int index = world.reads++;
    world.units[index] = units;
    if (index == 1 && world.change)
        applyChange(world);
    Property& p = world.property;
    world.bytesSeen[index] = p.exists ? p.bytes.size() : 0;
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
    // The request carries the length in 32 bits.
    const uint64_t asked = 4 * static_cast<uint64_t>(static_cast<uint32_t>(units));
    const size_t length = static_cast<size_t>(std::min<uint64_t>(p.bytes.size(), asked));
    const size_t unit = unitOf(p.format);
    const size_t count = length / unit;
    const size_t size = count * librarySize(p.format);
    auto* out = static_cast<unsigned char*>(malloc(size + 1));
    if (out == nullptr)
        abort();
    world.handedOut++;
    toLibrary(p.bytes, p.format, count, out);
    out[size] = '\0';
    *type = p.type;
    *format = p.format;
    *items = count;
    *after = p.bytes.size() - length;
    *data = out;
    world.wholeData = nullptr;
    if (*after == 0) {
        world.snapshot = std::move(p);
        world.wholeData = out;
        p = Property{}; // read to its end with delete
    }
    return Success;
}

void fakeRelease(void* context, unsigned char* data) {
    static_cast<World*>(context)->released++;
    free(data);
}

World* current = nullptr;

void releaseCurrent(unsigned char* data) {
    fakeRelease(current, data);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    World world;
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

    current = &world;
    Atom answerType = None;
    int answerFormat = 0;
    unsigned long items = 0;
    unsigned char* answer =
        selectionAnswerRead({fakeRead, releaseCurrent, &world}, &answerType, &answerFormat, &items);

    if (world.reads == 2 && 4 * static_cast<uint64_t>(world.units[1]) < world.bytesSeen[0])
        fail("the second read asks for less than the whole property");
    if (answer != nullptr) {
        if (answer != world.wholeData)
            fail("the answer is not the data of a read that got all of the property");
        const Property& whole = world.snapshot;
        if (answerType != whole.type || answerType == None || answerFormat != whole.format)
            fail("the answer's type or format is not the property's");
        if (items != whole.bytes.size() / unitOf(whole.format) || items > INT_MAX)
            fail("the answer's items are not the property's");
        // The items the write of the answer takes.
        if (!sameItems(answer, whole.bytes, answerFormat, items))
            fail("the answer's bytes are not the property's");
        if (world.property.exists)
            fail("an accepted answer is left on the window");
        fakeRelease(&world, answer);
    } else {
        const bool steady = !world.change || world.reads < 2;
        if (steady && !world.failFirst && !(world.failSecond && world.reads == 2) && existed)
            fail("a steady property is refused");
    }
    if (world.handedOut != world.released)
        fail("an allocation of a read is neither given back nor handed on");
    current = nullptr;
    return 0;
}
