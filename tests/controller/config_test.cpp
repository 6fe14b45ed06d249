// Configuration records: defaults, screen order, links and their twins, deep copies, the
// validation texts and their order, the dump format and the value words; and that the records
// come without the toolkit.
#include "controller/config.h"
#include "controller/modes.h"
#include "framework/install.h"
#include "runtime/sysinfo.h"
#include "testconfig.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define None.
#include "framework/displayname.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using testconfig::Config;

namespace {

// The screen list as "name name ...", checking the back links on the way.
std::string screenOrder(const Configuration& c) {
    // Builds the order by following next pointers, which end at null, while the back links form a
    // ring: each screen's previous is the one before it and the head's previous is the tail, so a
    // list of one screen points back to itself.
    std::string out;
    const ScreenConfig* last = nullptr;
    for (const ScreenConfig* s = c.screens; s != nullptr; s = s->next) {
        if (last != nullptr) {
            // Each back link is checked on the way, and a mismatch names the screen in the failure
            // message, so a broken insert or unlink shows up at the first screen it damaged.
            EXPECT_EQ(s->previous, last) << s->canonicalName;
        }
        last = s;
        if (!out.empty())
            out += ' ';
        out += s->canonicalName;
    }
    // An empty list has no head and so no ring to check; the result is then the empty string.
    if (c.screens != nullptr) {
        EXPECT_EQ(c.screens->previous, last) << "the head's back link must point to the tail";
    }
    return out;
}

// Maps the four directions to their letters for the link strings; any other value, such as 0 or
// DIRECTION_ANY, gives "?", so a stored direction that is out of range shows up in a compared
// string.
const char* letter(int direction) {
    switch (direction) {
    case DIRECTION_NORTH:
        return "N";
    case DIRECTION_EAST:
        return "E";
    case DIRECTION_SOUTH:
        return "S";
    case DIRECTION_WEST:
        return "W";
    }
    return "?";
}

// The links of a screen as "E h:0.1, W h:0.2", checking the list's back links.
std::string linksOf(const ScreenConfig* screen) {
    // Same walk as screenOrder, over one screen's neighbour links; the link list keeps the same
    // ring of back links, with the head's previous being the last link.
    std::string out;
    const NeighbourLink* last = nullptr;
    for (const NeighbourLink* l = screen->links; l != nullptr; l = l->next) {
        if (last != nullptr) {
            EXPECT_EQ(l->previous, last);
        }
        last = l;
        // Joins the entries with ", " and no separator before the first, giving for example "E
        // h:0.1, W h:0.2", with the neighbour's canonical name after the letter.
        out += (out.empty() ? "" : ", ") + std::string(letter(l->direction)) + " " +
               l->neighbour->canonicalName;
    }
    // A screen without links gives "", which the tests use to show that every link and twin is
    // gone.
    if (screen->links != nullptr) {
        EXPECT_EQ(screen->links->previous, last);
    }
    return out;
}

TEST(ConfigDefaults, InitServerAndScreenHoldTheirDefaults) {
    // Each field of a fresh record is compared with its default; the server and screen made below
    // are checked the same way.
    Config cfg;
    const Configuration& c = cfg.c;
    EXPECT_TRUE(c.gui);
    EXPECT_STREQ(c.masterDisplayName, ":0.0");
    EXPECT_STREQ(c.guiHotkey, "none");
    EXPECT_STREQ(c.exitHotkey, "none");
    EXPECT_STREQ(c.logDestination, logFileDefault());
    EXPECT_STREQ(c.comment, "");
    EXPECT_EQ(c.feedback, 0);
    EXPECT_STREQ(c.foregroundColor, "#ffffcccc0000");
    EXPECT_STREQ(c.backgroundColor, "#000033336666");
    EXPECT_EQ(c.height, 22u);
    EXPECT_STREQ(c.labelText, "");
    EXPECT_EQ(c.labelMode, LABEL_USER_AT_SERVER);
    EXPECT_EQ(c.crossDelay, 0u);
    EXPECT_EQ(c.crossDelayMode, CROSSING_BETWEEN_SCREENS);
    EXPECT_EQ(c.crossKnocking, 0u);
    EXPECT_EQ(c.crossKnockingMode, CROSSING_BETWEEN_SCREENS);
    EXPECT_EQ(c.servers, nullptr);
    EXPECT_EQ(c.screens, nullptr);
    EXPECT_EQ(c.masterScreen, nullptr);
    EXPECT_EQ(c.currentScreen, nullptr);
    EXPECT_EQ(c.keyboardServer, nullptr);
    // Validation returns null when nothing is out of range, and the plain dump lists only fields
    // that differ from their defaults, so a record of defaults dumps as "".
    EXPECT_EQ(configValidate(&c), nullptr);
    EXPECT_EQ(configDump(&c), "");

    // A server name that carries a screen number, here ".1", keeps only the display part "hostA:3"
    // as both its display name and its canonical name.
    ServerConfig* s = cfg.server("hostA:3.1");
    EXPECT_STREQ(s->displayName, "hostA:3");
    EXPECT_STREQ(s->canonicalName, "hostA:3");
    // The one reference belongs to the server list itself; each screen of the server adds another.
    EXPECT_EQ(s->refCount, 1);
    EXPECT_EQ(s->screenCount, 0);
    EXPECT_EQ(s->commonSelection, 1);
    EXPECT_EQ(s->commonKeyboardFocus, 0);
    EXPECT_EQ(s->connectTimeout, 20000u);
    EXPECT_EQ(s->offlineTimeout, 0u);
    EXPECT_EQ(s->inputMode, INPUT_MODE_ON_TELEPOINTER_CLICKED);
    EXPECT_EQ(s->inputPriority, 1);
    EXPECT_EQ(s->telepointerMode, TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST);
    EXPECT_EQ(s->telepointerPriority, 0);
    EXPECT_EQ(s->multi, 1);
    EXPECT_STREQ(s->comment, "");

    // Creating screen 2 names it after the server plus ".2" and adds a reference, so refCount goes
    // from 1 to 2 and screenCount from 0 to 1.
    ScreenConfig* screen = cfg.screen(s, 2);
    EXPECT_STREQ(screen->name, "hostA:3.2");
    EXPECT_STREQ(screen->canonicalName, "hostA:3.2");
    EXPECT_EQ(screen->server, s);
    EXPECT_EQ(s->refCount, 2);
    EXPECT_EQ(s->screenCount, 1);
    EXPECT_STREQ(screen->hotkey, "none");
    EXPECT_EQ(screen->hotkeyCenter, 1);
    EXPECT_EQ(screen->height, 22u);
    EXPECT_EQ(screen->labelMode, LABEL_USER_AT_SERVER);
    EXPECT_STREQ(screen->foregroundColor, "#ffffcccc0000");
    EXPECT_STREQ(screen->backgroundColor, "#000033336666");
    EXPECT_EQ(screen->useOnStartup, 0);
    EXPECT_EQ(screen->useOnStartupCenter, 1);
    EXPECT_EQ(screen->usePhysicalHeads, 1);
    // None of the per-screen override flags is set on a new screen, although its colours and
    // height start out equal to the top-level defaults.
    EXPECT_EQ(screen->foregroundSet + screen->backgroundSet + screen->heightSet + screen->labelSet,
              0);
    EXPECT_EQ(configValidate(&c), nullptr);
}

TEST(ConfigServers, NamesAreCheckedCutAndFound) {
    Config cfg;
    ServerConfig* out = nullptr;
    // serverCreate answers with an error text, not null, for a name without a display colon, and
    // puts nothing in the list or the out pointer's list.
    EXPECT_NE(serverCreate("no colon here", &cfg.c.servers, &out), nullptr);
    EXPECT_EQ(cfg.c.servers, nullptr) << "a refused name leaves the list as it was";

    // Servers are appended in creation order, so a stays the head, b follows it, and the head's
    // back link points to the tail b.
    ServerConfig* a = cfg.server("hostA:0");
    ServerConfig* b = cfg.server("hostB:1.0");
    EXPECT_EQ(cfg.c.servers, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(cfg.c.servers->previous, b);
    EXPECT_EQ(serverFind("hostB:1", cfg.c.servers), b);
    // The look-up compares display names and not raw strings: "hostB:1.0" was stored as "hostB:1",
    // and case does not matter.
    EXPECT_EQ(serverFind("HOSTB:1", cfg.c.servers), b) << "equality ignores case";
    EXPECT_EQ(serverFind("hostA:0", cfg.c.servers), a);
    EXPECT_EQ(serverFind("hostA:7", cfg.c.servers), nullptr);
}

// The look-ups by name answer as a walk over the list with the display-name equality would,
// also for names that denote one display in two spellings.
TEST(ConfigLookUps, TwoSpellingsOfOneDisplayFindTheSameRecords) {
    Config cfg;
    // The machine's own host name with ":0" is another spelling of the local display ":0", so it
    // must find the same server.
    const std::string self = std::string(sysHostName()) + ":0";
    ServerConfig* local = cfg.server(":0");
    ServerConfig* other = cfg.server("Unknown..A:1");
    ScreenConfig* local1 = cfg.screen(local, 1);
    ScreenConfig* other0 = cfg.screen(other, 0);
    // The screen column is what screenFindByName should give; a name without a screen number means
    // screen 0, so ":0" finds nothing because the local server only has screen 1.
    struct Case {
        const char* name;
        ServerConfig* server;
        ScreenConfig* screen; // by name, with the screen number (0 when absent)
    } cases[] = {
        {":0", local, nullptr},
        {"unix:0.1", local, local1},
        {"UNIX:0.1", local, local1},
        {self.c_str(), local, nullptr},
        {"unknown..a:1", other, other0},
        {"UNKNOWN..A:1.0", other, other0},
        {"tcp/unknown..a:1.0", other, other0},
        {"unknown..a:1.1", other, nullptr},
        {"unknown..a:0", nullptr, nullptr},
        {"unknown..b:1", nullptr, nullptr},
        {"no colon", nullptr, nullptr},
    };
    // Each name goes through both look-ups; "unix:", "tcp/" and case changes all resolve to the
    // same record, while "unknown..a:1.1" finds the server but no screen 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serverFind(c.name, cfg.c.servers), c.server);
        EXPECT_EQ(screenFindByName(c.name, cfg.c.screens), c.screen);
    }
    // screenFind takes the server name and the screen number apart; "unknown..a:1" has only screen
    // 0, so asking for screen 1 gives null.
    EXPECT_EQ(screenFind("unix:0", 1, cfg.c.screens), local1);
    EXPECT_EQ(screenFind("unknown..a:1", 1, cfg.c.screens), nullptr);
    // screenOfServer matches by the server pointer, not by name, and gives null for a screen
    // number the server lacks.
    EXPECT_EQ(screenOfServer(other, 0, cfg.c.screens), other0);
    EXPECT_EQ(screenOfServer(other, 1, cfg.c.screens), nullptr);
}

// Records that come and go, are renamed and copied: after every step each look-up gives what a
// walk over the list gives.
TEST(ConfigLookUps, StayCurrentThroughCreateFreeRenameAndCopy) {
    // Several names are two spellings of one display (":1" and "unix:1", the two case forms, and
    // the "tcp/" form), so the list can hold twin servers, and every look-up must then answer with
    // the first match in list order, as a walk would.
    const char* names[] = {":0",           "unix:1",           "unknown..a:0", "UNKNOWN..A:0",
                           "unknown..b:1", "tcp/unknown..b:1", ":1",           "unknown..a:2"};
    const int nameCount = static_cast<int>(sizeof names / sizeof names[0]);
    // The reference answer: the first server, in list order, whose canonical name is display-equal
    // to the name.
    auto walkServer = [](const char* name, ServerConfig* list) -> ServerConfig* {
        for (ServerConfig* s = list; s != nullptr; s = s->next)
            if (displayNameEqual(s->canonicalName, name))
                return s;
        return nullptr;
    };
    // The reference answer for screens: the first screen whose full name, screen number included,
    // is display-equal to the name.
    auto walkScreen = [](const char* name, ScreenConfig* list) -> ScreenConfig* {
        for (ScreenConfig* s = list; s != nullptr; s = s->next)
            if (displayNameEqualWithScreen(s->name, name))
                return s;
        return nullptr;
    };
    // Compares the indexed look-ups with the walks for every base name at screen numbers 0 to 2,
    // and for every listed server; an ASSERT inside this lambda only returns from the lambda, so
    // the loop below tests HasFailure to stop.
    auto check = [&](Configuration* c) {
        for (const char* base : names)
            for (int number = 0; number < 3; number++) {
                const std::string name = std::string(base) + "." + std::to_string(number);
                ASSERT_EQ(serverFind(base, c->servers), walkServer(base, c->servers)) << base;
                ASSERT_EQ(screenFindByName(name.c_str(), c->screens),
                          walkScreen(name.c_str(), c->screens))
                    << name;
            }
        for (ServerConfig* server = c->servers; server != nullptr; server = server->next)
            for (int number = 0; number < 3; number++) {
                // own is the first screen holding this exact server pointer; found is the first
                // whose server name is display-equal, which may be a screen of a twin server under
                // another spelling.
                ScreenConfig* own = nullptr;
                ScreenConfig* found = nullptr;
                for (ScreenConfig* s = c->screens; s != nullptr; s = s->next) {
                    if (own == nullptr && s->server == server && s->number == number)
                        own = s;
                    if (found == nullptr && s->number == number &&
                        displayNameEqual(s->canonicalName, server->canonicalName))
                        found = s;
                }
                ASSERT_EQ(screenOfServer(server, number, c->screens), own);
                ASSERT_EQ(screenFind(server->canonicalName, number, c->screens), found);
            }
    };
    // Steps n times but stops at the tail, so a shorter list gives its last element; for a list of
    // 3 and n = 5 it returns the third, and only an empty list gives null.
    auto nth = [](auto* list, int n) {
        while (n-- > 0 && list != nullptr && list->next != nullptr)
            list = list->next;
        return list;
    };

    // A zeroed record set up by configInit, managed by hand here rather than by Config, because
    // the copy step replaces it wholesale.
    Configuration c{};
    ASSERT_EQ(configInit(&c), nullptr);
    // A fixed seed makes the 400 random steps the same on every run, so a failure can be replayed
    // from its step number in the trace.
    std::srand(7);
    for (int step = 0; step < 400 && !HasFailure(); step++) {
        // Six kinds of step: create a server, create a screen, free a screen, rename a server,
        // release an empty server, or replace the record with its copy.
        const int what = std::rand() % 6;
        SCOPED_TRACE("step " + std::to_string(step) + " does " + std::to_string(what));
        // The picks can be null while the lists are empty; each case below then does nothing.
        ServerConfig* server = nth(c.servers, std::rand() % 6);
        ScreenConfig* screen = nth(c.screens, std::rand() % 12);
        ServerConfig* created = nullptr;
        ScreenConfig* made = nullptr;
        switch (what) {
        case 0:
            // A repeated name or a second spelling of one display is accepted, which is how twin
            // servers enter the list.
            ASSERT_EQ(serverCreate(names[std::rand() % nameCount], &c.servers, &created), nullptr);
            break;
        case 1:
            if (server != nullptr) {
                // Numbers 0 to 2 can repeat on one server, giving twin screens of equal number,
                // which the look-ups must also order by list position.
                ASSERT_EQ(screenCreate(std::rand() % 3, server, &c.screens, &made), nullptr);
            }
            break;
        case 2:
            // Freeing a screen drops its server reference, so a server losing its last screen
            // after its list reference was released goes away here as well.
            if (screen != nullptr)
                screenFree(screen, &c.screens, &c.servers);
            break;
        case 3:
            if (server != nullptr) {
                // The rename runs between a retain and a release of the same server, so its
                // reference count ends where it started.
                serverRetain(server);
                ASSERT_EQ(serverRename(server, names[std::rand() % nameCount], c.screens), nullptr);
                serverRelease(server, &c.servers);
            }
            break;
        // A server with no screens holds only its list reference, so this release frees it and
        // unlinks it.
        case 4:
            // A server that is no screen's any more leaves its list.
            if (server != nullptr && server->screenCount == 0)
                serverRelease(server, &c.servers);
            break;
        default: {
            // The copy must compare equal; the old record is checked once more, freed, and the
            // copy adopted by plain assignment, so later steps and look-ups run on copied records.
            Configuration copy{};
            ASSERT_EQ(configCopy(&c, &copy), nullptr);
            ASSERT_TRUE(configEqual(&c, &copy));
            check(&c);
            configFree(&c);
            c = copy;
            break;
        }
        }
        // Every step, including a no-op on an empty list, is followed by the full comparison.
        check(&c);
    }
    configFree(&c);
}

// Screens are kept sorted by number inside the run of their own server, and a new server's first
// screen goes to the tail of the whole list.
TEST(ConfigScreens, InsertedInOrderWithinTheirServersRun) {
    Config cfg;
    ServerConfig* a = cfg.server("a:0");
    ServerConfig* b = cfg.server("b:0");
    cfg.screen(a, 0);
    cfg.screen(a, 5);
    cfg.screen(b, 1);
    // b's screen 1 stays after both of a's screens although it was created before a:0.5.
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.5 b:0.1");
    cfg.screen(a, 2);
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.2 a:0.5 b:0.1") << "between 0 and 5";
    cfg.screen(a, 7);
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.2 a:0.5 a:0.7 b:0.1") << "after the run";
    cfg.screen(b, 0);
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.2 a:0.5 a:0.7 b:0.0 b:0.1");
    cfg.screen(b, 9);
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.2 a:0.5 a:0.7 b:0.0 b:0.1 b:0.9") << "at the tail";

    ServerConfig* c = cfg.server("c:0");
    cfg.screen(c, 3);
    ScreenConfig* head = cfg.screen(c, 1);
    EXPECT_EQ(screenOrder(cfg.c), "a:0.0 a:0.2 a:0.5 a:0.7 b:0.0 b:0.1 b:0.9 c:0.1 c:0.3");

    // A second record checks the head: number 1 is smaller than d's only screen 4, so it becomes
    // the new head.
    Config second;
    ServerConfig* d = second.server("d:0");
    second.screen(d, 4);
    head = second.screen(d, 1);
    EXPECT_EQ(second.c.screens, head) << "a smaller number at the head becomes the new head";
    ScreenConfig* twin = second.screen(d, 1);
    EXPECT_EQ(head->next, twin) << "an equal number goes after the existing one";
    EXPECT_EQ(screenOrder(second.c), "d:0.1 d:0.1 d:0.4");
    // Three screens on d give screenCount 3 and refCount 4, one for the list plus one per screen.
    EXPECT_EQ(d->screenCount, 3);
    EXPECT_EQ(d->refCount, 4);
}

// SERVER_SCREENS_MAX screens, numbered 0 to 255, fill the server to its limit.
TEST(ConfigScreens, At256ScreensTheNextIsRefused) {
    Config cfg;
    ServerConfig* s = cfg.server("big:0");
    for (int i = 0; i < SERVER_SCREENS_MAX; i++)
        cfg.screen(s, i);
    ScreenConfig* out = nullptr;
    // The next screen is refused with this exact text, and the counts stay at 256 screens and 257
    // references.
    EXPECT_STREQ(screenCreate(256, s, &cfg.c.screens, &out),
                 "X Window server 'big:0' has more than 256 screens");
    EXPECT_EQ(s->screenCount, 256);
    EXPECT_EQ(s->refCount, 257);
}

TEST(ConfigScreens, FreeingScreensReleasesTheirServer) {
    Config cfg;
    ServerConfig* a = cfg.server("a:0");
    ScreenConfig* a0 = cfg.screen(a, 0);
    ScreenConfig* a1 = cfg.screen(a, 1);
    ServerConfig* b = cfg.server("b:0");
    ScreenConfig* b0 = cfg.screen(b, 0);
    // Each link also gets its opposite twin on the neighbour, so a1 holds "W a:0.0, E b:0.0" and
    // b0 holds "N a:0.0, W a:0.1" before the free.
    ASSERT_EQ(screenLink(a0, DIRECTION_EAST, a1), nullptr);
    ASSERT_EQ(screenLink(a0, DIRECTION_SOUTH, b0), nullptr);
    ASSERT_EQ(screenLink(b0, DIRECTION_WEST, a1), nullptr);

    // Freeing a0 removes its own links and their twins on a1 and b0, as the next two checks show.
    screenFree(a0, &cfg.c.screens, &cfg.c.servers);
    EXPECT_EQ(linksOf(a1), "E b:0.0") << "the links back to a freed screen go with it";
    EXPECT_EQ(linksOf(b0), "W a:0.1");
    EXPECT_EQ(a->screenCount, 1);
    // One list reference plus the remaining screen a1 gives 2.
    EXPECT_EQ(a->refCount, 2);

    // The server's own list reference plus its last screen: the server lives on until both go.
    serverRelease(a, &cfg.c.servers);
    // After the list reference is dropped, the server is still listed because a1 holds the other
    // reference.
    EXPECT_EQ(cfg.c.servers, a);
    // Freeing a1 drops the last reference, which frees a, makes b the head with its back link to
    // itself, and removes b0's link to a1.
    screenFree(a1, &cfg.c.screens, &cfg.c.servers);
    EXPECT_EQ(cfg.c.servers, b) << "the last reference frees and unlinks the server";
    EXPECT_EQ(b->previous, b);
    EXPECT_EQ(linksOf(b0), "");
}

// screenUseOnStartup gives the last marked screen in list order and null when none is marked: s2
// while both s0 and s2 are marked, s0 once s2 is cleared.
TEST(ConfigScreens, UseOnStartupIsTheLastMarkedScreen) {
    Config cfg;
    ServerConfig* s = cfg.server("h:0");
    ScreenConfig* s0 = cfg.screen(s, 0);
    ScreenConfig* s1 = cfg.screen(s, 1);
    ScreenConfig* s2 = cfg.screen(s, 2);
    EXPECT_EQ(screenUseOnStartup(cfg.c.screens), nullptr);
    s0->useOnStartup = 1;
    s2->useOnStartup = 1;
    EXPECT_EQ(screenUseOnStartup(cfg.c.screens), s2);
    s2->useOnStartup = 0;
    (void)s1;
    EXPECT_EQ(screenUseOnStartup(cfg.c.screens), s0);
    // The name look-up ignores case, and a screen number the server lacks gives null.
    EXPECT_EQ(screenFindByName("H:0.1", cfg.c.screens), s1);
    EXPECT_EQ(screenFindByName("h:0.7", cfg.c.screens), nullptr);
}

TEST(ConfigLinks, OppositeDirections) {
    // The directions are numbered 1 to 8, and the opposite of d is d + 4 wrapped into 1..8, for
    // example 3 to 7 and 6 to 2; 0, 9 and -1 are no direction and give 0.
    const int expected[][2] = {{1, 5}, {2, 6}, {3, 7}, {4, 8}, {5, 1}, {6, 2},
                               {7, 3}, {8, 4}, {0, 0}, {9, 0}, {-1, 0}};
    for (const auto& row : expected)
        EXPECT_EQ(directionOpposite(row[0]), row[1]) << row[0];
}

// Screens h:0.0 .. h:0.4 of one server.
struct LinkFixture : ::testing::Test {
    // Each test gets a fresh record with one server h:0 and its screens 0 to 4, and no links.
    Config cfg;
    ScreenConfig* s[5] = {};
    void SetUp() override {
        ServerConfig* server = cfg.server("h:0");
        for (int i = 0; i < 5; i++)
            s[i] = cfg.screen(server, i);
    }
};

TEST_F(LinkFixture, ALinkGetsItsTwinOnceAndTheEdgeKeepsItsOrder) {
    // The first link also makes the westward twin on s[1]; a second identical call finds the link
    // present and adds neither it nor its twin again.
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[1]), nullptr);
    EXPECT_EQ(linksOf(s[0]), "E h:0.1");
    EXPECT_EQ(linksOf(s[1]), "W h:0.0");
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[1]), nullptr);
    EXPECT_EQ(linksOf(s[0]), "E h:0.1") << "a second call adds nothing";
    EXPECT_EQ(linksOf(s[1]), "W h:0.0");

    // New links go to the end of the list whatever their direction, so the two east links stay in
    // creation order with the north one between them.
    ASSERT_EQ(screenLink(s[0], DIRECTION_NORTH, s[3]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[2]), nullptr);
    EXPECT_EQ(linksOf(s[0]), "E h:0.1, N h:0.3, E h:0.2");
    EXPECT_EQ(linksOf(s[3]), "S h:0.0");

    // One side only.
    ASSERT_EQ(screenLinkAdd(&s[4]->links, s[0], DIRECTION_SOUTH), nullptr);
    // screenLinkAdd touches only the given list and also refuses a duplicate, so s[4] holds one
    // south link and s[0] gets no twin.
    ASSERT_EQ(screenLinkAdd(&s[4]->links, s[0], DIRECTION_SOUTH), nullptr);
    EXPECT_EQ(linksOf(s[4]), "S h:0.0");
    EXPECT_EQ(linksOf(s[0]), "E h:0.1, N h:0.3, E h:0.2");
    // The other side by hand, as a copy does; freeing relies on every link having its twin.
    ASSERT_EQ(screenLinkAdd(&s[0]->links, s[4], DIRECTION_NORTH), nullptr);
    // The hand-made twin is appended after the existing links, like any new link.
    EXPECT_EQ(linksOf(s[0]), "E h:0.1, N h:0.3, E h:0.2, N h:0.4");
}

