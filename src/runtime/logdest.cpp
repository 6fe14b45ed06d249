// Where log entries go: none, the standard streams, the system log, or a plain or XHTML log file
// that takes over the standard-error stream and is shared with other processes under a lock.
#include "runtime/logging.h"

#include "runtime/errortext.h"
#include "runtime/durations.h"
#include "runtime/logstate.h"
#include "runtime/strutil.h"
#include "runtime/sysinfo.h"
#include "runtime/tmptext.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

#define LOG_BLANKS4 "    "
#define LOG_BLANKS76                                                                               \
    LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4            \
        LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4        \
            LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4 LOG_BLANKS4
#define LOG_TRAILER_CLOSE                                                                          \
    "</dl></td></tr></table></td><td style=\"background-color:#707070\">&nbsp;</td></tr><tr>"      \
    "<td>&nbsp;</td><td style=\"background-color:#707070\">&nbsp;</td><td "                        \
    "style=\"background-color:#707070\">&nbsp;</td></tr></table></body></html>\n"

// The blank lines in front of the closing text leave room for small stray writes.
#define LOG_TRAILER_BLANKS LOG_BLANKS76 "\n" LOG_BLANKS76 "\n" LOG_BLANKS76 "\n" LOG_BLANKS76 "\n"
const char TRAILER[] = LOG_TRAILER_BLANKS LOG_TRAILER_CLOSE;
constexpr size_t TRAILER_LEN = sizeof TRAILER - 1;
static_assert(sizeof LOG_BLANKS76 - 1 == 76);
static_assert(sizeof LOG_TRAILER_BLANKS - 1 == 308);
static_assert(sizeof LOG_TRAILER_CLOSE - 1 == 224);
static_assert(TRAILER_LEN == 532);

#define LOG_STYLE_RULES                                                                            \
    "body { background-color:#ffffff; color:#000000; "                                             \
    "font-family:Verdana,Arial,Helvetica,sans-serif; font-size:10pt; margin-left:5px; "            \
    "margin-top:5px; margin-right:5px } "                                                          \
    "dl { font-size:10pt; } "                                                                      \
    "dt { clear:both; float:left; } "                                                              \
    "dd {padding-left:2em;} "                                                                      \
    "*.program-name { font-variant:small-caps; font-weight:bold } "                                \
    "*.program-version:before { content:\" - v\" } "                                               \
    "*.program-revision { display:none } "                                                         \
    "*.os:before { content:\" - \" } "                                                             \
    "*.cmdLine { display:none } "                                                                  \
    "*.libPath { display:none } "                                                                  \
    "*.fatal,*.error,*.assert,*.breakpoint { color:red; font-weight:bold } "                       \
    "*.warning,*.problem,*.Xerror { color:#bd5759 } "                                              \
    "dd.fatal:before { content:\" FATAL: \" } "                                                    \
    "dd.error:before { content:\" ERROR: \" } "                                                    \
    "dd.warning:before { content:\" WARNING: \" } "                                                \
    "dd.assert:before { content:\" ASSERTION FAILED: \" } "                                        \
    "dd.breakpoint:before { content:\" BREAKPOINT REACHED: \" } "                                  \
    "*.details { color:#6f6f6f; font-weight:normal } "                                             \
    "*.pid { display:none } "                                                                      \
    "*.src { display:none } "

// Values: program and host (title), creation time, program (creator), program and host
// (heading), trailer.
const char XHTML_HEADER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\"><head>\n"
    "<title>Log file of %s at %s</title>\n"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" />\n"
    "<meta http-equiv=\"refresh\" content=\"60\" />\n"
    "<meta name=\"DC.date\" content=\"%s\" />\n"
    "<meta name=\"DC.type\" content=\"Logfile\" />\n"
    "<meta name=\"DC.format\" content=\"text/html\" />\n"
    "<meta name=\"DC.language\" content=\"en\" />\n"
    "<meta name=\"DC.creator\" content=\"%s\" />\n"
    "<style type=\"text/css\">" LOG_STYLE_RULES "</style>\n"
    "</head><body><table style=\"width:100%%; border-style:none; border:0px\" cellspacing=\"0\">\n"
    "<tr><td style=\"width:2%%; background-color:#003366\">&nbsp;</td><td style=\"width:96%%; "
    "background-color:#003366; text-align:center; font-size:1.5em; color:#ffffff\">Log file of "
    "<span class=\"program-name\">%s</span> at %s</td><td style=\"width:2%%\">&nbsp;</td>\n"
    "</tr><tr><td colspan=\"2\" style=\"background-color:#003366\"><table style=\"width:100%%; "
    "border-style:none; border:0px\" cellspacing=\"1\" cellpadding=\"12\"><tr><td "
    "style=\"background-color:#ffffff\"><dl>%s";

