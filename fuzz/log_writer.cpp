// Fuzz target of the log writer: the escape of message bytes and the XHTML document kept whole.
// Each input is split at its zero bytes into at most 16 pieces; the first byte of a piece picks
// what it is (below 0xf0 an entry of one of the enabled categories, from 0xf0 on stray output of
// the process, which an XHTML log takes along as a note), the rest is its bytes. The entries go
// to a new plain log, then entries and stray output to a new XHTML log, both in a scratch
// directory of the fuzzer's own and removed before the next input; then the log goes to "none"
// (standard error is the fuzzer's again) and the files are checked, abort() on the first failed
// check:
// - both logs are new files of mode 0600, hold no control byte other than newline and tab, no
//   DEL, and are valid UTF-8 without C1 controls;
// - both read back, entry by entry in the order written, as the categories' templates render
//   the messages: every byte of a message as it is or as \xHH, and in XHTML "&", "<", ">" as
//   references and parentheses as details spans, so no raw "<" or "&" comes from a message;
//   stray output comes back as a note entry in front of the next entry;
// - the XHTML log starts with the document header and ends with exactly one trailer;
// - neither grows more than linearly in the input.
// A crash inside the writer happens while standard error is the log file, so the sanitizers
// report to a copy of the fuzzer's standard error instead.
#include "runtime/logging.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string BLANK_LINE = std::string(76, ' ') + "\n";
const std::string TRAILER =
    BLANK_LINE + BLANK_LINE + BLANK_LINE + BLANK_LINE +
    "</dl></td></tr></table></td><td style=\"background-color:#707070\">&nbsp;</td></tr><tr><td>"
    "&nbsp;</td><td style=\"background-color:#707070\">&nbsp;</td><td "
    "style=\"background-color:#707070\">&nbsp;</td></tr></table></body></html>\n";
const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char SPAN_OPEN[] = "<span class=\"details\">(";
const char SPAN_CLOSE[] = ")</span>";
const char SPAN_END[] = "</span>";
constexpr uint8_t STRAY = 0xf0;
constexpr size_t MAX_PIECES = 16; // pieces beyond are dropped

struct Category {
    LogCategory** handle;
    std::string xhtmlTemplate; // the active template while the log is an XHTML file
};
std::vector<Category> categories;
std::string noteTemplate;

std::string scratch, plainPath, xhtmlPath;
size_t plainBase = 0, xhtmlBase = 0, perEntry = 0;

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "fuzz_log_writer: %s: %s\n", what, strerror(errno));
    abort();
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_log_writer: %s\n", what);
    abort();
}

void removeScratch() {
    unlink(plainPath.c_str());
    unlink(xhtmlPath.c_str());
    rmdir(scratch.c_str());
}

