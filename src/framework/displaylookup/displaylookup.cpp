// displayLookup: maps a name without a colon (a terminal's name, say) to a display name.
//
//   displayLookup -d NAME
//
// The map is the file displays.map in VARNOBEAM_ETC: one "NAME DISPLAY" pair per line, words
// separated by blanks, lines starting with '#' and blank lines ignored, the first line naming
// NAME wins; a missing map knows no names. A name the map knows is printed as its display name,
// any other name as it is (so that the caller's own checks judge it: a screen number, or a
// misspelt word), each on a line of its own with status 0. A name that one output line cannot
// carry unchanged (a newline in it, or longer than the caller reads) prints nothing, which
// leaves it unchanged too. A map that cannot be read, or no VARNOBEAM_ETC, prints the reason on
// standard output (the caller shows it) and gives status 1. Wrong arguments print the usage on
// standard error and give status 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* MAP_FILE = "displays.map";
// The caller reads at most this many characters of the first line.
constexpr size_t LINE_MAX_READ = 255;

// The reason on standard output, for the caller to show; status 1.
int fail(const char* reason) {
    printf("%s\n", reason);
    return 1;
}

// A name the map does not know goes back as it is.
int unknown(const char* name) {
    if (strchr(name, '\n') == nullptr && strlen(name) <= LINE_MAX_READ)
        printf("%s\n", name);
    return 0;
}

// The next blank-separated word of *cursor (null when none), terminated in place.
char* nextWord(char** cursor) {
    char* p = *cursor + strspn(*cursor, " \t\r\n");
    if (*p == '\0')
        return nullptr;
    char* end = p + strcspn(p, " \t\r\n");
    if (*end != '\0')
        *end++ = '\0';
    *cursor = end;
    return p;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || strcmp(argv[1], "-d") != 0) {
        fputs("Usage: displayLookup -d NAME\n", stderr);
        return 2;
    }
    const char* name = argv[2];
    const char* etc = getenv("VARNOBEAM_ETC");
    if (etc == nullptr)
        return fail("Environment variable VARNOBEAM_ETC not set - Be sure to start the wrapper "
                    "script");
    char path[4096];
    snprintf(path, sizeof path, "%s%s%s", etc,
             etc[0] != '\0' && etc[strlen(etc) - 1] == '/' ? "" : "/", MAP_FILE);
    char reason[4096 + 256];
    FILE* map = fopen(path, "r");
    if (map == nullptr) {
        if (errno == ENOENT)
            return unknown(name);
        snprintf(reason, sizeof reason, "Cannot read %s: %s", path, strerror(errno));
        return fail(reason);
    }
    char line[4096];
    while (fgets(line, sizeof line, map) != nullptr) {
        char* cursor = line;
        const char* key = nextWord(&cursor);
        if (key == nullptr || key[0] == '#' || strcmp(key, name) != 0)
            continue;
        const char* display = nextWord(&cursor);
        if (display == nullptr)
            continue;
        fclose(map);
        printf("%s\n", display);
        return 0;
    }
    fclose(map);
    return unknown(name);
}