const char XHTML_DAY_HEADER[] =
    "\n</dl><h4><span class=\"date\">%s</span><span class=\"program-version\">%s</span><span "
    "class=\"program-revision\">%s</span><span class=\"os\">%s %s</span><span "
    "class=\"cmdLine\">%s</span><span class=\"libPath\">%s</span></h4><dl>\n";
const char PLAIN_DAY_HEADER[] = "\n%s %s %s at %s (pid %u, %s %s, %s up, %s)\n";

// The working buffer most entries fit in; larger ones go to the heap, or are cut.
constexpr size_t WORK_SIZE = 16464;
// The trailer is looked for backwards from the end in pieces of this size, so that stray output
// of any length behind it is found without holding the whole file.
constexpr size_t SEARCH_CHUNK = 65536;

struct Entry {
    LogCategory* category;
    const char* unit;
    int line;
    const char* message;
    size_t length;
};

// The parts of one write, in document order.
struct Compose {
    time_t now;
    bool docHeader;
    const char* foreign;
    size_t foreignLength;
    bool dayHeader;
    long bootSeconds; // the system's uptime, read once so that a second rendering matches
    const Entry* entry;
    bool trailer;
};

struct Rendered {
    char* text;
    size_t length;
    bool heap;
    bool foreignDropped;
};

bool introEnabled() {
    return logCat.intro && logCat.intro->activeTemplate;
}

const char* localText(time_t when, const char* format, char* buf, size_t size) {
    struct tm tm;
    localtime_r(&when, &tm);
    if (strftime(buf, size, format, &tm) == 0)
        buf[0] = '\0';
    return buf;
}

void putDocHeader(LogSink& sink, time_t now) {
    char created[32];
    localText(now, "%Y-%m-%dT%H:%M:%S", created, sizeof created);
    const char* name = logProgramName();
    const char* host = sysHostName();
    logPutFormat(sink, true, XHTML_HEADER,
                 {{name}, {host}, {created}, {name}, {name}, {host}, {"", false}});
}

void putDayHeader(LogSink& sink, time_t now, long bootSeconds) {
    char date[32];
    if (logState.isXhtml) {
        const char* libPath = getenv("LD_LIBRARY_PATH");
        logPutFormat(sink, true, XHTML_DAY_HEADER,
                     {{localText(now, "%Y-%m-%d", date, sizeof date)},
                      {logVersion()},
                      {logRevision()},
                      {sysOsName()},
                      {sysOsRelease()},
                      {logCommandLine()},
                      {libPath ? libPath : ""}});
        return;
    }
    char pid[24];
    snprintf(pid, sizeof pid, "%u", logState.pid);
    logPutFormat(sink, false, PLAIN_DAY_HEADER,
                 {{localText(now, "%y-%m-%d", date, sizeof date)},
                  {logProgramName()},
                  {logVersion()},
                  {sysHostName()},
                  {pid},
                  {sysOsName()},
                  {sysOsRelease()},
                  {durationText(static_cast<int>(bootSeconds))},
                  {logRevision()}});
}

void compose(LogSink& sink, const Compose& c, size_t budget, LogRenderState& state) {
    if (c.docHeader)
        putDocHeader(sink, c.now);
    if (c.foreign && c.foreignLength) {
        char tmpl[200];
        logFormatXhtmlTemplate("note", false, tmpl, sizeof tmpl);
        logRenderTemplate(sink, tmpl, __FILE__, __LINE__, c.foreign, c.foreignLength, budget,
                          state);
    }
    if (c.dayHeader)
        putDayHeader(sink, c.now, c.bootSeconds);
    if (c.entry)
        logRenderTemplate(sink, c.entry->category->activeTemplate, c.entry->unit, c.entry->line,
                          c.entry->message, c.entry->length, budget, state);
    if (c.trailer)
        sink.put(TRAILER, TRAILER_LEN);
}

