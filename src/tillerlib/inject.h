// Input injection into a display through the Target's injection method.
#pragma once

struct Target;

// Makes XTestExtension1 the Target's method; with test, only when it passes the impervious test
// (which also grants CAP_IMPERVIOUS). 1 when done, 0 otherwise.
int injectUseXTestExt1(Target* target, int test);
