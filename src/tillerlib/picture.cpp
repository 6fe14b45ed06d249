// Pictures with shape masks, their composition into a window telepointer, and fonts loaded from
// a directory of our own.
#include "tillerlib/picture.h"

#include "tillerlib/display.h"
#include "tillerlib/telepointer.h"
#include "tillerlib/window.h"

#include "runtime/strutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

// Font names tried by one load at most.
constexpr int FONT_NAMES_MAX = 8;

PixmapOwner makePixmap(Display* display, Window root, unsigned width, unsigned height,
                       unsigned depth) {
    return PixmapOwner(display, XCreatePixmap(display, root, width, height, depth));
}

GcOwner makeGc(Display* display, Drawable drawable, Font font = None) {
    XGCValues values{};
    values.font = font;
    return GcOwner(display, XCreateGC(display, drawable, font != None ? GCFont : 0, &values));
}

void fill(Display* display, Drawable drawable, GC gc, unsigned long pixel, unsigned width,
          unsigned height) {
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, drawable, gc, 0, 0, width, height);
}

void drawPolygon(Display* display, Drawable drawable, GC gc, const XPoint* points, int count,
                 unsigned lineWidth, unsigned long inside, unsigned long outline) {
    // The X library takes the points as writable; it does not change them.
    auto* writable = const_cast<XPoint*>(points);
    XSetForeground(display, gc, inside);
    XFillPolygon(display, drawable, gc, writable, count, Complex, CoordModeOrigin);
    XSetForeground(display, gc, outline);
    XSetLineAttributes(display, gc, lineWidth, LineSolid, CapButt, JoinMiter);
    XDrawLines(display, drawable, gc, writable, count, CoordModeOrigin);
}

// How a font's glyphs are indexed by character: by the Unicode code point (ISO 10646), by the
// Latin-1 byte (ISO 8859-1, and a font that does not say), or for ASCII only (any other set).
enum class FontIndexing { CODE_POINT, LATIN_1, ASCII_ONLY };

// The names of a font's character set properties and of the sets told apart, in the order
// indexingOf reads their atoms.
constexpr const char* CHARSET_NAMES[] = {
    "CHARSET_REGISTRY", "CHARSET_ENCODING", "ISO10646", "iso10646", "ISO8859", "iso8859", "1"};

// atoms: those of CHARSET_NAMES, None for a name the server knows no atom of (which no property
// holds); fewer when they could not be asked.
FontIndexing indexingOf(const std::vector<Atom>& atoms, XFontStruct* metrics) {
    unsigned long registry = None, encoding = None;
    if (atoms.size() < std::size(CHARSET_NAMES) || atoms[0] == None ||
        !XGetFontProperty(metrics, atoms[0], &registry))
        return FontIndexing::LATIN_1;
    XGetFontProperty(metrics, atoms[1], &encoding);
    auto is = [&](unsigned long value, int name) {
        return atoms[name] != None && value == atoms[name];
    };
    if (is(registry, 2) || is(registry, 3))
        return FontIndexing::CODE_POINT;
    if ((is(registry, 4) || is(registry, 5)) && is(encoding, 6))
        return FontIndexing::LATIN_1;
    return FontIndexing::ASCII_ONLY;
}

// Whether the font has a glyph at index.
bool fontHasGlyph(const XFontStruct* metrics, unsigned index) {
    const unsigned row = index >> 8, column = index & 0xff;
    size_t at = 0;
    if (metrics->min_byte1 == 0 && metrics->max_byte1 == 0) {
        // Linear: the index as a whole.
        if (index < metrics->min_char_or_byte2 || index > metrics->max_char_or_byte2)
            return false;
        at = index - metrics->min_char_or_byte2;
    } else {
        if (row < metrics->min_byte1 || row > metrics->max_byte1 ||
            column < metrics->min_char_or_byte2 || column > metrics->max_char_or_byte2)
            return false;
        const unsigned columns = metrics->max_char_or_byte2 - metrics->min_char_or_byte2 + 1;
        at = size_t(row - metrics->min_byte1) * columns + (column - metrics->min_char_or_byte2);
    }
    if (metrics->per_char == nullptr)
        return true;
    const XCharStruct& glyph = metrics->per_char[at];
    return glyph.width != 0 || glyph.lbearing != 0 || glyph.rbearing != 0 || glyph.ascent != 0 ||
           glyph.descent != 0;
}