std::string readFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path.c_str());
    std::string text;
    char block[65536];
    for (ssize_t n; (n = read(fd, block, sizeof block)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die(path.c_str());
        }
        text.append(block, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

bool isStamp(const std::string& t, size_t p) {
    static const char shape[] = "00:00:00 ";
    if (t.size() - p < 9)
        return false;
    for (size_t i = 0; i < 9; i++) {
        const bool digit = shape[i] == '0';
        if (digit ? (t[p + i] < '0' || t[p + i] > '9') : t[p + i] != shape[i])
            return false;
    }
    return true;
}

bool startsWith(const std::string& t, size_t p, const char* text) {
    return t.compare(p, strlen(text), text) == 0;
}

// Whether byte c of a message may come out as \xHH: everything that is not printing ASCII.
bool mayBeEscaped(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f;
}

// Reads message m back from t at p as the writer renders it; p moves behind it.
bool matchMessage(const std::string& t, size_t& p, const std::string& m, bool xhtml) {
    static const char digits[] = "0123456789abcdef";
    size_t depth = 0;
    for (size_t i = 0; i < m.size();) {
        const auto c = static_cast<unsigned char>(m[i]);
        if (p >= t.size())
            return false;
        if (mayBeEscaped(c) && t[p] == '\\') {
            const char hex[] = {'\\', 'x', digits[c >> 4], digits[c & 0xf], '\0'};
            if (!startsWith(t, p, hex))
                return false;
            p += 4;
            i++;
        } else if (c < 0x80 && mayBeEscaped(c)) {
            return false; // a control byte or DEL written as it is
        } else if (xhtml && c == '&') {
            if (!startsWith(t, p, "&amp;"))
                return false;
            p += 5;
            i++;
        } else if (xhtml && c == '<') {
            if (!startsWith(t, p, "&lt;"))
                return false;
            p += 4;
            i++;
        } else if (xhtml && c == '>') {
            if (!startsWith(t, p, "&gt;"))
                return false;
            p += 4;
            i++;
        } else if (xhtml && c == '(') {
            if (!startsWith(t, p, SPAN_OPEN))
                return false;
            p += strlen(SPAN_OPEN);
            depth++;
            i++;
        } else if (xhtml && c == ')' && depth > 0) {
            if (!startsWith(t, p, SPAN_CLOSE))
                return false;
            p += strlen(SPAN_CLOSE);
            depth--;
            i++;
        } else if (xhtml && t[p] == '?' && c == 0xef && m.compare(i, 2, "\xef\xbf") == 0 &&
                   i + 2 < m.size() && (m[i + 2] == '\xbe' || m[i + 2] == '\xbf')) {
            p++; // U+FFFE and U+FFFF are no characters of XML
            i += 3;
        } else if (t[p] == m[i]) {
            p++;
            i++;
        } else {
            return false;
        }
    }
    for (; depth > 0; depth--) {
        if (!startsWith(t, p, SPAN_END))
            return false;
        p += strlen(SPAN_END);
    }
    return true;
}

// Reads one entry of template tmpl with message m back from t at p.
bool matchEntry(const std::string& t, size_t& p, const char* tmpl, const std::string& m,
                bool xhtml) {
    for (; *tmpl; tmpl++) {
        switch (const char c = *tmpl) {
        case '%':
            // A time stamp, or for a later entry in the same second 9 blanks (plain) or nothing.
            if (isStamp(t, p) || (!xhtml && startsWith(t, p, "         ")))
                p += 9;
            else if (!xhtml)
                return false;
            break;
        case '@': {
            const size_t start = p;
            while (p < t.size() && (isalnum(static_cast<unsigned char>(t[p])) || t[p] == '_'))
                p++;
            if (p == start)
                return false;
            break;
        }
        case '*':
            if (!matchMessage(t, p, m, xhtml))
                return false;
            break;
        case '&':
        case '$':
        case '~':
        case '|':
            fail("a template character the fuzzer does not read back");
        default:
            if (p >= t.size() || t[p] != c)
                return false;
            p++;
        }
    }
    return true;
}

// Skips the day header at p, if there is one.
bool skipDayHeader(const std::string& t, size_t& p, bool xhtml) {
    if (xhtml) {
        if (!startsWith(t, p, "\n</dl><h4>"))
            return false;
        const size_t end = t.find("</h4><dl>\n", p);
        if (end == std::string::npos)
            return false;
        p = end + strlen("</h4><dl>\n");
        return true;
    }
    if (!startsWith(t, p, "\n") || t.size() - p < 10)
        return false;
    for (size_t i = 0; i < 8; i++) {
        const char c = t[p + 1 + i];
        if (i == 2 || i == 5 ? c != '-' : c < '0' || c > '9')
            return false;
    }
    const size_t end = t.find('\n', p + 1);
    if (end == std::string::npos)
        return false;
    p = end + 1;
    return true;
}

struct Item {
    const char* tmpl;
    std::string message;
    bool dayHeader; // the first entry after the switch to the file has a day header in front
};

// Reads the items back from t at p; at a midnight any of them may come after a day header.
bool matchItems(const std::string& t, size_t& p, const std::vector<Item>& items, bool xhtml) {
    for (const Item& item : items) {
        if (item.dayHeader && !skipDayHeader(t, p, xhtml))
            return false;
        const size_t at = p;
        if (matchEntry(t, p, item.tmpl, item.message, xhtml))
            continue;
        p = at;
        if (!skipDayHeader(t, p, xhtml) || !matchEntry(t, p, item.tmpl, item.message, xhtml))
            return false;
    }
    return true;
}

// Strictly valid UTF-8 without control characters (C0 other than newline and tab, DEL, C1);
// for XHTML also without U+FFFE and U+FFFF.
bool cleanText(const std::string& t, bool xhtml) {
    const auto* s = reinterpret_cast<const unsigned char*>(t.data());
    const size_t n = t.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
                return false;
            i++;
            continue;
        }
        size_t len;
        unsigned cp;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3f);
        }
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp < 0xa0)
            return false;
        if (xhtml && (cp == 0xfffe || cp == 0xffff))
            return false;
        i += len;
    }
    return true;
}

void checkMode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        die(path.c_str());
    if ((st.st_mode & 07777) != 0600)
        fail("a new log file is not of mode 0600");
}

struct Input {
    std::vector<std::pair<LogCategory*, std::string>> entries;
    std::vector<Item> plainItems, xhtmlItems; // what the logs hold, in order
    // Stray output written before the XHTML entry of the same index.
    std::vector<std::string> strays;
    size_t messageBytes = 0;
};

