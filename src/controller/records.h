// What the controller's units share about their records: the list operations and the
// out-of-memory texts with the unit names the messages carry.
#pragma once

#include "runtime/ringlist.h"
#include "runtime/tmptext.h"

template <typename T> using Ring = RingList<T, &T::next, &T::previous>;

#define CONFIG_OUT_OF_MEMORY() outOfMemoryText("varnobeam", __LINE__)
#define SERVER_OUT_OF_MEMORY() outOfMemoryText("varnobeamserver", __LINE__)
#define SCREEN_OUT_OF_MEMORY() outOfMemoryText("varnobeamscreen", __LINE__)
