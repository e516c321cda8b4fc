/*
 * Prints the log on standard output and keeps one progress line, redrawn in place, on standard
 * error. show() stores the latest FileProgress and draws it: progress_text words the line,
 * fit_columns cuts it to the terminal's width and draw() writes it over the old one. `mutex_`
 * guards the shown line and its state; draw() and erase() do not take it, so their callers must
 * hold it. After batch_end() log lines pass even when quiet.
 */
#include "cli/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/printable.hpp"

namespace zembrix::cli {

namespace {

// Back to the line's start; clear to its end.
constexpr std::string_view kReturn = "\r";
// Without it a shorter line would leave the tail of the longer one before it.
constexpr std::string_view kClearToEnd = "\033[K";
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// An estimate of the time left needs this much of the work behind it.
constexpr double kEstimateAfterSeconds = 2.0;
constexpr double kEstimateAfterFraction = 0.02;

void write_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a progress line is not worth failing for
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The result is at least 1, so draw() can take one column off without wrapping round.
std::size_t terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

std::string clock_text(long long seconds) {
    seconds = std::max(0LL, seconds);
    char buffer[64];
    if (seconds >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", seconds / 60, seconds % 60);
    }
    return buffer;
}

std::string progress_text(const batch::FileProgress& progress, double elapsed_seconds) {
    std::string text = "[" + std::to_string(progress.index) + "/" + std::to_string(progress.total) +
                       "] " + printable(progress.base_name);
    if (progress.writing.empty()) return text;
    const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
    text += ": writing " + printable(progress.writing) + " " +
            std::to_string(static_cast<int>(std::floor(fraction * 100.0))) + " %";
    if (elapsed_seconds >= kEstimateAfterSeconds && fraction >= kEstimateAfterFraction &&
        fraction < 1.0) {
        // 10 s for a quarter of the work leave 10 * 0.75 / 0.25 = 30 s. The fraction is at least
        // 0.02 here, so nothing is divided by zero.
        const double left = elapsed_seconds * (1.0 - fraction) / fraction;
        text += " (" + clock_text(static_cast<long long>(std::ceil(left))) + " left)";
    }
    return text;
}

namespace {

// The columns a terminal gives the code point `c`: two for the wide East Asian
// scripts and symbols, one for the rest.
std::size_t columns_of(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

std::string fit_columns(const std::string& text, std::size_t columns) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The code point at i and its length (a stray byte counts alone).
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 1;
        // The shift keeps the lead byte's payload: 0x7F >> 3 is 0x0F, the low four bits of a
        // three-byte lead.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        used += columns_of(c);
        // Cuts before the code point that does not fit: three wide ones in 5 columns reach 2, 4
        // and 6, so the first two stay.
        if (used > columns) return text.substr(0, i);
        i += length;
    }
    return text;
}

Console::Options Console::for_terminal(bool quiet) {
    const char* term = std::getenv("TERM");
    const bool controls = term == nullptr || std::strcmp(term, "dumb") != 0;
    return {.quiet = quiet,
            .progress_line = !quiet && controls && ::isatty(STDERR_FILENO) == 1,
            .stdout_terminal = ::isatty(STDOUT_FILENO) == 1};
}

void Console::log(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (options_.quiet && !summary_) return;
    // The line is in the message's way only when standard output goes to a terminal as well.
    const bool redraw = shown_ && options_.stdout_terminal;
    if (redraw) erase();
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    // draw() writes past stdio's buffer, so the message must be out before it.
    std::fflush(stdout);
    if (redraw) draw();
}

void Console::notice(const std::string& message) {
    // log() would drop the message when quiet. It locks `mutex_` itself, so it is called before
    // the lock is taken here.
    if (!options_.quiet) return log(message);
    std::lock_guard lock(mutex_);
    write_stderr(message + "\n");
}

void Console::show(const batch::FileProgress& progress) {
    if (!options_.progress_line) return;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Another file or another file written is drawn at once, the rest as time allows.
    const bool news = progress.index != progress_.index || progress.writing != progress_.writing;
    // The time left is reckoned from here, so it starts anew with each written file or when the
    // fraction falls back.
    if (news || progress.fraction < progress_.fraction) writing_since_ = now;
    // Kept even when not drawn, so a redraw from log() shows the latest state. The comparisons
    // above need the old one.
    progress_ = progress;
    if (shown_ && !news && now - drawn_at_ < kRedrawEvery) return;
    draw();
}

void Console::hide() {
    std::lock_guard lock(mutex_);
    erase();
}

void Console::batch_end() {
    std::lock_guard lock(mutex_);
    erase();
    summary_ = true;
}

void Console::clear_before_exit() {
    // Waiting could hang the exit if the lock's holder does not let go, so the line is then left
    // standing.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) erase();
}

void Console::draw() {
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - writing_since_).count();
    std::string line(kReturn);
    // The last column stays free: filling it can make a terminal wrap, and the return would then
    // reach the wrong row.
    line += fit_columns(progress_text(progress_, elapsed), terminal_columns() - 1);
    line += kClearToEnd;
    write_stderr(line);
    shown_ = true;
    drawn_at_ = now;
}

void Console::erase() {
    if (!shown_) return;
    write_stderr(std::string(kReturn) + std::string(kClearToEnd));
    shown_ = false;
}

}  // namespace zembrix::cli
