// What a timeline plays: sound slots only, the selected segment of a Selector,
// subclips from their own start, every gain on a clip's way, exact positions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::all_zero;
using testing::sample_at;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;
namespace ids = zembrix::aaf_writer::ids;

using Lines = std::vector<std::string>;

std::vector<std::byte> ramp(std::size_t frames, std::uint32_t seed = 1) {
    return to_bytes(aw::ramp_pcm(frames, 1, 16, seed));
}

std::vector<std::byte> slice(const std::vector<std::byte>& pcm, std::size_t from_sample,
                             std::size_t samples) {
    return {pcm.begin() + static_cast<std::ptrdiff_t>(2 * from_sample),
            pcm.begin() + static_cast<std::ptrdiff_t>(2 * (from_sample + samples))};
}

// The component and everything under it marked with one data definition.
aw::Component of_kind(aw::Component c, std::optional<aw::Auid> kind) {
    c.data_definition = kind;
    for (aw::Component& child : c.children) child = of_kind(std::move(child), kind);
    return c;
}

class Playback : public AafFixture, public ::testing::Test {};

struct KindCase {
    std::string name;
    std::optional<aw::Auid> kind;
    bool plays;
};

class SlotKind : public AafFixture, public ::testing::TestWithParam<KindCase> {};

// A composition slot makes clips, and the essence search follows a mob's
// slot, only when its segment is sound (or names no kind at all).
TEST_P(SlotKind, OnlySoundSlotsPlayAndLeadToEssence) {
    const KindCase& c = GetParam();
    aw::AudioChain a = tone("take", 1920);
    composition(
        {aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                           of_kind(aw::sequence({aw::source_clip(a.master, 1, 1)}), c.kind)),
         aw::timeline_slot(2, "Music", aw::Rational{25, 1}, aw::sequence({aw::filler(2)}))});
    doc.find(a.master)->slots.at(0).segment->data_definition = c.kind;
    ASSERT_EQ(extract(write()), c.plays ? 1 : 0);
    EXPECT_EQ(log.has("  Found 1 clips in timeline"), c.plays);
    if (c.plays) {
        EXPECT_EQ(slice(track_pcm("take_voice.wav"), 0, 1920), ramp(1920));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlotKind,
                         ::testing::Values(KindCase{"sound", ids::data_sound(), true},
                                           KindCase{"legacy_sound", ids::data_legacy_sound(), true},
                                           KindCase{"none", std::nullopt, true},
                                           KindCase{"picture", ids::data_picture(), false},
                                           KindCase{"timecode", ids::data_timecode(), false}),
                         [](const auto& info) { return info.param.name; });

