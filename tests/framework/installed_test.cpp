// The installed program: this build is installed with `cmake --install` into a temporary prefix,
// then the wrapper script and the executable are started as a user would start them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "framework/install.h"
#include "runtime/strutil.h"
#include "support/child.h"
#include "support/installbuild.h"
#include "support/tempdir.h"
#include "xharness/xvfb.h"
#include "xharness/observer.h"

#include <X11/Xlib.h>

namespace fs = std::filesystem;

using testsupport::ChildOutput;
using testsupport::finishChild;
using testsupport::readFile;

namespace {

std::string tempDir;    // everything the tests make
std::string prefix;     // the installation, as the wrapper sees it (symbolic links resolved)
std::string sourceDir;  // the source tree of this build
std::string installLog; // what cmake --install printed
int installStatus = -1;

// Starts program with args and exactly the environment env (no shell), standard input from
// /dev/null, and waits for it; a process still running after timeoutSeconds is killed.
// Starts program with args and env, its output in the files outPath and errPath; the child's id,
// or 0 (a failure of the test) when it could not be started.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program << ": " << strerror(spawned);
    return spawned == 0 ? pid : 0;
}

ChildOutput run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, int timeoutSeconds = 20) {
    const std::string outPath = tempDir + "/run.out", errPath = tempDir + "/run.err";
    const pid_t pid = spawn(program, args, env, outPath, errPath);
    if (pid == 0)
        return {};
    return finishChild(pid, timeoutSeconds, program, outPath, errPath);
}

class InstalledEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_.emplace("test_installed");
        tempDir = dir_->path();
        ASSERT_FALSE(tempDir.empty());
        prefix = tempDir + "/prefix";
        fs::create_directories(tempDir + "/home");

        const fs::path build = testsupport::buildDirectory();
        ASSERT_FALSE(build.empty());
        const std::string cmake = testsupport::cacheValue(build, "CMAKE_COMMAND");
        sourceDir = testsupport::cacheValue(build, "CMAKE_HOME_DIRECTORY");
        ASSERT_FALSE(cmake.empty()) << build;
        ChildOutput install = run(cmake, {"--install", build.string(), "--prefix", prefix},
                                  {"PATH=/usr/bin:/bin", "HOME=" + tempDir + "/home"}, 120);
        installStatus = install.status;
        installLog = install.out + install.err;
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::optional<testsupport::TempDir> dir_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new InstalledEnvironment);

// A user's environment without any of the installation's variables.
std::vector<std::string> userEnvironment(std::vector<std::string> extra = {}) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + tempDir + "/home",
                                 "GTK_PATH=/elsewhere/gtk", "GTK2_RC_FILES=/elsewhere/gtkrc"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string loginName() {
    const passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : "?";
}

// The information report of the installed program.
std::string report(const std::string& manual, const std::string& log, const std::string& revision) {
    utsname u{};
    EXPECT_EQ(uname(&u), 0);
    const bool wide = strcmp(u.machine, "x86_64") == 0 || strcmp(u.machine, "ia64") == 0;
    return std::string(" \n") + "     Version: varnobeam " + versionString() +
           " for Linux (x86_64)\n" + "    Revision: " + revision + "\n" +
           "      Manual: " + wordWrap(manual.c_str()) + "\n" +
           "   Log dest.: " + wordWrap(log.c_str()) + "\n" +
           "    Platform: " + (wide ? "Linux (x86_64)" : "Linux (x86_32)") + " " + u.release +
           "\n \n";
}

// The revision the program reports (any one word); "" when the line is missing.
std::string revisionOf(const std::string& out) {
    std::smatch match;
    return std::regex_search(out, match, std::regex("\n    Revision: (\\S+)\n")) ? match[1].str()
                                                                                 : "";
}

#define ASSERT_INSTALLED() ASSERT_EQ(installStatus, 0) << installLog

