// The state of the running program that the controller's units share.
#pragma once

#include "controller/config.h"

// The configuration that runs; all zero until the first successful apply moves a record into it.
extern Configuration runningConfiguration;
