// Pictures with a depth-1 shape mask drawn on a server (a closed polygon, a text with a halo),
// composed into a window telepointer, and fonts loaded from a directory of the program's own.
#pragma once

#include "tillerlib/xown.h"

#include <X11/Xlib.h>

#include <cstddef>

struct Telepointer;

// A picture and its mask of one size; empty (no pixmaps, 0 x 0) when there was nothing to draw.
struct MaskedPicture {
    PixmapOwner picture;
    PixmapOwner mask;
    unsigned width = 0;
    unsigned height = 0;
};

// The closed polygon of points on a width x height picture of depth: the background filled, the
// polygon filled with foreground and outlined lineWidth wide with background; the mask holds the
// polygon and its outline.
MaskedPicture pictureDrawPolygon(Display* display, Window root, unsigned depth,
                                 const XPoint* points, int count, unsigned lineWidth,
                                 unsigned width, unsigned height, unsigned long foreground,
                                 unsigned long background);

// The size of a text picture from the text's extents: with spaced (each character its own text
// item) 3 margins before each character and a margin on either side, else the text's width.
struct TextPictureSize {
    unsigned width;
    unsigned height;
};
TextPictureSize pictureTextSize(int ascent, int descent, int overallWidth, size_t characters,
                                unsigned margin, bool spaced);

// The UTF-8 text in foreground on background, in font (None: the server's default font, margin
// 1), margin pixels from the picture's edges, with a halo of margin pixels in the mask. Drawn with
// the characters the font has, by the character set it names (ISO 10646, else Latin-1, ASCII for
// any other): one it lacks is its '?', or left out when it lacks that too. With a font each
// character is drawn as its own item, 3 margins apart. Empty when the text has no width.
MaskedPicture pictureDrawText(Display* display, Window root, unsigned depth, const char* text,
                              Font font, unsigned margin, unsigned long foreground,
                              unsigned long background);

// Gives the telepointer's window the first picture with the second below and to the right of it
// (the second may be empty), shaped by their masks, with its hot spot at hotX,hotY.
void telepointerSetPictures(Display* display, Telepointer* telepointer, Window root, unsigned depth,
                            const MaskedPicture& first, const MaskedPicture& second, int hotX,
                            int hotY);

// The first of the count font names that loads on display, tried with directory first in the
// server's font path (set and put back under a server grab, its X errors trapped); the others
// loaded are unloaded. None when no name loads.
Font fontLoadFirstFrom(Display* display, const char* directory, const char* const* names,
                       int count);

// The colour of name in colormap (its red, green and blue), 1; 0 for a name the server does not
// know.
int colourParse(Display* display, Colormap colormap, const char* name, XColor* colour);
