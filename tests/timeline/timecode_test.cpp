// Where a composition's timecode starts, and that start in samples.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {
namespace {

namespace aw = zembrix::aaf_writer;

struct SamplesCase {
    std::int64_t start;
    aaf::Rational rate;
    std::int64_t sample_rate;
    std::uint64_t samples;
};

TEST(TimecodeSamples, ExactProductTruncated) {
    const SamplesCase cases[] = {
        // 01:00:00:00 at 29.97 non-drop: 108,000 frames of 1001/30000 s.
        {108'000, {30000, 1001}, 48000, 172'972'800},
        // 01:00:00;00 drop-frame: 107,892 frames = 3599.9964 s, 172,799,827.2 samples.
        {107'892, {30000, 1001}, 48000, 172'799'827},
        {90'000, {25, 1}, 48000, 172'800'000},
        {90'000, {25, 1}, 44100, 158'760'000},
        {1, {24000, 1001}, 48000, 2002},
        {1, {30, 1}, 44100, 1470},
        {3, {30000, 1001}, 44100, 4414},  // 4414.41
        {0, {25, 1}, 48000, 0},
        {-25, {25, 1}, 48000, 0},       // before midnight: no place to give
        {100, {0, 1}, 48000, 0},        // no rate
        {100, {25, -1}, 48000, 0},      // no rate
        {100, {25, 1}, 0, 0},           // no sample rate
        {INT64_MAX, {1, 1}, 48000, 0},  // beyond 64 bits
    };
    for (const SamplesCase& c : cases) {
        EXPECT_EQ(timecode_samples(TimecodeStart{c.start, c.rate}, c.sample_rate), c.samples)
            << c.start << " at " << c.rate.numerator << "/" << c.rate.denominator;
    }
    EXPECT_EQ(timecode_samples(std::nullopt, 48000), 0u);
}

class FirstTimecode : public testing::AafFixture, public ::testing::Test {
  protected:
    std::optional<TimecodeStart> of(std::vector<aw::Slot> slots) {
        doc = aw::Document{};
        doc.add_composition("Timeline").slots = std::move(slots);
        const std::filesystem::path path = dir.path() / "tc.aaf";
        aw::write_aaf(doc, path);
        aaf::File file = aaf::File::open(path);
        return first_timecode(file.top_level_compositions().at(0).slots());
    }
};

TEST_F(FirstTimecode, TheFirstTimecodeSegmentOfTheSlotsInOrder) {
    const aw::Rational ntsc{30000, 1001};
    const auto audio = aw::timeline_slot(1, "A1", aw::Rational{48000, 1}, aw::filler(480));
    // A slot's own segment, after an audio slot; a later one is not looked at.
    auto found = of({audio, aw::timeline_slot(2, "TC1", ntsc, aw::timecode(100, 108'000, 30)),
                     aw::timeline_slot(3, "TC2", aw::Rational{25, 1}, aw::timecode(100, 5, 25))});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, 108'000);
    EXPECT_EQ(found->edit_rate, (aaf::Rational{30000, 1001}));
    // The first Timecode inside a Sequence.
    found = of({aw::timeline_slot(
        7, "TC", aw::Rational{24, 1},
        aw::sequence({aw::filler(10), aw::timecode(50, 86'400, 24), aw::timecode(50, 1, 24)}))});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, 86'400);
    EXPECT_EQ(found->edit_rate, (aaf::Rational{24, 1}));
    EXPECT_FALSE(of({audio}));
}

// The real exports of one editor at every rate start at 01:00:00:00: the
// frame count of one hour at the nominal rate, less the numbers drop-frame
// timecode skips (2 per minute but every tenth at 30 fps, scaled with the rate).
TEST(FirstTimecodeRealExports, OneHourAtEveryRate) {
    const std::filesystem::path corpus = test::corpus_dir();
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no real exports at " << corpus;
    const struct {
        const char* file;
        int nominal_fps;
        bool drop;
        aaf::Rational rate;
    } cases[] = {
        {"MC_TC_23.976.aaf", 24, false, {24000, 1001}},
        {"MC_TC_24.aaf", 24, false, {24, 1}},
        {"MC_TC_25.aaf", 25, false, {25, 1}},
        {"MC_TC_29.97_NDF.aaf", 30, false, {30000, 1001}},
        {"MC_TC_29.97_DF.aaf", 30, true, {30000, 1001}},
        {"MC_TC_30_NDF.aaf", 30, false, {30, 1}},
        {"MC_TC_30_DF.aaf", 30, true, {30, 1}},
        {"MC_TC_50.aaf", 50, false, {50, 1}},
        {"MC_TC_59.94_DF.aaf", 60, true, {60000, 1001}},
        {"MC_TC_60_NDF.aaf", 60, false, {60, 1}},
        {"MC_TC_100.aaf", 100, false, {100, 1}},
        {"MC_TC_119.88_DF.aaf", 120, true, {11988, 100}},
    };
    for (const auto& c : cases) {
        aaf::File file = aaf::File::open(corpus / c.file);
        const std::optional<TimecodeStart> tc =
            first_timecode(file.top_level_compositions().at(0).slots());
        ASSERT_TRUE(tc) << c.file;
        const std::int64_t dropped = c.drop ? 54 * 2 * (c.nominal_fps / 30) : 0;
        EXPECT_EQ(tc->start, 3600 * c.nominal_fps - dropped) << c.file;
        EXPECT_EQ(tc->edit_rate, c.rate) << c.file;
    }
}

}  // namespace
}  // namespace zembrix::timeline
