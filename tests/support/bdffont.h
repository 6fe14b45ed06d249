// Font directories for an X server's font path written by the tests (header-only): one BDF font of
// solid blocks whose advances the test chooses, so that the width of a drawn text tells which of
// its glyphs drew it.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bdffont {

// A glyph of the font: its index in the font's character set and its advance in pixels.
struct Glyph {
    unsigned encoding;
    int advance;
};

// The printable ASCII characters, each advance wide.
inline std::vector<Glyph> asciiGlyphs(int advance) {
    std::vector<Glyph> glyphs;
    for (unsigned c = 32; c < 127; c++)
        glyphs.push_back({c, advance});
    return glyphs;
}

// The directory and those above it, as far as they are missing.
inline void makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

// A font directory with one font named name: each glyph a solid block of its advance wide and
// ascent + descent high, the font saying its character set when registry is given (CHARSET_REGISTRY
// and CHARSET_ENCODING). An empty name: a directory without fonts.
inline void writeFontDirectory(const std::string& directory, const std::string& name,
                               const std::vector<Glyph>& glyphs, int ascent, int descent,
                               const std::string& registry = "", const std::string& encoding = "") {
    makeDirectories(directory);
    std::ofstream dir(directory + "/fonts.dir");
    if (name.empty()) {
        dir << "0\n";
        return;
    }
    dir << "1\nlabel.bdf " << name << "\n";
    std::ofstream bdf(directory + "/label.bdf");
    const int height = ascent + descent;
    int widest = 1;
    for (const Glyph& glyph : glyphs)
        widest = std::max(widest, glyph.advance);
    bdf << "STARTFONT 2.1\nFONT " << name << "\nSIZE " << height << " 75 75\n"
        << "FONTBOUNDINGBOX " << widest << " " << height << " 0 " << -descent << "\n"
        << "STARTPROPERTIES " << (registry.empty() ? 2 : 4) << "\nFONT_ASCENT " << ascent
        << "\nFONT_DESCENT " << descent << "\n";
    if (!registry.empty())
        bdf << "CHARSET_REGISTRY \"" << registry << "\"\nCHARSET_ENCODING \"" << encoding << "\"\n";
    bdf << "ENDPROPERTIES\nCHARS " << glyphs.size() << "\n";
    for (const Glyph& glyph : glyphs) {
        std::string row;
        for (int byte = 0; byte < (glyph.advance + 7) / 8; byte++)
            row += "FF";
        bdf << "STARTCHAR c" << glyph.encoding << "\nENCODING " << glyph.encoding
            << "\nSWIDTH 500 0\nDWIDTH " << glyph.advance << " 0\nBBX " << glyph.advance << " "
            << height << " 0 " << -descent << "\nBITMAP\n";
        for (int y = 0; y < height; y++)
            bdf << row << "\n";
        bdf << "ENDCHAR\n";
    }
    bdf << "ENDFONT\n";
}

} // namespace bdffont
