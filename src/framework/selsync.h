// PRIMARY, SECONDARY and CLIPBOARD kept in step between the displays in sync: per selection one
// display is the source (a real client owns it there); on every other display a sync window of
// ours owns it and forwards each conversion to the source, copying the answer back.
#pragma once

#include "runtime/bound.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>

enum SelectionIndex : int {
    SELECTION_PRIMARY = 0,
    SELECTION_SECONDARY = 1,
    SELECTION_CLIPBOARD = 2,
};
inline constexpr int SELECTION_COUNT = 3;

// A transfer that makes no progress for this long (no answer from the source, no next piece from
// the source or no deletion by the requestor in an incremental one) is given up, and its
// requestor refused.
extern TimeBound SELECTION_TRANSFER_STALL;
// However it progresses, a transfer is given up this long after its request, and its requestor
// refused.
extern TimeBound SELECTION_TRANSFER_DEADLINE;
// The most an answer may hold where it is gathered whole before it goes on (one that comes in one
// property, or pieces announcing no more than this that the requestor's server takes in one
// request), as its items go over the wire; a larger one is refused, and its memory freed at once.
inline constexpr unsigned long SELECTION_TRANSFER_MAX_BYTES = 32ul << 20;
// The largest piece passed on to a requestor as the owner's pieces arrive: an incremental answer
// that announces more than the requestor's server takes in one request, or more than
// SELECTION_TRANSFER_MAX_BYTES, is not gathered but passed on, so that it holds at most this much
// of the program's memory.
inline constexpr unsigned long SELECTION_STREAM_PIECE_BYTES = 256ul << 10;

// One display in sync, held as the display's record in the display registry (so it goes when
// the display closes, also without selectionSyncStop); the records form a list in creation order
// (the head's previous is the tail).
struct SelectionSyncDisplay {
    SelectionSyncDisplay* next = nullptr;
    SelectionSyncDisplay* previous = nullptr;
    Display* display = nullptr;
    // 1x1 InputOnly at 0,0 on screen 0's root, selecting property changes; owns the selections
    // whose source is another display.
    WindowOwner syncWindow;
    Atom selections[SELECTION_COUNT] = {}; // by SelectionIndex, as atoms of this display
    // Out of sync but still the source of a selection that sync windows elsewhere own: the sync
    // window owns nothing here any more and only receives the conversions forwarded to it.
    bool stopped = false;
};

// Puts display in sync (nothing for one already in sync): its sync window takes every selection
// that is free there or has a source elsewhere; the others make this display their source. Null
// or an error text.
const char* selectionSyncStart(Display* display);
// Takes display out of sync: its sync window gives up every selection it owns there. The other
// displays keep owning their selections; while one of them does for a selection whose source is
// this display, the record stays as that source so that their requests are still answered with
// the real owner's data. Closing the display forgets it, without sending anything.
void selectionSyncStop(Display* display);
// A real client took a selection from a sync window: its display becomes the source, and every
// other sync window takes the selection. 1 when the event was a sync window's, else 0 (synthetic
// events included).
int selectionSyncOnClear(const XSelectionClearEvent* event);
// Answers a conversion request for one of the selections of a display in sync: forwards it to the
// selection's source display and keeps it as the selection's pending request (one per selection;
// a newer one replaces it, and the replaced one is refused), or refuses it at once when it cannot
// be forwarded (synthetic, no source elsewhere). 1 when forwarded or refused, 0 when the event is
// left to the caller (display not in sync, another selection).
int selectionSyncOnRequest(const XSelectionRequestEvent* event);
// The source's answer to a forwarded request: copies the converted property to the pending
// requestor and answers it, or refuses. Atoms in it (types ATOM and ATOM_PAIR, the pairs of
// MULTIPLE) go by name; every other type byte for byte. An incremental answer is gathered piece
// by piece, or passed on piece by piece when it announces more than the requestor's server takes
// in one request or than SELECTION_TRANSFER_MAX_BYTES; gathered data larger than the requestor's
// server takes in one request goes to it incrementally. 1 when the event answered a pending
// request, else 0.
int selectionSyncOnNotify(const XSelectionEvent* event);
// The property changes of incremental transfers: a piece the source's owner wrote to a sync window,
// a piece a requestor took. 1 when the event belonged to a transfer, else 0.
int selectionSyncOnProperty(const XPropertyEvent* event);
// Sends the requestor of request a SelectionNotify with property (None refuses), and flushes.
void selectionSyncReply(const XSelectionRequestEvent* request, Atom property);
// The atom of the same name on to (predefined atoms unchanged; 0 when it cannot be had). For
// "TARGETS" the property of that name is also copied from fromWindow to toWindow.
Atom selectionSyncTranslateAtom(Display* from, Window fromWindow, Atom atom, Display* to,
                                Window toWindow);
// Copies a whole property from one window to another on another display: the type, and atoms
// among the items, by name, everything else as it is; an empty or missing source property, or one
// larger than SELECTION_TRANSFER_MAX_BYTES, deletes the destination's.
void propertyCopy(Display* from, Window fromWindow, Atom fromProperty, Display* to, Window toWindow,
                  Atom toProperty);
// 1 while any display is in sync.
int selectionSyncActive();
// 1 when window is the sync window of display.
int selectionSyncIsOwnWindow(Display* display, Window window);
// The atom of the same name on to; predefined atoms unchanged; 0 when it cannot be had.
Atom atomTranslate(Display* from, Atom atom, Display* to);
