/*
 * Runs GUI tests on a virtual X server with a Tcl interpreter of their own, the toolkit's dialogs
 * being replaced by scripts that record their arguments. SetUp gets the server first, which sets
 * DISPLAY, and then starts Tk, which connects to it. A test queues answers for file and directory
 * dialogs, builds the GUI, runs events and reads the widgets back. Servers are kept per screen
 * size and shared by the tests of a process, while interpreter, GUI and temporary directory are
 * released in TearDown.
 */
#include "tests/app/app_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace zembrix::app::testing {

const XServer& XServer::instance() {
    return for_screen("1280x1024x24");
}

const XServer& XServer::for_screen(const std::string& screen) {
    static std::map<std::string, std::unique_ptr<XServer>> servers;
    // The first request for a screen creates an empty entry that the next line fills. A server
    // that failed to start stays in the map, so later tests get the same failure without another
    // attempt.
    std::unique_ptr<XServer>& server = servers[screen];
    if (!server) server = std::make_unique<XServer>(screen);
    // Set on each call, since a server for another screen may have changed DISPLAY in between.
    if (server->running()) setenv("DISPLAY", server->display_.c_str(), 1);
    return *server;
}

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The server goes with this process, however it ends.
    const pid_t parent = getpid();
    server_ = std::make_unique<test::Child>(test::Launch{
        .args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                 "tcp", "-nocursor"},
        .in = "/dev/null",
        .out = "/dev/null",
        .err = "/dev/null",
        .stop_signal = SIGTERM,
        .prepare =
            [&] {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The death signal covers a parent that ends after the prctl call. If it ended
                // earlier the signal would not come, but the parent id has changed by then, and
                // the launch is given up.
                if (getppid() != parent) return 127;
                close(fds[0]);
                return 0;
            },
    });
    // The server must hold the last writing end; with this copy open, its exit would not end the
    // pipe and the loop below would wait for its timeout.
    close(fds[1]);
    if (!server_->started()) {
        close(fds[0]);
        server_.reset();
        failure_ = "Xvfb could not be started";
        return;
    }

    // Xvfb writes its display number and a line end once it accepts clients.
    std::string number;
    pollfd watch{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until the line end. The 10 seconds apply
    // to each wait, not to the whole loop.
    while (number.find('\n') == std::string::npos && poll(&watch, 1, 10000) > 0) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    // Without the line end the digits could be incomplete, "1" of "12" for example, so they are
    // not used.
    if (number.find('\n') == std::string::npos) {
        server_.reset();
        failure_ = "Xvfb did not report a display";
        return;
    }
    number.erase(number.find('\n'));
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() = default;

namespace fs = std::filesystem;

namespace {

// Fixed script text: stand-ins for the toolkit's dialogs.
constexpr const char* fake_dialogs = R"tcl(
namespace eval ::fake { variable asked {}; variable answers {} }
proc ::fake::record {name arguments} {
    lappend ::fake::asked [linsert $arguments 0 $name]
}
proc ::fake::next {} {
    set answer [lindex $::fake::answers 0]
    set ::fake::answers [lrange $::fake::answers 1 end]
    return $answer
}
proc tk_getOpenFile {args} { ::fake::record tk_getOpenFile $args; ::fake::next }
proc tk_chooseDirectory {args} { ::fake::record tk_chooseDirectory $args; ::fake::next }
proc tk_messageBox {args} { ::fake::record tk_messageBox $args; return ok }
proc ::fake::drop {widget data} {
    set script [bind $widget <<Drop>>]
    set script [string map [list %D [list $data] %% %] $script]
    return [uplevel #0 $script]
}
)tcl";

}  // namespace

std::vector<std::string> banner_lines() {
    // Parentheses matter: this is 70 equals signs, while braces would make a string of two
    // characters.
    const std::string rule(70, '=');
    return {rule,
            "   ZEMBRIX - ORVANE EDITION v1.8",
            "   Professional timeline-accurate audio extraction",
            rule,
            "",
            "FEATURES:",
            "  - Consolidated timeline export (clips at correct positions)",
            "  - Crossfade support (smooth blending between overlapping clips)",
            "  - Automatic voice/music track separation",
            "  - Stereo L/R channel combination",
            "  - Support for 16-bit and 24-bit WAV",
            "  - Batch processing multiple AAF files",
            "",
            "OUTPUT FILES:",
            "  [filename]_voice.wav",
            "  [filename]_music.wav",
            ""};
}

void TkTest::SetUp() {
    const XServer& server = XServer::for_screen(screen());
    if (!server.running()) {
        GTEST_SKIP() << "no X server could be started (" << server.failure() << ")";
    }
    // The static makes this run once per process, before the first interpreter is created, as Tcl
    // requires.
    static const bool found = (Tcl_FindExecutable(nullptr), true);
    (void)found;
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Tk_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // The pointer in the screen's corner, off every button (a button under it
    // would show its active colours).
    Display* display = Tk_Display(Tk_MainWindow(interp_));
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);
    // Waits until the server has handled the move, so that the pointer is away before widgets
    // appear.
    XSync(display, False);
    // Has to follow Tk_Init, so that these procedures replace Tk's commands of the same names.
    tcl::eval_static(interp_, fake_dialogs);
    // File names are UTF-8 here whatever the test's locale.
    tcl::call(interp_, {"encoding", "system", "utf-8"});
}

