// Small requests on a display's windows and pointer that a controller makes: events added to a
// window's selection, invisible windows of its own, the pointer's place on a root, atoms by name,
// the owners of selections.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <vector>

// Adds mask to the events this client selects on window (its attributes read first, so nothing
// selected before is lost; on a root only the first time, since this client selects there through
// this call alone). Null, or the error text of a window whose attributes cannot be read.
ErrorText windowAddEvents(Display* display, Window window, long mask);
// For a connection just opened: this client selects nothing on its roots yet, which
// windowAddEvents then knows without asking.
void windowRootsSelectNothingYet(Display* display);
// An InputOnly 1x1 window at x,y on the default root, override-redirect when asked, selecting
// eventMask (none when 0). Empty when the server made none.
WindowOwner windowMakeInputOnly(Display* display, int x, int y, bool overrideRedirect,
                                long eventMask);
// Maps window and flushes.
void windowShow(Display* display, Window window);

// Where the pointer stands on the display: x,y on root when it is on root's screen (true), else
// the position on the root it is on (false).
bool pointerOnRoot(Display* display, Window root, int* x, int* y);

// The atoms of count names, made where missing. False when the server could not make them all.
bool atomsIntern(Display* display, const char* const* names, int count, Atom* atoms);

// The owners of count selections (None where none), asked together: one round trip for all.
void selectionOwnersQuery(Display* display, const Atom* selections, int count, Window* owners);

// Questions queued on a display whose answers each carry one value (a selection's owner, an
// atom), asked without waiting: they go out with the display's next flush and their answers are
// taken by whichever read of the display meets them first, so that a round trip made meanwhile
// brings them along.
class QueuedQuestions {
  public:
    QueuedQuestions();
    // Answers still awaited are waited for: the display keeps no handler of a record gone.
    ~QueuedQuestions();
    QueuedQuestions(const QueuedQuestions&) = delete;
    QueuedQuestions& operator=(const QueuedQuestions&) = delete;

    bool asked() const;
    // Takes the answers' handler off the display without waiting, for a display that closes: the
    // answers not come yet stay None.
    void forget();
    // The values in the order asked (None where there is none, or after an error), waiting only
    // when not all answers came yet; none without a question.
    const std::vector<unsigned long>& values();

    struct Answers;

  protected:
    // Queues count requests, the i-th made by make under the display's lock (nothing when asked
    // already); nothing is sent before the display's next flush.
    void queue(Display* display, int count, const std::function<void(Display*, int)>& make);

  private:
    std::unique_ptr<Answers> answers_;
};

// The owners of several selections, asked so.
class OwnersQuestion : public QueuedQuestions {
  public:
    void ask(Display* display, const Atom* selections, int count);
    const std::vector<Window>& owners() { return values(); }
};

// The atoms of several names (made where missing, unless only existing ones are asked for),
// asked so.
class AtomsQuestion : public QueuedQuestions {
  public:
    void ask(Display* display, const char* const* names, int count, bool onlyIfExists);
    const std::vector<Atom>& atoms() { return values(); }
};
