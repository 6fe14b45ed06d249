// The heads Xinerama reports on a display, and whether it is active, asked without waiting: the
// question goes out with the display's next flush and its answer is taken by whichever read of the
// display meets it first, so that a round trip made meanwhile brings it along.
#pragma once

#include "tillerlib/window.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <memory>
#include <vector>

class HeadsQuestion {
  public:
    HeadsQuestion();
    // An answer still awaited is waited for: the display keeps no handler of a record gone.
    ~HeadsQuestion();
    HeadsQuestion(const HeadsQuestion&) = delete;
    HeadsQuestion& operator=(const HeadsQuestion&) = delete;

    // Queues the question on display (nothing when one is asked already or the display knows no
    // Xinerama); nothing is sent before the display's next flush.
    void ask(Display* display);
    bool asked() const;
    // The heads, waiting only when no answer came yet; none after an error or without a question.
    const std::vector<XineramaScreenInfo>& heads();

    struct Answer;

  private:
    // Takes the answer's handler off the display.
    void finish();

    std::unique_ptr<Answer> answer_;
};

// Whether Xinerama is active on a display, asked without waiting once the display knows the
// extension (a round trip the first time): the question goes out with the display's next flush.
class XineramaActiveQuestion : public QueuedQuestions {
  public:
    // Nothing is queued when the display knows no Xinerama.
    void ask(Display* display);
    // Waits when no answer came yet; false without a question or after an error.
    bool active();
};
