// The progress line's text: what it says of a file, the time left, and its fit
// to the terminal's width.

#include "cli/console.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zc = zembrix::cli;

namespace {

// One row of the table below: the three inputs that vary, and the exact line expected for them.
struct TextCase {
    // Becomes the test's name suffix, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    std::string writing;
    double fraction;
    double elapsed;
    std::string expected;
};

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, SaysWhereTheFileStands) {
    const TextCase& c = GetParam();
    // File 3 of 12 and its name stay fixed, so each expected line starts with the same "[3/12]
    // PR_Fades".
    const zembrix::batch::FileProgress p{3, 12, "PR_Fades", c.writing, c.fraction};
    EXPECT_EQ(zc::progress_text(p, c.elapsed), c.expected);
}

// Percentages are cut, not rounded: 0.999 gives 99 %, so 100 % shows only at the end. The time
// left scales the elapsed time by what remains: 5 s at 0.42 is 5 * 0.58 / 0.42 = 6.9, shown as
// 0:07, and 400 s at 0.1 is 3600, shown as 1:00:00. A remainder of 0.06 s still shows as 0:01.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(
        TextCase{"BeforeWriting", "", 0.0, 30.0, "[3/12] PR_Fades"},
        TextCase{"TimeLeft", "music", 0.42, 5.0, "[3/12] PR_Fades: writing music 42 % (0:07 left)"},
        TextCase{"TooSoonForAnEstimate", "music", 0.42, 1.5, "[3/12] PR_Fades: writing music 42 %"},
        TextCase{"TooLittleDoneForAnEstimate", "voice", 0.015, 60.0,
                 "[3/12] PR_Fades: writing voice 1 %"},
        TextCase{"HoursLeft", "sfx_2", 0.1, 400.0,
                 "[3/12] PR_Fades: writing sfx_2 10 % (1:00:00 left)"},
        TextCase{"NotDoneIsNot100", "voice", 0.999, 60.0,
                 "[3/12] PR_Fades: writing voice 99 % (0:01 left)"},
        TextCase{"Done", "voice", 1.0, 60.0, "[3/12] PR_Fades: writing voice 100 %"},
        TextCase{"BeyondTheEnd", "voice", 1.5, 60.0, "[3/12] PR_Fades: writing voice 100 %"},
        TextCase{"ControlCharacters", "music\x1b[2J", 0.0, 0.0,
                 "[3/12] PR_Fades: writing music\\x1B[2J 0 %"}),
    [](const auto& info) { return std::string(info.param.name); });

// The hour field appears from 3600 on, and minutes then take two digits: 36061 is 10 * 3600 + 61,
// so 10:01:01. A negative time counts as zero.
TEST(ProgressClock, MinutesAndSecondsThenHours) {
    EXPECT_EQ(zc::clock_text(0), "0:00");
    EXPECT_EQ(zc::clock_text(59), "0:59");
    EXPECT_EQ(zc::clock_text(60), "1:00");
    EXPECT_EQ(zc::clock_text(3599), "59:59");
    EXPECT_EQ(zc::clock_text(3600), "1:00:00");
    EXPECT_EQ(zc::clock_text(36061), "10:01:01");
    EXPECT_EQ(zc::clock_text(-5), "0:00");
}

TEST(ProgressFit, CutsWholeCharactersToTheWidth) {
    EXPECT_EQ(zc::fit_columns("abcdef", 3), "abc");
    EXPECT_EQ(zc::fit_columns("abc", 3), "abc");
    EXPECT_EQ(zc::fit_columns("abc", 80), "abc");
    EXPECT_EQ(zc::fit_columns("abc", 0), "");
    // A two-byte character takes one column; a wide one two, never half.
    const std::string media =
        "M\xc3\xa9"
        "dia \xe9\x9f\xb3";  // "Média 音"
    EXPECT_EQ(zc::fit_columns(media, 2), "M\xc3\xa9");
    EXPECT_EQ(zc::fit_columns(media, 6),
              "M\xc3\xa9"
              "dia ");
    // "Média " fills six columns; the seventh can't hold the wide character, so the result is one
    // column short of the limit.
    EXPECT_EQ(zc::fit_columns(media, 7),
              "M\xc3\xa9"
              "dia ");
    EXPECT_EQ(zc::fit_columns(media, 8), media);
}

}  // namespace
