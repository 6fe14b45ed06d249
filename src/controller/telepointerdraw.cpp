// The picture and shape of a screen's telepointer: the scaled arrow with its border, the label
// with a halo, and the label font loaded from the program's font directory.
#include "controller/telepointerdraw.h"

#include "controller/frontendcalls.h"
#include "controller/records.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "framework/install.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/picture.h"
#include "tillerlib/telepointer.h"
#include "tillerlib/xown.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace {

// The arrow in its design box of 110 x 200, closed.
constexpr XPoint ARROW_DESIGN[TELEPOINTER_ARROW_POINTS] = {
    {0, 0}, {0, 160}, {40, 120}, {80, 200}, {100, 190}, {60, 110}, {110, 110}, {0, 0},
};
// The arrow's design box: the width scales with the height by 110/200, so a height of 40 gives a
// width of 22.
constexpr int ARROW_DESIGN_WIDTH = 110;
constexpr int ARROW_DESIGN_HEIGHT = 200;
// Heights below 8 are raised to 8. The border there, 8 * 0.02 = 0.16, truncates to 0 and is raised
// to 1.
constexpr unsigned ARROW_HEIGHT_MIN = 8;
constexpr unsigned FONT_SIZE_MIN = 12;

// In order of preference, each filled with the pixel size.
const char* const LABEL_FONT_NAMES[] = {
    "-*-luxi sans-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
    "-*-luxi*-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
    "-*-*-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
};
// The number of font names, used to size the buffers that screenLoadLabelFont fills.
constexpr int LABEL_FONTS = sizeof LABEL_FONT_NAMES / sizeof *LABEL_FONT_NAMES;

// The server part of a label: the name up to the '.' after its ':'.
const char* labelServerName(const ScreenConfig* masterScreen, size_t* length) {
    // With no master screen or no server, the name stays empty, so both server label modes build
    // an empty server part.
    const char* name = "";
    if (masterScreen != nullptr && masterScreen->server != nullptr)
        name = masterScreen->server->canonicalName;
    *length = strlen(name);
    // Only a '.' after the last ':' cuts the name, so dots in the host part stay. For "host:0.1"
    // the length becomes 6, giving "host:0"; a name without ':' or without a later '.' keeps its
    // full length.
    if (const char* colon = strrchr(name, ':')) {
        if (const char* dot = strchr(colon, '.'))
            *length = static_cast<size_t>(dot - name);
    }
    return name;
}

// Returns a NUL-terminated copy of the first length bytes, or null when malloc fails. The caller
// frees it.
char* copyOf(const char* text, size_t length) {
    auto* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The arrow and the label composed into the telepointer's window.
void drawTelepointer(Display* display, ScreenConfig* screen, const char* label) {
    ScreenRuntime* runtime = screen->runtime;
    Telepointer* telepointer = &runtime->telepointer;
    Window root = runtime->root;
    unsigned depth = static_cast<unsigned>(DefaultDepth(display, screen->number));
    unsigned long foreground = telepointer->firstPixel;
    unsigned long background = telepointer->secondPixel;

    // The arrow is scaled to the screen's telepointer height, with the border and picture size
    // derived in telepointerArrowFor.
    TelepointerArrow arrow = telepointerArrowFor(screen->height);
    // X coordinates are 16 bits wide: the arrow of a height beyond about 31,000 does not fit.
    XPoint points[TELEPOINTER_ARROW_POINTS];
    // XPoint holds shorts, so each int point is narrowed here.
    for (int i = 0; i < TELEPOINTER_ARROW_POINTS; i++)
        points[i] =
            XPoint{static_cast<short>(arrow.points[i].x), static_cast<short>(arrow.points[i].y)};
    MaskedPicture arrowDrawing =
        pictureDrawPolygon(display, root, depth, points, TELEPOINTER_ARROW_POINTS, arrow.border,
                           arrow.pictureWidth, arrow.pictureHeight, foreground, background);
    MaskedPicture labelDrawing;
    if (label != nullptr) {
        // The label font is half the arrow height, with a minimum of 12 pixels.
        FontOwner font(display, screenLoadLabelFont(display, telepointerFontSize(arrow.height)));
        labelDrawing = pictureDrawText(display, root, depth, label, font.get(), arrow.border,
                                       foreground, background);
    }
    // The hot spot (3, 1) sits near the arrow's tip, just inside the border.
    telepointerSetPictures(display, telepointer, root, depth, arrowDrawing, labelDrawing,
                           TELEPOINTER_HOT_X, TELEPOINTER_HOT_Y);
}

} // namespace

