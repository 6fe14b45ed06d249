// One readable line for an X protocol error, shared by the library's handler and the framework's.
#include "tillerlib/xerrortext.h"

#include "tillerlib/displaytext.h"
#include "runtime/tmptext.h"
#include "runtime/textdomain.h"

#include <cstdint>
#include <cstdio>

namespace {

// Names of the core protocol error codes, indexed by code.
constexpr const char* coreErrorNames[] = {
    "0",         "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
};
static_assert(sizeof coreErrorNames / sizeof coreErrorNames[0] == BadImplementation + 1);

constexpr size_t LINE_SIZE = 256;
constexpr int LIBRARY_TEXT_SIZE = 1024;

} // namespace

const char* xErrorText(const XErrorEvent* event) {
    char libraryText[LIBRARY_TEXT_SIZE];
    const char* name;
    // Codes 0 to BadImplementation index the table directly; any higher code, as an extension's
    // error, is named by the X library's text instead.
    if (event->error_code <= BadImplementation) {
        name = coreErrorNames[event->error_code];
    } else {
        // Cleared first so that name still points to a terminated string when XGetErrorText writes
        // nothing.
        libraryText[0] = '\0';
        XGetErrorText(event->display, event->error_code, libraryText, sizeof libraryText);
        name = libraryText;
    }
    const char* request =
        tmpPrintf(tr("request %u.%u"), unsigned{event->request_code}, unsigned{event->minor_code});
    // snprintf copies libraryText into the line before this function returns, so the stack buffer
    // is not used afterwards; a longer line is cut at LINE_SIZE. For example, code 3 with request
    // 12.0 gives "X error BadWindow … in request 12.0 #…".
    char* line = tmpAlloc(LINE_SIZE);
    snprintf(line, LINE_SIZE, "X error %s %s in %s #%u from %s", name,
             errorNumberText(event->resourceid), request, static_cast<uint32_t>(event->serial),
             displayNameShort(event->display));
    return line;
}
