// The log's categories and entries: the category table, start-up, the entry operations, the
// template language entries are rendered with, the exit summary and the message buffers.
#include "runtime/logging.h"

#include "runtime/durations.h"
#include "runtime/logstate.h"
#include "runtime/strutil.h"

#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Starts with no destination, so entries are dropped until logInit picks one. A savedStderr of -2
// means the original standard error has not been saved yet; xhtmlFd is -1 while no XHTML log is
// open.
constinit LogState logState = {
    .categories = {},
    .start = {},
    .pid = 0,
    .version = nullptr,
    .revision = "_GITREV_",
    .programPath = "",
    .commandLine = "",
    .destination = "",
    .actual = "",
    .output = LogOutput::None,
    .isFile = false,
    .isXhtml = false,
    .timeOffForGood = false,
    .xhtmlFd = -1,
    .nextDayHeader = LOG_NEVER,
    .lastStamp = LOG_NO_STAMP,
    .savedStderr = -2,
};

// logEntry, logStep and logProblem all write through this hook and count the entry themselves.
// Pointing it at another writer therefore redirects entries without changing the counts.
LogWriter logWriterHook = logWriteEntry;

// Every handle stays null until logInit creates its record from CATEGORY_SPECS.
constinit LogCategories logCat;

namespace {

// Formatted messages are cut to this many bytes, including the terminator.
constexpr size_t FORMAT_SIZE = 16384;
// Size of the one message buffer that logMessageAlloc can lend without calling malloc.
constexpr size_t SLOT_SIZE = 65536;

// The one message buffer lent without a heap allocation.
struct MessageSlot {
    char bytes[SLOT_SIZE];
    // logMessageAlloc lends the slot only when free is at least the requested size. Setting free
    // to 0 sends every other request to the heap until logMessageFree or logMessageRealloc gives
    // the slot back.
    size_t free = SLOT_SIZE; // 0 while it is lent
};
MessageSlot messageSlot;

// parent points to another spec's handle and is read while the table is walked. A parent must
// therefore come earlier in the table, or it is still null when its child is created.
struct CategorySpec {
    LogCategory** handle;
    const char* singular;
    const char* plural;
    LogCategory** parent;
    int level;
    const char* plainTemplate;
    // Only enabled categories get an active template in logInit. The others keep a null template,
    // so their entries are dropped and not counted.
    bool enabled;
};

// The categories in table order, which is also the order of the exit summary.
const CategorySpec CATEGORY_SPECS[] = {
    {&logCat.intro, "intro", "intros", nullptr, 3, "INTRO\n", true},
    {&logCat.time, "time", "times", nullptr, 3, "TIME\n", true},
    {&logCat.fatal, "fatal", "fatals", nullptr, 3, "%EXITED: * (&)\n", true},
    {&logCat.error, "error", "errors", &logCat.fatal, 3, "%ERROR @: *\n", true},
    {&logCat.warning, "warning", "warnings", &logCat.error, 4, "%WARNING: *\n", true},
    {&logCat.problem, "problem", "problems", &logCat.error, 4, "%POTENTIAL PROBLEM: * (@)\n", true},
    {&logCat.xerror, "Xerror", "Xerrors", &logCat.error, 5, "%*\n", true},
    {&logCat.note, "note", "notes", &logCat.warning, 5, "%*\n", true},
    {&logCat.info, "info", "infos", &logCat.note, 6, "*\n", true},
    {&logCat.verbose, "verbose", "verboses", &logCat.info, 6, "", false},
    {&logCat.xclient, "Xclient", "Xclients", &logCat.info, 6, "%*\n", false},
    {&logCat.xhint, "Xhint", "Xhints", &logCat.info, 6, "%*\n", false},
    {&logCat.step, "step", "steps", &logCat.info, 6, "%*\n", false},
    {&logCat.trace, "trace", "traces", &logCat.info, 7, "%*\n", true},
    {&logCat.hint, "hint", "hints", &logCat.info, 7, "%* at @\n", true},
    {&logCat.api, "API", "APIs", &logCat.info, 7, "%*\n", true},
    {&logCat.assertion, "assert", "asserts", &logCat.info, 7, "%ASSERTION FAILED *\n", true},
    {&logCat.breakpoint, "breakpoint", "breakpoints", &logCat.info, 7, "%BREAKPOINT *\n", true},
};
// The table must fit in the LOG_CATEGORY_MAX records, or logCategoryCreate returns null for the
// specs that come last.
static_assert(sizeof CATEGORY_SPECS / sizeof CATEGORY_SPECS[0] == 18);
static_assert(sizeof CATEGORY_SPECS / sizeof CATEGORY_SPECS[0] <= LOG_CATEGORY_MAX);

// snprintf fills in the class name twice and the pid. Its "%%" becomes a "%" that
// logRenderTemplate later turns into the timestamp, and "@" and "*" are left for that render too.
const char XHTML_TEMPLATE[] =
    "<dt class=\"%s\">%%</dt><dd class=\"%s\"><span class=\"pid\">%u</span>"
    "<span class=\"src\">@</span>*</dd>\n";
// Same as XHTML_TEMPLATE, plus "(&)", where the render puts the exit summary.
const char XHTML_FATAL_TEMPLATE[] =
    "<dt class=\"%s\">%%</dt><dd class=\"%s\"><span "
    "class=\"pid\">%u</span><span class=\"src\">@</span>* (&)</dd>\n";

// These match case-insensitively, and only when one is the sole argument. Then logInit logs to
// standard output and returns 1.
const char* const INFO_ARGUMENTS[] = {"-info", "--info", "-version", "--version"};

// In details mode each "(" of a message opens this span and its matching ")" closes it, so the
// details are shown greyed.
const char SPAN_OPEN[] = "<span class=\"details\">(";
const char SPAN_CLOSE[] = ")</span>";
const char SPAN_END[] = "</span>";
constexpr size_t SPAN_OPEN_LEN = sizeof SPAN_OPEN - 1;
constexpr size_t SPAN_CLOSE_LEN = sizeof SPAN_CLOSE - 1;
constexpr size_t SPAN_END_LEN = sizeof SPAN_END - 1;
static_assert(SPAN_OPEN_LEN == 23);

// Length of the UTF-8 sequence at s that is a character XML accepts (tab and newline being the
// only control characters let through), or 0.
size_t xmlCharLength(const unsigned char* s, size_t n) {
    // ASCII bytes pass only when printing, or when they are tab or newline. For longer sequences
    // the length comes from utf8SequenceLength, and only U+FFFE and U+FFFF are refused.
    unsigned c = s[0];
    if (c < 0x80)
        return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' ? 1 : 0;
    unsigned cp = 0;
    size_t len = utf8SequenceLength(s, n, cp);
    return cp == 0xfffe || cp == 0xffff ? 0 : len;
}

// Length of what an entry shows of the text at s as it is: a printing ASCII character, a tab, a
// newline, or a well-formed UTF-8 sequence of a character other than a C1 control; 0 for a byte
// that is shown as "\xHH".
size_t shownLength(const unsigned char* s, size_t n) {
    unsigned c = s[0];
    if (c < 0x80)
        return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' ? 1 : 0;
    unsigned cp = 0;
    size_t len = utf8SequenceLength(s, n, cp);
    // Code points below 0xA0 are refused, which shows the C1 controls 0x80 to 0x9F as hex. Those
    // bytes would otherwise pass xmlCharLength.
    return cp >= 0xa0 ? len : 0;
}

// The markup escape of byte c, or null when it needs none.
const char* markupEscape(char c) {
    // The double quote is left out here; logPutText escapes it itself.
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

// Writes the value in decimal with no padding. The int overload below also prints negative line
// numbers.
void putDecimal(LogSink& sink, unsigned long value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%lu", value);
    sink.put(digits, static_cast<size_t>(n));
}

void putDecimal(LogSink& sink, int value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%d", value);
    sink.put(digits, static_cast<size_t>(n));
}

bool timeEnabled() {
    return logCat.time && logCat.time->activeTemplate;
}

struct timeval timeNow() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
}

} // namespace

