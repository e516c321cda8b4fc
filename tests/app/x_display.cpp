#include "x_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen",  "0",
                                     screen, "-nolisten",  "tcp",   "-nocursor"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The server goes with this process, however it ends.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        failure_ = std::string("fork: ") + std::strerror(errno);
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
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        failure_ = "Xvfb did not report a display";
        return;
    }
    number.erase(number.find('\n'));
    pid_ = pid;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace zembrix::app::testing
