// Configuration reading speed: generates a configuration of 10,000 lines (top-level statements,
// then server blocks with their options, control blocks and screens that link to their
// neighbours on the same and on the next server), reads it from a file with the reader N times
// and prints the median and 95th percentile of the whole read and of the time per line.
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

constexpr int LINES = 10000;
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

void topLevel(Generator* out) {
    out->line("# Generated for the reading benchmark");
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

// LINES lines: the top level, whole server blocks while they fit, then blank statements.
std::string generate(int* servers) {
    Generator out;
    topLevel(&out);
    const int perServer = 9 + SCREENS_PER_SERVER * 5 - 1;
    int display = 1;
    while (out.lines() + 2 * perServer + 1 <= LINES) {
        server(&out, display, false);
        display++;
    }
    server(&out, display, true);
    while (out.lines() < LINES)
        out.line("gui off");
    *servers = display;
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
            "usage: bench_config_read [N]\n"
            "  Generates a configuration of %d lines and reads it N times (default %d).\n",
            LINES, DEFAULT_COUNT);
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

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    int count = benchCountArgument(argc, argv, "bench_config_read", DEFAULT_COUNT, MAX_COUNT, usage,
                                   &status);
    if (count < 0)
        return status;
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

    int servers = 0;
    const std::string text = generate(&servers);
    scratch.file = scratch.dir + "/generated.conf";
    FILE* file = fopen(scratch.file.c_str(), "w");
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() ||
        fclose(file) != 0) {
        fprintf(stderr, "bench_config_read: %s: %s\n", scratch.file.c_str(), strerror(errno));
        return 1;
    }

    // One untimed read warms the page cache and checks what the reader makes of the text.
    if (readOnce(scratch.file.c_str()) < 0)
        return 1;
    int readServers = 0;
    for (const ServerConfig* s = parserConfiguration.servers; s != nullptr; s = s->next)
        readServers++;
    const int screens = countScreens(&parserConfiguration);
    const int links = countLinks(&parserConfiguration);
    configFree(&parserConfiguration);
    if (readServers != servers || screens != servers * SCREENS_PER_SERVER) {
        fprintf(stderr, "bench_config_read: read %d servers and %d screens, generated %d and %d\n",
                readServers, screens, servers, servers * SCREENS_PER_SERVER);
        return 1;
    }

    std::vector<double> totalMs;
    for (int i = 0; i < count; i++) {
        const long long ns = readOnce(scratch.file.c_str());
        if (ns < 0)
            return 1;
        configFree(&parserConfiguration);
        totalMs.push_back(static_cast<double>(ns) / 1e6);
    }
    std::sort(totalMs.begin(), totalMs.end());

    printf("Configuration read: %d lines, %zu bytes, %d servers, %d screens, %d links "
           "(both sides), read %d times from a file\n",
           LINES, text.size(), servers, screens, links, count);
    printf("%-10s %12s %12s\n", "", "median", "p95");
    printf("%-10s %9.3f ms %9.3f ms\n", "total", percentile(totalMs, 0.5),
           percentile(totalMs, 0.95));
    printf("%-10s %9.3f us %9.3f us\n", "per line", percentile(totalMs, 0.5) * 1000.0 / LINES,
           percentile(totalMs, 0.95) * 1000.0 / LINES);
    return 0;
}