// Copies only what fits below cap, but len always grows by the full n, so a probe with cap 0
// measures the text. For example, with cap 10 and len 8, putting 5 bytes copies 2 and leaves len
// at 13, which tells the caller 13 bytes were needed.
void LogSink::put(const char* s, size_t n) {
    if (len < cap)
        memcpy(buf + len, s, n < cap - len ? n : cap - len);
    len += n;
}

void LogSink::puts(const char* s) {
    put(s, strlen(s));
}

// In XHTML every byte XML cannot hold becomes a single "?", one per byte. For example, byte 0x01
// becomes "?" and a quote becomes "&quot;". Plain text is copied as it is.
void logPutText(LogSink& sink, const char* text, size_t length, bool xhtml) {
    if (!xhtml) {
        sink.put(text, length);
        return;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        if (const char* esc = markupEscape(text[i])) {
            sink.puts(esc);
            i++;
        } else if (text[i] == '"') {
            sink.puts("&quot;");
            i++;
        } else if (size_t k = xmlCharLength(s + i, length - i)) {
            sink.put(text + i, k);
            i += k;
        } else {
            sink.put('?');
            i++;
        }
    }
}

// Bytes that pass unchanged are collected in run and copied in one put just before the next
// replaced piece. budget limits the output bytes, counting room to close every open span. The cut
// falls only between pieces, so no UTF-8 sequence, "\xHH" or entity is split.
void logPutEscaped(LogSink& sink, const char* text, size_t length, bool xhtml, bool details,
                   size_t budget) {
    static const char digits[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    char hex[4] = {'\\', 'x', '0', '0'};
    size_t used = 0;
    size_t depth = 0;
    size_t run = 0; // bytes in front of i that pass as they are and are not put yet
    size_t i = 0;
    while (i < length) {
        // hex is reused on every pass, so a hex piece is put at once, before the next byte
        // overwrites it.
        const char* piece = nullptr; // null: the text's own bytes
        size_t consumed = shownLength(s + i, length - i);
        size_t pieceLen = consumed;
        size_t newDepth = depth;
        if (consumed == 0) {
            hex[2] = digits[s[i] >> 4];
            hex[3] = digits[s[i] & 0xf];
            piece = hex;
            pieceLen = 4;
            consumed = 1;
        } else if (xhtml) {
            if (const char* esc = markupEscape(text[i])) {
                piece = esc;
                pieceLen = strlen(esc);
            } else if (details && text[i] == '(') {
                piece = SPAN_OPEN;
                pieceLen = SPAN_OPEN_LEN;
                newDepth++;
            } else if (details && text[i] == ')' && depth > 0) {
                piece = SPAN_CLOSE;
                pieceLen = SPAN_CLOSE_LEN;
                newDepth--;
            } else if (xmlCharLength(s + i, consumed) != consumed) {
                piece = "?"; // U+FFFE and U+FFFF: well-formed, but no character of XML
                pieceLen = 1;
            }
        }
        // Room for the piece and for closing every span still open after it.
        if (used + pieceLen + newDepth * SPAN_END_LEN > budget)
            break;
        if (piece) {
            sink.put(text + i - run, run);
            run = 0;
            sink.put(piece, pieceLen);
        } else {
            run += consumed;
        }
        used += pieceLen;
        depth = newDepth;
        i += consumed;
    }
    // Puts the pending run, then closes every span still open, so the markup stays balanced even
    // when the message was cut.
    sink.put(text + i - run, run);
    for (; depth > 0; depth--)
        sink.put(SPAN_END, SPAN_END_LEN);
}

void logPutMessage(LogSink& sink, const char* message, size_t length, bool xhtml, size_t budget) {
    logPutEscaped(sink, message, length, xhtml, true, budget);
}

// Only "%s" and "%u" take a value, and both take it as text. "%%" gives "%". Any other "%", or one
// with no value left, is copied as a "%" and the next character follows on the next pass. Values
// marked not to escape are written raw even in XHTML.
void logPutFormat(LogSink& sink, bool xhtml, const char* format,
                  std::initializer_list<LogValue> values) {
    const LogValue* next = values.begin();
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            sink.put(*p);
        } else if (p[1] == '%') {
            sink.put('%');
            p++;
        } else if ((p[1] == 's' || p[1] == 'u') && next != values.end()) {
            const char* text = next->text ? next->text : "";
            logPutText(sink, text, strlen(text), xhtml && next->escape);
            next++;
            p++;
        } else {
            sink.put('%');
        }
    }
}