TEST_F(LinkFixture, UnlinkRemovesOneDirectionAndTheTwinsBack) {
    // Before the unlinks s[0] holds "E h:0.1, N h:0.1, E h:0.2, W h:0.3", and s[3] holds "E h:0.0,
    // N h:0.2".
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[1]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_NORTH, s[1]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[2]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_WEST, s[3]), nullptr);
    ASSERT_EQ(screenLink(s[2], DIRECTION_SOUTH, s[3]), nullptr);

    // A null neighbour removes every link of that direction, both east ones here, with their west
    // twins on s[1] and s[2], while the north link to the same s[1] stays.
    screenUnlink(s[0], DIRECTION_EAST, nullptr);
    EXPECT_EQ(linksOf(s[0]), "N h:0.1, W h:0.3");
    EXPECT_EQ(linksOf(s[1]), "S h:0.0") << "the south twin of the north link stays";
    EXPECT_EQ(linksOf(s[2]), "S h:0.3");
    EXPECT_EQ(linksOf(s[3]), "E h:0.0, N h:0.2");

    // DIRECTION_ANY with a neighbour removes only the links to that neighbour, whatever their
    // direction, and their twins.
    screenUnlink(s[3], DIRECTION_ANY, s[2]);
    EXPECT_EQ(linksOf(s[3]), "E h:0.0");
    EXPECT_EQ(linksOf(s[2]), "");

    // DIRECTION_ANY with a null neighbour clears the screen and all twins pointing at it, leaving
    // every screen of the fixture without links.
    screenUnlink(s[0], DIRECTION_ANY, nullptr);
    for (ScreenConfig* screen : s)
        EXPECT_EQ(linksOf(screen), "") << screen->canonicalName;
}

