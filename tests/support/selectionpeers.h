// Selection clients of the tests, each on a connection of its own: an owner that answers as text
// clients do (TARGETS, texts in one property or piece by piece, MULTIPLE; or held, refused,
// stalled, endless), a paster that converts a selection and reads what comes (in one property,
// piece by piece, the parts of MULTIPLE; or stops reading), and the pump that hands their events
// over until a condition holds.
// Brings in <X11/Xlib.h>: include it after the harness headers, whose None Xlib's macro breaks.
#pragma once

#include "xharness/observer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace testsupport {

// A client connection whose events the pump hands over.
class SelectionPeer {
  public:
    virtual ~SelectionPeer() = default;
    virtual Display* display() const = 0;
    virtual void onEvent(XEvent& event) = 0;
};

// Hands every event of every peer over until done() holds; false after timeoutMs. each runs at
// the start of every round (the main loop of a program in the same process, say).
bool pumpPeers(const std::vector<SelectionPeer*>& peers, const std::function<bool()>& done,
               int timeoutMs, const std::function<void()>& each = {});

// The name of atom on display, "None" for None, "" for an atom the display does not have.
std::string atomName(Display* display, Atom atom);

// Texts of the given size that differ in every position from their neighbours' texts.
std::string selectionPattern(size_t size, int seed);

// A selection owner as text clients are: answers TARGETS (TARGETS, UTF8_STRING and STRING),
// UTF8_STRING and STRING, targets of its choosing with atoms, and MULTIPLE of those, and refuses
// the rest; can hold requests back, answer without writing the property, write a text several
// times over into one property, send long texts piece by piece (in pieces and announcing a size of
// its choosing), stop after some pieces or never stop.
class SelectionOwner : public SelectionPeer {
  public:
    struct Seen {
        Window requestor;
        std::string target;
        std::string property;
    };
    // An answer of atoms (format 32) of a type, by their names on the owner's display.
    struct Atoms {
        std::string type;
        std::vector<std::string> names;
    };

    explicit SelectionOwner(const std::string& name);
    Display* display() const override { return display_.get(); }
    Window window() const { return window_; }
    // Takes the selection with text to give.
    void take(const char* selection, const std::string& text);
    void onEvent(XEvent& event) override;
    void answer(const XSelectionRequestEvent& r);
    void answerHeld();

    bool lost = false;
    bool hold = false;
    bool answerWithoutData = false; // names a property it never wrote
    int repeats = 1;                // the text written this many times into the one property
    std::map<std::string, Atoms> atomTargets;
    size_t incrAbove = SIZE_MAX; // texts longer than this go piece by piece
    long announced = -1;         // the size an INCR answer names (-1: the text's)
    int stallAfterPieces = -1;   // sends no more pieces after this many
    bool endless = false;        // the text again and again, never the empty last piece
    static constexpr size_t kPiece = 64 * 1024;
    size_t pieceSize = kPiece;
    std::vector<Seen> seen;
    std::vector<XSelectionRequestEvent> held;
    int piecesSent = 0;
    uint64_t bytesSent = 0;

  private:
    struct Sending {
        Window requestor;
        Atom property;
        Atom type;
        size_t offset;
        int pieces;
    };
    // Writes the answer to one target under property; false for a target it refuses.
    bool write(const XSelectionRequestEvent& r, Atom target, Atom property);
    void nextPiece(const XPropertyEvent& event);

    std::optional<Sending> sending_;
    xharness::DisplayPtr display_;
    Window window_ = None;
    std::string text_;
};

// What a paste brought back.
struct SelectionAnswer {
    std::string property; // "None" for a refusal
    std::string type;
    int format = 0;
    std::string bytes;        // format 8
    std::vector<long> values; // format 32
};

// A client that pastes: converts a selection into a property of its window and reads it, also
// piece by piece and in parts (MULTIPLE).
class SelectionPaster : public SelectionPeer {
  public:
    // One pair of a MULTIPLE conversion as it came back.
    struct Part {
        std::string target;
        SelectionAnswer answer; // property "None" when the owner could not convert it
    };

    explicit SelectionPaster(const std::string& name);
    Display* display() const override { return display_.get(); }
    Window window() const { return window_; }
    void ask(const char* selection, const char* target);
    // Asks MULTIPLE for the targets, each into a property of its own.
    void askMultiple(const char* selection, const std::vector<std::string>& targets);
    void onEvent(XEvent& event) override;
    // The names of an answer's atoms on this display.
    std::vector<std::string> atomNames(const SelectionAnswer& answer) const;

    std::optional<SelectionAnswer> answer;
    std::optional<SelectionAnswer> incremental; // what came so far of an answer piece by piece
    std::vector<Part> parts;                    // of the last MULTIPLE answer
    int notifications = 0;
    int pieces = 0;
    uint64_t bytesReceived = 0; // of pieces, kept or not
    bool keep = true;           // false: pieces are counted, not kept
    bool reading = true;        // false: pieces are left where they are

  private:
    SelectionAnswer read(Atom property, bool remove);
    void readPiece(Atom property);

    xharness::DisplayPtr display_;
    Window window_ = None;
    std::vector<std::string> multiple_; // the targets of a MULTIPLE on its way
};

} // namespace testsupport
