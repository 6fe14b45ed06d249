// Owners of X library allocations and X resources: each frees what it holds once, when it goes,
// on every path out of a function.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <memory>

// Memory the X library hands out to be freed with XFree: replies, property data, names. T may be
// an array type (XFreePtr<unsigned char[]>) for indexed data.
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
template <typename T> using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

// The XInput 1 device list of XListInputDevices, freed with XFreeDeviceList.
struct DeviceListDeleter {
    void operator()(XDeviceInfo* list) const { XFreeDeviceList(list); }
};
using DeviceListPtr = std::unique_ptr<XDeviceInfo[], DeviceListDeleter>;

// The font path of XGetFontPath, freed with XFreeFontPath.
struct FontPathDeleter {
    void operator()(char** path) const { XFreeFontPath(path); }
};
using FontPathPtr = std::unique_ptr<char*, FontPathDeleter>;

// The font metrics of XQueryFont with their glyphs and properties, freed as XFreeFont frees them
// without closing the font (which may be a graphics context's, or held by a FontOwner).
struct FontInfoDeleter {
    void operator()(XFontStruct* info) const {
        XFree(info->per_char);
        XFree(info->properties);
        XFree(info);
    }
};
using FontInfoPtr = std::unique_ptr<XFontStruct, FontInfoDeleter>;

// The modifier map of XGetModifierMapping, freed with XFreeModifiermap.
struct ModifiermapDeleter {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifiermapPtr = std::unique_ptr<XModifierKeymap, ModifiermapDeleter>;

// A resource of one display, freed with Free when the owner goes or is reset. Move-only: a move
// hands the resource and its display on and leaves the source empty. Freeing queues the request
// only; whoever needs it at the server flushes or syncs. An owner goes before its display closes
// (closeDisplay drops what is still queued, so a free on a dead connection never reaches it);
// one kept in a per-display record goes with the record, inside the close.
template <typename Handle, int (*Free)(Display*, Handle)> class XResourceOwner {
  public:
    XResourceOwner() = default;
    // Takes handle of display; an empty handle (None, null) makes an empty owner.
    XResourceOwner(Display* display, Handle handle) : display_(display), handle_(handle) {}
    ~XResourceOwner() { reset(); }
    XResourceOwner(XResourceOwner&& other) noexcept
        : display_(other.display_), handle_(other.release()) {}
    XResourceOwner& operator=(XResourceOwner&& other) noexcept {
        if (this != &other) {
            reset();
            display_ = other.display_;
            handle_ = other.release();
        }
        return *this;
    }
    XResourceOwner(const XResourceOwner&) = delete;
    XResourceOwner& operator=(const XResourceOwner&) = delete;

    Handle get() const { return handle_; }
    Display* display() const { return display_; }
    explicit operator bool() const { return handle_ != Handle{}; }

    // Hands the resource on without freeing it; the owner is empty afterwards.
    Handle release() {
        Handle handle = handle_;
        handle_ = Handle{};
        return handle;
    }
    // Frees the resource held, if any; what Free answered, or Success when empty.
    int reset() {
        int status = Success;
        if (handle_ != Handle{})
            status = Free(display_, handle_);
        handle_ = Handle{};
        return status;
    }

  private:
    Display* display_ = nullptr;
    Handle handle_{};
};

using WindowOwner = XResourceOwner<Window, XDestroyWindow>;
using CursorOwner = XResourceOwner<Cursor, XFreeCursor>;
using PixmapOwner = XResourceOwner<Pixmap, XFreePixmap>;
using GcOwner = XResourceOwner<GC, XFreeGC>;
// A font loaded with XLoadFont, unloaded with XUnloadFont.
using FontOwner = XResourceOwner<Font, XUnloadFont>;
// An XInput device opened with XOpenDevice, closed with XCloseDevice (which also frees its
// record); reset answers XCloseDevice's status.
using DeviceOwner = XResourceOwner<XDevice*, XCloseDevice>;
