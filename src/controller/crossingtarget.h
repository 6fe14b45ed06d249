// The target of a crossing: the neighbour across an edge, the position there, and the head of
// the target screen that the position enters, asked without a round trip of its own.
#pragma once

#include "controller/config.h"

#include "tillerlib/heads.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

// The screen reached across the edge and the position on its far edge, before any head is taken
// into account (the switch does that with crossingHeadsSnap).
ScreenConfig* crossingTarget(ScreenConfig* screen, Direction direction, int x, int y, int* targetX,
                             int* targetY);
// The neighbour of the first link in the direction, or null.
ScreenConfig* screenNeighbour(NeighbourLink* links, Direction direction);
// Moves a position that entered a screen across the edge facing direction onto the head of the
// list that lies at that edge and holds the position along it (both ends of a head count); the
// position stays when no head holds it.
void crossingSnapToHeads(const XineramaScreenInfo* heads, int count, Direction direction, int* x,
                         int* y);
// Queues the question for the heads of target when x, y enters it across direction on its far
// edge, as crossingTarget places it, and it uses physical heads (nothing otherwise): the next
// round trip to its server, the lock's, brings them.
void crossingHeadsAsk(HeadsQuestion* question, const ScreenConfig* target, Direction direction,
                      int x, int y);
// Moves x, y onto the head entered across direction, as crossingSnapToHeads, with the heads asked
// (waited for if still on their way); nothing when none were asked.
void crossingHeadsSnap(HeadsQuestion* question, Direction direction, int* x, int* y);
