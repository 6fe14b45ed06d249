// The names of X requests for the delaying proxy's counts: "major" or "major.minor" as it counts
// them, made readable with the core requests' names and the extensions a server offers.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

// Built once against a live display and then queried many times; its only state is extensions_,
// which the constructor fills and which of and list read.
class RequestNames {
  public:
    // The extensions of display (the server the proxy stands in front of, asked directly).
    explicit RequestNames(Display* display) {
        int count = 0;
        // XListExtensions gives only names and a count, so each name is then asked for its major
        // opcode.
        char** names = XListExtensions(display, &count);
        for (int i = 0; i < count; i++) {
            int major = 0, event = 0, error = 0;
            // A listed extension that XQueryExtension does not confirm is left out, so its
            // requests keep their numeric text; if two names report the same major, the later one
            // in the list wins.
            if (XQueryExtension(display, names[i], &major, &event, &error))
                extensions_[major] = names[i];
        }
        // Freed only after the loop, which is safe because the map has already copied each name
        // into a std::string.
        if (names != nullptr)
            XFreeExtensionList(names);
    }

    // "GetProperty" for "20", "XInputExtension.3" for "131.3"; the counted text when unknown.
    std::string of(const std::string& counted) const {
        // "setup" stands for the connection setup rather than a request, so it is returned before
        // atoi could read it as major 0.
        if (counted == "setup")
            return counted;
        const size_t dot = counted.find('.');
        // For "131.3", dot is 3 and major is 131; without a dot, substr takes the whole text, so
        // "20" gives 20.
        const int major = atoi(counted.substr(0, dot).c_str());
        if (dot != std::string::npos) {
            auto it = extensions_.find(major);
            // The minor part, dot included, is appended unchanged, so "131.3" becomes the
            // extension's name followed by ".3".
            return it != extensions_.end() ? it->second + counted.substr(dot) : counted;
        }
        // Only text without a dot gets here, so an extension major is never matched against the
        // core opcodes in CORE.
        for (const Core& core : CORE)
            if (core.opcode == major)
                return core.name;
        // Opcodes missing from CORE, and text atoi cannot read, fall back to the counted text.
        return counted;
    }

    // "GetPropertyx3 InternAtomx1 ..." of counts by request.
    std::string list(const std::map<std::string, long>& byRequest) const {
        std::string text;
        // The map orders by the counted string, not by number, so {"20":3, "16":1} gives
        // "InternAtomx1 GetPropertyx3", and "131.3" sorts before "20".
        for (const auto& [counted, n] : byRequest)
            text += (text.empty() ? "" : " ") + of(counted) + "x" + std::to_string(n);
        // An empty map gives "none" rather than an empty string.
        return text.empty() ? "none" : text;
    }

  private:
    struct Core {
        int opcode;
        const char* name;
    };
// Pairs each X_ opcode constant from Xproto.h with the same name spelled as text, so the table's
// numbers always come from the header; the macro is undefined right after CORE.
#define REQUEST_NAME(name)                                                                         \
    { X_##name, #name }
    static constexpr Core CORE[] = {
        REQUEST_NAME(CreateWindow),
        REQUEST_NAME(ChangeWindowAttributes),
        REQUEST_NAME(GetWindowAttributes),
        REQUEST_NAME(DestroyWindow),
        REQUEST_NAME(MapWindow),
        REQUEST_NAME(UnmapWindow),
        REQUEST_NAME(ConfigureWindow),
        REQUEST_NAME(GetGeometry),
        REQUEST_NAME(QueryTree),
        REQUEST_NAME(InternAtom),
        REQUEST_NAME(GetAtomName),
        REQUEST_NAME(ChangeProperty),
        REQUEST_NAME(DeleteProperty),
        REQUEST_NAME(GetProperty),
        REQUEST_NAME(ListProperties),
        REQUEST_NAME(SetSelectionOwner),
        REQUEST_NAME(GetSelectionOwner),
        REQUEST_NAME(ConvertSelection),
        REQUEST_NAME(SendEvent),
        REQUEST_NAME(GrabPointer),
        REQUEST_NAME(UngrabPointer),
        REQUEST_NAME(GrabKeyboard),
        REQUEST_NAME(UngrabKeyboard),
        REQUEST_NAME(GrabKey),
        REQUEST_NAME(UngrabKey),
        REQUEST_NAME(AllowEvents),
        REQUEST_NAME(GrabServer),
        REQUEST_NAME(UngrabServer),
        REQUEST_NAME(QueryPointer),
        REQUEST_NAME(TranslateCoords),
        REQUEST_NAME(WarpPointer),
        REQUEST_NAME(SetInputFocus),
        REQUEST_NAME(GetInputFocus),
        REQUEST_NAME(QueryKeymap),
        REQUEST_NAME(OpenFont),
        REQUEST_NAME(CloseFont),
        REQUEST_NAME(QueryFont),
        REQUEST_NAME(QueryTextExtents),
        REQUEST_NAME(ListFonts),
        REQUEST_NAME(SetFontPath),
        REQUEST_NAME(GetFontPath),
        REQUEST_NAME(CreatePixmap),
        REQUEST_NAME(FreePixmap),
        REQUEST_NAME(CreateGC),
        REQUEST_NAME(FreeGC),
        REQUEST_NAME(PolyFillRectangle),
        REQUEST_NAME(FillPoly),
        REQUEST_NAME(PutImage),
        REQUEST_NAME(GetImage),
        REQUEST_NAME(PolyText8),
        REQUEST_NAME(CreateColormap),
        REQUEST_NAME(AllocColor),
        REQUEST_NAME(AllocNamedColor),
        REQUEST_NAME(FreeColors),
        REQUEST_NAME(QueryColors),
        REQUEST_NAME(LookupColor),
        REQUEST_NAME(CreateCursor),
        REQUEST_NAME(CreateGlyphCursor),
        REQUEST_NAME(FreeCursor),
        REQUEST_NAME(QueryExtension),
        REQUEST_NAME(ListExtensions),
        REQUEST_NAME(GetKeyboardMapping),
        REQUEST_NAME(GetKeyboardControl),
        REQUEST_NAME(Bell),
        REQUEST_NAME(GetPointerControl),
        REQUEST_NAME(SetScreenSaver),
        REQUEST_NAME(GetScreenSaver),
        REQUEST_NAME(KillClient),
        REQUEST_NAME(ForceScreenSaver),
        REQUEST_NAME(GetPointerMapping),
        REQUEST_NAME(GetModifierMapping),
        REQUEST_NAME(NoOperation),
    };
#undef REQUEST_NAME
    // Maps each major opcode to the extension name the server reported for it during construction.
    std::map<int, std::string> extensions_;
};
