// Configuration reading speed: generates configurations and reads each from a file N times,
// printing the median and 95th percentile of the whole read and of the time per line. The cases:
// server blocks of 10,000 and of 100,000 lines (top-level statements, then server blocks with
// their options, control blocks and screens that link to their neighbours on the same and on the
// next server), 100,000 comment lines, and 100,000 lines of top-level statements.
#include "benchutil.h"

#include "controller/config.h"
#include "controller/parser.h"
#include "runtime/logging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int DEFAULT_COUNT = 20;
constexpr int MAX_COUNT = 10000;
constexpr int SCREENS_PER_SERVER = 8;

// Appends lines to text and counts them.
class Generator {
  public:
    void line(const std::string& text) {
        text_ += text;
        text_ += '\n';
        lines_++;
    }
    int lines() const { return lines_; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    int lines_ = 0;
};

// The top-level statements, without a comment.
void topLevel(Generator* out) {
    out->line("gui off");
    out->line("feedback on");
    out->line("logDestination stderr");
    out->line("hotkey gui control shift F12 exit control shift Escape");
    out->line("telepointer");
    out->line("\tforegroundColor \"#ffff00000000\"");
    out->line("\theight (2*12)");
    out->line("\tlabel \"the master desk\"");
    out->line("crossDelay \"250 ms\" mode betweenServers");
    out->line("crossKnocking on");
    out->line("\tmode betweenScreens");
}
constexpr int TOP_LEVEL_LINES = 11;

// Server block number display (":display"); its screens link east and west among themselves and
// south to the same screen of the next server, whose block comes later.
void server(Generator* out, int display, bool last) {
    const std::string self = std::to_string(display);
    out->line("server :" + self);
    out->line("# server " + self + " of the generated configuration");
    out->line("\tconnectTimeout \"30 sec\"");
    out->line("\tcommonSelection off");
    out->line("\tmotionSync on");
    out->line("\tcontrol");
    out->line("\t\tinput mode onEnter");
    out->line("\t\t\tpriority 2");
    out->line("\t\ttelepointer mode onInputLost multi off");
    for (int screen = 0; screen < SCREENS_PER_SERVER; screen++) {
        const std::string number = std::to_string(screen);
        out->line("\tscreen " + number);
        if (screen + 1 < SCREENS_PER_SERVER)
            out->line("\t\twestOf " + std::to_string(screen + 1));
        if (!last)
            out->line("\t\tnorthOf :" + std::to_string(display + 1) + "." + number);
        out->line("\t\thotkey mod4 F" + std::to_string(screen + 1) + " to center");
        out->line("\t\ttelepointer label \"desk " + self + "." + number + "\" height 30");
        if (display == 1 && screen == 0)
            out->line("\t\tuseOnStartup to center");
    }
}

enum class Kind { BLOCKS, COMMENTS, STATEMENTS };

struct Case {
    const char* name;
    Kind kind;
    int lines;
};

constexpr Case CASES[] = {
    {"blocks10k", Kind::BLOCKS, 10000},
    {"blocks100k", Kind::BLOCKS, 100000},
    {"comments", Kind::COMMENTS, 100000},
    {"statements", Kind::STATEMENTS, 100000},
};

// What a generated text should read back as.
struct Expected {
    int servers = 0;
    size_t commentLength = 0;
};

// c.lines lines of the case's kind. Blocks: a comment, the top level, whole server blocks while
// they fit, then blank statements.
std::string generate(const Case& c, Expected* expected) {
    Generator out;
    switch (c.kind) {
    case Kind::BLOCKS: {
        out.line("# Generated for the reading benchmark");
        topLevel(&out);
        const int perServer = 9 + SCREENS_PER_SERVER * 5 - 1;
        int display = 1;
        while (out.lines() + 2 * perServer + 1 <= c.lines) {
            server(&out, display, false);
            display++;
        }
        server(&out, display, true);
        expected->servers = display;
        break;
    }
    case Kind::COMMENTS:
        while (out.lines() < c.lines) {
            const std::string line = "# comment line " + std::to_string(out.lines());
            expected->commentLength += line.size() + 1;
            out.line(line);
        }
        break;
    case Kind::STATEMENTS:
        while (out.lines() + TOP_LEVEL_LINES <= c.lines)
            topLevel(&out);
        break;
    }
    while (out.lines() < c.lines)
        out.line("gui off");
    return out.text();
}

int countLinks(const Configuration* cfg) {
    int links = 0;
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next)
            links++;
    return links;
}

int countScreens(const Configuration* cfg) {
    int screens = 0;
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        screens++;
    return screens;
}

int countServers(const Configuration* cfg) {
    int servers = 0;
    for (const ServerConfig* s = cfg->servers; s != nullptr; s = s->next)
        servers++;
    return servers;
}

