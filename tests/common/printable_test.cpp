/*
 * Checks the escaping that makes any byte string fit to show on one line of a terminal or log. A
 * table pairs raw text with its shown form, and a single test runs each pair twice: once from the
 * raw text, and once from the shown form, which must come back unchanged.
 */
#include "common/printable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zembrix {
namespace {

struct PrintableCase {
    const char* name;
    std::string text;
    std::string shown;
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, EscapesControlsAndInvalidBytesOnly) {
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
    // Holds because backslashes are not escaped themselves, so text can pass through twice without
    // its escapes doubling.
    EXPECT_EQ(printable(GetParam().shown), GetParam().shown);
}

// The NUL case passes its length, 6, since a plain literal would end at the NUL. A C1 control is
// shown by its code point, so the two bytes C2 85 become \x85, while bytes that form no valid
// UTF-8 are escaped one by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    ::testing::Values(
        PrintableCase{"Plain", "/in/Scene 1 (take 2).aaf", "/in/Scene 1 (take 2).aaf"},
        PrintableCase{"Newline", "x\n[OK] Completed: forged", "x\\x0A[OK] Completed: forged"},
        PrintableCase{"EscapeAndBell", "a\x1b[2Jb\x07", "a\\x1B[2Jb\\x07"},
        PrintableCase{"NulTabDelete", std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7F"},
        PrintableCase{"Utf8Kept", "Sz\xc3\xa9ne \xe2\x80\x94 \xf0\x9f\x8e\xac",
                      "Sz\xc3\xa9ne \xe2\x80\x94 \xf0\x9f\x8e\xac"},
        PrintableCase{"C1Controls",
                      "a\xc2\x85"
                      "b\xc2\x9f\xc2\xa0",
                      "a\\x85b\\x9F\xc2\xa0"},
        PrintableCase{"Latin1Bytes", "Sz\xe9ne.aaf", "Sz\\xE9ne.aaf"},
        PrintableCase{"CutShortAtTheEnd", "ab\xe2\x80", "ab\\xE2\\x80"},
        PrintableCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        PrintableCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        PrintableCase{"BeyondUnicode", "\xf4\x90\x80\x80\xf5", "\\xF4\\x90\\x80\\x80\\xF5"},
        PrintableCase{"LoneContinuation", "a\x80z", "a\\x80z"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zembrix
