// Clips whose numbers do not fit: a length, start or position whose samples
// or bytes are out of range is skipped with its reason, on every path a clip
// can take (the mono slice, one channel of an interleaved essence, another
// rate, linked media), and so is a clip of an essence at a rate we do not
// read; the file's other tracks are written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/media_files.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;

// ⌈2^64 / 3⌉: three bytes a sample of it wrap a 64-bit size.
constexpr std::int64_t kWraps = 6148914691236517206;

struct SizeCase {
    std::string name;
    aw::EmbeddedAudio audio;  // the clip's source ("far")
    bool linked = false;      // its media in the media folder instead of embedded
    std::uint32_t track_rate = 48000;
    aw::Rational edit_rate{48000, 1};
    std::int64_t filler = 0;  // before the clip
    std::int64_t length = 0;
    std::int64_t start = 0;
    std::string reason;
};

aw::EmbeddedAudio source(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels = 1) {
    return {.name = "far",
            .channels = channels,
            .sample_rate = rate,
            .bits = bits,
            .pcm = aw::ramp_pcm(30000, channels, bits, 7)};
}

class ClipSizes : public AafFixture, public ::testing::TestWithParam<SizeCase> {};

TEST_P(ClipSizes, AClipWhoseNumbersDoNotFitIsSkippedWithItsReason) {
    SizeCase c = GetParam();
    // A source of the track's rate, as wide as the far one (so the tracks take
    // its format), plays on its own track.
    const aw::AudioChain first = tone("near", 480, 1, 1, c.track_rate, c.audio.bits);
    const std::filesystem::path media = dir.path() / "media";
    if (c.linked) {
        c.audio.embed = false;
        c.audio.locators = {{aw::Locator::Kind::network, "file:///Volumes/edit/far.wav"}};
        aw::write_file(media / "far.wav", aw::wav_file(c.audio.channels, c.audio.sample_rate,
                                                       c.audio.bits, c.audio.pcm));
    }
    const aw::AudioChain far = doc.add_embedded_audio(c.audio);
    aw::Component far_clips =
        aw::sequence({aw::filler(c.filler), aw::source_clip(far.master, 1, c.length, c.start)});
    far_clips.length = 0;  // the clip's numbers alone are out of range
    const aw::Rational track_units{static_cast<std::int32_t>(c.track_rate), 1};
    composition({aw::timeline_slot(1, "Dialog", track_units,
                                   aw::sequence({aw::source_clip(first.master, 1, 480)})),
                 aw::timeline_slot(2, "Music", c.edit_rate, far_clips)});

    Extractor with_media(log, {media});
    ASSERT_EQ(with_media._extract_timeline_clips(write(), out(), "take"), 1);
    EXPECT_TRUE(log.has("    [!] Skipped clip 'far': " + c.reason));
    EXPECT_EQ(outputs(), std::vector<std::string>{"take_voice.wav"});
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find("Timeline error"), std::string::npos) << line;
    }
    EXPECT_EQ(track_pcm("take_voice.wav"), to_bytes(aw::ramp_pcm(480, 1, c.audio.bits, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipSizes,
    ::testing::Values(
        // A 24-bit 44.1 kHz source on a 44.1 kHz slot beside a 48 kHz essence:
        // its samples, all but 22,050 of them silence before the source, wrap
        // a 64-bit size once resampled.
        SizeCase{"linked_other_rate_wraps", source(44100, 24), true, 48000, aw::Rational{44100, 1},
                 0, kWraps, -(kWraps - 22050), "resampled clip out of range"},
        // The same numbers on one channel of an interleaved essence at the
        // track's rate wrap the size of the channel's buffer.
        SizeCase{
            "channel_of_an_interleaved_essence_wraps", source(48000, 24, 2), false, 48000,
            aw::Rational{48000, 1}, 0, kWraps, -(kWraps - 22050),
            "6148914691236517206 samples of 3 bytes are more than one clip's buffer holds (at most "
            "4294967259 bytes)"},
        SizeCase{"mono_silence_too_large", source(48000, 16), false, 48000, aw::Rational{48000, 1},
                 0, std::int64_t{1} << 40, -((std::int64_t{1} << 40) - 100),
                 "WAV data of 2199023255552 bytes is too large for one file (at most 4294967259 "
                 "bytes)"},
        // Rates outside 1,000 to 768,000 Hz are no audio we read.
        SizeCase{"rate_zero", source(0, 16), false, 48000, aw::Rational{48000, 1}, 0, 480, 0,
                 "unsupported sample rate 0 Hz"},
        SizeCase{"rate_beyond_768_khz", source(2'000'000'000, 16), false, 48000,
                 aw::Rational{48000, 1}, 0, 480, 0, "unsupported sample rate 2000000000 Hz"},
        SizeCase{"position_out_of_range", source(48000, 16), true, 48000, aw::Rational{1, 1},
                 std::int64_t{1} << 62, 10, 0, "timeline value out of range"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zembrix::timeline
