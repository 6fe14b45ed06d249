// FBPM client: per-display records and the hand-built requests.
#include "tillerlib/fbpm.h"

#include "tillerlib/extrequest.h"

#include <X11/Xlibint.h>

#include <cstdint>

namespace {

// Requests without arguments: Capable, Disable, Info.
struct FbpmRequest {
    // The fields follow the layout that extensionRequestZeroed writes: the opcodes in bytes 0 and
    // 1, then the length in 4-byte units.
    uint8_t reqType; // the extension's major opcode
    uint8_t fbpmReqType;
    uint16_t length; // 4-byte units
};
// extensionRequestZeroed is given this size, so 4 bytes go out with a length of 1.
static_assert(sizeof(FbpmRequest) == 4);

// GetVersion: the version fields are left zero.
struct FbpmGetVersionRequest {
    uint8_t reqType;
    uint8_t fbpmReqType;
    uint16_t length;
    uint32_t pad0;
};
// Eight bytes, so the length field says 2.
static_assert(sizeof(FbpmGetVersionRequest) == 8);

struct FbpmEnableRequest {
    uint8_t reqType;
    uint8_t fbpmReqType;
    uint16_t length;
    // This is the only field set after zeroing, and bytes 6-7 stay zero.
    uint16_t level;
    uint16_t pad0;
};
static_assert(sizeof(FbpmEnableRequest) == 8);

struct FbpmGetVersionReply {
    uint8_t type;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t pad1[5];
};
// Each reply struct covers the 32-byte fixed part that _XReply fills when asked for no extra
// words, and the asserts keep the casts to xReply* within bounds.
static_assert(sizeof(FbpmGetVersionReply) == sizeof(xReply));

struct FbpmCapableReply {
    uint8_t type;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint8_t capable;
    uint8_t pad1;
    uint16_t pad2;
    uint32_t pad3[5];
};
static_assert(sizeof(FbpmCapableReply) == sizeof(xReply));

struct FbpmInfoReply {
    uint8_t type;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint16_t powerLevel;
    uint8_t state;
    uint8_t pad1;
    uint32_t pad2[5];
};
static_assert(sizeof(FbpmInfoReply) == sizeof(xReply));

// The kind frees only the calloc'd record. No makeData is passed at look-up, so the record's data
// stays null.
ExtensionRecords fbpmRecords = {FBPM_EXTENSION_NAME, {FBPM_EXTENSION_NAME, extensionRecordFree}};

// The record when the server has the extension; otherwise reports it missing and gives null.
XExtDisplayInfo* fbpmCheckedDisplay(Display* dpy) {
    // Finding the record asks the server only at the display's first use; later calls read the
    // codes kept in the record.
    XExtDisplayInfo* info = fbpmFindDisplay(dpy);
    if (!XextHasExtension(info)) {
        XMissingExtension(dpy, FBPM_EXTENSION_NAME);
        return nullptr;
    }
    return info;
}

// Sends a request without arguments and reads its reply into rep; true when the reply came.
bool fbpmRoundTrip(Display* dpy, int minor, xReply* rep) {
    XExtDisplayInfo* info = fbpmCheckedDisplay(dpy);
    if (!info)
        return false;
    // The lock spans queueing the request and reading its reply, so no other thread's request
    // comes between them. SyncHandle runs after unlocking, as in the X library's own request
    // stubs.
    LockDisplay(dpy);
    bool ok = false;
    if (extensionRequestZeroed(dpy, info->codes->major_opcode, minor, sizeof(FbpmRequest)))
        ok = _XReply(dpy, rep, 0, xTrue) != 0;
    UnlockDisplay(dpy);
    SyncHandle();
    return ok;
}

} // namespace

XExtDisplayInfo* fbpmFindDisplay(Display* dpy) {
    return extensionRecordFind(fbpmRecords, dpy);
}

int fbpmCloseDisplay(Display* dpy, XExtCodes*) {
    return extensionRecordRemove(fbpmRecords, dpy);
}

int fbpmQueryExtension(Display* dpy, int* eventBase, int* errorBase) {
    XExtDisplayInfo* info = fbpmFindDisplay(dpy);
    if (!XextHasExtension(info))
        return 0;
    *eventBase = info->codes->first_event;
    *errorBase = info->codes->first_error;
    return 1;
}

int fbpmGetVersion(Display* dpy, int* major, int* minor) {
    XExtDisplayInfo* info = fbpmCheckedDisplay(dpy);
    if (!info)
        return 0;
    LockDisplay(dpy);
    FbpmGetVersionReply rep{};
    // The && skips the wait for a reply when the request cannot be queued.
    bool ok = extensionRequestZeroed(dpy, info->codes->major_opcode, FBPM_GET_VERSION,
                                     sizeof(FbpmGetVersionRequest)) &&
              _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    if (!ok)
        return 0;
    *major = rep.majorVersion;
    *minor = rep.minorVersion;
    return 1;
}

int fbpmCapable(Display* dpy) {
    FbpmCapableReply rep{};
    if (!fbpmRoundTrip(dpy, FBPM_CAPABLE, reinterpret_cast<xReply*>(&rep)))
        return 0;
    // Any nonzero byte counts as capable.
    return rep.capable ? 1 : 0;
}

int fbpmInfo(Display* dpy, uint16_t* level, uint8_t* enabled) {
    FbpmInfoReply rep{};
    if (!fbpmRoundTrip(dpy, FBPM_INFO, reinterpret_cast<xReply*>(&rep)))
        return 0;
    *level = rep.powerLevel;
    *enabled = rep.state ? 1 : 0;
    return 1;
}

int fbpmEnable(Display* dpy, unsigned level) {
    XExtDisplayInfo* info = fbpmCheckedDisplay(dpy);
    if (!info)
        return 0;
    LockDisplay(dpy);
    auto* req = static_cast<FbpmEnableRequest*>(extensionRequestZeroed(
        dpy, info->codes->major_opcode, FBPM_ENABLE, sizeof(FbpmEnableRequest)));
    if (req)
        req->level = static_cast<uint16_t>(level);
    UnlockDisplay(dpy);
    SyncHandle();
    return 1;
}

int fbpmDisable(Display* dpy) {
    XExtDisplayInfo* info = fbpmCheckedDisplay(dpy);
    if (!info)
        return 0;
    LockDisplay(dpy);
    // Enable and Disable get no reply, so the request waits in the output buffer until the display
    // is next flushed.
    extensionRequestZeroed(dpy, info->codes->major_opcode, FBPM_DISABLE, sizeof(FbpmRequest));
    UnlockDisplay(dpy);
    SyncHandle();
    return 1;
}
