#pragma once

// Helpers shared by the batch and headless-tool tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"

namespace zembrix::batch_test {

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

using Lines = std::vector<std::string>;

inline const std::string kEq(70, '=');
inline const std::string kDash(50, '-');

// The runner's lines at the start and at the end of a batch.
inline Lines start_block(std::size_t total, const std::string& out) {
    return {"",
            kEq,
            "BATCH EXTRACTION STARTED",
            kEq,
            "Total files: " + std::to_string(total),
            "Output: " + out,
            ""};
}
inline Lines end_block(int ok, int failed, int warned, const std::string& out) {
    return {"",
            kEq,
            "BATCH EXTRACTION COMPLETE",
            kEq,
            "Successful: " + std::to_string(ok),
            "Failed: " + std::to_string(failed),
            "With warnings: " + std::to_string(warned),
            "Output: " + out,
            "Report: extraction_report.txt"};
}
inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline const Lines kReportSaved = {"  [OK] Report saved: extraction_report.txt"};

// Keeps the messages as the log panel shows them: one line per line of text.
class RecordingLog : public Log {
  public:
    void log(const std::string& message) override {
        std::lock_guard lock(mutex_);
        for (std::string& line : split_lines(message)) lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

using zembrix::test::read_text;

// Every file below `folder` with its content, by relative path.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), folder).string()] = read_text(e.path());
    }
    return files;
}

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    zembrix::test::TempDir dir_;
};

}  // namespace zembrix::batch_test
