// displayLookup: maps a name without a colon (a terminal's name, say) to a display name.
//
//   displayLookup -d NAME
//
// The map is the file displays.map in VARNOBEAM_ETC: one "NAME DISPLAY" pair per line, words
// separated by blanks, lines starting with '#' and blank lines ignored, the first line naming
// NAME wins. On success the display name is printed on a line of its own and the status is 0;
// otherwise the reason is printed on standard output (the caller shows it) and the status is 1.
// Wrong arguments print the usage on standard error and give status 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* MAP_FILE = "displays.map";

// The reason on standard output, for the caller to show; status 1.
int fail(const char* reason) {
    printf("%s\n", reason);
    return 1;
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
    snprintf(reason, sizeof reason, "No display known for '%s' in %s", name, path);
    return fail(reason);
}