// Reads path once into a fresh parserConfiguration; the time in nanoseconds, or -1 with the error
// shown (and nothing left to free).
long long readOnce(const char* path) {
    const char* error = configInit(&parserConfiguration);
    if (error != nullptr) {
        fprintf(stderr, "bench_config_read: %s\n", error);
        return -1;
    }
    char* sourceName = nullptr;
    int line = 1;
    const long long start = nowNs();
    const int ok = parserReadFile(path, 1, &sourceName, &line, &error);
    const long long elapsed = nowNs() - start;
    if (!ok) {
        fprintf(stderr, "bench_config_read: %s in %s, line %d\n", error,
                sourceName != nullptr ? sourceName : path, line);
        configFree(&parserConfiguration);
    }
    free(sourceName);
    return ok ? elapsed : -1;
}

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_config_read [N] [CASE...]\n"
            "  Generates each configuration and reads it N times (default %d).\n"
            "  CASE (default all):",
            DEFAULT_COUNT);
    for (const Case& c : CASES)
        fprintf(stream, " %s", c.name);
    fprintf(stream, "\n");
}

// A scratch directory for the file and the installation variables, removed at the end.
struct Scratch {
    std::string dir;
    std::string file;
    ~Scratch() {
        if (!file.empty())
            unlink(file.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

// Generates, checks and times one case; false when the set-up or a read fails.
bool runCase(const Case& c, const std::string& file, int count) {
    announce("series %s starts: %d lines generated, one read to check, then %d timed", c.name,
             c.lines, count);
    Expected expected;
    const std::string text = generate(c, &expected);
    FILE* out = fopen(file.c_str(), "w");
    if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() ||
        fclose(out) != 0) {
        fprintf(stderr, "bench_config_read: %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }

    // One untimed read warms the page cache and checks what the reader makes of the text.
    if (readOnce(file.c_str()) < 0)
        return false;
    const int servers = countServers(&parserConfiguration);
    const int screens = countScreens(&parserConfiguration);
    const int links = countLinks(&parserConfiguration);
    const size_t commentLength = strlen(parserConfiguration.comment);
    configFree(&parserConfiguration);
    if (servers != expected.servers || screens != expected.servers * SCREENS_PER_SERVER ||
        (c.kind == Kind::COMMENTS && commentLength != expected.commentLength)) {
        fprintf(stderr,
                "bench_config_read: %s: read %d servers, %d screens and %zu comment bytes, "
                "generated %d, %d and %zu\n",
                c.name, servers, screens, commentLength, expected.servers,
                expected.servers * SCREENS_PER_SERVER, expected.commentLength);
        return false;
    }

    std::vector<double> totalMs;
    for (int i = 0; i < count; i++) {
        const long long ns = readOnce(file.c_str());
        if (ns < 0)
            return false;
        configFree(&parserConfiguration);
        totalMs.push_back(static_cast<double>(ns) / 1e6);
    }
    std::sort(totalMs.begin(), totalMs.end());
    printf("%s: %d lines, %zu bytes, %d servers, %d screens, %d links (both sides), read %d "
           "times\n",
           c.name, c.lines, text.size(), servers, screens, links, count);
    printf("  %-10s %12s %12s\n", "", "median", "p95");
    printf("  %-10s %9.3f ms %9.3f ms\n", "total", percentile(totalMs, 0.5),
           percentile(totalMs, 0.95));
    printf("  %-10s %9.3f us %9.3f us\n", "per line", percentile(totalMs, 0.5) * 1000.0 / c.lines,
           percentile(totalMs, 0.95) * 1000.0 / c.lines);
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int count = DEFAULT_COUNT;
    std::vector<const Case*> chosen;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        const Case* found = nullptr;
        for (const Case& c : CASES)
            if (strcmp(arg, c.name) == 0)
                found = &c;
        if (found != nullptr) {
            chosen.push_back(found);
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const long value = strtol(arg, &end, 10);
        if (i != 1 || errno || end == arg || *end || value < 1 || value > MAX_COUNT) {
            fprintf(stderr, "bench_config_read: N must be a number from 1 to %d, given first\n",
                    MAX_COUNT);
            usage(stderr);
            return 2;
        }
        count = static_cast<int>(value);
    }
    if (chosen.empty())
        for (const Case& c : CASES)
            chosen.push_back(&c);
    logInit(argc, argv, "bench", "bench");

    // No installation: names without a colon are taken as written instead of being handed to a
    // look-up program, and the default log destination does not depend on the user's set-up.
    Scratch scratch;
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/varnobeam-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fprintf(stderr, "bench_config_read: mkdtemp: %s\n", strerror(errno));
        return 1;
    }
    scratch.dir = pattern;
    for (const char* variable : {"VARNOBEAM_HOME", "VARNOBEAM_ETC", "VARNOBEAM_VAR"})
        setenv(variable, scratch.dir.c_str(), 1);
    scratch.file = scratch.dir + "/generated.conf";

    for (const Case* c : chosen)
        if (!runCase(*c, scratch.file, count))
            return 1;
    return 0;
}
