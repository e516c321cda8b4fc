// Tracks of more than one channel: same-named mono slots, combiners of any
// width, channels of an interleaved essence, clips at another rate.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/resample.hpp"
#include "tests/audio/audio_support.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;

// Channel `c` of `channels` interleaved 16-bit channels of a written track.
std::vector<std::int32_t> channel_of(const std::vector<std::byte>& pcm, int c, int channels) {
    std::vector<std::int32_t> out;
    for (std::size_t i = static_cast<std::size_t>(c); 2 * i < pcm.size();
         i += static_cast<std::size_t>(channels)) {
        out.push_back(sample_at(pcm, i));
    }
    return out;
}

// `frames` samples of ramp_pcm with `seed` at `at` on a track of `total`, silence elsewhere.
std::vector<std::int32_t> placed(std::size_t total, std::size_t at, std::size_t frames,
                                 std::uint32_t seed) {
    std::vector<std::int32_t> out(total, 0);
    const std::vector<std::byte> pcm = to_bytes(aw::ramp_pcm(frames, 1, 16, seed));
    for (std::size_t i = 0; i < frames && at + i < total; ++i) out[at + i] = sample_at(pcm, i);
    return out;
}

// One mono slot: clips of `length` units at `positions` (units of 48000/1),
// each referencing its master.
aw::Slot mono_slot(std::uint32_t id, const std::string& name,
                   const std::vector<std::pair<std::int64_t, aw::MobId>>& clips,
                   std::int64_t length) {
    std::vector<aw::Component> parts;
    std::int64_t at = 0;
    for (const auto& [position, master] : clips) {
        parts.push_back(aw::filler(position - at));
        parts.push_back(aw::source_clip(master, 1, length));
        at = position + length;
    }
    return aw::timeline_slot(id, name, aw::Rational{48000, 1}, aw::sequence(parts));
}

struct SameNameCase {
    std::string name;
    // Per slot: (position, master index) of its clips; all slots are named "Audio 2".
    std::vector<std::vector<std::pair<std::int64_t, int>>> slots;
    std::string layout;  // of the group line
    int channels;        // of the written file
};

class SameNamedSlots : public AafFixture, public ::testing::TestWithParam<SameNameCase> {};

// Slots of one name with the same edits on different masters are the
// channels of one track, in slot order; anything else is mixed into one mono
// track, as tracks that merely share a name are.
TEST_P(SameNamedSlots, AreChannelsWhenTheirEditsMatch) {
    const SameNameCase& c = GetParam();
    std::vector<aw::MobId> masters;
    for (std::uint32_t m = 0; m < 6; ++m) {
        masters.push_back(tone("stereo-identif-0" + std::to_string(m), 480, m + 1).master);
    }
    std::vector<aw::Slot> slots;
    for (std::size_t s = 0; s < c.slots.size(); ++s) {
        std::vector<std::pair<std::int64_t, aw::MobId>> clips;
        for (const auto& [position, m] : c.slots[s]) clips.push_back({position, masters[m]});
        slots.push_back(mono_slot(static_cast<std::uint32_t>(s + 1), "Audio 2", clips, 480));
    }
    slots.push_back(mono_slot(9, "Audio 9", {}, 0));
    slots.back().segment = aw::filler(2000);
    composition(slots);
    ASSERT_EQ(extract(write()), 1);
    std::size_t clip_count = 0;
    for (const auto& s : c.slots) clip_count += s.size();
    EXPECT_TRUE(log.has("  Track group 'Audio 2': voice (" + std::to_string(clip_count) +
                        " clips, " + c.layout + ")"))
        << log.messages()[3];

    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2000u * 2 * static_cast<std::size_t>(c.channels));
    if (c.channels == 1) {
        // Mixed: every clip's samples summed into the one channel.
        std::vector<std::int32_t> sum(2000, 0);
        for (const auto& s : c.slots) {
            for (const auto& [position, m] : s) {
                const auto one = placed(2000, static_cast<std::size_t>(position), 480,
                                        static_cast<std::uint32_t>(m + 1));
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += one[i];
            }
        }
        for (std::int32_t& v : sum) v = std::clamp(v, -32768, 32767);
        EXPECT_EQ(channel_of(pcm, 0, 1), sum);
        return;
    }
    for (int ch = 0; ch < c.channels; ++ch) {
        std::vector<std::int32_t> expected(2000, 0);
        for (const auto& [position, m] : c.slots[static_cast<std::size_t>(ch)]) {
            const auto one = placed(2000, static_cast<std::size_t>(position), 480,
                                    static_cast<std::uint32_t>(m + 1));
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += one[i];
        }
        EXPECT_EQ(channel_of(pcm, ch, c.channels), expected) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameNamedSlots,
    ::testing::Values(
        // Pro Tools' stereo track without "export as multichannel": .L then .R masters.
        SameNameCase{"stereo", {{{100, 0}, {1000, 2}}, {{100, 1}, {1000, 3}}}, "stereo", 2},
        SameNameCase{"three_channels", {{{100, 0}}, {{100, 1}}, {{100, 2}}}, "3-channel", 3},
        SameNameCase{"positions_differ", {{{100, 0}}, {{200, 1}}}, "mono", 1},
        SameNameCase{"same_master", {{{100, 0}}, {{100, 0}}}, "mono", 1},
        SameNameCase{"clip_counts_differ", {{{100, 0}, {1000, 2}}, {{100, 1}}}, "mono", 1}),
    [](const auto& info) { return info.param.name; });