TEST_F(LinkFixture, MovesStayWithinTheirDirection) {
    // The four links alternate north and east, so a move within one direction has to pass links of
    // the other.
    ASSERT_EQ(screenLink(s[0], DIRECTION_NORTH, s[4]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[1]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_NORTH, s[3]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[2]), nullptr);
    ASSERT_EQ(linksOf(s[0]), "N h:0.4, E h:0.1, N h:0.3, E h:0.2");

    // The last argument 1 moves the link up, before the previous link of its direction, and 0
    // moves it down; the call returns 0 when there is no such link to pass or no link to that
    // neighbour at all.
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_EAST, s[1], 1), 0)
        << "the first east link stays although a north link stands before it";
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_EAST, s[2], 0), 0) << "the last east link stays";
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_EAST, s[3], 1), 0) << "no east link to h:0.3";

    // Moving E h:0.2 up passes N h:0.3 and lands before E h:0.1, turning "N4, E1, N3, E2" into
    // "N4, E2, E1, N3".
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_EAST, s[2], 1), 1);
    EXPECT_EQ(linksOf(s[0]), "N h:0.4, E h:0.2, E h:0.1, N h:0.3")
        << "one call passes the north link and stands before the previous east link";
    // Moving N h:0.4 down passes both east links and stops right after N h:0.3, the next link of
    // its direction.
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_NORTH, s[4], 0), 1);
    EXPECT_EQ(linksOf(s[0]), "E h:0.2, E h:0.1, N h:0.3, N h:0.4");
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_NORTH, s[4], 1), 1);
    EXPECT_EQ(linksOf(s[0]), "E h:0.2, E h:0.1, N h:0.4, N h:0.3");
    // E h:0.1 moves before E h:0.2, which is the head, so it becomes the head; the twins on the
    // neighbours keep their places.
    EXPECT_EQ(screenLinkMove(s[0], DIRECTION_EAST, s[1], 1), 1);
    EXPECT_EQ(linksOf(s[0]), "E h:0.1, E h:0.2, N h:0.4, N h:0.3") << "to the head";
    EXPECT_EQ(linksOf(s[4]), "S h:0.0") << "the twins do not move";
}

