// Atoms of one display given by their names on another, for what a forwarded conversion carries:
// a batch of names asked in one go and a batch of atoms interned in one go, never a round trip per
// atom.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

// The most atoms one answer may carry to be translated: each costs a name on its display and an
// atom on the other, which that server keeps for as long as it runs.
inline constexpr size_t SELECTION_ATOMS_MAX = 4096;

// Puts into out (which may be atoms itself) the atoms of the same names on to: predefined atoms
// and None as they are, an atom whose name cannot be read on from or interned on to as None. The
// errors of atoms another client made up are trapped, not logged.
void atomsTranslate(Display* from, const Atom* atoms, size_t count, Display* to, Atom* out);

// Whether items of type in format on display are atoms of that display (ATOM, ATOM_PAIR).
bool itemsAreAtoms(Display* display, Atom type, int format);