class Channels : public AafFixture, public ::testing::Test {};

// Pro Tools' 5.1 clip: a combiner of six inputs, each a SourceClip of its own
// mono master (L, C, R, Ls, Rs, LFE). The group is one 6-channel track, input
// k on channel k; a stereo clip later on the same slot fills channels 1 and 2.
TEST_F(Channels, SixInputCombinerMakesASixChannelTrack) {
    std::vector<aw::MobId> masters;
    for (std::uint32_t k = 0; k < 8; ++k) {
        masters.push_back(tone("surround-identif.0" + std::to_string(k), 480, k + 1).master);
    }
    std::vector<aw::Component> surround;
    for (std::size_t k = 0; k < 6; ++k) surround.push_back(aw::source_clip(masters[k], 1, 480));
    composition({aw::timeline_slot(
        3, "Audio 1", aw::Rational{48000, 1},
        aw::sequence(
            {aw::filler(100), aw::operation_group(aw::ids::op_audio_channel_combiner(), surround),
             aw::filler(420),
             aw::operation_group(
                 aw::ids::op_audio_channel_combiner(),
                 {aw::source_clip(masters[6], 1, 480), aw::source_clip(masters[7], 1, 480)})}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Track group 'Audio 1': voice (8 clips, 6-channel)"));
    EXPECT_TRUE(log.has("  [OK] Voice 6-channel (8 clips): 0.02 MB"));
    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 1480u * 6 * 2);
    for (int k = 0; k < 6; ++k) {
        std::vector<std::int32_t> expected =
            placed(1480, 100, 480, static_cast<std::uint32_t>(k + 1));
        if (k < 2) {
            const auto later = placed(1480, 1000, 480, static_cast<std::uint32_t>(k + 7));
            for (std::size_t i = 1000; i < 1480; ++i) expected[i] = later[i];
        }
        EXPECT_EQ(channel_of(pcm, k, 6), expected) << "channel " << k;
    }
}

struct SingleSourceCase {
    std::string name;
    std::vector<std::optional<std::uint32_t>> track_numbers;  // of the source mob's slots 1..6
    std::vector<int> plays;  // the essence channel (0-based) each input plays; -1: skipped
};

class SingleSource : public AafFixture, public ::testing::TestWithParam<SingleSourceCase> {};

// Resolve's surround clip from one 6-channel file: the six combiner inputs
// name slots 1..6 of one master mob, which lead to slots 1..6 of the file's
// source mob. Each clip plays the channel that its source slot's
// PhysicalTrackNumber names, or, without one, the slot's place among the
// mob's sound slots; a number the file does not have skips the clip.
TEST_P(SingleSource, EachInputPlaysTheChannelOfItsSourceSlot) {
    const SingleSourceCase& c = GetParam();
    aw::AudioChain first = tone("first", 10, 9);  // sets the track's format, plays nowhere
    aw::AudioChain six = tone("5.1 take", 480, 1, 6);
    const std::vector<aw::Component> inputs =
        doc.split_channels(six, c.track_numbers, aw::Rational{48000, 1}, 480);
    composition({aw::timeline_slot(
        3, "Audio 1", aw::Rational{48000, 1},
        aw::sequence({aw::filler(100),
                      aw::operation_group(aw::ids::op_audio_channel_combiner(), inputs)}))});
    (void)first;
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Track group 'Audio 1': voice (6 clips, 6-channel)"));
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "    [!] Skipped clip '5.1 take': 6-channel 48000 Hz audio does not "
                         "match the 48000 Hz mono track"),
              std::count(c.plays.begin(), c.plays.end(), -1));

    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    const std::vector<std::byte> essence = to_bytes(aw::ramp_pcm(480, 6, 16, 1));
    ASSERT_EQ(pcm.size(), 580u * 6 * 2);
    for (int k = 0; k < 6; ++k) {
        std::vector<std::int32_t> expected(580, 0);
        if (c.plays[k] >= 0) {
            const std::vector<std::int32_t> source_channel = channel_of(essence, c.plays[k], 6);
            std::copy(source_channel.begin(), source_channel.end(), expected.begin() + 100);
        }
        EXPECT_EQ(channel_of(pcm, k, 6), expected) << "input " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleSource,
    ::testing::Values(
        SingleSourceCase{"track_numbers", {1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5}},
        SingleSourceCase{"track_numbers_reversed", {6, 5, 4, 3, 2, 1}, {5, 4, 3, 2, 1, 0}},
        SingleSourceCase{
            "slot_places", std::vector<std::optional<std::uint32_t>>(6), {0, 1, 2, 3, 4, 5}},
        SingleSourceCase{"beyond_the_file", {1, 2, 3, 4, 7, 0}, {0, 1, 2, 3, -1, -1}}),
    [](const auto& info) { return info.param.name; });

// A clip of a 44.1 kHz recording on a 48 kHz track: cut at 44.1 kHz (0.2 s
// in, for 1 s), resampled to 48,000 samples, then gained (0.5) and faded in
// over the Transition's 0.2 s at 48 kHz. The 1 kHz tone keeps its pitch,
// its level and its phase up to the clip's last sample (the recording goes on
// past the cut: no ringing there); the fade spans 9,600 track samples.
TEST_F(Channels, ClipOfAnotherRateIsResampledBeforeGainAndFades) {
    namespace at = zembrix::audio::test;
    const aw::AudioChain silent = doc.add_embedded_audio(
        {.name = "room", .pcm = aw::Bytes(2 * 48000), .edit_rate = std::nullopt});
    const aw::AudioChain slow =
        doc.add_embedded_audio({.name = "tone 44.1",
                                .sample_rate = 44100,
                                .pcm = at::pcm(at::tone(1000.0, 0.5, 44100, 2 * 44100, 2), 2),
                                .edit_rate = std::nullopt});
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    composition({aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::sequence(
            {aw::filler(10), aw::source_clip(silent.master, 1, 10), aw::transition(5),
             aw::operation_group(
                 aw::ids::op_mono_audio_gain(), {aw::source_clip(slow.master, 1, 25, 5)},
                 {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2))})}))});
    ASSERT_EQ(extract(write()), 1);
    const std::vector<std::string> messages = log.messages();
    const std::vector<std::string> tail(messages.end() - 5, messages.end() - 1);
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "    [i] Resampled 1 clip(s) to 48000 Hz", "    [i] Gain applied to 1 clip(s)",
                  "    [i] Fades applied to 2 clip(s)", "  [OK] Voice (2 clips): 0.15 MB"}));

    const std::vector<std::byte> bytes = track_pcm("take_voice.wav");
    ASSERT_EQ(bytes.size(), 2u * 76800);
    const std::vector<std::int64_t> s = at::samples_of(bytes, 2);
    const std::size_t begin = 28800, fade = 9600, end = 76800;
    for (std::size_t i = 0; i < begin; ++i) ASSERT_EQ(s[i], 0) << i;

    const std::vector<std::int64_t> ideal = at::tone(1000.0, 0.25, 48000, end - begin, 2);
    double worst = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double envelope =
            i < begin + fade ? static_cast<double>(i - begin) / static_cast<double>(fade) : 1.0;
        worst = std::max(worst, std::abs(static_cast<double>(s[i]) -
                                         envelope * static_cast<double>(ideal[i - begin])));
    }
    EXPECT_LT(worst / 32768.0, 2e-3);
    const at::ToneMeasure m = at::measure_tone(s, 48000, 2, begin + fade + 480, end - 480);
    EXPECT_NEAR(m.frequency, 1000.0, 0.01);
    EXPECT_NEAR(20.0 * std::log10(m.rms * std::sqrt(2.0)), 20.0 * std::log10(0.25), 0.02);
}

