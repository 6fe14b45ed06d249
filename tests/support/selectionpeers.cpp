// The tests' selection owner and paster, and their pump. The test support's header (GoogleTest)
// comes first: Xlib's macros break it.
#include "support/xtestsupport.h"

#include <algorithm>
#include <chrono>
#include <poll.h>

#include "support/selectionpeers.h"

#include <X11/Xatom.h>

namespace testsupport {

namespace {

Window newWindow(Display* display) {
    // Zeroed attributes with a value mask of 0, so none are applied; the 1x1 InputOnly window is
    // never mapped here.
    XSetWindowAttributes attributes{};
    return XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                         CopyFromParent, 0, &attributes);
}

} // namespace

bool pumpPeers(const std::vector<SelectionPeer*>& peers, const std::function<bool()>& done,
               int timeoutMs, const std::function<void()>& each) {
    // The deadline is fixed once; each pass measures what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // each runs before every drain, the first one included.
        if (each)
            each();
        // A handler's round trip may queue events of another connection: drain until calm.
        for (bool busy = true; busy;) {
            busy = false;
            for (SelectionPeer* peer : peers) {
                // XPending also flushes the connection, so requests that a handler queued go out
                // before the next peer is looked at.
                while (XPending(peer->display())) {
                    XEvent event;
                    XNextEvent(peer->display(), &event);
                    peer->onEvent(event);
                    busy = true;
                }
            }
        }
        // done is asked only once every queue is empty; even a zero time-out gives one full pass.
        if (done())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        std::vector<pollfd> fds;
        for (SelectionPeer* peer : peers)
            fds.push_back({ConnectionNumber(peer->display()), POLLIN, 0});
        // What runs in each (a main loop's timers) may need a turn without any event.
        poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left, 20)));
    }
}

std::string atomName(Display* display, Atom atom) {
    // None is named without asking the server.
    if (atom == None)
        return "None";
    // An atom of another display may name nothing here.
    xharness::IgnoredXErrors ignored(display);
    char* name = XGetAtomName(display, atom);
    // An atom the server does not know gives an empty name.
    std::string text = name ? name : "";
    XFree(name);
    return text;
}

std::string selectionPattern(size_t size, int seed) {
    // Every 61st character (i % 61 == 60) is a newline; the rest take one of 90 characters from
    // '!' to 'z'. With seed 0, i = 0 gives '!' and i = 1 gives '('; the i / 89 term shifts the
    // sequence every 89 characters.
    std::string text(size, ' ');
    for (size_t i = 0; i < size; i++)
        text[i] = i % 61 == 60 ? '\n' : static_cast<char>('!' + (i * 7 + i / 89 + seed) % 90);
    return text;
}

SelectionOwner::SelectionOwner(const std::string& name) : display_(xharness::openDisplay(name)) {
    if (display_)
        window_ = newWindow(display_.get());
}

void SelectionOwner::take(const char* selection, const std::string& text) {
    // A new take clears lost; the text is what later requests are answered with, and the round
    // trip sets the ownership before returning.
    text_ = text;
    lost = false;
    XSetSelectionOwner(display(), XInternAtom(display(), selection, False), window_, CurrentTime);
    XSync(display(), False);
}

void SelectionOwner::onEvent(XEvent& event) {
    // lost stays true until the next take.
    if (event.type == SelectionClear)
        lost = true;
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
        nextPiece(event.xproperty);
    if (event.type != SelectionRequest)
        return;
    const XSelectionRequestEvent& r = event.xselectionrequest;
    // Every request lands in seen, held or not, with its target and property as names.
    seen.push_back({r.requestor, atomName(display(), r.target), atomName(display(), r.property)});
    // With hold set no SelectionNotify is sent until answerHeld.
    if (hold)
        held.push_back(r);
    else
        answer(r);
}

