/*
 * Starts programs by fork and exec, with standard streams in files or a pipe, and collects how
 * they ended. The Child constructor forks and keeps the pid and the pipe's read end; output()
 * drains the pipe, while wait() and ended() store the raw status in status_, so a process is
 * reaped only once. With capture_out, output() has to come before wait(), because a program that
 * fills the pipe blocks until someone reads it. run() keeps that order, and run_forked() runs test
 * code in the copy without any exec.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace zembrix::test {

namespace {

// The test's environment with `changes` made, as "NAME=value" words.
std::vector<std::string> environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> words;
    for (char** e = environ; *e; ++e) {
        const std::string_view word(*e);
        // A changed name is left out here even when it gets a new value, so the loop below cannot
        // produce a second entry for it.
        if (!changes.contains(std::string(word.substr(0, word.find('=')))))
            words.emplace_back(word);
    }
    for (const auto& [name, value] : changes) {
        if (value) words.push_back(name + "=" + *value);
    }
    return words;
}

// The result points into the strings of `words`, which must stay alive and unchanged until exec;
// the closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// In the child: `fd` becomes `file`, opened with `flags`; true when nothing was asked.
bool redirect(int fd, const std::filesystem::path& file, int flags) {
    if (file.empty()) return true;
    const int opened = open(file.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) return false;
    if (opened != fd) close(opened);
    return true;
}

}  // namespace

int exit_code_of(int status) {
    // A raw status of 768 is exit code 3; the -1 of a child that never started is caught before
    // the macros see it.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(Launch launch) : stop_signal_(launch.stop_signal) {
    if (launch.args.empty()) return;
    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv = pointers(launch.args);
    std::vector<std::string> env_words = environment(launch.env);
    std::vector<char*> envp = pointers(env_words);
    int pipe_ends[2] = {-1, -1};
    if (launch.capture_out && pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
        const bool out_ok =
            launch.capture_out ? dup2(pipe_ends[1], 1) == 1 : redirect(1, launch.out, kWrite);
        if (!out_ok || !redirect(0, launch.in, O_RDONLY) || !redirect(2, launch.err, kWrite) ||
            (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0)) {
            // _exit skips the exit handlers and stdio buffers copied from the test, which would
            // otherwise run or be flushed twice.
            _exit(127);
        }
        if (launch.prepare) {
            if (const int code = launch.prepare()) _exit(code);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held this write end, output() would never see the end of the pipe.
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    if (pid < 0) {
        if (pipe_ends[0] >= 0) close(pipe_ends[0]);
        return;
    }
    pid_ = pid;
    out_pipe_ = pipe_ends[0];
}

Child::~Child() {
    if (started() && !status_) {
        kill(pid_, stop_signal_);
        // This blocks until the program ends, so stop_signal has to be one that really ends it.
        wait();
    }
    if (out_pipe_ >= 0) close(out_pipe_);
}

void Child::signal(int sig) const {
    if (started()) kill(pid_, sig);
}

std::string Child::output() {
    std::string text;
    if (out_pipe_ < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out_pipe_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out_pipe_);
    out_pipe_ = -1;
    return text;
}

int Child::wait() {
    if (!started()) return -1;
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

std::optional<int> Child::ended() {
    if (!status_ && started()) {
        int status = 0;
        // waitpid gives 0 while the program still runs, which leaves status_ empty.
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_;
}

Ran run(Launch launch) {
    Child child(std::move(launch));
    Ran ran;
    ran.out = child.output();
    ran.exit_code = child.exit_code();
    return ran;
}

Ran run_shell(const std::string& command) {
    return run({.args = {"/bin/sh", "-c", command}, .capture_out = true});
}

Forked run_forked(const std::function<int()>& body) {
    Forked forked;
    const pid_t pid = fork();
    if (pid < 0) return forked;
    if (pid == 0) {
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return forked;
    }
    forked.exit_code = exit_code_of(status);
    forked.max_rss_kib = usage.ru_maxrss;
    return forked;
}

pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Until it is reaped, an ended child still occupies its process id.
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace zembrix::test
