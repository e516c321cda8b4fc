// The rate and width every track of a composition is written in.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;

struct Source {
    std::uint32_t rate;
    std::uint16_t bits;
};

struct SessionCase {
    const char* name;
    std::vector<Source> played;      // one clip each, one after the other on one track
    std::optional<Source> unplayed;  // an essence before them that no clip plays
    std::optional<std::uint32_t> rate_option;
    std::optional<unsigned> bits_option;
    std::uint32_t rate;  // of the track
    std::uint16_t bits;
};

class SessionFormatRule : public AafFixture, public ::testing::TestWithParam<SessionCase> {};

// Each clip is 2 frames at 25/1 of a 0.1 s ramp. A clip of the track's rate
// holds its source's samples (widened or narrowed to the track's width); one
// of another rate is resampled, and the log says how many were.
TEST_P(SessionFormatRule, TracksTakeTheOptionsElseTheHighestRateAndWidestWidthPlayed) {
    const SessionCase& c = GetParam();
    if (c.unplayed)
        tone("unplayed", c.unplayed->rate / 10, 9, 1, c.unplayed->rate, c.unplayed->bits);
    std::vector<aw::Component> clips;
    for (std::size_t k = 0; k < c.played.size(); ++k) {
        const Source& s = c.played[k];
        const aw::AudioChain chain = tone("source " + std::to_string(k), s.rate / 10,
                                          static_cast<std::uint32_t>(k + 1), 1, s.rate, s.bits);
        clips.push_back(aw::source_clip(chain.master, 1, 2));
    }
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::sequence(clips))});
    OutputOptions options;
    options.sample_rate = c.rate_option;
    options.bits_per_sample = c.bits_option;
    Extractor session(log, {}, options);
    ASSERT_EQ(session._extract_timeline_clips(write(), out(), "take"), 1);

    EXPECT_TRUE(log.has("  Timeline: 25.0 fps, Audio: " + std::to_string(c.rate) + " Hz"));
    const std::vector<std::byte> wav = testing::read_bytes(out() / "take_voice.wav");
    const audio::WavFormatDetails details = audio::detect_wav_format_details(wav);
    EXPECT_EQ(details.format.sample_rate, c.rate);
    EXPECT_EQ(details.bits_per_sample, c.bits);
    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    const int width = c.bits / 8;
    const std::size_t clip_frames = 2 * c.rate / 25;
    ASSERT_EQ(pcm.size(), c.played.size() * clip_frames * width);

    std::size_t resampled = 0;
    for (std::size_t k = 0; k < c.played.size(); ++k) {
        SCOPED_TRACE(k);
        const Source& s = c.played[k];
        const std::size_t at = k * clip_frames;
        if (s.rate != c.rate) {
            ++resampled;
            EXPECT_FALSE(testing::all_zero(
                {pcm.begin() + at * width, pcm.begin() + (at + clip_frames) * width}));
            continue;
        }
        const std::vector<std::byte> source =
            to_bytes(aw::ramp_pcm(s.rate / 10, 1, s.bits, static_cast<std::uint32_t>(k + 1)));
        const int shift = 8 * (width - s.bits / 8);
        for (std::size_t i = 0; i < clip_frames; ++i) {
            const std::int32_t v = sample_at(source, i, s.bits / 8);
            ASSERT_EQ(sample_at(pcm, at + i, width), shift >= 0 ? v * (1 << shift) : v >> -shift)
                << i;
        }
    }
    const std::string line = "    [i] Resampled " + std::to_string(resampled) + " clip(s) to " +
                             std::to_string(c.rate) + " Hz";
    EXPECT_EQ(log.has(line), resampled > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFormatRule,
    ::testing::Values(
        SessionCase{"OneRate", {{44100, 16}, {44100, 16}}, {}, {}, {}, 44100, 16},
        // The first source found is the slower one: nothing is downsampled for it.
        SessionCase{"TwoRates", {{22050, 16}, {44100, 16}}, {}, {}, {}, 44100, 16},
        SessionCase{"TwoWidths", {{48000, 16}, {48000, 24}}, {}, {}, {}, 48000, 24},
        // An essence that no clip plays sets nothing, also when it comes first.
        SessionCase{"UnplayedFirstEssence", {{48000, 16}}, Source{22050, 24}, {}, {}, 48000, 16},
        SessionCase{"RateOption", {{44100, 16}, {48000, 16}}, {}, 32000u, {}, 32000, 16},
        SessionCase{"RateOptionOfTheSources", {{44100, 24}}, {}, 44100u, {}, 44100, 24},
        SessionCase{"BitsOptionNarrows", {{48000, 24}, {48000, 16}}, {}, {}, 16u, 48000, 16},
        SessionCase{"BitsOptionWidens", {{48000, 16}}, {}, {}, 32u, 48000, 32},
        SessionCase{"BothOptions", {{44100, 24}, {48000, 32}}, {}, 48000u, 24u, 48000, 24}),
    [](const auto& info) { return std::string(info.param.name); });

class SessionFormat : public AafFixture, public ::testing::Test {};

// A stereo group leaves its mono clips out: their 96 kHz source is not played
// and sets nothing, so the stereo file is at its sides' 48 kHz.
TEST_F(SessionFormat, ClipsThatAreNotRenderedSetNothing) {
    const aw::AudioChain left = tone("left", 4800, 1);
    const aw::AudioChain right = tone("right", 4800, 2);
    const aw::AudioChain fast = tone("fast", 9600, 3, 1, 96000, 24);
    composition(
        {aw::timeline_slot(1, "Dialog_L", aw::Rational{25, 1}, aw::source_clip(left.master, 1, 2)),
         aw::timeline_slot(2, "Dialog_R", aw::Rational{25, 1}, aw::source_clip(right.master, 1, 2)),
         aw::timeline_slot(3, "Dialog", aw::Rational{25, 1}, aw::source_clip(fast.master, 1, 2))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Timeline: 25.0 fps, Audio: 48000 Hz"));
    const audio::WavFormatDetails details =
        audio::detect_wav_format_details(testing::read_bytes(out() / "take_voice.wav"));
    EXPECT_EQ(details.channels, 2u);
    EXPECT_EQ(details.format, (audio::WavFormat{2, 48000}));
}

}  // namespace
}  // namespace zembrix::timeline