TEST(Installed, TreeLaysOutProgramsManualLocaleAndFonts) {
    ASSERT_INSTALLED();
    struct Entry {
        const char* path;
        bool directory, executable;
    } entries[] = {
        {"bin/varnobeam", false, true},
        {"libexec/varnobeam/varnobeam", false, true},
        {"share/manual/index.html", false, false},
        {"share/locale", true, false},
        {"share/fonts/GUI", true, false},
        {"share/gtk-2.0/gtkrc", false, false},
        {"bin/displayLookup", false, true},
        {"etc", true, false},
        {"etc/displays.map", false, false},
        {"var/logs", true, false},
    };
    for (const Entry& e : entries) {
        struct stat st;
        ASSERT_EQ(stat((prefix + "/" + e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(S_ISDIR(st.st_mode), e.directory) << e.path;
        if (e.executable) {
            EXPECT_TRUE(st.st_mode & S_IXUSR) << e.path;
        }
    }
    EXPECT_EQ(readFile(prefix + "/share/manual/index.html"),
              readFile(sourceDir + "/docs/manual/index.html"));
    // The shipped map explains itself and knows no names: its example is commented out.
    EXPECT_EQ(readFile(prefix + "/etc/displays.map"),
              readFile(sourceDir + "/src/framework/displaylookup/displays.map"));
    for (const char* name : {"desk", "wall", "NAME", "1"}) {
        ChildOutput lookup = run(prefix + "/bin/displayLookup", {"-d", name},
                                 userEnvironment({"VARNOBEAM_ETC=" + prefix + "/etc"}));
        EXPECT_EQ(lookup.status, 0) << name << ": " << lookup.out;
        EXPECT_EQ(lookup.out, std::string(name) + "\n");
    }
    // The toolkit settings choose the icon theme that has the stock images' names.
    EXPECT_NE(readFile(prefix + "/share/gtk-2.0/gtkrc").find("gtk-icon-theme-name = \"gnome\""),
              std::string::npos);
    // The manual is a well-formed XHTML document, and valid where the XHTML DTDs are installed.
    if (access("/usr/bin/xmllint", X_OK) == 0) {
        std::vector<std::string> args{"--noout", "--nonet"};
        if (access("/usr/share/xml/w3c-sgml-lib", F_OK) == 0)
            args.push_back("--valid");
        args.push_back(prefix + "/share/manual/index.html");
        ChildOutput lint = run("/usr/bin/xmllint", args, userEnvironment());
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
}

TEST(Installed, InformationReportThroughTheWrapper) {
    ASSERT_INSTALLED();
    const std::string expectedLog = prefix + "/var/logs/varnobeam-" + loginName() + ".log";
    for (const char* argument :
         {"-info", "--info", "-version", "--version", "--VERSION", "-Info"}) {
        SCOPED_TRACE(argument);
        ChildOutput r = run(prefix + "/bin/varnobeam", {argument}, userEnvironment());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string revision = revisionOf(r.out);
        EXPECT_NE(revision, "");
        EXPECT_EQ(r.out, report(prefix + "/share/manual/index.html", expectedLog, revision));
    }
}

TEST(Installed, WrapperFindsItsInstallationThroughALink) {
    ASSERT_INSTALLED();
    const std::string link = tempDir + "/links/vb";
    fs::create_directories(tempDir + "/links");
    std::error_code error;
    fs::create_symlink(prefix + "/bin/varnobeam", link, error);
    ASSERT_FALSE(error) << error.message();
    ChildOutput r = run(link, {"--VERSION"}, userEnvironment());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              report(prefix + "/share/manual/index.html",
                     prefix + "/var/logs/varnobeam-" + loginName() + ".log", revisionOf(r.out)));
}

// The arguments reach the program, which runs on the display it is given: running, it holds the
// master's input claim there until a signal stops it; an argument that is no configuration ends
// it at once. The display is the test's own, never one another test may have started.
TEST(Installed, ArgumentsThroughTheWrapperReachTheProgram) {
    ASSERT_INSTALLED();
    xharness::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    xharness::Observer observer(server.displayName());
    ASSERT_TRUE(observer.ok());
    Display* o = observer.display();
    const Atom inputClaim = XInternAtom(o, "_VARNOBEAM_IN", False);
    const std::vector<std::string> env = userEnvironment({"DISPLAY=" + server.displayName()});
    const std::string outPath = tempDir + "/run.out", errPath = tempDir + "/run.err";
    const std::regex dayHeader("^\n[0-9]{2}-[0-9]{2}-[0-9]{2} varnobeam 8\\.1\\.[0-9]{8} at ");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"gui", "off"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0] + " " + args[1]);
        const pid_t pid = spawn(prefix + "/bin/varnobeam", args, env, outPath, errPath);
        ASSERT_NE(pid, 0);
        bool claimed = false;
        for (int waited = 0; waited < 600 && !claimed; waited++) {
            claimed = XGetSelectionOwner(o, inputClaim) != None;
            if (!claimed)
                usleep(50000);
        }
        EXPECT_TRUE(claimed) << readFile(errPath);
        kill(pid, SIGTERM);
        ChildOutput r = finishChild(pid, 30, "the program", outPath, errPath);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("EXITED: Stopped by signal 15"), std::string::npos) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, dayHeader)) << r.err;
        EXPECT_NE(r.err.find(std::string(" varnobeam ") + versionString() + " at "),
                  std::string::npos)
            << r.err;
        XSync(o, False);
        EXPECT_EQ(XGetSelectionOwner(o, inputClaim), None);
    }

    ChildOutput r = run(prefix + "/bin/varnobeam", {"-info", "extra"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("EXITED: Syntax error or no configuration file '-info' in "
                         "command-line parameter, line 1"),
              std::string::npos)
        << r.err;
}

// A mapped top-level window of the server whose name is title; 0 when there is none.
Window topLevelNamed(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    xharness::IgnoredXErrors ignored(display);
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && found == 0; i++) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(display, children[i], &name) &&
            name != nullptr && title == name)
            found = children[i];
        if (name != nullptr)
            XFree(name);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Started without arguments the program shows its main window, titled with the maker's name and
