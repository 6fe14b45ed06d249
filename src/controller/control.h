// Who has control: the controller's active flag, the current screen and keyboard server of a
// configuration, the first placement of the pointer, the pointer put where control is, and the
// release of control.
#pragma once

#include "controller/config.h"

void controllerSetActive();
void controllerSetInactive();
int controllerIsActive();
void controllerSetCurrentScreen(ScreenConfig* screen, Configuration* cfg);
void controllerPlacePointer(Configuration* cfg);
void screenPlacePointerOnStart(ScreenConfig* screen, ScreenConfig* masterScreen,
                               ServerConfig* servers, int* anchorX, int* anchorY);
void controllerReleaseControl(Configuration* cfg, int keepFeedback);
// Puts the pointer of screen's server at x, y: the real pointer while its server holds input,
// else the telepointer.
void screenMovePointer(ScreenConfig* screen, int x, int y);
