// The controller's time bounds.
#include "controller/bounds.h"

constinit ControllerBounds controllerBounds;
