// The state of the running program that the controller's units share, and its stop.
#pragma once

#include "controller/config.h"

// The configuration that runs; all zero until the first successful apply moves a record into it.
extern Configuration runningConfiguration;

// Ends the program: without a message with status 0, with one as the fatal log entry and status 1.
[[noreturn]] void programStop(const char* message);
