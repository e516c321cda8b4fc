/*
 * Pins the exact text that the rate, two-decimal and megabyte formatters return, since a change in
 * a single digit would alter the strings they produce.
 */
#include "timeline/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zembrix::timeline {
namespace {

class RateText : public ::testing::TestWithParam<std::pair<double, std::string>> {};

TEST_P(RateText, ShortestRoundTripWithPointZeroForWholeNumbers) {
    EXPECT_EQ(format_rate(GetParam().first), GetParam().second);
}

// The fractions are divided as doubles here, so the expected digits are the fewest that parse back
// to that same double.
INSTANTIATE_TEST_SUITE_P(Rates, RateText,
                         ::testing::Values(std::pair{25.0, "25.0"}, std::pair{48000.0, "48000.0"},
                                           std::pair{30000.0 / 1001.0, "29.97002997002997"},
                                           std::pair{24000.0 / 1001.0, "23.976023976023978"},
                                           std::pair{11988.0 / 100.0, "119.88"},
                                           std::pair{0.5, "0.5"}));

TEST(FixedText, RoundsAsPrintf) {
    EXPECT_EQ(format_fixed2(60.0), "60.00");
    EXPECT_EQ(format_fixed2(0.0), "0.00");
    EXPECT_EQ(format_fixed2(2.675), "2.67");  // 2.67499999... in binary
    EXPECT_EQ(format_fixed2(0.125), "0.12");  // exact half: to even
    // A megabyte is 1,048,576 bytes here: 11,520,044 / 1,048,576 = 10.986, so 10.99; dividing by a
    // million would give 11.52.
    EXPECT_EQ(format_mb(11'520'044), "10.99");
    EXPECT_EQ(format_mb(5'760'044), "5.49");
}

}  // namespace
}  // namespace zembrix::timeline