void TkTest::TearDown() {
    // The GUI was built on the interpreter and must go before it. TearDown also runs after a
    // skipped or failed SetUp, hence the checks for an interpreter and a main window.
    gui_.reset();
    if (interp_) {
        if (Tk_MainWindow(interp_)) tcl::try_call(interp_, {"destroy", "."});
        Tcl_DeleteInterp(interp_);
    }
    temp_.reset();
}

ZembrixGUI& TkTest::make_gui(GuiOptions options) {
    // On a second call the new GUI is built before the old one is destroyed, and references to the
    // old one become invalid.
    gui_ = std::make_unique<ZembrixGUI>(interp_, std::move(options));
    return *gui_;
}

std::string TkTest::tk(std::initializer_list<tcl::Obj> words) {
    return tcl::call(interp_, words).str();
}

void TkTest::answer(const tcl::Obj& value) {
    // Answers are used in the order queued. With none left a dialog returns an empty string, which
    // is how Tk reports a cancelled one. Message boxes take no answer and return ok.
    tk({"lappend", "::fake::answers", value});
}

std::vector<std::vector<std::string>> TkTest::asked() {
    std::vector<std::vector<std::string>> calls;
    for (const std::string& call :
         tcl::elements(interp_, tcl::call(interp_, {"set", "::fake::asked"}))) {
        calls.push_back(*tcl::split_list(call));
    }
    return calls;
}

std::string TkTest::arg(const std::vector<std::string>& call, const std::string& opt) {
    // Starts after the command name and stops before the last word, which has no value following
    // it: in {tk_messageBox, -title, Done}, "-title" gives "Done".
    for (size_t i = 1; i + 1 < call.size(); ++i) {
        if (call[i] == opt) return call[i + 1];
    }
    return "<absent>";
}

void TkTest::deliver_drop(const std::string& data) {
    // Runs the script bound to <<Drop>> itself, with %D replaced by the data quoted as one list
    // element, so no real drag is needed.
    tk({"::fake::drop", widgets::file_listbox, data});
}

std::vector<std::string> TkTest::rows() {
    return tcl::elements(interp_, tcl::call(interp_, {widgets::file_listbox, "get", 0, "end"}));
}

std::vector<std::string> TkTest::log_lines() {
    // Every logged line ends in a line end; the text widget adds one more.
    std::string text = tk({widgets::log_text, "get", "1.0", "end-1c"});
    std::vector<std::string> lines;
    size_t start = 0;
    // Empty lines are kept: "a\n\nb" gives "a", "" and "b", the last one added after the loop
    // because no line end follows it.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void TkTest::pump() {
    // Returns once no event is ready; timers that are not yet due stay pending.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

bool TkTest::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so it is checked at least once even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
            // Sleeps only when no event was ready, leaving other threads time to work without a
            // busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

fs::path TkTest::temp_dir() {
    // Created on first use; later calls in the same test return the same directory.
    if (!temp_) temp_.emplace();
    return temp_->path();
}

}  // namespace zembrix::app::testing
