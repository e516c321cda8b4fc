#pragma once

// Child processes for the tests: programs started with their words as given
// (a shell only where a test runs a command line), their standard streams
// in files or read back, and test code run in a forked copy of the test.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zembrix::test {

// What a program is started with.
struct Launch {
    // The program (looked up on PATH when it holds no slash), then its words.
    std::vector<std::string> args{};
    // Its working folder; empty: the test's.
    std::filesystem::path dir{};
    // Changes to the test's environment: a value sets the variable, none removes it.
    std::map<std::string, std::optional<std::string>> env{};
    // Files for standard input, output and error (output and error created or
    // emptied); empty: the test's own.
    std::filesystem::path in{}, out{}, err{};
    // Standard output into a pipe that Child::output() reads (instead of `out`).
    bool capture_out = false;
    // What ends the program when its Child goes while it still runs.
    int stop_signal = SIGKILL;
    // Run in the child just before the program starts (limits, a session of
    // its own); a result other than 0 ends the child with that exit code.
    std::function<int()> prepare{};
};

// The exit code in a wait status; -1 when a signal ended the process.
int exit_code_of(int status);

// A started program, stopped and reaped when it goes if it still runs.
class Child {
  public:
    explicit Child(Launch launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False when it could not be started (the program not found is exit code 127).
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Standard output to its end (with `capture_out`).
    std::string output();
    // Waits for the end; the raw wait status (-1 when it never started).
    int wait();
    // The wait status if it has ended, without waiting.
    std::optional<int> ended();
    // Waits for the end; its exit code, or -1.
    int exit_code() { return exit_code_of(wait()); }

  private:
    pid_t pid_ = -1;
    int out_pipe_ = -1;
    int stop_signal_ = SIGKILL;
    std::optional<int> status_;
};

// A program run to its end: with `capture_out`, its standard output; its exit
// code (-1: ended by a signal or not started).
struct Ran {
    std::string out;
    int exit_code = -1;
};
Ran run(Launch launch);
// A command line run by sh, its standard output read (standard error stays the test's).
Ran run_shell(const std::string& command);

// `body` run in a forked copy of the test process, its result the exit code;
// with the copy's peak resident set.
struct Forked {
    int exit_code = -1;
    long max_rss_kib = 0;
};
Forked run_forked(const std::function<int()>& body);

// A process id that is certainly gone: a child that has ended and been reaped.
pid_t ended_process();

}  // namespace zembrix::test