// the program's; the user closing it ends the program with status 0.
TEST(Installed, WithoutArgumentsTheMainWindowShowsAndClosingItEndsTheProgram) {
    ASSERT_INSTALLED();
    xharness::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    xharness::Observer observer(server.displayName());
    ASSERT_TRUE(observer.ok());
    Display* o = observer.display();
    // The program ends inside the window's destroy, before the toolkit has let go of the font
    // records the window used: the sanitizer build's leak check at exit would count those.
    const std::vector<std::string> env =
        userEnvironment({"DISPLAY=" + server.displayName(), "ASAN_OPTIONS=detect_leaks=0"});
    const std::string outPath = tempDir + "/window.out", errPath = tempDir + "/window.err";
    const pid_t pid = spawn(prefix + "/bin/varnobeam", {}, env, outPath, errPath);
    ASSERT_NE(pid, 0);
    Window window = 0;
    for (int waited = 0; waited < 600 && window == 0; waited++) {
        window = topLevelNamed(o, "Brannoxite varnobeam");
        if (window == 0)
            usleep(50000);
    }
    EXPECT_NE(window, 0u) << readFile(errPath);
    if (window != 0) {
        // What a window manager sends when the user closes the window.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(o, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(o, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(o, window, False, NoEventMask, &close);
        XSync(o, False);
    } else {
        kill(pid, SIGTERM);
    }
    ChildOutput r = finishChild(pid, 30, "the program", outPath, errPath);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    XSync(o, False);
    EXPECT_EQ(XGetSelectionOwner(o, XInternAtom(o, "_VARNOBEAM_IN", False)), None)
        << "the claims went with the program";
}

TEST(Installed, ExecutableWithoutTheWrapperEnvironment) {
    ASSERT_INSTALLED();
    const std::string program = prefix + "/libexec/varnobeam/varnobeam";
    // The report needs no installation: the manual is the on-line address, the log stderr.
    std::string online;
    {
        const char* home = getenv("VARNOBEAM_HOME");
        const std::string saved = home ? home : "";
        unsetenv("VARNOBEAM_HOME");
        online = manualPath();
        if (home)
            setenv("VARNOBEAM_HOME", saved.c_str(), 1);
    }
    ChildOutput info = run(program, {"-INFO"}, userEnvironment());
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out, report(online, "stderr", revisionOf(info.out)));

    // Anything else stops at the text domain, with the fatal entry and status 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"gui", "off"}, {"-info", "extra"}}) {
        ChildOutput r = run(program, args, userEnvironment());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("EXITED: Environment variable not set - Be sure to start the wrapper "
                             "script ("),
                  std::string::npos)
            << r.err;
    }
}

// The wrapper of the installation, with a stand-in that prints the environment it receives in
// place of the executable.
TEST(Installed, WrapperSetsTheInstallationEnvironment) {
    ASSERT_INSTALLED();
    const std::string standIn = tempDir + "/standin";
    fs::create_directories(standIn + "/bin");
    fs::create_directories(standIn + "/libexec/varnobeam");
    fs::copy_file(prefix + "/bin/varnobeam", standIn + "/bin/varnobeam");
    fs::copy_file("/usr/bin/env", standIn + "/libexec/varnobeam/varnobeam");
    fs::permissions(standIn + "/bin/varnobeam", fs::perms::owner_all);

    struct Case {
        std::vector<std::string> given;
        std::string etc, var;
    } cases[] = {
        {{"VARNOBEAM_HOME=/wrong"}, standIn + "/etc", standIn + "/var"},
        {{"VARNOBEAM_ETC=/etc/given", "VARNOBEAM_VAR=/var/given"}, "/etc/given", "/var/given"},
    };
    for (const Case& c : cases) {
        // env, the stand-in, sets a variable named by an argument: one word with blanks arrives
        // as one word.
        ChildOutput r =
            run(standIn + "/bin/varnobeam", {"WORDS=two words"}, userEnvironment(c.given));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        for (size_t start = 0; start < r.out.size();) {
            const size_t end = r.out.find('\n', start);
            lines.push_back(r.out.substr(start, end - start));
            start = end == std::string::npos ? r.out.size() : end + 1;
        }
        auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(has("VARNOBEAM_HOME=" + standIn)) << r.out;
        EXPECT_TRUE(has("VARNOBEAM_ETC=" + c.etc)) << r.out;
        EXPECT_TRUE(has("VARNOBEAM_VAR=" + c.var)) << r.out;
        EXPECT_TRUE(has("FONTCONFIG_FONTDIR=" + standIn + "/share/fonts/GUI")) << r.out;
        EXPECT_TRUE(has("FONTCONFIG_FILE=dummy.conf")) << r.out;
        EXPECT_TRUE(has("GTK2_RC_FILES=" + standIn + "/share/gtk-2.0/gtkrc")) << r.out;
        EXPECT_TRUE(has("WORDS=two words")) << r.out;
        EXPECT_EQ(r.out.find("GTK_PATH="), std::string::npos) << r.out;
    }
}

} // namespace
