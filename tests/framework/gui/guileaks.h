// The leak check of the sanitizer build for programs that start the toolkit. Include in every
// test program that does.
#pragma once

// The toolkit never gives back what it allocated for the process (types, styles, fonts, the
// display and its library record, closed only with the process): the leak check at exit of the
// sanitizer build leaves allocations made inside those libraries alone. The program's own
// allocations stay checked; reads that must not leak per call have tests of their own.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
    return "leak:libgtk-x11-2.0.so\n"
           "leak:libgdk-x11-2.0.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libpango\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libX11.so\n"
           "leak:targetCreate\n";
}
