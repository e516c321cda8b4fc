// Runs a benchmark body in a child process so its wall time and peak resident
// set are its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace zembrix::bench {

struct Run {
    double seconds = 0.0;
    std::uint64_t peak = 0;  // bytes
};

// Runs `body` in a child process: its wall time and peak resident set.
inline Run in_child(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("child failed");
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

}  // namespace zembrix::bench
