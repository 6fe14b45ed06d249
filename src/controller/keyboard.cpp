// The keyboard following input control, the input focus of servers that share it, the feedback
// properties that tell other programs who controls whom, and screen savers kept in step.
#include "controller/keyboard.h"
#include "controller/bounds.h"
#include "controller/frontendcalls.h"
#include "controller/server.h"

#include "runtime/durations.h"
#include "runtime/textdomain.h"
#include "framework/selection.h"
#include "tillerlib/display.h"
#include "tillerlib/focus.h"
#include "tillerlib/keyhistory.h"
#include "tillerlib/screensaver.h"
#include "tillerlib/sparekeys.h"

#include <cstdint>

namespace {

// The period of the monotonic clock (counted from its start) of the last screen-saver sync;
// none yet.
int64_t lastScreensaverSync = -1;

bool isMasterServer(const ServerConfig* server, const ServerConfig* master) {
    return server == master || server->run.isMaster;
}

enum class Feedback { pointer, keyboard };

void feedbackAtoms(const ServerConnection* connection, Feedback kind, Atom* master, Atom* slave) {
    if (kind == Feedback::pointer) {
        *master = connection->pointerMasterAtom;
        *slave = connection->pointerSlaveAtom;
    } else {
        *master = connection->keyboardMasterAtom;
        *slave = connection->keyboardSlaveAtom;
    }
}

// Writes the pair of properties of kind on the root of screen 0 of server's display.
void feedbackWrite(ServerConfig* server, Feedback kind, const char* masterName,
                   const char* slaveName) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr || masterName == nullptr || slaveName == nullptr)
        return;
    Display* display = connection->display;
    Window root = RootWindow(display, 0);
    Atom master = None, slave = None;
    feedbackAtoms(connection, kind, &master, &slave);
    const Atom properties[] = {master, slave};
    const char* const names[] = {masterName, slaveName};
    windowWriteNames(display, root, properties, names, 2);
}

void feedbackDelete(ServerConfig* server, Feedback kind) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    Display* display = connection->display;
    Window root = RootWindow(display, 0);
    Atom master = None, slave = None;
    feedbackAtoms(connection, kind, &master, &slave);
    const Atom properties[] = {master, slave};
    windowDeleteProperties(display, root, properties, 2);
}

int64_t syncPeriodNow() {
    return static_cast<int64_t>(monotonicMs() / controllerBounds.screensaverSync.ms());
}

void keyboardRetryStop(ServerConnection* connection) {
    if (connection->keyboardGrabRetry != nullptr) {
        guiRemoveSource(connection->keyboardGrabRetry);
        connection->keyboardGrabRetry = nullptr;
    }
}

// The keys that come to the grab are read with the mapping they were typed with.
void startKeyHistory(ServerConnection* connection) {
    if (ErrorText error = keyHistoryStart(connection->display))
        warn(error.get());
}

// Tries a refused grab again; true once nothing is left to try.
bool keyboardRetry(ServerConnection* connection) {
    if (connection->display == nullptr || connection->keyboardGrabCount == 0 ||
        !connection->keyboardGrabRefused)
        return true;
    // Warned about when it was refused; the client that held the keyboard may have let go.
    if (keyboardGrab(connection->display, connection->focusWindow.get())) {
        connection->keyboardGrabRefused = 0;
        startKeyHistory(connection);
    }
    return !connection->keyboardGrabRefused;
}

// The timer of a refused grab: another client that lets go of the keyboard sends us no event, and
// the user may type before the pointer moves.
int onKeyboardRetryTimer(void* data) {
    auto* connection = static_cast<ServerConnection*>(data);
    if (!keyboardRetry(connection))
        return 1;
    connection->keyboardGrabRetry = nullptr;
    return 0;
}

} // namespace