TEST_F(LinkFixture, InsertPlacesTheLinkAfterItsPredecessor) {
    // s[0] starts as "E h:0.1, S h:0.4, E h:0.2", and s[3] already holds "N h:0.1".
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[1]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_SOUTH, s[4]), nullptr);
    ASSERT_EQ(screenLink(s[0], DIRECTION_EAST, s[2]), nullptr);
    ASSERT_EQ(screenLink(s[3], DIRECTION_NORTH, s[1]), nullptr);

    // screenLinkInsert puts the link to s[3] directly after s[0]'s east link to the predecessor
    // s[1], ahead of the south link, while the twin on s[3] is appended.
    ASSERT_EQ(screenLinkInsert(s[0], DIRECTION_EAST, s[1], s[3]), nullptr);
    EXPECT_EQ(linksOf(s[0]), "E h:0.1, E h:0.3, S h:0.4, E h:0.2");
    EXPECT_EQ(linksOf(s[3]), "N h:0.1, W h:0.0") << "the twin goes to the end";

    // s[1] has no west link to s[4], so the new west link to s[2] falls back to the end of s[1]'s
    // list.
    ASSERT_EQ(screenLinkInsert(s[1], DIRECTION_WEST, s[4], s[2]), nullptr);
    EXPECT_EQ(linksOf(s[1]), "W h:0.0, S h:0.3, W h:0.2")
        << "without a link to the predecessor the new link goes to the end";
}