// Renders the parts into buf (of size bytes), or into the heap when they do not fit; without
// heap memory the messages are cut (and foreign bytes left where they are) so that the text
// fits buf. The text is always terminated.
Rendered render(Compose& c, LogRenderState& state, char* buf, size_t size) {
    const time_t stamp = state.lastStamp;
    LogSink sink{buf, size - 1, 0};
    compose(sink, c, SIZE_MAX, state);
    if (sink.complete()) {
        buf[sink.len] = '\0';
        return {buf, sink.len, false, false};
    }
    const size_t need = sink.len;
    if (auto* heap = static_cast<char*>(malloc(need + 1))) {
        state.lastStamp = stamp;
        LogSink big{heap, need, 0};
        compose(big, c, SIZE_MAX, state);
        size_t len = big.complete() ? big.len : big.cap;
        heap[len] = '\0';
        return {heap, len, true, false};
    }
    bool dropped = c.foreign != nullptr;
    c.foreign = nullptr;
    c.foreignLength = 0;
    state.lastStamp = stamp;
    LogSink probe{nullptr, 0, 0};
    compose(probe, c, 0, state);
    size_t budget = probe.len < sink.cap ? sink.cap - probe.len : 0;
    state.lastStamp = stamp;
    sink.len = 0;
    compose(sink, c, budget, state);
    size_t len = sink.complete() ? sink.len : sink.cap;
    buf[len] = '\0';
    return {buf, len, false, dropped};
}

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void pwriteAll(int fd, const char* text, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, text, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
}