void logRenderTemplate(LogSink& sink, const char* tmpl, const char* unit, int line,
                       const char* message, size_t length, size_t budget, LogRenderState& state) {
    const bool xhtml = logState.isXhtml;
    for (const char* p = tmpl; *p; p++) {
        switch (*p) {
        case '%':
            if (!timeEnabled())
                break;
            // A stamp is written only when the second differs from the last one written. In plain
            // text a repeated second gets nine blanks instead, the width of "HH:MM:SS ", so the
            // messages stay aligned.
            if (state.now != state.lastStamp) {
                struct tm tm;
                char stamp[16];
                localtime_r(&state.now, &tm);
                size_t n = strftime(stamp, sizeof stamp, "%H:%M:%S ", &tm);
                sink.put(stamp, n);
                state.lastStamp = state.now;
            } else if (!xhtml) {
                sink.put("         ", 9);
            }
            break;
        case '@': {
            const char* base = pathBaseName(unit ? unit : "");
            const char* dot = strchr(base, '.');
            logPutText(sink, base, dot ? static_cast<size_t>(dot - base) : strlen(base), xhtml);
            putDecimal(sink, line);
            break;
        }
        case '*':
            logPutMessage(sink, message, length, xhtml, budget);
            break;
        case '&':
            // The summary is made once per render state, so a render done twice for one write
            // shows the same counts and uptime.
            if (!state.haveSummary) {
                logSummary(state.summary, sizeof state.summary);
                state.haveSummary = true;
            }
            // It names the destination, a text from outside.
            logPutEscaped(sink, state.summary, strlen(state.summary), xhtml, false, SIZE_MAX);
            break;
        case '$':
            putDecimal(sink, static_cast<unsigned long>(logState.pid));
            break;
        case '~':
            // With syslog the program name is left out.
            if (logState.output != LogOutput::Syslog) {
                const char* name = logProgramName();
                logPutText(sink, name, strlen(name), xhtml);
                sink.put(' ');
            }
            break;
        case '|':
            sink.puts("main thread");
            break;
        default:
            sink.put(*p);
            break;
        }
    }
}

