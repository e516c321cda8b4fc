// Track files that start at the composition's earliest clip instead of the
// timeline's zero: the same samples, shifted alike in every track, and the
// Broadcast WAV TimeReference moved by as many samples.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
namespace aw = zembrix::aaf_writer;

// What a clip ahead of the others does: none, one that starts before the
// timeline's zero and plays past it, one that ends before zero.
enum class BeforeZero { none, plays, ends_before };

struct FirstClipCase {
    const char* name;
    BeforeZero before_zero;
    std::optional<std::uint32_t> rate_option;
    std::int64_t first_sample;           // where the stems start
    std::uint64_t timecode_samples;      // 01:00:00:00 at the tracks' rate
    std::optional<std::int32_t> sample;  // the voice stem's first sample
    const char* line;
};

class FirstClip : public AafFixture, public ::testing::TestWithParam<FirstClipCase> {
  protected:
    // At 25 fps from 01:00:00:00: Dialog from frame 75 on (a clip 5 frames
    // into a 48 kHz ramp, a crossfade into a gained clip), a stereo Music from
    // frame 100 on (left: a 44.1 kHz source, right: 48 kHz); 130 frames long.
    void build(BeforeZero before_zero) {
        const aw::AudioChain voice = tone("voice take", 96000, 1);
        const aw::AudioChain left = tone("music left", 88200, 2, 1, 44100);
        const aw::AudioChain right = tone("music right", 96000, 3);
        doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
        const aw::Rational rate{25, 1};
        std::vector<aw::Slot> slots = {
            aw::timeline_slot(1, "TC1", rate, aw::timecode(130, 90'000, 25)),
            aw::timeline_slot(
                2, "Dialog", rate,
                aw::sequence({aw::filler(75), aw::source_clip(voice.master, 1, 10, 5),
                              aw::transition(4),
                              aw::operation_group(aw::ids::op_mono_audio_gain(),
                                                  {aw::source_clip(voice.master, 1, 12, 30)},
                                                  {aw::constant(aw::ids::param_amplitude(),
                                                                aw::Indirect::rational(1, 2))})})),
            aw::timeline_slot(3, "Music_L", rate,
                              aw::sequence({aw::filler(100), aw::source_clip(left.master, 1, 20)})),
            aw::timeline_slot(
                4, "Music_R",
                rate, aw::sequence({aw::filler(110), aw::source_clip(right.master, 1, 20, 2)})),
        };
        if (before_zero != BeforeZero::none) {
            // A leading transition puts the clip before zero: 3 frames of its
            // 20 there, or all of its 20 and 10 more.
            const std::int64_t ahead = before_zero == BeforeZero::plays ? 3 : 30;
            const aw::AudioChain fx = tone("sfx hit", 96000, 4);
            slots.push_back(aw::timeline_slot(
                5, "Effects", rate,
                aw::sequence({aw::transition(ahead), aw::source_clip(fx.master, 1, 20, 10)})));
        }
        composition(std::move(slots));
    }

    struct Run {
        std::map<std::string, std::vector<std::byte>> files;
        std::vector<WrittenFile> written;
    };
    Run run(const std::filesystem::path& input, const std::string& folder, bool first_clip,
            bool bwf) {
        OutputOptions options;
        options.sample_rate = GetParam().rate_option;
        options.start_at_first_clip = first_clip;
        options.bwf = bwf;
        Run result;
        options.on_written = [&result](const WrittenFile& f) { result.written.push_back(f); };
        const std::filesystem::path dir = out() / folder;
        std::filesystem::create_directories(dir);
        Extractor extractor(log, {}, options);
        EXPECT_GE(extractor._extract_timeline_clips(input, dir, "take"), 2);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            result.files[entry.path().filename().string()] = testing::read_bytes(entry.path());
        return result;
    }
};

std::vector<std::byte> pcm_of(const std::vector<std::byte>& wav) {
    const std::span<const std::byte> pcm = audio::strip_wav_header(wav);
    return {pcm.begin(), pcm.end()};
}

// Every stem starts where the earliest clip does, the default ones' samples
// from there on; the voice stem's first sample is that clip's first.
TEST_P(FirstClip, StemsStartAtTheEarliestClipAlignedAndSpottedThere) {
    const FirstClipCase& c = GetParam();
    build(c.before_zero);
    const std::filesystem::path input = write();
    const Run zero = run(input, "zero", false, true);
    const Run first = run(input, "first", true, true);
    const Run plain = run(input, "plain", true, false);
    EXPECT_TRUE(log.has(c.line));

    ASSERT_EQ(first.files.size(), zero.files.size());
    ASSERT_EQ(first.written.size(), zero.written.size());
    const std::uint32_t track_rate = c.rate_option.value_or(48000);
    for (std::size_t k = 0; k < zero.written.size(); ++k) {
        const WrittenFile& z = zero.written[k];
        const WrittenFile& f = first.written[k];
        SCOPED_TRACE(z.name);
        ASSERT_EQ(f.name, z.name);
        EXPECT_EQ(z.sample_rate, track_rate);
        EXPECT_EQ(z.frames, 130u * track_rate / 25);
        EXPECT_EQ(f.frames, z.frames - static_cast<std::uint64_t>(c.first_sample));
        EXPECT_EQ(z.time_reference, c.timecode_samples);
        EXPECT_EQ(f.time_reference,
                  c.timecode_samples + static_cast<std::uint64_t>(c.first_sample));
        EXPECT_EQ(testing::bext_time_reference(first.files.at(f.name)), f.time_reference);
        EXPECT_EQ(testing::bext_time_reference(zero.files.at(z.name)), z.time_reference);

        const std::vector<std::byte> whole = pcm_of(zero.files.at(z.name));
        const std::vector<std::byte> shifted = pcm_of(first.files.at(f.name));
        const std::size_t frame_bytes = 2u * z.channels;
        const std::size_t cut = static_cast<std::size_t>(c.first_sample) * frame_bytes;
        ASSERT_EQ(shifted.size(), f.frames * frame_bytes);
        ASSERT_EQ(whole.size(), z.frames * frame_bytes);
        EXPECT_TRUE(testing::all_zero({whole.begin(), whole.begin() + cut}));
        EXPECT_TRUE(shifted == std::vector<std::byte>(whole.begin() + cut, whole.end()));
        // Without the chunk: the same audio, a canonical WAV.
        const std::vector<std::byte>& canonical = plain.files.at(f.name);
        EXPECT_FALSE(testing::bext_time_reference(canonical));
        EXPECT_TRUE(pcm_of(canonical) == shifted);
    }
    const std::vector<std::byte> voice = pcm_of(first.files.at("take_voice.wav"));
    if (c.sample) {
        EXPECT_EQ(sample_at(voice, 0), *c.sample);
    }
}

// The ramp's sample 9,600 (5 frames in) and, for the clip 3 frames before
// zero, its sample (10 + 3) × 1,920 faded in over 3 frames from 0 at -5,760.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstClip,
    ::testing::Values(
        FirstClipCase{"ClipsWellAfterZero", BeforeZero::none, std::nullopt, 75 * 1920, 172'800'000,
                      sample_at(testing::to_bytes(aw::ramp_pcm(96000, 1, 16, 1)), 9600),
                      "  Stems start at the first clip: 3.00s in, 2.20s long"},
        // Counted at the tracks' rate; the 48 kHz clips are resampled.
        FirstClipCase{"AtTheTracksRate", BeforeZero::none, 44100u, 75 * 1764, 158'760'000,
                      std::nullopt, "  Stems start at the first clip: 3.00s in, 2.20s long"},
        // A clip that plays from zero on keeps the stems there.
        FirstClipCase{"ClipBeforeZeroPlays", BeforeZero::plays, std::nullopt, 0, 172'800'000,
                      std::nullopt, "  Stems start at the first clip: 0.00s in, 5.20s long"},
        FirstClipCase{"ClipEndsBeforeZero", BeforeZero::ends_before, std::nullopt, 75 * 1920,
                      172'800'000, std::nullopt,
                      "  Stems start at the first clip: 3.00s in, 2.20s long"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zembrix::timeline