// The glyphs of the UTF-8 text in the font: a character the font lacks (and a byte of no
// character) is the font's '?', or left out when it lacks that too.
std::vector<XChar2b> fontGlyphsOf(FontIndexing indexing, XFontStruct* metrics, const char* text) {
    const unsigned last = indexing == FontIndexing::CODE_POINT ? 0xffff
                          : indexing == FontIndexing::LATIN_1  ? 0xff
                                                               : 0x7f;
    const bool question = fontHasGlyph(metrics, '?');
    std::vector<XChar2b> glyphs;
    auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t left = strlen(text);
    while (left > 0) {
        unsigned character = *in;
        size_t length = 1;
        if (character >= 0x80) {
            length = utf8SequenceLength(in, left, character);
            if (length == 0) {
                length = 1;
                character = ~0u;
            }
        }
        in += length;
        left -= length;
        if (character > last || !fontHasGlyph(metrics, character)) {
            if (!question)
                continue;
            character = '?';
        }
        glyphs.push_back(XChar2b{static_cast<unsigned char>(character >> 8),
                                 static_cast<unsigned char>(character & 0xff)});
    }
    return glyphs;
}

} // namespace

MaskedPicture pictureDrawPolygon(Display* display, Window root, unsigned depth,
                                 const XPoint* points, int count, unsigned lineWidth,
                                 unsigned width, unsigned height, unsigned long foreground,
                                 unsigned long background) {
    MaskedPicture result;
    result.width = width;
    result.height = height;
    result.picture = makePixmap(display, root, result.width, result.height, depth);
    GcOwner gc = makeGc(display, result.picture.get());
    fill(display, result.picture.get(), gc.get(), background, result.width, result.height);
    drawPolygon(display, result.picture.get(), gc.get(), points, count, lineWidth, foreground,
                background);

    result.mask = makePixmap(display, root, result.width, result.height, 1);
    GcOwner maskGc = makeGc(display, result.mask.get());
    fill(display, result.mask.get(), maskGc.get(), 0, result.width, result.height);
    drawPolygon(display, result.mask.get(), maskGc.get(), points, count, lineWidth, 1, 1);
    return result;
}

TextPictureSize pictureTextSize(int ascent, int descent, int overallWidth, size_t characters,
                                unsigned margin, bool spaced) {
    TextPictureSize size{};
    long width = overallWidth;
    if (spaced)
        width += 2L * margin + 3L * margin * static_cast<long>(characters);
    long height = static_cast<long>(ascent) + descent + 2L * margin;
    size.width = width > 0 ? static_cast<unsigned>(width) : 0;
    size.height = height > 0 ? static_cast<unsigned>(height) : 0;
    return size;
}

MaskedPicture pictureDrawText(Display* display, Window root, unsigned depth, const char* text,
                              Font font, unsigned margin, unsigned long foreground,
                              unsigned long background) {
    MaskedPicture result;
    if (font == None)
        margin = 1;

    // Sized on a throw-away pixmap: the graphics contexts need a drawable of each depth.
    PixmapOwner probe = makePixmap(display, root, 1, 1, 1);
    GcOwner probeGc = makeGc(display, probe.get(), font);
    // The atoms of the character sets come along the round trip of the font's metrics.
    std::optional<AtomsQuestion> charsets;
    try {
        charsets.emplace();
        charsets->ask(display, CHARSET_NAMES, static_cast<int>(std::size(CHARSET_NAMES)), true);
    } catch (const std::bad_alloc&) {
        charsets.reset();
    }
    FontInfoPtr metrics(XQueryFont(display, XGContextFromGC(probeGc.get())));
    if (metrics == nullptr)
        return result;
    std::vector<XChar2b> glyphs;
    try {
        const std::vector<Atom> unknown;
        const FontIndexing indexing =
            indexingOf(charsets ? charsets->atoms() : unknown, metrics.get());
        glyphs = fontGlyphsOf(indexing, metrics.get(), text);
    } catch (const std::bad_alloc&) {
        return result;
    }
    const int length = static_cast<int>(glyphs.size());
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XTextExtents16(metrics.get(), glyphs.data(), length, &direction, &ascent, &descent, &overall);

    std::vector<XTextItem16> items;
    if (font != None) {
        try {
            items.reserve(glyphs.size());
            for (const XChar2b& glyph : glyphs)
                items.push_back(XTextItem16{const_cast<XChar2b*>(&glyph), 1,
                                            static_cast<int>(3 * margin), None});
        } catch (const std::bad_alloc&) {
            items.clear();
        }
    }
    const bool spaced = !items.empty();
    TextPictureSize size = pictureTextSize(ascent, descent, overall.width,
                                           static_cast<size_t>(length), margin, spaced);
    // A pixmap cannot be empty; a text without width draws nothing anyway.
    if (length == 0 || size.width == 0 || size.height == 0)
        return result;
    result.width = size.width;
    result.height = size.height;
    auto drawText = [&](Drawable drawable, GC gc, int x, int y) {
        if (spaced)
            XDrawText16(display, drawable, gc, x, y, items.data(), length);
        else
            XDrawString16(display, drawable, gc, x, y, glyphs.data(), length);
    };

    result.picture = makePixmap(display, root, result.width, result.height, depth);
    GcOwner gc = makeGc(display, result.picture.get(), font);
    fill(display, result.picture.get(), gc.get(), background, result.width, result.height);
    XSetForeground(display, gc.get(), foreground);
    int m = static_cast<int>(margin);
    drawText(result.picture.get(), gc.get(), m, m + ascent);

    result.mask = makePixmap(display, root, result.width, result.height, 1);
    GcOwner maskGc = makeGc(display, result.mask.get(), font);
    fill(display, result.mask.get(), maskGc.get(), 0, result.width, result.height);
    XSetForeground(display, maskGc.get(), 1);
    for (int dy = 0; dy <= 2 * m; dy++)
        for (int dx = 0; dx <= 2 * m; dx++)
            drawText(result.mask.get(), maskGc.get(), dx, ascent + dy);
    return result;
}

