// The program's message catalogue, through which every user-visible text passes.
#pragma once

#include <libintl.h>

inline constexpr const char* TEXT_DOMAIN = "varnobeam";

// The text's translation in the program's domain, or the text itself. A format stays a format
// for the compiler's checks.
__attribute__((format_arg(1))) inline const char* tr(const char* text) {
    return dgettext(TEXT_DOMAIN, text);
}