// Whether control can come back to the master :1 from a screen of words read as a command line.
TEST(ConfigLinks, AWayBackIsALinkPathToTheMasterOrAHotkey) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        const char* screen;
        int expected;
    };
    // Top-level words go before the server blocks, which take the words after them.
    const auto with = [](std::vector<std::string> before, std::vector<std::string> after = {}) {
        // Every case of this kind ends with blocks for servers :1 and :2, each with screen 0,
        // followed by any extra words.
        for (const char* word : {"server", ":1", "screen", "0", "server", ":2", "screen", "0"})
            before.push_back(word);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // A way back is either a chain of links that reaches any screen of the master's server or a
    // hotkey that is not "none", whether the GUI or Exit hotkey or any screen's own hotkey; "NONE"
    // counts as none too.
    const Case cases[] = {
        {"the master itself, unlinked", with({}), ":1.0", 1},
        {"an unlinked screen of another server", with({}), ":2.0", 0},
        {"a chain of links ending on the master",
         {"server", ":2", "screen", "0", "eastOf", ":1.0", "server", ":3", "screen", "0", "eastOf",
          ":2.0", "server", ":4", "screen", "0", "eastOf", ":3.0"},
         ":4.0",
         1},
        {"a link to another screen of the master's server",
         {"server", ":1", "screen", "0", "screen", "1", "server", ":2", "screen", "0", "westOf",
          ":1.1"},
         ":2.0",
         1},
        {"two remote screens linked only to each other",
         with({}, {"server", ":3", "screen", "0", "eastOf", ":2.0"}), ":3.0", 0},
        {"a GUI hotkey", with({"hotkey", "gui", "control", "F11"}), ":2.0", 1},
        {"an Exit hotkey", with({"hotkey", "exit", "control", "F12"}), ":2.0", 1},
        {"a Warp hotkey of another screen",
         with({}, {"server", ":3", "screen", "0", "hotkey", "F2"}), ":2.0", 1},
        {"hotkeys that are none",
         with({"hotkey", "gui", "NONE", "hotkey", "exit", "none"},
              {"server", ":3", "screen", "0", "hotkey", "none"}),
         ":2.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty record is filled by parseWords from the words, with ":1" passed as the master
        // display.
        Config cfg{Config::Empty{}}; // the words' record takes its place
        ASSERT_NO_FATAL_FAILURE(testconfig::parseWords(c.words, &cfg.c, ":1"));
        ServerConfig* master = serverFind(":1", cfg.c.servers);
        ASSERT_NE(master, nullptr);
        // The master is marked through its run state, as the controller would do at run time,
        // before the way back is asked for.
        master->run.isMaster = 1;
        const ScreenConfig* screen = screenFindByName(c.screen, cfg.c.screens);
        ASSERT_NE(screen, nullptr) << c.screen;
        EXPECT_EQ(configScreenHasWayBack(&cfg.c, screen), c.expected);
    }
}

// A configuration with something in every field the copy and the dump know of.
void fill(Config& cfg) {
    // Every field is moved off its default so that copy, equality and dump are all exercised; heap
    // strings are freed and replaced with strdup, while the hotkey and colour arrays are filled in
    // place with strcpy.
    Configuration& c = cfg.c;
    c.gui = false;
    free(c.masterDisplayName);
    c.masterDisplayName = strdup("m:0.0");
    strcpy(c.guiHotkey, "control F12");
    strcpy(c.exitHotkey, "shift Escape");
    free(c.comment);
    c.comment = strdup("# top\n");
    c.feedback = 1;
    strcpy(c.foregroundColor, "red");
    c.height = 30;
    free(c.labelText);
    c.labelText = strdup("hello");
    c.labelMode = LABEL_TEXT;
    c.crossDelay = 250;
    c.crossDelayMode = CROSSING_BETWEEN_SERVERS;
    c.crossKnocking = 1000;

    // Creating b before a makes the server order differ from the order in which the screens are
    // created and sorted.
    ServerConfig* b = cfg.server("b:1"); // listed first, its screens created later
    ServerConfig* a = cfg.server("a:0");
    ScreenConfig* a1 = cfg.screen(a, 1);
    ScreenConfig* b0 = cfg.screen(b, 0);
    // The screens are created in the order a1, b0, a0, b1, and the run sorting leaves the list as
    // a0, a1, b0, b1.
    ScreenConfig* a0 = cfg.screen(a, 0);
    ScreenConfig* b1 = cfg.screen(b, 1);
    free(a->comment);
    a->comment = strdup("# server a\n");
    a->commonSelection = 0;
    a->connectTimeout = 5000;
    a->inputMode = INPUT_MODE_ON_ENTER;
    a->inputPriority = 7;
    a->telepointerMode = TELEPOINTER_MODE_NEVER;
    a->multi = 0;
    a->activateScreensaver = 1;
    b->motionSync = 1;
    b->inputReserve = 1;

    strcpy(a0->hotkey, "mod1 F1");
    a0->hotkeyCenter = 0;
    a0->hotkeyX = 10;
    a0->hotkeyY = 20;
    a0->labelSet = 1;
    a0->labelMode = LABEL_SERVER;
    free(a1->comment);
    a1->comment = strdup("# screen a1\n");
    a1->heightSet = 1;
    a1->height = 40;
    b1->useOnStartup = 1;
    b1->useOnStartupCenter = 0;
    b1->useOnStartupX = 100;
    b1->useOnStartupY = 200;
    b0->foregroundSet = 1;
    strcpy(b0->foregroundColor, "blue");

    // a0 starts with "E a:0.1, E b:0.0, S b:1.1"; moving b0 up puts it first along the east edge,
    // giving the order the copy test checks.
    EXPECT_EQ(screenLink(a0, DIRECTION_EAST, a1), nullptr);
    EXPECT_EQ(screenLink(a0, DIRECTION_EAST, b0), nullptr);
    EXPECT_EQ(screenLink(a0, DIRECTION_SOUTH, b1), nullptr);
    EXPECT_EQ(screenLinkMove(a0, DIRECTION_EAST, b0, 1), 1);
    EXPECT_EQ(screenLink(b1, DIRECTION_WEST, a1), nullptr);

    // These pointers and run fields are run-time state; the copy must leave them at zero.
    c.masterScreen = a0;
    c.currentScreen = b1;
    c.keyboardServer = b;
    c.anchorX = 5;
    c.ignoreNextFocusOut = 1;
    b->run.telepointerClicked = 1;
    b->run.watchCount = 2;
}

TEST(ConfigCopy, IsDeepEqualAndKeepsEveryOrder) {
    Config source;
    fill(source);
    Config copy{Config::Empty{}};
    // The target is an empty record, so the copy builds every server, screen and link afresh.
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);

    EXPECT_TRUE(configEqual(&source.c, &copy.c)) << configDump(&source.c) << "---\n"
                                                 << configDump(&copy.c);
    const std::string dump = configDump(&copy.c);
    // refs 3 for b:1 is its list reference plus its two screens.
    EXPECT_NE(dump.find("server b:1 name \"b:1\" screens 2 refs 3\n"), std::string::npos) << dump;
    EXPECT_LT(dump.find("server b:1"), dump.find("server a:0")) << "servers keep their order";

    ScreenConfig* a0 = screenFindByName("a:0.0", copy.c.screens);
    ScreenConfig* b1 = screenFindByName("b:1.1", copy.c.screens);
    ASSERT_NE(a0, nullptr);
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(linksOf(a0), "E b:1.0, E a:0.1, S b:1.1");
    EXPECT_EQ(linksOf(b1), "N a:0.0, W a:0.1");
    EXPECT_EQ(a0->labelMode, LABEL_SERVER);
    EXPECT_EQ(a0->server->inputMode, INPUT_MODE_ON_ENTER) << "the control block came along";

    // Run-time pointers and flags are not copied; they come back as null and zero.
    EXPECT_EQ(copy.c.masterScreen, nullptr);
    EXPECT_EQ(copy.c.currentScreen, nullptr);
    EXPECT_EQ(copy.c.keyboardServer, nullptr);
    EXPECT_EQ(copy.c.anchorX, 0);
    EXPECT_EQ(copy.c.ignoreNextFocusOut, 0);
    EXPECT_EQ(b1->server->run.telepointerClicked, 0);
    EXPECT_EQ(b1->server->run.watchCount, 0);

    // Nothing is shared.
    EXPECT_NE(copy.c.comment, source.c.comment);
    EXPECT_NE(copy.c.labelText, source.c.labelText);
    EXPECT_NE(a0->comment, source.c.masterScreen->comment);
    EXPECT_NE(a0->server, source.c.masterScreen->server);
    for (const NeighbourLink* l = a0->links; l != nullptr; l = l->next) {
        for (const ScreenConfig* s = source.c.screens; s != nullptr; s = s->next)
            EXPECT_NE(l->neighbour, s) << "links point into the copy";
    }
    // Changes to the copy, including unlinking b1 and its twins, leave the source's text, hotkey
    // and links as they were and make the two compare unequal.
    copy.c.labelText[0] = 'J';
    strcpy(a0->hotkey, "none");
    screenUnlink(b1, DIRECTION_ANY, nullptr);
    EXPECT_STREQ(source.c.labelText, "hello");
    EXPECT_STREQ(source.c.masterScreen->hotkey, "mod1 F1");
    EXPECT_EQ(linksOf(source.c.currentScreen), "N a:0.0, W a:0.1");
    EXPECT_FALSE(configEqual(&source.c, &copy.c));

    // The screens' cross values derive from the top level and are refilled by whoever applies.
    source.c.masterScreen->crossDelay = 250;
    // Cross values set directly on a screen are not carried over: the copied screen shows 0 for
    // both.
    source.c.masterScreen->crossKnocking = 1000;
    Config again{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &again.c), nullptr);
    const ScreenConfig* derived = screenFindByName("a:0.0", again.c.screens);
    EXPECT_EQ(derived->crossDelay, 0u);
    EXPECT_EQ(derived->crossKnocking, 0u);
}