// A 44.1 kHz clip that starts 10^9 samples before its recording and on the
// timeline (a leading transition of 566,893 units) plays its last second, the
// recording resampled, on a one-second track: only that second is resampled,
// so the stage stays within 64 MB where the whole clip needs gigabytes.
TEST_F(Channels, ResampledClipFarBeforeItsSourceCostsOnlyItsPartInTheTrack) {
    namespace at = zembrix::audio::test;
    const aw::AudioChain room = tone("room", 48000);  // the 48 kHz track's
    const std::vector<std::int64_t> sine = at::tone(997.0, 0.5, 44100, 44100, 2);
    const aw::AudioChain slow = doc.add_embedded_audio({.name = "tone 44.1",
                                                        .sample_rate = 44100,
                                                        .pcm = at::pcm(sine, 2),
                                                        .edit_rate = std::nullopt});
    constexpr std::int64_t kBefore = 566'893;  // 999,999,252 samples at 44.1 kHz
    composition(
        {aw::timeline_slot(1, "Room", aw::Rational{25, 1}, aw::source_clip(room.master, 1, 25)),
         aw::timeline_slot(
             2, "Audio 1", aw::Rational{25, 1},
             aw::sequence({aw::transition(kBefore),
                           aw::source_clip(slow.master, 1, kBefore + 25, -kBefore)}))});
    const std::filesystem::path input = write();
    const std::optional<std::int64_t> growth =
        testing::peak_growth_kib([&] { return extract(input) == 2; });
    ASSERT_TRUE(growth.has_value());
    EXPECT_LT(*growth, 64 * 1024) << "KiB";  // the whole clip: 4 GB

    // The recording resampled with silence before it, on the grid through its first sample.
    std::vector<std::int64_t> padded(44100, 0);
    padded.insert(padded.end(), sine.begin(), sine.end());
    const std::vector<std::int64_t> whole =
        at::samples_of(audio::resample_pcm(at::pcm(padded, 2), 2, 44100, 48000), 2);
    const std::vector<std::int64_t> s = at::samples_of(track_pcm("take_voice.wav"), 2);
    ASSERT_EQ(s.size(), 48000u);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        worst = std::max(worst, std::abs(s[i] - whole[48000 + i]));
    }
    EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace zembrix::timeline
