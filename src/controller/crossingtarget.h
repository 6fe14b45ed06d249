// The target of a crossing: the neighbour across an edge, the position there, and the head of
// the target screen that the position enters.
#pragma once

#include "controller/config.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

// The screen reached across the edge and the position there.
ScreenConfig* crossingTarget(ScreenConfig* screen, Direction direction, int x, int y, int* targetX,
                             int* targetY);
// The neighbour of the first link in the direction, or null.
ScreenConfig* screenNeighbour(NeighbourLink* links, Direction direction);
// Moves a position that entered a screen across the edge facing direction onto the head of the
// list that lies at that edge and holds the position along it (both ends of a head count); the
// position stays when no head holds it.
void crossingSnapToHeads(const XineramaScreenInfo* heads, int count, Direction direction, int* x,
                         int* y);
