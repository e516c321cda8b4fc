// The window program's command line.

#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zembrix::app::testing {
namespace {

using Action = CommandLine::Action;

// The arguments given to the parser and the action, files and error text expected back; the name
// labels the case.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> files;
    std::string error;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

// All three results are compared in each case, so a file list or an error left over beside another
// action also fails.
TEST_P(CommandLineTest, Parses) {
    const LineCase& c = GetParam();
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.error, c.error);
}

// "Help" keeps the file before --help and does not report the unknown option after it, so parsing
// ends there. An unknown option instead gives an empty file list, even after a.aaf. A lone "-"
// counts as a file, and "--" is dropped while everything behind it is taken as files, dashes or
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(LineCase{"Nothing", {}, Action::open, {}, ""},
                      LineCase{"FilesInOrder",
                               {"b.aaf", "/x/a b.aaf", "-"},
                               Action::open,
                               {"b.aaf", "/x/a b.aaf", "-"},
                               ""},
                      LineCase{"Help", {"a.aaf", "--help", "--bogus"}, Action::help, {"a.aaf"}, ""},
                      LineCase{"ShortHelp", {"-h"}, Action::help, {}, ""},
                      LineCase{"Version", {"--version"}, Action::version, {}, ""},
                      LineCase{"UnknownOption",
                               {"a.aaf", "-display", ":0"},
                               Action::usage_error,
                               {},
                               "unknown option '-display'"},
                      LineCase{"DashesEndOptions",
                               {"--", "--help", "-x.aaf"},
                               Action::open,
                               {"--help", "-x.aaf"},
                               ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zembrix::app::testing
