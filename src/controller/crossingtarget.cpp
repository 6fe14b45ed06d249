// Where a crossing lands: the neighbour reached across an edge, the position on it mapped in
// proportion along the edge that the neighbours (and the screens sharing one neighbour) form,
// placed on the far edge, and then onto a physical head asked while the switch locks.
#include "controller/crossingtarget.h"
#include "controller/screenruntime.h"
#include "controller/server.h"

namespace {

unsigned widthOf(const ScreenConfig* screen) {
    return screen->runtime != nullptr ? screen->runtime->width : 0;
}

unsigned heightOf(const ScreenConfig* screen) {
    return screen->runtime != nullptr ? screen->runtime->height : 0;
}

int clampToSize(int value, unsigned size) {
    if (value < 0 || size == 0)
        return 0;
    if (static_cast<unsigned>(value) > size - 1)
        return static_cast<int>(size - 1);
    return value;
}

bool alongX(Direction direction) {
    return direction == DIRECTION_NORTH || direction == DIRECTION_SOUTH;
}

// The coordinate across the edge (y for north and south, x for east and west) at which a crossing
// in direction enters target: on its far edge.
int farEdge(const ScreenConfig* target, Direction direction) {
    switch (direction) {
    case DIRECTION_NORTH:
        return static_cast<int>(heightOf(target)) - 1;
    case DIRECTION_EAST:
    case DIRECTION_SOUTH:
        return 0;
    default:
        return static_cast<int>(widthOf(target)) - 1;
    }
}

// Whether a head spans c along one axis, both ends included.
bool holds(int origin, int size, int c) {
    return origin <= c && c <= origin + size;
}

} // namespace

ScreenConfig* screenNeighbour(NeighbourLink* links, Direction direction) {
    for (NeighbourLink* link = links; link != nullptr; link = link->next) {
        if (link->direction == direction)
            return link->neighbour;
    }
    return nullptr;
}

void crossingSnapToHeads(const XineramaScreenInfo* heads, int count, Direction direction, int* x,
                         int* y) {
    const XineramaScreenInfo* chosen = nullptr;
    for (int i = 0; i < count; i++) {
        const XineramaScreenInfo& head = heads[i];
        switch (direction) {
        case DIRECTION_NORTH: // entered at the bottom: the lowest head
            if (holds(head.x_org, head.width, *x) &&
                (chosen == nullptr || head.y_org > chosen->y_org))
                chosen = &head;
            break;
        case DIRECTION_SOUTH: // entered at the top: the highest head
            if (holds(head.x_org, head.width, *x) &&
                (chosen == nullptr || head.y_org < chosen->y_org))
                chosen = &head;
            break;
        case DIRECTION_EAST: // entered on the left: the leftmost head
            if (holds(head.y_org, head.height, *y) &&
                (chosen == nullptr || head.x_org < chosen->x_org))
                chosen = &head;
            break;
        case DIRECTION_WEST: // entered on the right: the rightmost head
            if (holds(head.y_org, head.height, *y) &&
                (chosen == nullptr || head.x_org > chosen->x_org))
                chosen = &head;
            break;
        default:
            return;
        }
    }
    if (chosen == nullptr)
        return;
    switch (direction) {
    case DIRECTION_NORTH:
        *y = chosen->y_org + chosen->height - 1;
        break;
    case DIRECTION_SOUTH:
        *y = chosen->y_org;
        break;
    case DIRECTION_EAST:
        *x = chosen->x_org;
        break;
    default:
        *x = chosen->x_org + chosen->width - 1;
        break;
    }
}

ScreenConfig* crossingTarget(ScreenConfig* screen, Direction direction, int x, int y, int* targetX,
                             int* targetY) {
    x = clampToSize(x, widthOf(screen));
    y = clampToSize(y, heightOf(screen));

    unsigned count = 0;
    uint32_t sumWidth = 0, sumHeight = 0;
    ScreenConfig* only = nullptr;
    for (NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
        if (link->direction != direction)
            continue;
        count++;
        sumWidth += widthOf(link->neighbour);
        sumHeight += heightOf(link->neighbour);
        only = link->neighbour;
    }

    // Position and length along the edge, in unsigned 32-bit arithmetic as the mapping is
    // defined.
    uint32_t px = static_cast<uint32_t>(x), py = static_cast<uint32_t>(y);
    uint32_t ownWidth = widthOf(screen), ownHeight = heightOf(screen);
    if (count == 1) {
        // Screens sharing the one neighbour form a single edge with it, in the neighbour's order.
        uint32_t siblingsWidth = 0, siblingsHeight = 0;
        bool beforeScreen = true;
        int opposite = directionOpposite(direction);
        for (NeighbourLink* link = only->links; link != nullptr; link = link->next) {
            if (link->direction != opposite)
                continue;
            if (link->neighbour == screen)
                beforeScreen = false;
            else if (beforeScreen) {
                px += widthOf(link->neighbour);
                py += heightOf(link->neighbour);
            }
            siblingsWidth += widthOf(link->neighbour);
            siblingsHeight += heightOf(link->neighbour);
        }
        ownWidth = siblingsWidth;
        ownHeight = siblingsHeight;
    }
    // A size of 0 (a screen without its runtime) leaves the position unscaled rather than divide
    // by it.
    if (alongX(direction)) {
        if (ownWidth != 0)
            px = sumWidth * px / ownWidth;
    } else if (ownHeight != 0) {
        py = sumHeight * py / ownHeight;
    }

    ScreenConfig* target = nullptr;
    for (NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
        if (link->direction != direction)
            continue;
        if (alongX(direction)) {
            uint32_t width = widthOf(link->neighbour);
            if (width < px) {
                px -= width;
                continue;
            }
        } else {
            uint32_t height = heightOf(link->neighbour);
            if (height < py) {
                py -= height;
                continue;
            }
        }
        target = link->neighbour;
        break;
    }
    x = static_cast<int>(px);
    y = static_cast<int>(py);

    if (target != nullptr)
        (alongX(direction) ? y : x) = farEdge(target, direction);
    *targetX = x;
    *targetY = y;
    return target != nullptr ? target : screen;
}

void crossingHeadsAsk(HeadsQuestion* question, const ScreenConfig* target, Direction direction,
                      int x, int y) {
    if (!target->usePhysicalHeads || !serverXineramaActive(target->server))
        return;
    // Only a position on the far edge entered, as crossingTarget places it.
    if (direction == DIRECTION_ANY)
        return;
    if ((alongX(direction) ? y : x) == farEdge(target, direction))
        question->ask(serverDisplay(target->server));
}

void crossingHeadsSnap(HeadsQuestion* question, Direction direction, int* x, int* y) {
    if (!question->asked())
        return;
    const std::vector<XineramaScreenInfo>& heads = question->heads();
    if (!heads.empty())
        crossingSnapToHeads(heads.data(), static_cast<int>(heads.size()), direction, x, y);
}