void telepointerSetPictures(Display* display, Telepointer* telepointer, Window root, unsigned depth,
                            const MaskedPicture& first, const MaskedPicture& second, int hotX,
                            int hotY) {
    unsigned width = first.width + second.width;
    unsigned height = first.height + second.height;
    PixmapOwner picture = makePixmap(display, root, width, height, depth);
    PixmapOwner mask = makePixmap(display, root, width, height, 1);
    GcOwner gc = makeGc(display, picture.get());
    GcOwner maskGc = makeGc(display, mask.get());
    fill(display, mask.get(), maskGc.get(), 0, width, height);
    XCopyArea(display, first.picture.get(), picture.get(), gc.get(), 0, 0, first.width,
              first.height, 0, 0);
    XCopyArea(display, first.mask.get(), mask.get(), maskGc.get(), 0, 0, first.width, first.height,
              0, 0);
    if (second.picture) {
        int x = static_cast<int>(first.width);
        int y = static_cast<int>(first.height);
        XCopyArea(display, second.picture.get(), picture.get(), gc.get(), 0, 0, second.width,
                  second.height, x, y);
        XCopyArea(display, second.mask.get(), mask.get(), maskGc.get(), 0, 0, second.width,
                  second.height, x, y);
    }
    telepointerSetShape(display, telepointer, width, height, picture.get(), mask.get(), hotX, hotY);
}

Font fontLoadFirstFrom(Display* display, const char* directory, const char* const* names,
                       int count) {
    count = std::clamp(count, 0, FONT_NAMES_MAX);
    XGrabServer(display);
    int pathCount = 0;
    FontPathPtr oldPath(XGetFontPath(display, &pathCount));
    // Without the old path it could not be put back: then the path is left alone.
    char** newPath = nullptr;
    if (oldPath != nullptr)
        newPath = static_cast<char**>(malloc((static_cast<size_t>(pathCount) + 1) * sizeof(char*)));
    // Errors of setting or putting back the path (a directory the server cannot use) are
    // trapped; the server keeps its path then.
    std::optional<XErrorTrap> trap;
    if (newPath != nullptr) {
        newPath[0] = const_cast<char*>(directory);
        for (int i = 0; i < pathCount; i++)
            newPath[i + 1] = oldPath.get()[i];
        trap.emplace(display);
        XSetFontPath(display, newPath, pathCount + 1);
        free(newPath);
    } else {
        XUngrabServer(display);
    }

    // One trap per load, each opened just before its load: an error goes to the innermost trap
    // opened before its request, so each trap tells whether its own load failed.
    std::optional<XErrorTrap> loadTraps[FONT_NAMES_MAX];
    FontOwner loads[FONT_NAMES_MAX];
    for (int i = 0; i < count; i++) {
        loadTraps[i].emplace(display);
        loads[i] = FontOwner(display, XLoadFont(display, names[i]));
    }
    XSync(display, False);
    bool failed[FONT_NAMES_MAX] = {};
    for (int i = count - 1; i >= 0; i--)
        failed[i] = loadTraps[i]->endWithoutSync();
    Font font = None;
    for (int i = 0; i < count; i++) {
        // A load that failed left nothing to unload; the first that loaded is kept, the others go.
        if (failed[i])
            loads[i].release();
        else if (font == None)
            font = loads[i].release();
        else
            loads[i].reset();
    }

    // Put back whatever happened to the loads. The round trip of the loads brought the error of
    // setting the path; the putting back waits for none: its error is dropped when it comes.
    if (trap) {
        trap->endWithoutSync();
        if (errorIgnoreNextRequest(display)) {
            XSetFontPath(display, oldPath.get(), pathCount);
        } else {
            XErrorTrap back(display);
            XSetFontPath(display, oldPath.get(), pathCount);
            back.end();
        }
        XUngrabServer(display);
        XFlush(display);
    }
    return font;
}

int colourParse(Display* display, Colormap colormap, const char* name, XColor* colour) {
    return XParseColor(display, colormap, name, colour) ? 1 : 0;
}
