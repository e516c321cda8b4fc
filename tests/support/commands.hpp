#pragma once

// Running the tools the tests check written files with (sox, ffprobe, ...).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.hpp"

namespace zembrix::test {

// What a command prints on standard output, trailing blanks and newlines cut;
// a failed command fails the test.
inline std::string command_output(const std::string& command) {
    auto [text, exit_code] = run_shell(command + " 2>/dev/null");
    EXPECT_EQ(exit_code, 0) << command;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A path as one shell word (the tests' own paths hold no quote).
inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace zembrix::test