// The text is cut to size by snprintf; a category's own buffer holds 200 bytes.
void logFormatXhtmlTemplate(const char* singular, bool withSummary, char* out, size_t size) {
    snprintf(out, size, withSummary ? XHTML_FATAL_TEMPLATE : XHTML_TEMPLATE, singular, singular,
             logState.pid);
}

// Returns 1 when the sole argument asks for information, which selects standard output; otherwise
// it returns 0 and selects standard error. logSetDestination renders the enabled categories again
// for that destination.
int logInit(int argc, char** argv, const char* version, const char* revision) {
    logState.start = timeNow();
    logState.pid = static_cast<unsigned>(getpid());
    logState.version = version;
    strCopyBounded(logState.revision, revision ? revision : "", sizeof logState.revision);

    for (const CategorySpec& spec : CATEGORY_SPECS) {
        // logCategoryCreate fills the first free record, so the records follow the table order,
        // and the summary lists them in that order.
        LogCategory* parent = spec.parent ? *spec.parent : nullptr;
        *spec.handle =
            logCategoryCreate(spec.singular, spec.plural, parent, spec.level, spec.plainTemplate);
        if (*spec.handle && spec.enabled)
            logCategoryRender(*spec.handle);
    }

    strCopyBounded(logState.programPath, argc > 0 && argv[0] ? argv[0] : "",
                   sizeof logState.programPath);
    size_t used = 0;
    logState.commandLine[0] = '\0';
    // Each argument is followed by one space, the last one included.
    for (int i = 0; i < argc && argv[i]; i++) {
        used += strCopyBounded(logState.commandLine + used, argv[i],
                               sizeof logState.commandLine - used);
        used +=
            strCopyBounded(logState.commandLine + used, " ", sizeof logState.commandLine - used);
    }

    if (argc == 2 && argv[1]) {
        for (const char* info : INFO_ARGUMENTS) {
            if (strcasecmp(argv[1], info) == 0) {
                logSetDestination("stdout");
                return 1;
            }
        }
    }
    logSetDestination("stderr");
    return 0;
}

