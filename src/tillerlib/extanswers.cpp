#include "tillerlib/extanswers.h"

#include "tillerlib/ctlext.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/fbpm.h"
#include "tillerlib/window.h"
#include "tillerlib/xtest1.h"
#include "runtime/logging.h"

#include <X11/Xlibint.h>
#include <X11/extensions/panoramiXproto.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// Every extension the program's own look-ups and the X libraries it uses ask for.
const char* const NAMES[] = {"XInputExtension",
                             "XTEST",
                             CTL_EXTENSION_NAME,
                             XTEST1_EXTENSION_NAME,
                             "XKEYBOARD",
                             "RECORD",
                             "SHAPE",
                             PANORAMIX_PROTOCOL_NAME,
                             "RANDR",
                             "DPMS",
                             FBPM_EXTENSION_NAME,
                             "Generic Event Extension",
                             "RENDER",
                             "XFree86-Bigfont"};
constexpr int NAME_COUNT = static_cast<int>(std::size(NAMES));

int nameIndex(const char* name) {
    for (int i = 0; i < NAME_COUNT; i++)
        if (strcmp(NAMES[i], name) == 0)
            return i;
    return -1;
}

// Each answer's value is the reply's first word: present, major opcode, first event, first error.
class ExtensionsQuestion : public QueuedQuestions {
  public:
    void ask(Display* display) {
        queue(display, NAME_COUNT, [](Display* dpy, int i) {
            const auto length = static_cast<long>(strlen(NAMES[i]));
            xQueryExtensionReq* request;
            GetReq(QueryExtension, request);
            request->nbytes = static_cast<CARD16>(length);
            request->length = static_cast<CARD16>(request->length + ((length + 3) >> 2));
            _XSend(dpy, NAMES[i], length);
        });
    }
};

void answersFree(Display*, void* record) {
    auto* question = static_cast<ExtensionsQuestion*>(record);
    // Nothing is waited for on a display that closes.
    question->forget();
    delete question;
}

const DisplayRecordKind EXTENSION_ANSWERS = {"extension answers", answersFree};

using QueryExtensionCall = Bool (*)(Display*, _Xconst char*, int*, int*, int*);

} // namespace

void extensionsAskTogether(Display* display) {
    if (display == nullptr || (display->flags & XlibDisplayIOError))
        return;
    auto* question =
        displayRecordFindOrAdd<ExtensionsQuestion>(display, &EXTENSION_ANSWERS, [](Display*) {
            return new (std::nothrow) ExtensionsQuestion;
        });
    if (question != nullptr && !question->asked())
        question->ask(display);
}

bool extensionsAskedTogether(Display* display, const char* name) {
    auto* question =
        static_cast<ExtensionsQuestion*>(displayRecordFind(display, &EXTENSION_ANSWERS));
    return question != nullptr && question->asked() && name != nullptr && nameIndex(name) >= 0;
}

// The X library's own, for every extension not asked together and every display not asked so;
// the same answers from the record otherwise, which the server keeps for the connection's life.
extern "C" Bool XQueryExtension(Display* display, _Xconst char* name, int* majorOpcode,
                                int* firstEvent, int* firstError) {
    if (display != nullptr && name != nullptr && !(display->flags & XlibDisplayIOError)) {
        auto* question =
            static_cast<ExtensionsQuestion*>(displayRecordFind(display, &EXTENSION_ANSWERS));
        const int index = nameIndex(name);
        if (question != nullptr && question->asked() && index >= 0) {
            // Waits, bounded as any read of the display, only when the answers did not come yet.
            const unsigned long value = question->values().at(static_cast<size_t>(index));
            if (!(display->flags & XlibDisplayIOError)) {
                const auto word = static_cast<uint32_t>(value);
                unsigned char bytes[4];
                memcpy(bytes, &word, sizeof bytes);
                *majorOpcode = bytes[1];
                *firstEvent = bytes[2];
                *firstError = bytes[3];
                return bytes[0] ? True : False;
            }
        }
    }
    static const auto real =
        reinterpret_cast<QueryExtensionCall>(dlsym(RTLD_NEXT, "XQueryExtension"));
    if (real == nullptr) {
        LOG_PROBLEM("NQX");
        return False;
    }
    return real(display, name, majorOpcode, firstEvent, firstError);
}