void serverGrabKeyboard(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    if (connection->keyboardGrabCount == 0) {
        const bool granted = keyboardGrab(connection->display, connection->focusWindow.get());
        connection->keyboardGrabRefused = granted ? 0 : 1;
        if (granted)
            startKeyHistory(connection);
        if (!granted) {
            warn(tr("Can't grab the keyboard, keyboard events will not transfered to slave"));
            if (connection->keyboardGrabRetry == nullptr &&
                guiAddTimeout(KEYBOARD_GRAB_RETRY_MS, onKeyboardRetryTimer, connection,
                              &connection->keyboardGrabRetry) != nullptr)
                connection->keyboardGrabRetry = nullptr; // tried again on master events only
        }
    }
    // Counted also when refused, so that the releases balance.
    connection->keyboardGrabCount++;
}

void serverUngrabKeyboard(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr || connection->keyboardGrabCount == 0)
        return;
    if (--connection->keyboardGrabCount == 0) {
        keyHistoryStop(connection->display);
        connection->keyboardGrabRefused = 0;
        keyboardRetryStop(connection);
        connection->keyboardUngrabSerial = keyboardUngrab(connection->display);
    }
}

void serverRetryKeyboardGrab(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection != nullptr && keyboardRetry(connection))
        keyboardRetryStop(connection);
}

void serverRedirectKeyboardStart(ServerConfig* target, ServerConfig* master) {
    if (target == nullptr || master == nullptr || isMasterServer(target, master))
        return;
    serverGrabKeyboard(master);
}

void serverRedirectKeyboardStop(ServerConfig* target, ServerConfig* master) {
    if (target == nullptr || master == nullptr || isMasterServer(target, master))
        return;
    serverUngrabKeyboard(master);
}

void serverFocusKeyboard(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (!server->commonKeyboardFocus || connection == nullptr)
        return;
    Display* display = connection->display;
    Window focus = None;
    int revertTo = RevertToNone;
    focusQuery(display, &focus, &revertTo);
    // Focused a second time: our own window is no focus to give back later, and restoring it
    // would bring no FocusOut for the ignore that goes with a restore.
    if (focus != connection->focusWindow.get()) {
        connection->savedFocus = focus;
        connection->savedRevertTo = revertTo;
    }
    focusGive(display, connection->focusWindow.get());
}

void serverMoveKeyboardFocus(ServerConfig* oldServer, ServerConfig* newServer) {
    if (oldServer == newServer)
        return;
    if (newServer != nullptr)
        serverFocusKeyboard(newServer);
    if (oldServer == nullptr)
        return;
    // A reserved server with a shared focus keeps our focus window focused.
    if (oldServer->commonKeyboardFocus && oldServer->inputReserve)
        return;
    ServerConnection* connection = oldServer->run.connection;
    if (connection == nullptr || connection->savedFocus == None)
        return;
    Display* display = connection->display;
    // The FocusOut comes to the handlers of the record the server runs in.
    Configuration* cfg = oldServer->run.configuration;
    if (cfg != nullptr)
        cfg->ignoreNextFocusOut = 1;
    const Window saved = connection->savedFocus;
    connection->savedFocus = None;
    // A window that went away or is no longer viewable keeps the focus on ours: no FocusOut
    // comes, and the ignore must not swallow a later real one.
    if (focusGiveBack(display, saved, connection->savedRevertTo) && cfg != nullptr)
        cfg->ignoreNextFocusOut = 0;
}

Window serverFocusWindow(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->focusWindow.get() : None;
}

void serverMarkKeyboard(ServerConfig* server) {
    serverSetFlags(server, serverFlags(server) | CONNECTION_KEYBOARD_TARGET);
}

