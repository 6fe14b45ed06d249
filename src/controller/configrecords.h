// The configuration's records: one run's Configuration with its servers, their screens and the
// neighbour links between screens, the handler lists a server record holds while it runs, and
// the sizes, defaults and ranges of their fields. What the tables of settings (options.h)
// describe and the operations of config.h act on.
//
// Lists are doubly linked: the head's `previous` points to the tail (appending needs no walk),
// the tail's `next` is null. Owned texts are malloc'd and, once a record is made, never null (an
// empty text is "").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller/modes.h"
#include "tillerlib/displaynameparse.h"

struct Configuration;
struct ServerConfig;
struct ScreenConfig;
struct ServerIndex;      // look-ups of a server list (config.cpp)
struct ScreenIndex;      // look-ups of a screen list (config.cpp)
struct ServerConnection; // the open display of a server
struct ProgramCalls;     // the program's stop as the units below it reach it
struct ScreenRuntime;    // run-time state of a screen
struct GuiInstance;      // the configuration window of a master screen
// The X event, declared as the X library does, so that users of the records need not pull in
// its macros.
typedef union _XEvent XEvent;

// Kinds of control handlers, run when another instance takes or frees a claim.
enum ControlKind : int {
    CONTROL_INPUT_FREE = 0,
    CONTROL_INPUT_WANTED = 1,
    CONTROL_TELEPOINTER_FREE = 2,
    CONTROL_TELEPOINTER_WANTED = 3,
};

// Sizes of the fixed text fields (bytes, terminator included).
constexpr size_t CONFIG_HOTKEY_SIZE = 100;
constexpr size_t SCREEN_HOTKEY_SIZE = 200;
constexpr size_t CONFIG_COLOR_SIZE = 80;
// A server has at most this many screens.
constexpr int SERVER_SCREENS_MAX = 256;

// Defaults that the reader's completion and the writer compare against.
constexpr const char* CONFIG_DEFAULT_MASTER = ":0.0";
constexpr const char* CONFIG_DEFAULT_HOTKEY = "none";
constexpr const char* CONFIG_DEFAULT_FOREGROUND = "#ffffcccc0000";
constexpr const char* CONFIG_DEFAULT_BACKGROUND = "#000033336666";
constexpr unsigned CONFIG_DEFAULT_HEIGHT = 22;
constexpr uint64_t CONFIG_DEFAULT_CONNECT_TIMEOUT = 20000;
// The knock window that "crossKnocking on" sets.
constexpr uint64_t CONFIG_KNOCKING_ON = 1000;

// Range limits checked by validation.
constexpr unsigned CONFIG_HEIGHT_MIN = 8;
constexpr unsigned CONFIG_HEIGHT_MAX = 65535;
constexpr int CONFIG_PRIORITY_MAX = 65535;
constexpr int CONFIG_POSITION_MAX = 65535;
constexpr uint64_t CONFIG_TIMEOUT_MAX = 120000;

// Where a reading met a statement: the source name as the reader's errors name it (a text of
// configSourceName, which lives as long as the process) and the line; a null source for what no
// reading made (the window's records, those of the master's set-up, the screens a reading adds
// itself).
struct SourcePosition {
    const char* source;
    int line;
};

// One handler of an X event type: called with the server, the event, the number of events of
// the current batch not yet dispatched (this one included) and its data; the result is ignored.
using EventCallback = int (*)(ServerConfig* server, XEvent* event, int remaining, void* data);
struct EventHandler {
    EventHandler* next;
    EventHandler* previous;
    EventCallback callback;
    void* data;
    int type;
    int pins;    // dispatches under way whose snapshot holds it
    int removed; // unregistered while pinned: the last of those dispatches frees it
};

// One registration of an event handler (serverAddEventHandler), owned: it unregisters when it
// goes or is reset, which must happen before its server is freed. Empty when made by default or
// moved from.
class EventHandlerHandle {
  public:
    EventHandlerHandle() = default;
    EventHandlerHandle(ServerConfig* server, EventHandler* handler)
        : server_(server), handler_(handler) {}
    EventHandlerHandle(EventHandlerHandle&& other) noexcept
        : server_(other.server_), handler_(other.handler_) {
        other.server_ = nullptr;
        other.handler_ = nullptr;
    }
    EventHandlerHandle& operator=(EventHandlerHandle&& other) noexcept {
        if (this != &other) {
            reset();
            server_ = other.server_;
            handler_ = other.handler_;
            other.server_ = nullptr;
            other.handler_ = nullptr;
        }
        return *this;
    }
    EventHandlerHandle(const EventHandlerHandle&) = delete;
    EventHandlerHandle& operator=(const EventHandlerHandle&) = delete;
    ~EventHandlerHandle() { reset(); }
    // Unregisters now; an empty handle stays empty.
    void reset();
    explicit operator bool() const { return handler_ != nullptr; }

  private:
    ServerConfig* server_ = nullptr;
    EventHandler* handler_ = nullptr;
};
// The handlers of one X event type, in registration order.
struct EventHandlerType {
    EventHandlerType* next;
    EventHandlerType* previous;
    int type;
    EventHandler* handlers;
};

using ControlCallback = int (*)(ServerConfig* server, void* data);
struct ControlHandler {
    ControlHandler* next;
    ControlHandler* previous;
    ControlKind kind;
    ControlCallback callback;
    void* data;
};