// Two configurations of screens h:0.0 .. h:0.3, screen 0 linked by links, each given as
// {direction, neighbour} in list order.
bool equalWithLinks(std::initializer_list<std::pair<int, int>> first,
                    std::initializer_list<std::pair<int, int>> second) {
    // Builds two records of screens h:0.0 to h:0.3, links screen 0 as listed in each, and compares
    // them.
    Config a;
    Config b;
    // Each record gets its own server and screens, so the only difference between the two is the
    // list of links.
    for (auto [cfg, links] : {std::pair{&a, first}, std::pair{&b, second}}) {
        ServerConfig* server = cfg->server("h:0");
        ScreenConfig* screens[4];
        for (int i = 0; i < 4; i++)
            screens[i] = cfg->screen(server, i);
        for (auto [direction, neighbour] : links)
            EXPECT_EQ(screenLink(screens[0], direction, screens[neighbour]), nullptr);
    }
    return configEqual(&a.c, &b.c);
}

// Equality compares the order of links within each direction but not how the directions
// interleave: east 1 then east 3 is the same in both orders of the first pair, and reversing the
// two east links makes them differ.
TEST(ConfigEqual, LinkOrderCountsOnlyWithinOneDirection) {
    EXPECT_TRUE(equalWithLinks({{DIRECTION_EAST, 1}, {DIRECTION_NORTH, 2}, {DIRECTION_EAST, 3}},
                               {{DIRECTION_NORTH, 2}, {DIRECTION_EAST, 1}, {DIRECTION_EAST, 3}}))
        << "how the directions interleave means nothing";
    EXPECT_FALSE(equalWithLinks({{DIRECTION_EAST, 1}, {DIRECTION_EAST, 3}},
                                {{DIRECTION_EAST, 3}, {DIRECTION_EAST, 1}}))
        << "the order along one edge is the order of the crossing";
    EXPECT_FALSE(equalWithLinks({{DIRECTION_EAST, 1}}, {{DIRECTION_WEST, 1}}));
    EXPECT_FALSE(
        equalWithLinks({{DIRECTION_EAST, 1}}, {{DIRECTION_EAST, 1}, {DIRECTION_SOUTH, 2}}));
}