// Example: height 100 gives border 2 and width 55, so the scale is 0.5. The design point (80, 200)
// becomes (42, 102), and the picture is 59 x 104. Both axes use the width's scale, so after
// truncation the drawn arrow can be one pixel shorter than height. With 101, the width is still
// 55, so y still ends at 100.
TelepointerArrow telepointerArrowFor(unsigned height) {
    TelepointerArrow arrow{};
    arrow.height = height < ARROW_HEIGHT_MIN ? ARROW_HEIGHT_MIN : height;
    // The cast truncates: 49 gives 0.98, which becomes 0 and then 1; 150 gives 3.
    arrow.border = static_cast<unsigned>(arrow.height * 0.02);
    if (arrow.border < 1)
        arrow.border = 1;
    arrow.width = static_cast<unsigned>(static_cast<float>(arrow.height) *
                                        static_cast<float>(ARROW_DESIGN_WIDTH) /
                                        static_cast<float>(ARROW_DESIGN_HEIGHT));
    double scale = arrow.width / static_cast<double>(ARROW_DESIGN_WIDTH);
    int b = static_cast<int>(arrow.border);
    for (int i = 0; i < TELEPOINTER_ARROW_POINTS; i++) {
        arrow.points[i].x = b + static_cast<int>(ARROW_DESIGN[i].x * scale);
        arrow.points[i].y = b + static_cast<int>(ARROW_DESIGN[i].y * scale);
    }
    arrow.pictureWidth = arrow.width + 2 * arrow.border;
    arrow.pictureHeight = arrow.height + 2 * arrow.border;
    return arrow;
}

// Example: height 30 gives 15; height 20 gives 10, which is raised to 12.
unsigned telepointerFontSize(unsigned height) {
    unsigned size = height / 2;
    return size < FONT_SIZE_MIN ? FONT_SIZE_MIN : size;
}

TelepointerLabelSize telepointerLabelSize(int ascent, int descent, int overallWidth,
                                          size_t characters, unsigned margin, bool spaced) {
    TextPictureSize size =
        pictureTextSize(ascent, descent, overallWidth, characters, margin, spaced);
    return TelepointerLabelSize{size.width, size.height};
}

const char* screenTelepointerLabelText(const ScreenConfig* screen, const ScreenConfig* masterScreen,
                                       LabelText* text) {
    // The text is cleared first, so an error or an empty label leaves it null.
    text->reset();
    char* made = nullptr;
    size_t serverLength = 0;
    switch (screen->labelMode) {
    case LABEL_USER:
        made = strdup(sysUserName());
        break;
    case LABEL_SERVER: {
        const char* server = labelServerName(masterScreen, &serverLength);
        made = copyOf(server, serverLength);
        break;
    }
    case LABEL_USER_AT_SERVER: {
        const char* server = labelServerName(masterScreen, &serverLength);
        const char* user = sysUserName();
        size_t userLength = strlen(user);
        // The buffer holds the user, the '@', the server part and the NUL. %.*s prints only the
        // server part's length, for example "user@host:0" from "host:0.1".
        made = static_cast<char*>(malloc(userLength + 1 + serverLength + 1));
        if (made != nullptr)
            snprintf(made, userLength + 1 + serverLength + 1, "%s@%.*s", user,
                     static_cast<int>(serverLength), server);
        break;
    }
    case LABEL_TEXT:
        made = strdup(screen->labelText != nullptr ? screen->labelText : "");
        break;
    // An unknown mode reports the out-of-memory text, the same as a failed allocation.
    default:
        return SCREEN_OUT_OF_MEMORY();
    }
    if (made == nullptr)
        return SCREEN_OUT_OF_MEMORY();
    // An empty label is not an error: it is freed, and the text stays null, so no label is drawn.
    if (made[0] == '\0') {
        free(made);
        return nullptr;
    }
    // From here the LabelText owns the buffer and frees it.
    text->reset(made);
    return nullptr;
}

