// What the controller asks of the configuration window. Until the window is built these only log.
#pragma once

// A non-fatal warning for the user: a log entry on the warning category, shown by the window
// when it has one.
void warn(const char* text);

struct Configuration;
struct ScreenConfig;
// Shows that screen of cfg is now current; nothing until the window exists.
void frontendRefreshScreen(Configuration* cfg, ScreenConfig* screen);
// Whether the window is shown; 0 while there is none.
int frontendIsShown();
// Shows the window; hides it, giving the answer of the question it may ask (which callers may
// ignore).
void frontendShow();
int frontendHide();
