#pragma once

// A log that keeps what it was given, for the tests to read back.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace zembrix::test {

// Splits text at LF: "a\nb" gives {"a", "b"}, "\nb" gives {"", "b"}.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Keeps every message, from any thread: as it was logged, and as the log
// panel shows it (one line per line of text).
class RecordingLog : public Log {
  public:
    void log(const std::string& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // Copies (const, so that changing one cannot pass for changing the log).
    const std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    const std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (const std::string& message : messages()) {
            for (std::string& line : split_lines(message)) lines.push_back(std::move(line));
        }
        return lines;
    }
    // Whether `message` was logged as it stands.
    bool has(const std::string& message) const {
        std::lock_guard lock(mutex_);
        for (const std::string& m : messages_) {
            if (m == message) return true;
        }
        return false;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace zembrix::test
