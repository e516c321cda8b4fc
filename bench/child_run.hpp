// Runs a benchmark body, or a program, in a child process so its wall time and
// peak resident set are its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

extern char** environ;

namespace zembrix::bench {

struct Run {
    double seconds = 0.0;
    std::uint64_t peak = 0;  // bytes
};

namespace detail {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for `pid`: its peak resident set, or nullopt when it did not exit with 0.
inline std::optional<std::uint64_t> reaped(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace detail

// Runs `body` in a forked child process: its wall time and peak resident set.
// Throws when it does not end with 0.
inline Run in_child(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) _exit(body());
    const std::optional<std::uint64_t> peak = detail::reaped(pid);
    if (!peak) throw std::runtime_error("child failed");
    return {detail::seconds_since(start), *peak};
}

// The value `body` gives in a forked child process, handed back through a pipe;
// nullopt when the child fails (`body` throwing among the ways).
template <class T>
std::optional<T> value_from_child(const std::function<T()>& body) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        int code = 1;
        try {
            const T value = body();
            if (write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) code = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        close(fds[1]);
        _exit(code);
    }
    close(fds[1]);
    T value{};
    const bool got = read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    close(fds[0]);
    if (!detail::reaped(pid) || !got) return std::nullopt;
    return value;
}

// Runs a program with its words (looked up on PATH when it holds no slash; no
// shell), its standard output to /dev/null, in a process of its own (spawned,
// not forked: its peak is its own alone). Throws when it cannot be started or
// does not end with 0.
inline Run spawned(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) throw std::runtime_error("cannot run " + args[0]);
    const std::optional<std::uint64_t> peak = detail::reaped(pid);
    if (!peak) throw std::runtime_error(args[0] + " failed");
    return {detail::seconds_since(start), *peak};
}

}  // namespace zembrix::bench
