// The heads Xinerama reports on a display and whether it is active, asked without waiting.
#include "tillerlib/heads.h"
#include "tillerlib/extrequest.h"
#include "tillerlib/target.h"

#include <X11/Xlibint.h>
#include <X11/extensions/panoramiXproto.h>

struct HeadsQuestion::Answer {
    Display* display = nullptr;
    bool waiting = false; // the handler is on the display's list
    bool answered = false;
    unsigned long sequence = 0;
    _XAsyncHandler handler{};
    std::vector<XineramaScreenInfo> heads;
};

namespace {

Bool takeHeads(Display* dpy, xReply* reply, char* buffer, int length, XPointer data) {
    auto* answer = reinterpret_cast<HeadsQuestion::Answer*>(data);
    if (dpy->last_request_read != answer->sequence)
        return False;
    answer->answered = true;
    // An error goes to the error handling as for any request, and leaves no heads.
    if (reply->generic.type == X_Error)
        return False;
    xXineramaQueryScreensReply room;
    auto* header = reinterpret_cast<xXineramaQueryScreensReply*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&room), reply, buffer, length,
                        (sz_XineramaQueryScreensReply - SIZEOF(xReply)) >> 2, False));
    const unsigned long bytes = static_cast<unsigned long>(header->length) * 4;
    // No more heads than the reply carries.
    unsigned long count = header->number;
    if (count > bytes / sz_XineramaScreenInfo)
        count = bytes / sz_XineramaScreenInfo;
    std::vector<xXineramaScreenInfo> wire(count);
    _XGetAsyncData(dpy, reinterpret_cast<char*>(wire.data()), buffer, length,
                   sz_XineramaQueryScreensReply, static_cast<int>(count * sz_XineramaScreenInfo),
                   static_cast<int>(bytes));
    answer->heads.clear();
    answer->heads.reserve(count);
    for (unsigned long i = 0; i < count; i++) {
        XineramaScreenInfo head{};
        head.screen_number = static_cast<int>(i);
        head.x_org = wire[i].x_org;
        head.y_org = wire[i].y_org;
        head.width = static_cast<short>(wire[i].width);
        head.height = static_cast<short>(wire[i].height);
        answer->heads.push_back(head);
    }
    return True;
}

} // namespace

HeadsQuestion::HeadsQuestion() : answer_(std::make_unique<Answer>()) {}

HeadsQuestion::~HeadsQuestion() {
    if (answer_->waiting && !answer_->answered)
        XSync(answer_->display, False);
    finish();
}

void HeadsQuestion::ask(Display* dpy) {
    if (answer_->display != nullptr || dpy == nullptr)
        return;
    // Known since the connection asked whether Xinerama is active: no round trip here.
    XExtCodes* codes = targetExtensionCodes(dpy, PANORAMIX_PROTOCOL_NAME);
    if (codes == nullptr)
        return;
    LockDisplay(dpy);
    if (extensionRequestZeroed(dpy, codes->major_opcode, X_XineramaQueryScreens,
                               sz_xXineramaQueryScreensReq) == nullptr) {
        UnlockDisplay(dpy);
        return;
    }
    Answer& answer = *answer_;
    answer.display = dpy;
    answer.sequence = dpy->request;
    asyncHandlerPush(dpy, &answer.handler, takeHeads, &answer);
    answer.waiting = true;
    UnlockDisplay(dpy);
}

bool HeadsQuestion::asked() const {
    return answer_->display != nullptr;
}

const std::vector<XineramaScreenInfo>& HeadsQuestion::heads() {
    // Any round trip reads through to the answer.
    if (answer_->waiting && !answer_->answered)
        XSync(answer_->display, False);
    finish();
    return answer_->heads;
}

void HeadsQuestion::finish() {
    Answer& answer = *answer_;
    if (!answer.waiting)
        return;
    LockDisplay(answer.display);
    DeqAsyncHandler(answer.display, &answer.handler);
    UnlockDisplay(answer.display);
    answer.waiting = false;
}

void XineramaActiveQuestion::ask(Display* dpy) {
    XExtCodes* codes = targetExtensionCodes(dpy, PANORAMIX_PROTOCOL_NAME);
    if (codes == nullptr)
        return;
    const int major = codes->major_opcode;
    queue(dpy, 1, [major](Display* d, int) {
        extensionRequestZeroed(d, major, X_XineramaIsActive, sz_xXineramaIsActiveReq);
    });
}

bool XineramaActiveQuestion::active() {
    const std::vector<unsigned long>& state = values();
    return !state.empty() && state[0] != 0;
}