// False for a target it does not offer; answer turns that into a property of None.
bool SelectionOwner::write(const XSelectionRequestEvent& r, Atom targetAtom, Atom property) {
    Display* d = display();
    const std::string target = atomName(d, targetAtom);
    if (target == "TARGETS") {
        // Format 32 data goes to Xlib as an array of long; the targets of atomTargets are not
        // listed.
        long targets[] = {static_cast<long>(XInternAtom(d, "TARGETS", False)),
                          static_cast<long>(XInternAtom(d, "UTF8_STRING", False)),
                          static_cast<long>(XA_STRING)};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets), 3);
        return true;
    }
    // An atomTargets entry gives a type name and atom names, interned in one round trip.
    if (auto atoms = atomTargets.find(target); atoms != atomTargets.end()) {
        std::vector<char*> names;
        for (const std::string& name : atoms->second.names)
            names.push_back(const_cast<char*>(name.c_str()));
        std::vector<Atom> values(names.size());
        XInternAtoms(d, names.data(), static_cast<int>(names.size()), False, values.data());
        XChangeProperty(d, r.requestor, property, XInternAtom(d, atoms->second.type.c_str(), False),
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        return true;
    }
    if (target != "UTF8_STRING" && target != "STRING")
        return false;
    // Text longer than incrAbove goes incrementally: with incrAbove 100, a 101-byte text is sent
    // in pieces.
    if (text_.size() > incrAbove) {
        // Piece by piece: each deletion of the property by the requestor asks for the next.
        XSelectInput(d, r.requestor, PropertyChangeMask);
        // A non-negative announced overrides the size written in the INCR property; the pieces
        // still carry the whole text.
        long size = announced >= 0 ? announced : static_cast<long>(text_.size());
        XChangeProperty(d, r.requestor, property, XInternAtom(d, "INCR", False), 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
        // One transfer at a time: a new incremental request replaces the one under way, starting
        // at offset 0 with no pieces.
        sending_ = Sending{r.requestor, property, targetAtom, 0, 0};
    } else if (!answerWithoutData) {
        // repeats copies, appended: 2 with "ab" gives "abab"; 0 writes nothing.
        for (int i = 0; i < repeats; i++)
            XChangeProperty(d, r.requestor, property, targetAtom, 8,
                            i == 0 ? PropModeReplace : PropModeAppend,
                            reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
    }
    return true;
}

void SelectionOwner::answer(const XSelectionRequestEvent& r) {
    Display* d = display();
    // A requestor that gives no property gets the answer under the target's atom.
    Atom property = r.property != None ? r.property : r.target;
    if (atomName(d, r.target) == "MULTIPLE") {
        // Each pair converted as on its own; a target it refuses gets None in the list.
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // MULTIPLE needs the pair list in the requestor's property; a missing, unreadable or
        // non-32-bit list refuses the whole request. At most 4096 32-bit units are read.
        if (r.property == None ||
            XGetWindowProperty(d, r.requestor, r.property, 0, 4096, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success ||
            !data || format != 32) {
            if (data)
                XFree(data);
            sendSelectionNotify(d, r, None);
            return;
        }
        std::vector<long> pairs(reinterpret_cast<long*>(data),
                                reinterpret_cast<long*>(data) + count);
        XFree(data);
        // A trailing atom without its pair is skipped.
        for (size_t k = 0; k + 1 < pairs.size(); k += 2)
            if (!write(r, static_cast<Atom>(pairs[k]), static_cast<Atom>(pairs[k + 1])))
                pairs[k + 1] = None;
        // The list goes back with the type it came with, refused targets now None.
        XChangeProperty(d, r.requestor, r.property, type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()),
                        static_cast<int>(pairs.size()));
        sendSelectionNotify(d, r, r.property);
        return;
    }
    if (!write(r, r.target, property))
        property = None;
    sendSelectionNotify(d, r, property);
}

void SelectionOwner::nextPiece(const XPropertyEvent& event) {
    // Only deletions of the current transfer's property on its requestor count.
    if (!sending_ || event.window != sending_->requestor || event.atom != sending_->property)
        return;
    // Once stallAfterPieces pieces are out, further deletions are ignored and the transfer hangs
    // with sending_ still set.
    if (sending_->pieces == stallAfterPieces)
        return;
    // With endless the text starts again once sent, so the closing empty piece never comes.
    if (endless && sending_->offset == text_.size())
        sending_->offset = 0;
    // A 10-byte text with pieceSize 4 goes as 4, 4 and 2 bytes, then an empty piece that ends the
    // transfer.
    size_t count = std::min(pieceSize, text_.size() - sending_->offset);
    XChangeProperty(display(), sending_->requestor, sending_->property, sending_->type, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data() + sending_->offset),
                    static_cast<int>(count));
    // Flushed so that the piece leaves at once, without waiting for the next pump.
    XFlush(display());
    sending_->offset += count;
    sending_->pieces++;
    piecesSent++;
    bytesSent += count;
    if (count == 0)
        sending_.reset();
}

void SelectionOwner::answerHeld() {
    for (const XSelectionRequestEvent& r : held)
        answer(r);
    held.clear();
}

SelectionPaster::SelectionPaster(const std::string& name) : display_(xharness::openDisplay(name)) {
    if (display_) {
        window_ = newWindow(display_.get());
        // Property changes of its own window are how the pieces of an incremental answer arrive.
        XSelectInput(display_.get(), window_, PropertyChangeMask);
    }
}

void SelectionPaster::ask(const char* selection, const char* target) {
    // parts keeps what an earlier askMultiple left; with multiple_ empty, onEvent does not rebuild
    // it.
    answer.reset();
    incremental.reset();
    multiple_.clear();
    Display* d = display();
    // The answer is asked for under VB_PASTE on window_.
    XConvertSelection(d, XInternAtom(d, selection, False), XInternAtom(d, target, False),
                      XInternAtom(d, "VB_PASTE", False), window_, CurrentTime);
    XFlush(d);
}

void SelectionPaster::askMultiple(const char* selection, const std::vector<std::string>& targets) {
    answer.reset();
    incremental.reset();
    parts.clear();
    multiple_ = targets;
    Display* d = display();
    std::vector<long> pairs;
    // Each target gets its own property: {"STRING", "TARGETS"} pairs STRING with VB_PART_0 and
    // TARGETS with VB_PART_1.
    for (size_t i = 0; i < targets.size(); i++) {
        pairs.push_back(static_cast<long>(XInternAtom(d, targets[i].c_str(), False)));
        pairs.push_back(
            static_cast<long>(XInternAtom(d, ("VB_PART_" + std::to_string(i)).c_str(), False)));
    }
    Atom list = XInternAtom(d, "VB_PASTE", False);
    // The pair list is written before the conversion on the same connection, so the owner finds it
    // in place.
    XChangeProperty(d, window_, list, XInternAtom(d, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(d, XInternAtom(d, selection, False), XInternAtom(d, "MULTIPLE", False), list,
                      window_, CurrentTime);
    XFlush(d);
}

SelectionAnswer SelectionPaster::read(Atom property, bool remove) {
    SelectionAnswer a;
    Display* d = display();
    a.property = atomName(d, property);
    // A refusal: only property is set, as "None".
    if (property == None)
        return a;
    Atom type = None;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // 0x1fffffff 32-bit units fetch the whole property in one read; with remove the read also
    // deletes it, which is what an incremental owner waits for.
    if (XGetWindowProperty(d, window_, property, 0, 0x1fffffff, remove ? True : False,
                           AnyPropertyType, &type, &a.format, &items, &after, &data) == Success &&
        data) {
        a.type = atomName(d, type);
        // Data of format 16 is kept in neither bytes nor values.
        if (a.format == 8)
            a.bytes.assign(reinterpret_cast<char*>(data), items);
        else if (a.format == 32)
            a.values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
        XFree(data);
    }
    return a;
}

void SelectionPaster::onEvent(XEvent& event) {
    // Only new values on window_ during an incremental answer are pieces; with reading false they
    // stay unread and undeleted, so the owner waits.
    if (event.type == PropertyNotify && incremental && event.xproperty.window == window_ &&
        event.xproperty.state == PropertyNewValue) {
        if (reading)
            readPiece(event.xproperty.atom);
        return;
    }
    if (event.type != SelectionNotify || event.xselection.requestor != window_)
        return;
    // Counts every notification to window_, refusals and incremental starts included.
    notifications++;
    SelectionAnswer a = read(event.xselection.property, true);
    if (a.type == "INCR") {
        // Deleting the INCR property (done by the read) asked for the first piece.
        incremental = SelectionAnswer{a.property, "", 8, "", {}};
        pieces = 0;
        return;
    }
    incremental.reset();
    // A refused MULTIPLE leaves parts empty, as askMultiple cleared it.
    if (!multiple_.empty() && event.xselection.property != None) {
        Display* d = display();
        parts.clear();
        // Each returned pair names a target and its property, read and deleted in turn; a refused
        // one has None and reads as property "None".
        for (size_t k = 0; k + 1 < a.values.size(); k += 2) {
            Part part{atomName(d, static_cast<Atom>(a.values[k])), {}};
            part.answer = read(static_cast<Atom>(a.values[k + 1]), true);
            parts.push_back(part);
        }
    }
    // Set last, so a test that waits for answer finds parts complete.
    answer = a;
}

void SelectionPaster::readPiece(Atom property) {
    Display* d = display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reading with deletion asks the owner for the next piece.
    if (XGetWindowProperty(d, window_, property, 0, 0x1fffffff, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success)
        return;
    // The empty piece ends the transfer: the collected text becomes answer, and further property
    // events are ignored.
    if (items == 0) {
        answer = incremental;
        incremental.reset();
    } else {
        pieces++;
        bytesReceived += items;
        // The type of the latest piece is kept.
        incremental->type = atomName(d, type);
        // With keep false only the counts grow, not the text.
        if (keep)
            incremental->bytes.append(reinterpret_cast<char*>(data), items);
    }
    if (data)
        XFree(data);
}

std::vector<std::string> SelectionPaster::atomNames(const SelectionAnswer& a) const {
    std::vector<std::string> names;
    // Named through the paster's own display.
    for (long value : a.values)
        names.push_back(atomName(display(), static_cast<Atom>(value)));
    return names;
}

} // namespace testsupport