// A link from a screen to a neighbour; its twin on the neighbour points back with the opposite
// direction. The links of one direction are in the order of the neighbours along that edge.
struct NeighbourLink {
    NeighbourLink* next;
    NeighbourLink* previous;
    ScreenConfig* neighbour; // not counted
    int direction;           // Direction
};

// What a server record holds while a configuration runs: never copied, compared or dumped as
// settings. serverCreate registers the lock-event handler; the rest starts zero.
struct ServerRunState {
    ServerConnection* connection;
    // The record its configuration runs in (given when it is connected): what the claims, the
    // crossing and the heartbeat of the server act on and read.
    Configuration* configuration;
    // The program's stop, which the units acting on the server reach it through (given when it
    // is connected; null without the program's stages).
    const ProgramCalls* program;
    int isMaster;           // its display is the master display
    int watchCount;         // nesting of serverStartWatching
    int connectCount;       // serversConnect calls that gave it its connection, minus the releases
    int telepointerClicked; // the telepointer of this server was clicked (input on click)
    EventHandlerType* eventHandlers; // one node per event type, in first-registration order
    ControlHandler* controlHandlers; // at most one per kind
    // serverOnLockEvent for SelectionClear and PropertyNotify, for the record's life.
    EventHandlerHandle lockHandlers[2];
    // What controllerAddEventHandlers registered, while the configuration's handlers stand.
    std::vector<EventHandlerHandle> controllerHandlers;
};

struct ServerConfig {
    ServerConfig* next;
    ServerConfig* previous;
    char* displayName;   // as written, without a screen part
    char* canonicalName; // host, colon, display number
    // The two names parsed once, whenever they are set: look-ups and comparisons of the server
    // and of its screens (with their numbers as screens) use these and parse nothing again.
    ParsedDisplayName parsedName;
    ParsedDisplayName parsedCanonical;
    int screenCount; // at most SERVER_SCREENS_MAX
    int refCount;    // 1 for the list plus 1 per screen
    ServerRunState run;
    int pointerFeedback;
    int keyboardFeedback;
    int commonSelection;
    int commonKeyboardFocus;
    int motionCompression;
    int motionSync;
    uint64_t connectTimeout; // ms
    uint64_t offlineTimeout; // ms; no statement sets it
    char* comment;           // lines of the server block, each ending with a newline
    // The control block: inputMode .. multi.
    InputMode inputMode;
    int inputPriority;
    int inputReserve;
    TelepointerMode telepointerMode;
    int telepointerPriority;
    int telepointerReserve;
    int multi;
    int screensaverSync;
    int activateScreensaver;
    SourcePosition position; // where a reading first named the server
    // The look-ups of the list that holds the record, shared by its entries and kept by the
    // operations below; a record is moved between lists only through them.
    ServerIndex* index;
};

struct ScreenConfig {
    ScreenConfig* next;
    ScreenConfig* previous;
    ServerConfig* server;     // counted
    int number;               // 0..255
    ScreenRuntime* runtime;   // run time
    GuiInstance* guiInstance; // never copied
    char* canonicalName;      // host:D.S
    char* name;               // the server's displayName with ".number"
    char hotkey[SCREEN_HOTKEY_SIZE];
    int hotkeyX;
    int hotkeyY;
    int hotkeyCenter;
    char* comment;
    NeighbourLink* links;
    int foregroundSet;
    char foregroundColor[CONFIG_COLOR_SIZE];
    int backgroundSet;
    char backgroundColor[CONFIG_COLOR_SIZE];
    // Where a reading set the hotkey and the colours (a colour taken from the top level: where
    // that was set), so that an error found once the configuration runs names the statement.
    SourcePosition hotkeyAt;
    SourcePosition foregroundColorAt;
    SourcePosition backgroundColorAt;
    int heightSet;
    uint32_t height;
    int labelSet;
    char* labelText;
    LabelMode labelMode;
    uint64_t crossDelay;    // copy of the configuration's, made when a text has been read
    uint64_t crossKnocking; // likewise
    int useOnStartup;
    int useOnStartupCenter;
    int useOnStartupX;
    int useOnStartupY;
    int usePhysicalHeads;
    SourcePosition position; // where a reading first named the screen
    ScreenIndex* index;      // as ServerConfig::index
};

struct Configuration {
    bool gui;
    char* masterDisplayName;
    char guiHotkey[CONFIG_HOTKEY_SIZE];
    char exitHotkey[CONFIG_HOTKEY_SIZE];
    char* logDestination;
    char* comment; // header lines, each ending with a newline
    int feedback;
    char foregroundColor[CONFIG_COLOR_SIZE];
    char backgroundColor[CONFIG_COLOR_SIZE];
    uint32_t height;
    char* labelText;
    LabelMode labelMode;
    // Where a reading set the hotkeys and the default telepointer's colours.
    SourcePosition guiHotkeyAt;
    SourcePosition exitHotkeyAt;
    SourcePosition foregroundColorAt;
    SourcePosition backgroundColorAt;
    uint64_t crossDelay; // ms, 0 = none
    CrossingMode crossDelayMode;
    uint64_t crossKnocking; // ms, 0 = off
    CrossingMode crossKnockingMode;
    ServerConfig* servers;
    ScreenConfig* screens;        // grouped by server, ascending numbers
    ScreenConfig* masterScreen;   // run time
    ScreenConfig* currentScreen;  // run time
    int anchorX;                  // run time
    int anchorY;                  // run time
    ServerConfig* keyboardServer; // run time
    int ignoreNextFocusOut;       // run time
};
