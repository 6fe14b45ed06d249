// Another client of a display that makes the server send the program's windows events without
// end, as fast as the server takes its requests, throwing away whatever comes back: pings, sent
// selection requests of a requestor that is gone, sent property events in the form of the lock's
// announcements, and changes of a property of the root. Header-only and without GoogleTest, so
// that the benchmarks use it too.
#pragma once

#include "xharness/observer.h"

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

enum class Flood { PINGS, SELECTION_REQUESTS, ANNOUNCEMENTS, ROOT_PROPERTIES };

// The flood's name, as tables and benchmark rows show it.
inline const char* floodName(Flood flood) {
    switch (flood) {
    case Flood::PINGS:
        return "pings";
    case Flood::SELECTION_REQUESTS:
        return "selection requests";
    case Flood::ANNOUNCEMENTS:
        return "sent property events";
    case Flood::ROOT_PROPERTIES:
        return "root property changes";
    }
    return "?";
}

class Flooder {
  public:
    explicit Flooder(const std::string& display) : display_(xharness::openDisplay(display)) {
        if (!display_)
            return;
        Display* d = display_.get();
        reply_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, 0, nullptr);
        // A requestor that is gone: every answer to it fails.
        gone_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                              CopyFromParent, 0, nullptr);
        XDestroyWindow(d, gone_);
        XSync(d, False);
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_.get(); }

    // count events of the flood: pings and selection requests to window (a window that owns the
    // program's claims), the property events to the root; done once the server has handled
    // every request.
    void send(Flood flood, Window window, long count) {
        if (flood == Flood::PINGS) {
            messages(window, XA_POINT, count);
            return;
        }
        Display* d = display_.get();
        const Window root = DefaultRootWindow(d);
        XEvent event{};
        switch (flood) {
        case Flood::PINGS:
            break;
        case Flood::SELECTION_REQUESTS:
            event.xselectionrequest.type = SelectionRequest;
            event.xselectionrequest.owner = window;
            event.xselectionrequest.requestor = gone_;
            event.xselectionrequest.selection = XInternAtom(d, "_VARNOBEAM_IN", False);
            event.xselectionrequest.target = XA_STRING;
            event.xselectionrequest.property = XA_STRING;
            break;
        case Flood::ANNOUNCEMENTS:
            event.xproperty.type = PropertyNotify;
            event.xproperty.window = reply_;
            event.xproperty.atom = XInternAtom(d, "_VARNOBEAM_LOCK", False);
            event.xproperty.state = 28;
            break;
        case Flood::ROOT_PROPERTIES:
            break;
        }
        const Atom property = XInternAtom(d, "VARNOBEAM_TEST_FLOOD", False);
        for (long i = 0; i < count; i++) {
            if (flood == Flood::ROOT_PROPERTIES) {
                const unsigned char value[4] = {static_cast<unsigned char>(i)};
                XChangeProperty(d, root, property, XA_INTEGER, 8, PropModeReplace, value, 4);
            } else if (flood == Flood::ANNOUNCEMENTS) {
                XSendEvent(d, root, False, PropertyChangeMask, &event);
            } else {
                XSendEvent(d, window, False, 0, &event);
            }
            if (i % 4096 == 4095)
                drain();
        }
        drain();
    }
    // count client messages of type to window, each naming the flooder's own window as the one
    // to answer.
    void messages(Window window, Atom type, long count) {
        Display* d = display_.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(reply_);
        for (long i = 0; i < count; i++) {
            XSendEvent(d, window, False, 0, &event);
            if (i % 4096 == 4095)
                drain();
        }
        drain();
    }

  private:
    // Waits for the server to catch up, and throws away what came back meanwhile.
    void drain() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
        }
    }
    xharness::DisplayPtr display_;
    Window reply_ = None;
    Window gone_ = None;
};

} // namespace testsupport
