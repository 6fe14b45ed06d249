// The telepointers of a running configuration's screens, made and destroyed, and the poll of the
// master screens (crossing.h's), which starts and ends with them. Their drawing is
// telepointerdraw.h's.
#pragma once

#include "controller/config.h"

// For each screen of list in order: a master screen starts its poll and is set away; a screen of
// a server whose telepointer mode is not never gets its telepointer. On a failure the failing
// screen is left without poll and telepointer, the screens before it are undone, and the text
// names the screen.
const char* screensCreateTelepointers(ScreenConfig* list, ScreenConfig* masterScreen);
// Ends a master screen's poll and destroys the screen's telepointer.
void screenDestroyTelepointer(ScreenConfig* screen);
void screensDestroyTelepointers(ScreenConfig* list);
// Copies the configuration's colours, height and label text into the screen's fields.
void screenCopyTelepointerDefaults(const Configuration* cfg, ScreenConfig* screen);
