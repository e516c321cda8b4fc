/*
 * Keeps one Xvfb child per screen string in a static map and points DISPLAY at the running one
 * requested last. The constructor hands the child the write end of a pipe and reads the display
 * number from the other end. On failure it leaves server_ null and a reason in failure_, so
 * callers check running() first.
 */
#include "x_display.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace zembrix::app::testing {

const XServer& XServer::instance() {
    return for_screen("1280x1024x24");
}

const XServer& XServer::for_screen(const std::string& screen) {
    static std::map<std::string, std::unique_ptr<XServer>> servers;
    // A server that failed to start keeps its entry, so later calls for that screen return the
    // same failure without another try.
    std::unique_ptr<XServer>& server = servers[screen];
    if (!server) server = std::make_unique<XServer>(screen);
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
    server_ = std::make_unique<test::Child>(test::ChildSpec{
        .args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                 "tcp", "-nocursor"},
        .in = "/dev/null",
        .out = "/dev/null",
        .err = "/dev/null",
        .stop_signal = SIGTERM,
        .prepare =
            [&] {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // A parent that died before the prctl call triggers no signal; the changed parent
                // ID reveals that case.
                if (getppid() != parent) return 127;
                close(fds[0]);
                return 0;
            },
    });
    // With this copy closed, the read end sees end of file as soon as Xvfb exits, instead of
    // waiting out the 10-second poll.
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
    while (number.find('\n') == std::string::npos && poll(&watch, 1, 10000) > 0) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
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

}  // namespace zembrix::app::testing