void serverSwitchKeyboard(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep) {
    if (from == to || from == nullptr || to == nullptr || master == nullptr)
        return;
    bool fromMaster = isMasterServer(from, master);
    if (fromMaster)
        serverGrabKeyboard(master);
    else if (isMasterServer(to, master))
        serverUngrabKeyboard(master);

    // The focus the keyboard leaves for is not given back later.
    if (to->run.connection != nullptr)
        to->run.connection->savedFocus = None;
    if (from->inputReserve || fromMaster)
        serverFocusKeyboard(from);

    serverFeedbackKeyboard(from, to, master, keep);

    if (!keep && from->activateScreensaver && !from->screensaverSync && !fromMaster &&
        from->inputReserve)
        serverActivateScreensaver(from);

    serverSetFlags(from, serverFlags(from) & ~CONNECTION_KEYBOARD_TARGET);
    serverMarkKeyboard(to);
    // The keyboard has left: the keycodes it borrowed there go back.
    if (Display* display = serverDisplay(from); display != nullptr && !fromMaster)
        spareKeysGiveBack(display);
}

void serverFeedbackPointer(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep) {
    if (master == nullptr)
        return;
    if (from != nullptr && from->pointerFeedback && !keep) {
        if (to == nullptr && master->pointerFeedback)
            feedbackDelete(master, Feedback::pointer);
        if (!isMasterServer(from, master) && serverHasControl(from, 0))
            feedbackDelete(from, Feedback::pointer);
    }
    if (to == nullptr)
        return;
    const char* masterName = master->canonicalName;
    if (serverHoldsInput(to)) {
        if (to->pointerFeedback)
            feedbackWrite(to, Feedback::pointer, masterName, to->canonicalName);
        if (!isMasterServer(to, master) && master->pointerFeedback)
            feedbackWrite(master, Feedback::pointer, masterName, to->canonicalName);
    } else if (master->pointerFeedback) {
        // Only a telepointer shows elsewhere: the master drives its own pointer.
        feedbackWrite(master, Feedback::pointer, masterName, masterName);
    }
}

void serverFeedbackKeyboard(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep) {
    if (master == nullptr)
        return;
    if (from != nullptr && from->keyboardFeedback && !keep) {
        if (to == nullptr && master->keyboardFeedback)
            feedbackDelete(master, Feedback::keyboard);
        if (!isMasterServer(from, master))
            feedbackDelete(from, Feedback::keyboard);
    }
    if (to == nullptr)
        return;
    const char* masterName = master->canonicalName;
    if (to->keyboardFeedback)
        feedbackWrite(to, Feedback::keyboard, masterName, to->canonicalName);
    if (!isMasterServer(to, master) && master->keyboardFeedback)
        feedbackWrite(master, Feedback::keyboard, masterName, to->canonicalName);
}

void serverDeleteFeedback(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    Display* display = connection->display;
    Window root = RootWindow(display, 0);
    const Atom properties[] = {connection->pointerMasterAtom, connection->pointerSlaveAtom,
                               connection->keyboardMasterAtom, connection->keyboardSlaveAtom};
    windowDeleteProperties(display, root, properties, 4);
}

void serverSyncScreensavers(ServerConfig* current, ServerConfig* master, ServerConfig* list) {
    int64_t now = syncPeriodNow();
    if (now == lastScreensaverSync || current == nullptr || master == nullptr)
        return;
    ServerConnection* masterConnection = master->run.connection;
    bool currentWoken = false;
    if (masterConnection != nullptr) {
        for (ServerConfig* server = list; server != nullptr; server = server->next) {
            Display* display = serverDisplay(server);
            if (display == nullptr || isMasterServer(server, master) ||
                !serverHasControl(server, 0) || !server->screensaverSync)
                continue;
            saverWake(display, &masterConnection->savedScreenSaver);
            displayFlush(display);
            if (server == current)
                currentWoken = true;
        }
    }
    if (!currentWoken && !isMasterServer(current, master) && current->run.connection != nullptr) {
        Display* display = current->run.connection->display;
        saverWake(display, &current->run.connection->savedScreenSaver);
        displayFlush(display);
    }
    lastScreensaverSync = now;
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