// Takes ownership of message and frees it on every path except null. An entry is counted only when
// its category is active. The return is always 0.
int logEntry(LogCategory* category, const char* unit, int line, char* message) {
    if (!message)
        return 0;
    if (category && category->activeTemplate) {
        logWriterHook(category, unit, line, message);
        category->count++;
    }
    logMessageFree(message);
    return 0;
}

// The result may be the lent slot, so it must go back through logEntry or logMessageFree. It is
// null when no memory is left, which logEntry accepts.
char* logVFormat(const char* format, va_list args) {
    char* message = logMessageAlloc(FORMAT_SIZE);
    if (message)
        vsnprintf(message, FORMAT_SIZE, format, args);
    return message;
}

char* logFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* message = logVFormat(format, args);
    va_end(args);
    return message;
}

// Formats on the stack, so the message slot is not used.
void logStep(const char* format, ...) {
    if (!logCat.step || !logCat.step->activeTemplate)
        return;
    char text[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logWriterHook(logCat.step, "logging", 715, text);
    logCat.step->count++;
}

// Unlike logEntry, this leaves text with the caller.
void logProblem(const char* text, const char* unit, int line) {
    if (!text || !logCat.problem || !logCat.problem->activeTemplate)
        return;
    logWriterHook(logCat.problem, unit, line, text);
    logCat.problem->count++;
}

// With syslog the exit line also goes to standard output. A probe measures it, and the heap buffer
// is made that exact size. Without heap memory the static buffer takes the line cut to its 16384
// bytes. The fatal entry is logged in every case and frees message.
void logExit(const char* unit, int line, char* message) {
    if (message && logState.output == LogOutput::Syslog) {
        static struct {
            char summary[16384];
            char cut[16384]; // the line when no heap memory is left for it
        } exitText;
        logSummary(exitText.summary, sizeof exitText.summary);
        // Escaped as in the entry: standard output may be a terminal.
        auto exitLine = [&](LogSink& sink) {
            sink.puts(logProgramName());
            sink.puts(" exited: ");
            logPutEscaped(sink, message, strlen(message), false, false, SIZE_MAX);
            sink.puts(" (");
            logPutEscaped(sink, exitText.summary, strlen(exitText.summary), false, false, SIZE_MAX);
            sink.puts(")\n");
        };
        LogSink probe{nullptr, 0, 0};
        exitLine(probe);
        auto* heap = static_cast<char*>(malloc(probe.len));
        LogSink sink{heap ? heap : exitText.cut, heap ? probe.len : sizeof exitText.cut, 0};
        exitLine(sink);
        fwrite(sink.buf, 1, sink.complete() ? sink.len : sink.cap, stdout);
        fflush(stdout);
        free(heap);
    }
    logEntry(logCat.fatal, unit, line, message);
}

// Categories with a zero count are skipped, and "logged to" appears only if at least one was
// counted. For example, one error and two warnings give "1 error, 2 warnings logged to stderr, pid
// 123, " followed by the uptime and "up". The text is cut to size-1 bytes and always terminated.
void logSummary(char* buf, size_t size) {
    if (!buf || size == 0)
        return;
    LogSink sink{buf, size - 1, 0};
    bool any = false;
    for (const LogCategory& c : logState.categories) {
        if (!c.singular || c.count == 0)
            continue;
        if (any)
            sink.puts(", ");
        putDecimal(sink, static_cast<unsigned long>(c.count));
        sink.put(' ');
        sink.puts(c.count == 1 ? c.singular : c.plural);
        any = true;
    }
    if (any) {
        sink.puts(" logged to ");
        sink.puts(logState.actual);
        sink.puts(", ");
    }
    sink.puts("pid ");
    putDecimal(sink, static_cast<unsigned long>(logState.pid));
    sink.puts(", ");
    sink.puts(durationText(static_cast<int>(logUptime())));
    sink.puts(" up");
    buf[sink.complete() ? sink.len : sink.cap] = '\0';
}

const char* logProgramName() {
    // Leading whitespace of the base name is skipped.
    const char* name = pathBaseName(logState.programPath);
    while (*name == ' ' || *name == '\t' || *name == '\n' || *name == '\r' || *name == '\v' ||
           *name == '\f')
        name++;
    return name;
}

const char* logRevision() {
    return logState.revision;
}

const char* logVersion() {
    return logState.version ? logState.version : "";
}

// Whole seconds of wall-clock time since logInit.
unsigned long logUptime() {
    return static_cast<unsigned long>(timeNow().tv_sec - logState.start.tv_sec);
}

uint64_t logUptimeMs() {
    struct timeval now = timeNow();
    int64_t us = (static_cast<int64_t>(now.tv_sec) - logState.start.tv_sec) * 1000000 +
                 (now.tv_usec - logState.start.tv_usec);
    // A clock set back before the start gives 0 rather than a wrapped value.
    return us > 0 ? static_cast<uint64_t>(us) / 1000 : 0;
}

const char* logCommandLine() {
    return logState.commandLine;
}

const char* logDestinationText() {
    return logState.destination;
}

int logIsFile() {
    return logState.isFile ? 1 : 0;
}

// A free record is one whose singular is null. It is reset, so count is 0 and the category stays
// disabled until logCategoryRender. The strings are stored as pointers and must outlive the
// record. Returns null when all LOG_CATEGORY_MAX records are in use.
LogCategory* logCategoryCreate(const char* singular, const char* plural, LogCategory* parent,
                               int level, const char* plainTemplate) {
    for (LogCategory& c : logState.categories) {
        if (c.singular)
            continue;
        c = LogCategory{};
        c.singular = singular;
        c.plural = plural;
        c.parent = parent;
        c.level = level;
        c.plainTemplate = plainTemplate;
        return &c;
    }
    return nullptr;
}

void logCategoryRender(LogCategory* category) {
    if (!category || !category->singular)
        return;
    // Once syslog has been chosen, time stays off for every later destination.
    if (category == logCat.time && logState.timeOffForGood) {
        category->activeTemplate = nullptr;
        return;
    }
    if (logState.isXhtml) {
        logFormatXhtmlTemplate(category->singular, category == logCat.fatal,
                               category->xhtmlTemplate, sizeof category->xhtmlTemplate);
        category->activeTemplate = category->xhtmlTemplate;
    } else {
        // A null plain template becomes "", which is active and counted but renders nothing.
        category->activeTemplate = category->plainTemplate ? category->plainTemplate : "";
    }
}

// Returns the first record whose plural matches case-insensitively.
LogCategory* logCategoryFind(const char* plural) {
    if (!plural)
        return nullptr;
    for (LogCategory& c : logState.categories) {
        if (c.singular && c.plural && strcasecmp(c.plural, plural) == 0)
            return &c;
    }
    return nullptr;
}

// Free records are cleared too; their null template already meant disabled.
void logCategoriesDisable() {
    for (LogCategory& c : logState.categories)
        c.activeTemplate = nullptr;
}

// Returns a heap copy to hand to logCategoriesRestore, or null when no memory is left.
LogCategory* logCategoriesSave() {
    auto* copy = static_cast<LogCategory*>(malloc(sizeof logState.categories));
    if (copy)
        memcpy(copy, logState.categories, sizeof logState.categories);
    return copy;
}

void logCategoriesRestore(LogCategory* saved) {
    if (!saved)
        return;
    memcpy(logState.categories, saved, sizeof logState.categories);
    free(saved);
    // The saved pointers may name templates of another destination: render them afresh.
    for (LogCategory& c : logState.categories) {
        if (c.activeTemplate)
            logCategoryRender(&c);
    }
}

// The destination text is read as a path, and "-" stands for descriptor 0. All categories are
// disabled while the callback runs, so entries logged from it are dropped and not counted.
void logDumpFile(void (*callback)(const char* block, size_t length)) {
    if (!logState.isFile || !callback)
        return;
    const char* path = logState.destination;
    if (strlen(path) > 4095)
        return;
    bool standardInput = strcmp(path, "-") == 0;
    int fd = standardInput ? 0 : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    LogCategory* saved = logCategoriesSave();
    logCategoriesDisable();
    char block[16384];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        callback(block, static_cast<size_t>(n));
    }
    logCategoriesRestore(saved);
    if (!standardInput)
        close(fd);
}