bool preadAll(int fd, char* buf, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pread(fd, buf, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Where the next write goes in an XHTML log (examined under the lock). The log's own trailer is
// written over; foreign bytes behind it are taken along as a note; a file that does not end in a
// trailer at all keeps every byte and is appended to.
struct XhtmlTail {
    off_t writeAt = 0;
    bool empty = false;
    char* foreign = nullptr; // heap copy of the bytes behind the trailer
    size_t foreignLength = 0;
    off_t size = 0;
};

// The offset of the last trailer in the file's first size bytes, or -1. Reads backwards in
// overlapping pieces, so that a trailer across two pieces is found too.
off_t findLastTrailer(int fd, off_t size) {
    constexpr size_t overlap = TRAILER_LEN - 1;
    auto* piece = static_cast<char*>(malloc(SEARCH_CHUNK + overlap));
    if (!piece)
        return -1;
    off_t found = -1;
    for (off_t hi = size; found < 0 && hi >= static_cast<off_t>(TRAILER_LEN); hi -= SEARCH_CHUNK) {
        const off_t span = std::min<off_t>(hi, SEARCH_CHUNK + overlap);
        const off_t lo = hi - span;
        if (!preadAll(fd, piece, static_cast<size_t>(span), lo))
            break;
        const size_t n = static_cast<size_t>(span);
        for (const char* p = piece;
             (p = static_cast<const char*>(
                  memmem(p, n - static_cast<size_t>(p - piece), TRAILER, TRAILER_LEN)));
             p++)
            found = lo + (p - piece);
    }
    free(piece);
    return found;
}

XhtmlTail inspectTail(int fd) {
    XhtmlTail tail;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return tail;
    tail.size = st.st_size;
    tail.writeAt = st.st_size;
    if (st.st_size == 0) {
        tail.empty = true;
        return tail;
    }
    // The usual case, nothing behind the trailer, costs one read of its length.
    char last[TRAILER_LEN];
    if (st.st_size >= static_cast<off_t>(TRAILER_LEN) &&
        preadAll(fd, last, TRAILER_LEN, st.st_size - static_cast<off_t>(TRAILER_LEN)) &&
        memcmp(last, TRAILER, TRAILER_LEN) == 0) {
        tail.writeAt = st.st_size - static_cast<off_t>(TRAILER_LEN);
        return tail;
    }
    const off_t trailerAt = findLastTrailer(fd, st.st_size);
    if (trailerAt < 0)
        return tail;
    const off_t foreignAt = trailerAt + static_cast<off_t>(TRAILER_LEN);
    const auto length = static_cast<size_t>(st.st_size - foreignAt);
    tail.writeAt = trailerAt;
    if (length == 0)
        return tail;
    auto* foreign = static_cast<char*>(malloc(length));
    if (!foreign || !preadAll(fd, foreign, length, foreignAt)) {
        // Writing over them would lose bytes: append behind them instead.
        free(foreign);
        tail.writeAt = st.st_size;
        return tail;
    }
    tail.foreign = foreign;
    tail.foreignLength = length;
    return tail;
}

// Writes the parts to the current destination. Day headers and the XHTML document header are
// rendered together with the entry and written at once, under the lock for files.
void emit(time_t now, bool dayHeader, const Entry* entry) {
    if (logState.output == LogOutput::None)
        return;
    char work[WORK_SIZE];
    LogRenderState state;
    state.now = now;
    state.lastStamp = logState.lastStamp;
    state.haveSummary = false;
    Compose c{};
    c.now = now;
    c.entry = entry;

    if (logState.output == LogOutput::Syslog) {
        if (!entry)
            return;
        Rendered r = render(c, state, work, sizeof work);
        syslog(entry->category->level, "%s", r.text);
        if (r.heap)
            free(r.text);
        logState.lastStamp = state.lastStamp;
        return;
    }

    c.dayHeader = dayHeader && introEnabled();
    if (c.dayHeader && !logState.isXhtml) {
        struct sysinfo si;
        c.bootSeconds = sysinfo(&si) == 0 ? si.uptime : 0;
    }
    // Only an XHTML log may need writing without either: its document header.
    if (!logState.isXhtml && !c.dayHeader && !entry)
        return;
    if (!logState.isFile) {
        Rendered r = render(c, state, work, sizeof work);
        FILE* stream = logState.output == LogOutput::Stdout ? stdout : stderr;
        fwrite(r.text, 1, r.length, stream);
        fflush(stream);
        if (r.heap)
            free(r.text);
    } else if (!logState.isXhtml) {
        fflush(stderr);
        fileLockWrite(stderr);
        Rendered r = render(c, state, work, sizeof work);
        writeAll(STDERR_FILENO, r.text, r.length); // appends: the log is opened with O_APPEND
        fileUnlock(stderr);
        if (r.heap)
            free(r.text);
    } else {
        fflush(stderr);
        fileLockWrite(stderr);
        XhtmlTail tail = inspectTail(logState.xhtmlFd);
        c.docHeader = tail.empty;
        c.foreign = tail.foreign;
        c.foreignLength = tail.foreignLength;
        c.trailer = true;
        if (c.docHeader || c.dayHeader || entry) {
            Rendered r = render(c, state, work, sizeof work);
            pwriteAll(logState.xhtmlFd, r.text, r.length,
                      r.foreignDropped ? tail.size : tail.writeAt);
            if (r.heap)
                free(r.text);
        }
        fileUnlock(stderr);
        free(tail.foreign);
    }
    logState.lastStamp = state.lastStamp;
}

// The first local midnight after now.
time_t nextMidnight(time_t now) {
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_sec = 0;
    tm.tm_min = 0;
    tm.tm_hour = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    time_t next = mktime(&tm);
    return next == static_cast<time_t>(-1) || next <= now ? now + 86400 : next;
}

bool isXhtmlPath(const char* path) {
    const char* dot = strrchr(path, '.');
    return dot && (strcasecmp(dot, ".htm") == 0 || strcasecmp(dot, ".html") == 0 ||
                   strcasecmp(dot, ".xhtml") == 0);
}

void saveStderr() {
    if (logState.savedStderr == -2)
        logState.savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

// Puts the standard-error stream back onto the descriptor it had at start.
void restoreStderr() {
    fflush(stderr);
    if (logState.savedStderr >= 0) {
        dup2(logState.savedStderr, STDERR_FILENO);
    } else {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    clearerr(stderr);
}

void leaveFile() {
    if (logState.xhtmlFd >= 0)
        close(logState.xhtmlFd);
    logState.xhtmlFd = -1;
    restoreStderr();
}

bool sameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Opens the log file onto the standard-error stream without following a link and without
// truncating an existing file; a new file gets mode 0600, so that no other user reads the log,
// forges entries or fills the disk through it. A plain log is opened for appending, so that
// other writes to standard error never land on entries. An XHTML log keeps a descriptor
// of its own for writing over the trailer, while standard error appends behind it. Returns the
// reason of a failure, or null.
ErrorText openLogFile(const char* path) {
    const bool xhtml = isXhtmlPath(path);
    const int access = xhtml ? O_RDWR : O_WRONLY | O_APPEND;
    int fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // also under a umask that takes the owner's bits away
    } else if (errno == EEXIST) {
        fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | (xhtml ? 0 : O_APPEND));
        if (fd < 0)
            return errnoText(errno);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return "not a regular file";
        }
    } else {
        return errnoText(errno);
    }
    int appendFd = -1;
    if (xhtml) {
        appendFd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (appendFd >= 0 && !sameFile(fd, appendFd)) {
            close(appendFd);
            appendFd = -1;
        }
    }
    fflush(stderr);
    if (dup2(appendFd >= 0 ? appendFd : fd, STDERR_FILENO) < 0) {
        const char* reason = errnoText(errno);
        if (appendFd >= 0)
            close(appendFd);
        close(fd);
        return reason;
    }
    clearerr(stderr);
    if (appendFd >= 0)
        close(appendFd);
    if (xhtml) {
        logState.xhtmlFd = fd;
    } else {
        close(fd);
    }
    logState.isFile = true;
    logState.isXhtml = xhtml;
    return nullptr;
}

int lockRequest(FILE* stream, short type, int command) {
    int fd = stream ? fileno(stream) : -1;
    if (fd < 0)
        return 0;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (fcntl(fd, command, &lock) == -1) {
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES) {
            usleep(1000);
            continue;
        }
        return 0;
    }
    return 1;
}

} // namespace