Font screenLoadLabelFont(Display* display, unsigned size) {
    char directory[FILES_PATH_SIZE];
    const char* home = homeDirectory();
    // Without a home directory, the path falls back to "/share/fonts/GUI" from the root.
    snprintf(directory, sizeof directory, "%s/share/fonts/GUI", home != nullptr ? home : "");
    // Each name is filled with the pixel size into 128 bytes, and longer results are truncated.
    // The tried pointers point into names, which stays alive until the load returns.
    char names[LABEL_FONTS][128];
    const char* tried[LABEL_FONTS];
    for (int i = 0; i < LABEL_FONTS; i++) {
        snprintf(names[i], sizeof names[i], LABEL_FONT_NAMES[i], static_cast<int>(size));
        tried[i] = names[i];
    }
    return fontLoadFirstFrom(display, directory, tried, LABEL_FONTS);
}

namespace {

// The statement that set a colour the server refused, when a reading set it.
void colourStatement(const SourcePosition& colourAt, SourcePosition* at) {
    // at is overwritten only when the caller passed one and the colour's statement is known.
    // Otherwise it keeps what the caller put there.
    if (at != nullptr && colourAt.source != nullptr)
        *at = colourAt;
}

} // namespace

const char* screenMakeTelepointer(ScreenConfig* screen, ScreenConfig* masterScreen,
                                  SourcePosition* at) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = serverDisplay(screen->server);
    int number = screen->number;
    Telepointer* telepointer = &runtime->telepointer;
    // Nothing has been made yet when creation fails, so there is nothing to undo.
    if (!telepointerCreate(display, number, logProgramName(), runtime->root,
                           DefaultDepth(display, number), CopyFromParent,
                           DefaultColormap(display, number), 0, 1, telepointer))
        return tr("No SHAPE extension available");

    Colormap colormap = DefaultColormap(display, number);
    // Each colour failure destroys the window made above, so nothing of the telepointer stays.
    if (!colourParse(display, colormap, screen->foregroundColor, &runtime->foreground)) {
        telepointerDestroy(display, telepointer);
        colourStatement(screen->foregroundColorAt, at);
        return tmpPrintf(tr("Can't parse foreground color '%s'"), screen->foregroundColor);
    }
    if (!colourParse(display, colormap, screen->backgroundColor, &runtime->background)) {
        telepointerDestroy(display, telepointer);
        colourStatement(screen->backgroundColorAt, at);
        return tmpPrintf(tr("Can't parse background color '%s'"), screen->backgroundColor);
    }
    // Marks all three channels as set on the parsed colours before they are handed to
    // telepointerSetColours.
    runtime->foreground.flags = DoRed | DoGreen | DoBlue;
    runtime->background.flags = DoRed | DoGreen | DoBlue;
    // A failed colour allocation is only warned about; the telepointer is still kept and drawn.
    if (!telepointerSetColours(display, telepointer, &runtime->foreground, &runtime->background))
        warn(tmpPrintf(tr("Can't allocate telepointer colors at '%s'"),
                       displayNameWithHost(display)));

    LabelText label;
    if (const char* error = screenTelepointerLabelText(screen, masterScreen, &label)) {
        // The window made above would otherwise stay on the server.
        telepointerDestroy(display, telepointer);
        return error;
    }
    drawTelepointer(display, screen, label.get());
    // Flushed so the drawing requests reach the server before returning.
    displayFlush(display);
    return nullptr;
}