Input split(const uint8_t* data, size_t size) {
    Input in;
    std::string stray;
    size_t start = 0;
    for (size_t pieces = 0; start <= size && pieces < MAX_PIECES; pieces++) {
        const auto* zero = static_cast<const uint8_t*>(memchr(data + start, 0, size - start));
        const size_t end = zero ? static_cast<size_t>(zero - data) : size;
        const uint8_t kind = end > start ? data[start] : 0;
        const std::string bytes(reinterpret_cast<const char*>(data) + start + (end > start),
                                reinterpret_cast<const char*>(data) + end);
        start = end + 1;
        in.messageBytes += bytes.size();
        if (kind >= STRAY) {
            // Output that holds the log's own trailer is taken for the trailer: not fuzzed.
            if ((stray + bytes).find(TRAILER) == std::string::npos)
                stray += bytes;
            continue;
        }
        Category& category = categories[kind % categories.size()];
        LogCategory* handle = *category.handle;
        in.entries.emplace_back(handle, bytes);
        const bool first = in.entries.size() == 1;
        in.plainItems.push_back({handle->plainTemplate, bytes, first});
        // Stray output comes back as a note in front of the next entry and its day header.
        if (!stray.empty())
            in.xhtmlItems.push_back({noteTemplate.c_str(), stray, false});
        in.xhtmlItems.push_back({category.xhtmlTemplate.c_str(), bytes, first});
        in.strays.push_back(stray);
        stray.clear();
    }
    return in;
}

// Writes the input's entries to a new plain and a new XHTML log and returns to "none".
void writeLogs(const Input& in) {
    unlink(plainPath.c_str());
    unlink(xhtmlPath.c_str());
    logSetDestination(plainPath.c_str());
    for (const auto& [category, bytes] : in.entries)
        logEntry(category, "fuzz", 1, logMessageDup(bytes.data(), bytes.size()));
    logSetDestination(xhtmlPath.c_str());
    for (size_t i = 0; i < in.entries.size(); i++) {
        const std::string& stray = in.strays[i];
        if (!stray.empty() && write(STDERR_FILENO, stray.data(), stray.size()) < 0)
            die("stray output");
        const auto& [category, bytes] = in.entries[i];
        logEntry(category, "fuzz", 1, logMessageDup(bytes.data(), bytes.size()));
    }
    logSetDestination("none");
}

void checkLogs(const Input& in) {
    checkMode(plainPath);
    checkMode(xhtmlPath);
    const std::string plain = readFile(plainPath), xhtml = readFile(xhtmlPath);
    if (!cleanText(plain, false))
        fail("the plain log holds a control byte or invalid UTF-8");
    if (!cleanText(xhtml, true))
        fail("the XHTML log holds a control byte or invalid UTF-8");

    size_t p = 0;
    if (!matchItems(plain, p, in.plainItems, false) || p != plain.size())
        fail("the plain log does not read back as its entries");

    if (!startsWith(xhtml, 0, XML_DECLARATION))
        fail("the XHTML log does not start with the document header");
    p = xhtml.find("<dl>");
    if (p == std::string::npos)
        fail("the XHTML document header has no list");
    p += strlen("<dl>");
    if (!matchItems(xhtml, p, in.xhtmlItems, true))
        fail("the XHTML log does not read back as its entries");
    if (xhtml.compare(p, std::string::npos, TRAILER) != 0)
        fail("the XHTML log does not end with exactly one trailer after its entries");

    const size_t entries = in.entries.size();
    // A message byte becomes at most 4 bytes (\xHH), in XHTML at most 30 ("(" opens a span).
    if (plain.size() > plainBase + entries * perEntry + 4 * in.messageBytes ||
        xhtml.size() > xhtmlBase + in.xhtmlItems.size() * perEntry + 30 * in.messageBytes)
        fail("a log grew beyond its bound");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0)
        die("dup");
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report)));

    static char programName[] = "fuzz_log_writer";
    char* logArguments[] = {programName, nullptr};
    logInit(1, logArguments, "fuzz", "fuzz");

    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/varnobeam-fuzz-log.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    scratch = pattern;
    plainPath = scratch + "/run.log";
    xhtmlPath = scratch + "/run.html";
    atexit(removeScratch);

    // The enabled entry categories and their XHTML templates (the fatal one, which carries the
    // exit summary, is left out).
    logSetDestination(xhtmlPath.c_str());
    for (LogCategory** handle : {&logCat.error, &logCat.warning, &logCat.problem, &logCat.xerror,
                                 &logCat.note, &logCat.info, &logCat.trace, &logCat.hint,
                                 &logCat.api, &logCat.assertion, &logCat.breakpoint}) {
        if (*handle && (*handle)->activeTemplate)
            categories.push_back({handle, (*handle)->activeTemplate});
    }
    noteTemplate = logCat.note->activeTemplate;
    logSetDestination("none");
    if (categories.empty())
        fail("no enabled category");

    // The bounds: an entry costs its template twice over (time stamp, unit), a log its headers
    // twice over (a midnight may bring a second day header).
    size_t longest = 0;
    for (const Category& c : categories)
        longest = std::max({longest, c.xhtmlTemplate.size(), strlen((*c.handle)->plainTemplate)});
    perEntry = 2 * longest + 64;
    Input one;
    one.entries.emplace_back(logCat.warning, "");
    one.strays.emplace_back();
    writeLogs(one);
    plainBase = 2 * readFile(plainPath).size();
    xhtmlBase = 2 * readFile(xhtmlPath).size();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = split(data, size);
    writeLogs(in);
    checkLogs(in);
    return 0;
}
