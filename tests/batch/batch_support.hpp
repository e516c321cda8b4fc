#pragma once

// Helpers shared by the batch and headless-tool tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/recording_log.hpp"

namespace zembrix::batch_test {

using zembrix::test::RecordingLog;
using zembrix::test::split_lines;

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
