#pragma once

// What zembrix-batch prints while a batch runs: the log on standard output
// and, when standard error is a terminal, one progress line there, redrawn in
// place and cleared before any log line reaches the terminal.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "batch/runner.hpp"
#include "common/log.hpp"

namespace zembrix::cli {

// "[3/12] PR_Fades: writing music 42 % (0:07 left)": the file, what it writes
// and how far, and the time left once `elapsed_seconds` into what it writes
// give a meaningful estimate.
std::string progress_text(const batch::FileProgress& progress, double elapsed_seconds);

// "0:07", "12:05", "1:02:03".
std::string clock_text(long long seconds);

// `text` (UTF-8) cut before the character that would pass `columns` terminal
// columns; wide East Asian characters take two.
std::string fit_columns(const std::string& text, std::size_t columns);

class Console : public Log {
  public:
    struct Options {
        // Only the batch-end lines reach standard output (after batch_end()).
        bool quiet = false;
        // The progress line on standard error.
        bool progress_line = false;
        // Standard output is a terminal: a log line clears the progress line
        // first and draws it again after.
        bool stdout_terminal = false;
    };
    explicit Console(Options options) : options_(options) {}

    // The options for this process: the progress line when standard error is
    // a terminal that takes cursor controls, and not when `quiet`.
    static Options for_terminal(bool quiet);

    void log(const std::string& message) override;
    // A line about the tool's own state that `quiet` keeps too (on standard
    // error then).
    void notice(const std::string& message);

    // Shows where the file stands: at once for another file or another file
    // written, else at most ten times a second.
    void show(const batch::FileProgress& progress);
    // Clears the progress line until the next show().
    void hide();
    // The batch-end lines follow: the progress line goes, `quiet` lets them through.
    void batch_end();
    // For a process about to end at once: clears the progress line unless a
    // line is being printed (never waits).
    void clear_before_exit();

  private:
    using Clock = std::chrono::steady_clock;
    void draw();   // with mutex_ held
    void erase();  // with mutex_ held

    Options options_;
    std::mutex mutex_;
    bool summary_ = false;
    bool shown_ = false;
    batch::FileProgress progress_;
    // When what is written now began, and the last draw.
    Clock::time_point writing_since_{};
    Clock::time_point drawn_at_{};
};

}  // namespace zembrix::cli
