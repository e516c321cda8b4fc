// Tracks of more than one channel: same-named mono slots, combiners of any
// width, channels of an interleaved essence, clips at another rate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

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
        << log.lines[3];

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

}  // namespace
}  // namespace zembrix::timeline
