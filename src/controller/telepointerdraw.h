// The drawing of a screen's telepointer: the arrow scaled to a height with its border, the label
// text by mode and its size, the label font loaded from the program's font directory, and the
// picture and shape made on the screen's runtime.
#pragma once

#include <X11/Xlib.h>

#include "controller/config.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

constexpr int TELEPOINTER_ARROW_POINTS = 8;
constexpr int TELEPOINTER_HOT_X = 3;
constexpr int TELEPOINTER_HOT_Y = 1;

struct TelepointerPoint {
    int x;
    int y;
};

// The arrow of a telepointer height: the closed polygon scaled into its picture with a border.
struct TelepointerArrow {
    unsigned height; // the height drawn, at least 8
    unsigned border; // 2 % of it, at least 1
    unsigned width;  // 110/200 of the height
    TelepointerPoint points[TELEPOINTER_ARROW_POINTS];
    unsigned pictureWidth; // width and height plus the border on both sides
    unsigned pictureHeight;
};
TelepointerArrow telepointerArrowFor(unsigned height);

// The pixel size of the label font of a telepointer height: half of it, at least 12.
unsigned telepointerFontSize(unsigned height);

// The label's size from the text's extents: with spaced (a loaded font, each character its own
// text item) 3 margins before each character and a margin on either side, else the text's width.
struct TelepointerLabelSize {
    unsigned width;
    unsigned height;
};
TelepointerLabelSize telepointerLabelSize(int ascent, int descent, int overallWidth,
                                          size_t characters, unsigned margin, bool spaced);

struct LabelTextFree {
    void operator()(char* text) const { free(text); }
};
using LabelText = std::unique_ptr<char, LabelTextFree>;

// The label of screen by its label mode (the server part from masterScreen's server); an empty
// label leaves *text null. Null, or the out-of-memory text (also for an unknown mode).
const char* screenTelepointerLabelText(const ScreenConfig* screen, const ScreenConfig* masterScreen,
                                       LabelText* text);

// The first of the label font names of that size that loads on display, tried with the program's
// font directory first in the server's font path (set and put back under a server grab, its X
// errors trapped); the others loaded are unloaded. None when no name loads.
Font screenLoadLabelFont(Display* display, unsigned size);

// Makes the screen's telepointer on its runtime (colours parsed, picture and shape drawn); on a
// failure nothing of it stays. Null, or the reason; a colour the server does not know puts where
// a reading set it into *at (when given and known).
const char* screenMakeTelepointer(ScreenConfig* screen, ScreenConfig* masterScreen,
                                  SourcePosition* at = nullptr);
