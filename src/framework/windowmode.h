// The six ways a top-level window can stand on its screen; the window code and the controller
// exchange them, so they need nothing of the toolkit.
#pragma once

enum WindowMode : int {
    WINDOW_HIDDEN = 0,
    WINDOW_ICONIFIED = 1,
    WINDOW_UNDECORATED = 2,
    WINDOW_DECORATED = 3,
    WINDOW_MAXIMIZED = 4,
    WINDOW_FULLSCREEN = 5,
};
