// The keyboard following input control, the input focus of servers that share it, the feedback
// properties that tell other programs who controls whom, and screen savers kept in step.
#include "controller/server.h"

#include "tillerlib/screensaver.h"

void serverFocusKeyboard(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (!server->commonKeyboardFocus || connection == nullptr)
        return;
    Display* display = connection->display;
    XGetInputFocus(display, &connection->savedFocus, &connection->savedRevertTo);
    XSetInputFocus(display, connection->focusWindow, RevertToPointerRoot, CurrentTime);
    XFlush(display);
}

void serverDeleteFeedback(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    Display* display = connection->display;
    Window root = RootWindow(display, 0);
    XDeleteProperty(display, root, connection->pointerMasterAtom);
    XDeleteProperty(display, root, connection->pointerSlaveAtom);
    XDeleteProperty(display, root, connection->keyboardMasterAtom);
    XDeleteProperty(display, root, connection->keyboardSlaveAtom);
    XFlush(display);
}

void serverApplyScreensaverState(ServerConfig* source, ServerConfig* target) {
    if (source->run.connection == nullptr || target->run.connection == nullptr)
        return;
    saverSetState(target->run.connection->display, &source->run.connection->savedScreenSaver);
}

void serverActivateScreensaver(ServerConfig* server) {
    if (Display* display = serverDisplay(server))
        saverActivate(display);
}