// The names are kept in a static buffer that each call overwrites. They are joined by ", " and cut
// to 2047 bytes; objects without a name are skipped.
const char* logLibraries() {
    static char names[2048];
    LogSink sink{names, sizeof names - 1, 0};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<LogSink*>(data);
            if (info->dlpi_name && info->dlpi_name[0]) {
                if (s->len > 0)
                    s->puts(", ");
                s->puts(info->dlpi_name);
            }
            return 0;
        },
        &sink);
    names[sink.complete() ? sink.len : sink.cap] = '\0';
    return names;
}

// A zero size gets one heap byte, so a non-null result means success. The slot is lent even for
// size 0.
char* logMessageAlloc(size_t size) {
    if (messageSlot.free && size <= messageSlot.free) {
        messageSlot.free = 0;
        return messageSlot.bytes;
    }
    return static_cast<char*>(malloc(size ? size : 1));
}

void logMessageFree(char* message) {
    if (message == messageSlot.bytes)
        messageSlot.free = SLOT_SIZE;
    else
        free(message);
}

// SIZE_MAX is refused because length + 1 would wrap to 0.
char* logMessageDup(const char* bytes, size_t length) {
    if (length == SIZE_MAX)
        return nullptr;
    char* message = logMessageAlloc(length + 1);
    if (message) {
        if (length)
            memcpy(message, bytes, length);
        message[length] = '\0';
    }
    return message;
}

// A slot message that grows past SLOT_SIZE moves to the heap and frees the slot; smaller sizes
// keep the slot. If malloc fails, the result is null and the slot stays lent with its bytes
// intact.
char* logMessageRealloc(char* message, size_t size) {
    if (message != messageSlot.bytes)
        return static_cast<char*>(realloc(message, size ? size : 1));
    if (size <= SLOT_SIZE)
        return message;
    char* heap = static_cast<char*>(malloc(size));
    if (!heap)
        return nullptr;
    memcpy(heap, messageSlot.bytes, SLOT_SIZE);
    messageSlot.free = SLOT_SIZE;
    return heap;
}
