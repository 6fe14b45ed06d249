// The configuration model: one run's Configuration with its servers, their screens and the
// neighbour links between screens (the records, configrecords.h); create, copy, validate and
// free; a readable dump and an equality for tests and tools.
//
// Records are plain, and everything a Configuration holds has one owner:
// configCopy makes an independent deep copy, configMove hands it all to another record and leaves
// the source empty; a Configuration's bytes are never copied otherwise. Owned texts are malloc'd
// and, once a record is made, never null (an empty text is "").
// Operations that can fail return an error text (temporary ring) or null on success.
#pragma once

#include <string>

#include "controller/configrecords.h"

// The text of name that a SourcePosition holds: one copy per distinct name for the whole process,
// so that records copy and drop positions freely. Null for null, or when out of memory.
const char* configSourceName(const char* name);
// error as the reader shows its own: "ERROR in SOURCE, line N" when position has a source, else
// error itself; null for null.
const char* configPositionText(const char* error, SourcePosition position);

// Configuration ---------------------------------------------------------------------------

// Fills every field with its default (texts allocated, lists empty). On failure nothing stays
// allocated.
const char* configInit(Configuration* cfg);
// The first range violation: the top level, every server, then every screen, in list order.
// With field, *field is then the address of the value out of range.
const char* configValidate(const Configuration* cfg, const void** field = nullptr);
// Frees the texts, every screen and every server. Run-time fields are not touched.
void configFree(Configuration* cfg);
// A deep copy into destination (which is overwritten, not freed); on failure destination is
// untouched.
const char* configCopy(const Configuration* source, Configuration* destination);
// Moves everything of source, lists, texts and run-time fields, into destination (which is
// overwritten, not freed: it holds nothing of its own); source is left empty.
void configMove(Configuration* source, Configuration* destination);
// Exchanges what a and b hold.
void configSwap(Configuration* a, Configuration* b);

// Servers ----------------------------------------------------------------------------------

// A new server with the defaults, appended to *list. The name is checked with displayNameCheck.
const char* serverCreate(const char* displayName, ServerConfig** list, ServerConfig** out);
// serverCreate with the source's name in *list plus its settings; the control block is
// carried by screenCopy.
const char* serverCopy(const ServerConfig* source, ServerConfig** list, ServerConfig** out);
// The first server of list on the same display as name, or null.
ServerConfig* serverFind(const char* name, ServerConfig* list);
ServerConfig* serverFind(const ParsedDisplayName& name, ServerConfig* list);
// Gives server another display name; the names of its screens in screens follow. The name is
// checked with displayNameCheck; on failure nothing changes.
const char* serverRename(ServerConfig* server, const char* displayName, ScreenConfig* screens);
// Unlinks and frees the record with its handler lists, names and comment.
void serverFree(ServerConfig* server, ServerConfig** list);
void serversFree(ServerConfig** list);
const char* serverValidate(const ServerConfig* server, const void** field = nullptr);
// Reference counting: serverRelease frees the record (unlinking it from *list) at zero.
void serverRetain(ServerConfig* server);
void serverRelease(ServerConfig* server, ServerConfig** list);

// Screens ----------------------------------------------------------------------------------

// A new screen of server inserted in order into *list; takes a reference on the server.
const char* screenCreate(int number, ServerConfig* server, ScreenConfig** list, ScreenConfig** out);
// screenCreate for newServer, then the source's settings and its server's control block.
// Links are not copied; crossDelay and crossKnocking stay 0.
const char* screenCopy(const ScreenConfig* source, ServerConfig* newServer, ServerConfig** servers,
                       ScreenConfig** list, ScreenConfig** out);
// Unlinks the screen, removes its links on both sides and releases its server.
void screenFree(ScreenConfig* screen, ScreenConfig** list, ServerConfig** servers);
void screensFree(ScreenConfig** list, ServerConfig** servers);
// The first screen of list denoting the same display and screen as name, or null.
ScreenConfig* screenFindByName(const char* name, ScreenConfig* list);
ScreenConfig* screenFindByName(const ParsedDisplayName& name, ScreenConfig* list);
// The first screen of list with that number whose canonicalName denotes the same display as
// canonicalName (a server's), or null.
ScreenConfig* screenFind(const char* canonicalName, int number, ScreenConfig* list);
ScreenConfig* screenFind(const ParsedDisplayName& canonicalName, int number, ScreenConfig* list);
// The parsed name of screen without parsing: its server's parsedName (parsedCanonical, for its
// canonicalName) with the screen's number as the screen.
ParsedDisplayName screenParsedName(const ScreenConfig* screen, bool canonical);
// The first screen of list that belongs to server and has that number, or null.
ScreenConfig* screenOfServer(const ServerConfig* server, int number, ScreenConfig* list);
const char* screenValidate(const ScreenConfig* screen, const void** field = nullptr);
// Where a reading named the screen, else where it named the screen's server.
SourcePosition screenPosition(const ScreenConfig* screen);
// The last screen of list marked useOnStartup, or null.
ScreenConfig* screenUseOnStartup(ScreenConfig* list);

// Links ------------------------------------------------------------------------------------

// 1<->5, 2<->6, 3<->7, 4<->8; anything else 0.
int directionOpposite(int direction);
// Appends a link unless one to neighbour in direction exists. One side only.
const char* screenLinkAdd(NeighbourLink** links, ScreenConfig* neighbour, int direction);
// Both sides: the link on screen and its twin on neighbour.
const char* screenLink(ScreenConfig* screen, int direction, ScreenConfig* neighbour);
// screenLink, with the new link of screen placed right after its link to after in direction
// (at the end when there is none).
const char* screenLinkInsert(ScreenConfig* screen, int direction, ScreenConfig* after,
                             ScreenConfig* neighbour);
// Moves the link to neighbour in direction one place within that direction's order; 1 when
// moved.
int screenLinkMove(ScreenConfig* screen, int direction, ScreenConfig* neighbour, int up);
// Removes the links of screen matching direction (0 any) and neighbour (null any) and the
// links back to screen on each neighbour concerned.
void screenUnlink(ScreenConfig* screen, int direction, ScreenConfig* neighbour);

// 1 when control can come back from screen to the master: the screen is on the master, its
// links (followed from neighbour to neighbour) reach a screen of the master, or a GUI, Exit or
// Warp hotkey of cfg is set; else 0. Linear in the screens and links.
int configScreenHasWayBack(const Configuration* cfg, const ScreenConfig* screen);

// "#%x%x%x" of three 16-bit components in a static 80-byte buffer.
const char* colorText(unsigned red, unsigned green, unsigned blue);

// Dumps ------------------------------------------------------------------------------------

enum ConfigDumpFlags : unsigned {
    CONFIG_DUMP_CHANGED = 0,            // only the fields that differ from their defaults
    CONFIG_DUMP_DEFAULTS = 1,           // every field
    CONFIG_DUMP_RUNTIME = 2,            // also the run-time references and counters
    CONFIG_DUMP_LINKS_BY_DIRECTION = 4, // links north, east, south, west, each in list order
};
// A readable, line-oriented text of the records: the top level, then every server with its
// settings, then every screen with its links in list order ("link W host:0.1") and settings.
// Texts are quoted with C escapes. Headers ("server NAME", "screen NAME") are always printed.
std::string configDump(const Configuration* cfg, unsigned flags = CONFIG_DUMP_CHANGED);
// Equal settings, servers and screens in the same orders, and per screen the same links of each
// direction in the same order (how the directions interleave in the list means nothing);
// run-time fields are ignored.
bool configEqual(const Configuration* a, const Configuration* b);