// Media Composer with picture: the picture slot, with an essence of its own,
// makes no stem and does not push the dialogue into "music"; its length still
// sets the programme's duration.
TEST_F(Playback, PictureSlotMakesNoStemButKeepsTheDuration) {
    aw::AudioChain picture = tone("picture", 48000, 7);
    aw::AudioChain voice = tone("voice", 1920, 1);
    composition(
        {aw::timeline_slot(
             9, std::nullopt, aw::Rational{25, 1},
             of_kind(aw::sequence({aw::source_clip(picture.master, 1, 25)}), ids::data_picture())),
         aw::timeline_slot(1, "A1", aw::Rational{25, 1}, aw::source_clip(voice.master, 1, 1))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_EQ(outputs(), Lines{"take_voice.wav"});
    EXPECT_TRUE(log.has("  Found 1 clips in timeline"));
    EXPECT_TRUE(log.has("  Track group 'A1': voice (1 clips, mono)"));
    EXPECT_TRUE(log.has("  Duration: 1.00s"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 48000);
    EXPECT_EQ(slice(pcm, 0, 1920), ramp(1920, 1));
    EXPECT_TRUE(all_zero(slice(pcm, 1920, 48000 - 1920)));
}

// A sound clip of a master clip whose sound is linked does not play the
// embedded essence behind the master's picture slot.
TEST_F(Playback, EssenceSearchPassesOverPictureSlots) {
    aw::AudioChain picture = tone("picture", 1920, 7);
    aw::AudioChain linked =
        doc.add_embedded_audio({.name = "sound", .pcm = aw::ramp_pcm(1920, 1, 16), .embed = false});
    const aw::MobId master =
        doc.add_master("clip", {picture.source, linked.source}, aw::Rational{25, 1}, 1);
    doc.find(master)->slots.at(0).segment->data_definition = ids::data_picture();
    composition({aw::timeline_slot(1, "A1", aw::Rational{25, 1}, aw::source_clip(master, 2, 1))});
    EXPECT_EQ(extract(write()), 0);
    EXPECT_TRUE(log.has("  Found 0 clips in timeline"));
    EXPECT_TRUE(outputs().empty());
}

// Media Composer's muted clip is a Selector of a Filler over the clip; another
// Selector chooses one of two takes. Each plays its selected segment at its
// place in the sequence, never an alternate.
TEST_F(Playback, SelectorPlaysItsSelectedSegment) {
    aw::AudioChain chosen = tone("chosen", 1920, 1);
    aw::AudioChain other = tone("other", 1920, 2);
    composition({aw::timeline_slot(
        1, "A1", aw::Rational{25, 1},
        aw::sequence({aw::selector(aw::filler(1), {aw::source_clip(other.master, 1, 1)}),
                      aw::selector(aw::source_clip(chosen.master, 1, 1),
                                   {aw::source_clip(other.master, 1, 1)}),
                      aw::filler(1)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Found 1 clips in timeline"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 3 * 1920);
    EXPECT_TRUE(all_zero(slice(pcm, 0, 1920)));
    EXPECT_EQ(slice(pcm, 1920, 1920), ramp(1920, 1));
    EXPECT_TRUE(all_zero(slice(pcm, 2 * 1920, 1920)));
}

// At 24000/1001 an edit unit is exactly 2002 samples; in double precision it
// comes out just under, which cut a sample off every position, start and
// length. Three clips butt-spliced from consecutive parts of one recording
// give back the recording itself, without a hole or a shifted sample.
TEST_F(Playback, ButtSplicesAt23976LeaveNoHole) {
    const std::size_t unit = 2002;
    aw::AudioChain a = tone("take", 8 * unit);
    std::vector<aw::Component> clips;
    for (std::int64_t i = 0; i < 3; ++i) clips.push_back(aw::source_clip(a.master, 1, 2, 2 * i));
    composition({aw::timeline_slot(1, "A1", aw::Rational{24000, 1001}, aw::sequence(clips))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_EQ(track_pcm("take_voice.wav"), slice(ramp(8 * unit), 0, 6 * unit));
}

// How a subclip's slot leads on to its master clip.
enum class Inner { slot_clip, gain_input, sequence_element, subclip_of_subclip };

struct SubclipCase {
    std::string name;
    aw::Rational timeline_rate;
    std::int64_t start;  // the timeline clip's own
    Inner inner;
    aw::Rational inner_rate;
    std::int64_t inner_start;
    std::size_t first_sample;  // of the clip in its essence
};

class Subclip : public AafFixture, public ::testing::TestWithParam<SubclipCase> {};

// A timeline clip of a subclip plays from the subclip's own start into its
// master clip: the inner StartTime in the subclip slot's rate is added to the
// clip's start, exactly and truncated once.
TEST_P(Subclip, PlaysFromItsOwnStart) {
    const SubclipCase& c = GetParam();
    aw::AudioChain a = tone("take", 4 * 48000);
    aw::Component to_master = aw::source_clip(a.master, 1, 1, c.inner_start);
    if (c.inner == Inner::gain_input) {
        to_master = aw::operation_group(
            ids::op_mono_audio_gain(), {to_master},
            {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 1))});
    } else if (c.inner == Inner::sequence_element) {
        to_master = aw::sequence({to_master});
    }
    aw::Mob& sub = doc.add_composition("take.Sub.01", ids::usage_sub_clip());
    sub.slots.push_back(aw::timeline_slot(1, std::nullopt, c.inner_rate, to_master));
    aw::MobId played = sub.id;
    if (c.inner == Inner::subclip_of_subclip) {
        aw::Mob& outer = doc.add_composition("take.Sub.02", ids::usage_adjusted_clip());
        outer.slots.push_back(aw::timeline_slot(1, std::nullopt, aw::Rational{25, 1},
                                                aw::source_clip(played, 1, 1, 10)));
        played = outer.id;
    }
    composition({aw::timeline_slot(1, "A1", c.timeline_rate,
                                   aw::sequence({aw::source_clip(played, 1, 1, c.start)}))});
    ASSERT_EQ(extract(write()), 1);
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm, slice(ramp(4 * 48000), c.first_sample, pcm.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Subclip,
    ::testing::Values(
        // Media Composer: a gain group around the clip of the master clip.
        SubclipCase{"gain_input", {25, 1}, 1, Inner::gain_input, {30000, 1001}, 30, 1920 + 48048},
        // 1601.6 + 1601.6 samples: 3203, not 1601 + 1601.
        SubclipCase{
            "slot_clip_truncated_once", {30000, 1001}, 1, Inner::slot_clip, {30000, 1001}, 1, 3203},
        SubclipCase{"sequence_element_adds_nothing",
                    {25, 1},
                    1,
                    Inner::sequence_element,
                    {25, 1},
                    30,
                    1920},
        // 10 units at 25/1 in the outer subclip, 5 samples in the inner one.
        SubclipCase{
            "subclip_of_subclip", {25, 1}, 0, Inner::subclip_of_subclip, {48000, 1}, 5, 19200 + 5}),
    [](const auto& info) { return info.param.name; });

aw::ControlPoint at(std::int32_t time_numerator, std::int32_t time_denominator,
                    std::int32_t value_numerator, std::int32_t value_denominator) {
    return {aw::Rational{time_numerator, time_denominator},
            aw::Indirect::rational(value_numerator, value_denominator), std::nullopt};
}

// Media Composer's clip gain beside its volume curve in one group, inside an
// outer group with a curve of its own (Resolve nests them this way): every
// gain multiplies. A clip with only unity gains is neither changed nor counted.
TEST_F(Playback, EveryGainOnAClipsWayMultiplies) {
    const std::size_t n = 1920;
    aw::AudioChain a = tone("take", n, 1);
    aw::AudioChain b = tone("plain", n, 2);
    doc.add_parameter_definition(ids::param_amplitude(), "Amplitude");
    doc.add_parameter_definition(ids::param_avid_control_clip_ratio(), "AvidControlClipRatio");
    const aw::Component inner = aw::operation_group(
        ids::op_mono_audio_gain(), {aw::source_clip(a.master, 1, 1)},
        {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2)),
         aw::varying(ids::param_avid_control_clip_ratio(), {at(0, 1, 0, 1), at(1, 1, 1, 1)})});
    const aw::Component outer =
        aw::operation_group(ids::op_mono_audio_gain(), {inner},
                            {aw::varying(ids::param_amplitude(), {at(0, 1, 3, 2)})});
    const aw::Component unity = aw::operation_group(
        ids::op_mono_audio_gain(), {aw::source_clip(b.master, 1, 1)},
        {aw::constant(ids::param_amplitude(), aw::Indirect::rational(100000000, 100000000))});
    composition({aw::timeline_slot(1, "A1", aw::Rational{25, 1}, aw::sequence({outer, unity}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Gain detected: 1 constant, 1 automated"));
    EXPECT_TRUE(log.has("    [i] Gain applied to 1 clip(s)"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 2 * n);
    const std::vector<std::byte> source = ramp(n, 1);
    bool audible = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double frame = static_cast<double>(i) / static_cast<double>(n);
        const double gain = 0.5 * frame * 1.5;
        const auto expected = static_cast<std::int32_t>(sample_at(source, i) * gain);
        ASSERT_EQ(sample_at(pcm, i), expected) << i;
        audible = audible || expected != 0;
    }
    EXPECT_TRUE(audible);
    EXPECT_EQ(slice(pcm, n, n), ramp(n, 2));
}

}  // namespace
}  // namespace zembrix::timeline
