// What the controller does when another instance takes or frees a claim on one of the running
// configuration's displays: give the master back to the user, bring control home, keep only a
// telepointer there, or show the telepointer again.
//
// The handlers run from the lock-event handler with the server and the master server locked. A
// FREE handler finds the claim already taken, and 0 gives it up again; a WANTED handler gives our
// claim up by returning non-zero. Their data is the Configuration they act on.
#pragma once

#include "controller/config.h"

int controllerOnInputFree(ServerConfig* server, void* data);
int controllerOnInputWanted(ServerConfig* server, void* data);
int controllerOnTelepointerFree(ServerConfig* server, void* data);
int controllerOnTelepointerWanted(ServerConfig* server, void* data);

// Registers the four handlers above on every server of list, in kind order, with cfg as their
// data. On a failure none of them stays on any server of the list and the error text is returned.
const char* controllerAddControlHandlers(ServerConfig* list, Configuration* cfg);
// Removes exactly these handlers from every server of list.
void controllerRemoveControlHandlers(ServerConfig* list);
