// Atoms translated by name in batches.
#include "framework/selatoms.h"

#include "tillerlib/display.h"

#include <X11/Xatom.h>

#include <vector>

// Predefined atoms, and None, are the same on every server and are copied as they are; the others
// are gathered with their indices in at. Each out[i] is written only after atoms[i] is read, so
// out may be atoms itself.
void atomsTranslate(Display* from, const Atom* atoms, size_t count, Display* to, Atom* out) {
    std::vector<Atom> asked;
    std::vector<size_t> at;
    for (size_t i = 0; i < count; i++) {
        if (atoms[i] <= XA_LAST_PREDEFINED) {
            out[i] = atoms[i];
        } else {
            asked.push_back(atoms[i]);
            at.push_back(i);
        }
    }
    if (asked.empty())
        return;
    std::vector<char*> names(asked.size(), nullptr);
    {
        // The replies, errors among them, are all in when the call returns.
        XErrorTrap trap(from);
        XGetAtomNames(from, asked.data(), static_cast<int>(asked.size()), names.data());
        trap.endWithoutSync();
    }
    std::vector<char*> known;
    std::vector<size_t> knownAt;
    for (size_t k = 0; k < asked.size(); k++) {
        if (names[k]) {
            known.push_back(names[k]);
            knownAt.push_back(at[k]);
        } else {
            out[at[k]] = None;
        }
    }
    // Only the names that could be read are interned. With only_if_exists False each name gets an
    // atom on to, and the names from XGetAtomNames are then freed with XFree.
    if (!known.empty()) {
        std::vector<Atom> interned(known.size(), None);
        XErrorTrap trap(to);
        XInternAtoms(to, known.data(), static_cast<int>(known.size()), False, interned.data());
        trap.endWithoutSync();
        for (size_t k = 0; k < known.size(); k++)
            out[knownAt[k]] = interned[k];
    }
    for (char* name : known)
        XFree(name);
}

bool itemsAreAtoms(Display* display, Atom type, int format) {
    // ATOM_PAIR is interned only when type is neither ATOM nor None, so the common ATOM case costs
    // no round trip.
    return format == 32 &&
           (type == XA_ATOM || (type != None && type == XInternAtom(display, "ATOM_PAIR", False)));
}