TEST(ConfigCopy, DumpNamesEveryChangedField) {
    Config cfg;
    ServerConfig* s = cfg.server("h:0");
    ScreenConfig* s0 = cfg.screen(s, 0);
    ScreenConfig* s1 = cfg.screen(s, 1);
    ASSERT_EQ(screenLink(s0, DIRECTION_EAST, s1), nullptr);
    cfg.c.gui = false;
    free(cfg.c.labelText);
    cfg.c.labelText = strdup("a \"b\"\n");
    cfg.c.labelMode = LABEL_TEXT;
    s->inputMode = INPUT_MODE_NEVER;
    // 3 is not a value with a word in the telepointer mode table, and the dump prints it as the
    // bare number.
    s->telepointerMode = static_cast<TelepointerMode>(3);
    s1->useOnStartup = 1;
    // Only changed fields appear, server fields indented by two and screen fields by four; the
    // label text is quoted with its quote and newline escaped, and each link and its twin show
    // under their own screens.
    EXPECT_EQ(configDump(&cfg.c), "gui 0\n"
                                  "labelText \"a \\\"b\\\"\\n\"\n"
                                  "labelMode text\n"
                                  "server h:0 name \"h:0\" screens 2 refs 3\n"
                                  "  inputMode never\n"
                                  "  telepointerMode 3\n"
                                  "  screen 0 h:0.0 name \"h:0.0\"\n"
                                  "    link E h:0.1\n"
                                  "  screen 1 h:0.1 name \"h:0.1\"\n"
                                  "    link W h:0.0\n"
                                  "    useOnStartup 1\n");
    // CONFIG_DUMP_DEFAULTS adds fields that still hold their defaults but no run-time state; only
    // CONFIG_DUMP_RUNTIME adds the run fields such as watchCount.
    const std::string all = configDump(&cfg.c, CONFIG_DUMP_DEFAULTS);
    EXPECT_NE(all.find("\n  commonSelection 1\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\n    usePhysicalHeads 1\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("watchCount"), std::string::npos);
    EXPECT_NE(configDump(&cfg.c, CONFIG_DUMP_RUNTIME).find("  watchCount 0\n"), std::string::npos);
}

// One field of the records set to a value, and the text validation gives for it.
struct ValidationCase {
    const char* field;
    // long long holds every test value, INT_MIN and 120001 included, before setField narrows it to
    // the field's own type.
    long long value;
    const char* text; // null: passes
};

// Sets the field on the first server and the first screen of the record; "screen.height" is the
// screen's own height, "height" the top-level one.
void setField(Config& cfg, const char* field, long long v) {
    ServerConfig* server = cfg.c.servers;
    ScreenConfig* screen = cfg.c.screens;
    const std::string f = field;
    // Narrowing to an unsigned field turns -1 into its largest value, so a height of -1 is
    // reported as too large and not as too small.
    if (f == "height")
        cfg.c.height = static_cast<uint32_t>(v);
    else if (f == "inputPriority")
        server->inputPriority = static_cast<int>(v);
    else if (f == "telepointerPriority")
        server->telepointerPriority = static_cast<int>(v);
    else if (f == "connectTimeout")
        server->connectTimeout = static_cast<uint64_t>(v);
    else if (f == "offlineTimeout")
        server->offlineTimeout = static_cast<uint64_t>(v);
    else if (f == "hotkeyX")
        screen->hotkeyX = static_cast<int>(v);
    else if (f == "hotkeyY")
        screen->hotkeyY = static_cast<int>(v);
    else if (f == "useOnStartupX")
        screen->useOnStartupX = static_cast<int>(v);
    else if (f == "useOnStartupY")
        screen->useOnStartupY = static_cast<int>(v);
    else if (f == "screen.height")
        screen->height = static_cast<uint32_t>(v);
    else
        ADD_FAILURE() << "no field " << field;
}

TEST(ConfigValidate, EveryRangeWithItsExactText) {
    // Each row runs on a fresh record with server h:0 and screen h:0.0; the whole text is
    // compared, so any change in its wording breaks the row.
    const ValidationCase cases[] = {
        {"height", 7, "Default Telepointer height falls short of minimum value of 8"},
        {"height", 8, nullptr},
        {"height", 65535, nullptr},
        {"height", 65536, "Default Telepointer height exceeds maximum value of 65535"},
        {"height", -1, "Default Telepointer height exceeds maximum value of 65535"},
        {"inputPriority", -1,
         "Input priority of X Window server 'h:0' falls short of minimum value 0"},
        {"inputPriority", 0, nullptr},
        {"inputPriority", 65535, nullptr},
        {"inputPriority", 65536,
         "Input priority of X Window server 'h:0' exceeds maximum value of 65535"},
        {"telepointerPriority", INT_MIN,
         "Telepointer priority of X Window server 'h:0' falls short of minimum value 0"},
        {"telepointerPriority", 65535, nullptr},
        {"telepointerPriority", 65536,
         "Telepointer priority of X Window server 'h:0' exceeds maximum value of 65535"},
        {"connectTimeout", 120000, nullptr},
        {"connectTimeout", 120001,
         "Connect timeout of X Window server 'h:0' exceeds maximum value of 120000"},
        {"offlineTimeout", 120000, nullptr},
        {"offlineTimeout", 120001,
         "Offline timeout of X Window server 'h:0' exceeds maximum value of 120000"},
        {"hotkeyX", -1, "Screen hot key x of screen 'h:0.0' falls short of minimum value 0"},
        {"hotkeyX", 65535, nullptr},
        {"hotkeyX", 65536, "Screen hotkey x of screen 'h:0.0' exceeds maximum values of 65535"},
        {"hotkeyY", -1, "Screen hot key y of screen 'h:0.0' falls short of minimum value 0"},
        {"hotkeyY", 65536, "Screen hotkey y of screen 'h:0.0' exceeds maximum values of 65535"},
        {"useOnStartupX", 100, nullptr},
        {"useOnStartupX", -1,
         "Screen use on startup x position of screen 'h:0.0' falls short of minimum value 0"},
        {"useOnStartupX", 65536,
         "Screen use on startup x position of screen 'h:0.0' exceeds maximum values of 65535"},
        {"useOnStartupY", 200, nullptr},
        {"useOnStartupY", -1,
         "Screen use on startup y position of screen 'h:0.0' falls short of minimum value 0"},
        {"useOnStartupY", 65536,
         "Screen use on startup y position of screen 'h:0.0' exceeds maximum values of 65535"},
        {"screen.height", 7,
         "Telepointer height of screen 'h:0.0' falls short of minimum value of 8"},
        {"screen.height", 8, nullptr},
        {"screen.height", 65536,
         "Telepointer height of screen 'h:0.0' exceeds maximum values of 65535"},
        {"screen.height", -1,
         "Telepointer height of screen 'h:0.0' exceeds maximum values of 65535"},
    };
    for (const ValidationCase& c : cases) {
        Config cfg;
        cfg.screen(cfg.server("h:0"), 0);
        setField(cfg, c.field, c.value);
        const char* text = configValidate(&cfg.c);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << c.field << " " << c.value << ": " << text;
        } else {
            EXPECT_STREQ(text, c.text) << c.field << " " << c.value;
        }
    }
}

TEST(ConfigValidate, TheFirstViolationInCheckingOrderWins) {
    // Each row breaks every listed field at once; the first in checking order is reported.
    struct Row {
        std::vector<const char*> fields;
        const char* text;
    };
    // In each row every listed field is broken at once and only the first violation in checking
    // order is returned: the top-level height, then the server fields with input priority,
    // telepointer priority, connect timeout and offline timeout in that order, then the screen
    // fields with hotkey, startup position and height.
    const Row rows[] = {
        {{"screen.height", "offlineTimeout", "height"},
         "Default Telepointer height falls short of minimum value of 8"},
        {{"screen.height", "hotkeyX", "telepointerPriority"},
         "Telepointer priority of X Window server 'h:0' falls short of minimum value 0"},
        {{"offlineTimeout", "connectTimeout", "inputPriority"},
         "Input priority of X Window server 'h:0' falls short of minimum value 0"},
        {{"offlineTimeout", "connectTimeout"},
         "Connect timeout of X Window server 'h:0' exceeds maximum value of 120000"},
        {{"screen.height", "useOnStartupY", "useOnStartupX", "hotkeyY"},
         "Screen hot key y of screen 'h:0.0' falls short of minimum value 0"},
        {{"screen.height", "useOnStartupY"},
         "Screen use on startup y position of screen 'h:0.0' falls short of minimum value 0"},
    };
    for (const Row& row : rows) {
        Config cfg;
        cfg.screen(cfg.server("h:0"), 0);
        // Fields whose names contain "eight" get 7, one below the minimum of 8; the rest get -1,
        // which is below 0 for signed fields and wraps past the timeout maximum of 120000 for
        // unsigned ones.
        for (const char* field : row.fields)
            setField(cfg, field, std::string(field).find("eight") != std::string::npos ? 7 : -1);
        EXPECT_STREQ(configValidate(&cfg.c), row.text) << row.fields[0];
    }

    // Servers before screens, and list order within each.
    Config cfg;
    // Both servers are listed before any of their screens is checked, and a comes before b in each
    // list.
    ServerConfig* a = cfg.server("a:0");
    ServerConfig* b = cfg.server("b:0");
    ScreenConfig* a0 = cfg.screen(a, 0);
    ScreenConfig* a1 = cfg.screen(a, 1);
    a1->height = 7;
    a0->hotkeyY = 70000;
    // The two screen faults are on a0 and a1, and a0 comes first in the list, so its hotkey y is
    // reported.
    EXPECT_STREQ(configValidate(&cfg.c),
                 "Screen hotkey y of screen 'a:0.0' exceeds maximum values of 65535");
    b->multi = 0;
    b->inputPriority = 70000;
    // A server fault beats any screen fault, even on b, the later server.
    EXPECT_STREQ(configValidate(&cfg.c),
                 "Input priority of X Window server 'b:0' exceeds maximum value of 65535");
    a->offlineTimeout = 200000;
    // a is checked before b, so its offline timeout now wins.
    EXPECT_STREQ(configValidate(&cfg.c),
                 "Offline timeout of X Window server 'a:0' exceeds maximum value of 120000");
}

TEST(ConfigColor, ComponentsInAsFewDigitsAsNeeded) {
    EXPECT_STREQ(colorText(0xffff, 0, 0x0a0b), "#ffff0a0b");
    // Components 1, 2 and 3 each take one hex digit, giving "#123".
    EXPECT_STREQ(colorText(1, 2, 3), "#123");
}

TEST(ConfigModes, WordsReadWithoutCaseAndPrintAsSpelled) {
    struct Row {
        const ModeWord* table;
        size_t count;
        const char* word;
        int value; // -1: no match
    };
    const Row rows[] = {
        {INPUT_MODE_WORDS, std::size(INPUT_MODE_WORDS), "onEnter", INPUT_MODE_ON_ENTER},
        {INPUT_MODE_WORDS, std::size(INPUT_MODE_WORDS), "NEVER", INPUT_MODE_NEVER},
        {INPUT_MODE_WORDS, std::size(INPUT_MODE_WORDS), "onTelepointerClicked",
         INPUT_MODE_ON_TELEPOINTER_CLICKED},
        {INPUT_MODE_WORDS, std::size(INPUT_MODE_WORDS), "onInputLost", -1},
        {TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), "never", 1},
        {TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), "onenter", 2},
        {TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), "onInputLost", 4},
        {TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), "onEnterOrInputLost", 6},
        {TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), "onTelepointerClicked", -1},
        {CROSSING_MODE_WORDS, std::size(CROSSING_MODE_WORDS), "betweenServers", 2},
        {CROSSING_MODE_WORDS, std::size(CROSSING_MODE_WORDS), "BetweenScreens", 1},
        {LABEL_MODE_WORDS, std::size(LABEL_MODE_WORDS), "user", LABEL_USER},
        {LABEL_MODE_WORDS, std::size(LABEL_MODE_WORDS), "server", LABEL_SERVER},
        {LABEL_MODE_WORDS, std::size(LABEL_MODE_WORDS), "User@Server", LABEL_USER_AT_SERVER},
        {LABEL_MODE_WORDS, std::size(LABEL_MODE_WORDS), "text", -1},
        {ON_OFF_WORDS, std::size(ON_OFF_WORDS), "ON", 1},
        {ON_OFF_WORDS, std::size(ON_OFF_WORDS), "off", 0},
        {ON_OFF_WORDS, std::size(ON_OFF_WORDS), "yes", -1},
    };
    for (const Row& row : rows) {
        // modeWordValue returns 1 and writes the value when the word matches, ignoring case; on no
        // match it returns 0 and leaves the -1 untouched, which the second check confirms.
        int value = -1;
        EXPECT_EQ(modeWordValue(row.table, row.count, row.word, &value), row.value >= 0 ? 1 : 0)
            << row.word;
        EXPECT_EQ(value, row.value) << row.word;
    }

    EXPECT_STREQ(serverInputModeName(0), "never");
    EXPECT_STREQ(serverInputModeName(1), "onEnter");
    EXPECT_STREQ(serverInputModeName(2), "onTelepointerClicked");
    // An input mode outside the table is named "never".
    EXPECT_STREQ(serverInputModeName(9), "never");
    // Only modes 2, 4 and 6 have words of their own; every other value from 0 to 7 is named
    // "never".
    const char* tp[] = {
        "never", "never", "onEnter", "never", "onInputLost", "never", "onEnterOrInputLost",
        "never"};
    for (int mode = 0; mode < 8; mode++)
        EXPECT_STREQ(serverTelepointerModeName(mode), tp[mode]) << mode;
    EXPECT_STREQ(crossingModeName(2), "betweenServers");
    EXPECT_STREQ(crossingModeName(0), "betweenScreens");
    EXPECT_STREQ(labelModeName(LABEL_USER_AT_SERVER), "user@server");
    // LABEL_TEXT has no word in the label mode table and gives null.
    EXPECT_EQ(labelModeName(LABEL_TEXT), nullptr);

    // A statement names where this screen lies: the stored direction is the other side.
    const std::pair<const char*, int> links[] = {
        {"northOf", DIRECTION_SOUTH}, {"aboveOf", DIRECTION_SOUTH}, {"southOf", DIRECTION_NORTH},
        {"BELOWOF", DIRECTION_NORTH}, {"westOf", DIRECTION_EAST},   {"leftOf", DIRECTION_EAST},
        {"eastOf", DIRECTION_WEST},   {"rightOf", DIRECTION_WEST},  {"over", 0},
    };
    // Synonyms such as "aboveOf" and "leftOf" map like their main words, without regard to case,
    // and an unknown word gives 0.
    for (const auto& [word, direction] : links)
        EXPECT_EQ(linkStatementDirection(word), direction) << word;
    // The name is the inverse of the statement's direction: a stored west link is written as
    // "eastOf", and a value outside the four directions has no name.
    EXPECT_STREQ(linkStatementName(DIRECTION_WEST), "eastOf");
    EXPECT_STREQ(linkStatementName(DIRECTION_NORTH), "southOf");
    EXPECT_EQ(linkStatementName(2), nullptr);
}

// The controller's library links no toolkit: a program of it alone (this one, the reader's fuzz
// targets) maps no GTK or GDK library.
TEST(ConfigProcess, MapsNoToolkitLibrary) {
    // Each line of /proc/self/maps describes one mapped region of this process, with a file path
    // at its end if it is backed by a file.
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.is_open());
    // A set holds each library file name once, since one library is often mapped as several
    // regions.
    std::set<std::string> toolkit;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.rfind('/');
        // Lines without a slash have no file path, such as anonymous memory, and are skipped.
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash + 1);
        // rfind with start position 0 only matches at the start, so it tests whether the file name
        // begins with "libgtk" or "libgdk".
        if (file.rfind("libgtk", 0) == 0 || file.rfind("libgdk", 0) == 0)
            toolkit.insert(file);
    }
    std::string mapped;
    for (const std::string& file : toolkit)
        mapped += " " + file;
    EXPECT_TRUE(toolkit.empty()) << "mapped:" << mapped;
}

} // namespace
