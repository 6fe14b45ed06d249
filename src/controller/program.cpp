#include "controller/program.h"

Configuration runningConfiguration{};