time_t logNextDayHeader() {
    return logState.nextDayHeader;
}

void logSetDestination(const char* destination) {
    const char* text = destination ? destination : "";
    if (strcmp(text, logState.destination) == 0)
        return;
    saveStderr();
    strCopyBounded(logState.destination, text, sizeof logState.destination);

    if (logState.output == LogOutput::Syslog)
        closelog();
    if (logState.isFile)
        leaveFile();
    logState.isFile = false;
    logState.isXhtml = false;
    logState.lastStamp = LOG_NO_STAMP;
    logState.actual = logState.destination;

    ErrorText failure;
    if (strcmp(text, "none") == 0 || strcmp(text, "null") == 0) {
        logState.output = LogOutput::None;
        logState.nextDayHeader = LOG_NEVER;
    } else if (strcmp(text, "stderr") == 0 || strcmp(text, "stdout") == 0) {
        logState.output = text[3] == 'e' ? LogOutput::Stderr : LogOutput::Stdout;
        logState.nextDayHeader = 0;
    } else if (strcmp(text, "syslog") == 0) {
        openlog(logProgramName(), 0, LOG_USER); // the name lives in the log's static state
        logState.output = LogOutput::Syslog;
        logState.nextDayHeader = LOG_NEVER;
        logState.timeOffForGood = true; // the render below turns time off
    } else {
        failure = openLogFile(text);
        logState.output = LogOutput::Stderr;
        logState.nextDayHeader = 0;
        if (failure)
            logState.actual = "stderr";
    }

    for (LogCategory& c : logState.categories) {
        if (c.singular && c.activeTemplate)
            logCategoryRender(&c);
    }
    if (logState.isXhtml)
        emit(time(nullptr), false, nullptr); // the document header when the file is empty
    if (failure)
        logEntry(logCat.warning, __FILE__, __LINE__,
                 logFormat("Can't open log file '%s': %s", text, failure.get()));
}

void logWriteEntry(LogCategory* category, const char* unit, int line, const char* message) {
    const time_t now = time(nullptr);
    if (!category || !category->activeTemplate || !message)
        return;
    Entry entry{category, unit, line, message, strlen(message)};
    const bool streamOrFile =
        logState.output == LogOutput::Stderr || logState.output == LogOutput::Stdout;
    const bool header = streamOrFile && now >= logState.nextDayHeader;
    emit(now, header, &entry);
    if (header)
        logState.nextDayHeader = nextMidnight(now);
}

void logDayHeader(time_t now) {
    if (logState.output != LogOutput::Stderr && logState.output != LogOutput::Stdout)
        return;
    emit(now, true, nullptr);
    logState.nextDayHeader = nextMidnight(now);
}

FILE* fileReopenStream(FILE* stream, const char* path, const char* mode) {
    if (!stream || !path || !mode)
        return nullptr;
    int target = fileno(stream);
    if (target < 0)
        return nullptr;
    int flags;
    switch (mode[0]) {
    case 'r':
        flags = 0;
        break;
    case 'w':
        flags = O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_CREAT | O_APPEND;
        break;
    default:
        return nullptr;
    }
    const bool update = strchr(mode, '+') != nullptr;
    flags |= update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    // One open serves as the test and as the descriptor the stream is moved onto.
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    fflush(stream);
    if (dup2(fd, target) < 0) {
        close(fd);
        return nullptr;
    }
    close(fd);
    clearerr(stream);
    return stream;
}

int fileLockWrite(FILE* stream) {
    return lockRequest(stream, F_WRLCK, F_SETLKW);
}

int fileUnlock(FILE* stream) {
    return lockRequest(stream, F_UNLCK, F_SETLK);
}
