// The segment walk, gain parameters and the essence search on built files.

#include "timeline/walk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"
#include "timeline/gain.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;
namespace ids = zembrix::aaf_writer::ids;

// n must be a single digit: it completes the eight-digit first group, so 1 gives 00000001, while
// 10 would make nine digits.
aw::Auid custom_auid(int n) {
    return aw::Auid::parse("0000000" + std::to_string(n) + "-0000-0000-0000-00000000abcd");
}

// The first top-level composition's first slot segment of a written file.
struct Opened {
    aaf::File file;
    aaf::Component segment;
};
// Throws through at() when the file has no top-level composition or that composition has no slot;
// the slot must also have a segment to dereference. The segment is taken before the file is moved
// into the result.
Opened open_segment(const std::filesystem::path& path) {
    aaf::File file = aaf::File::open(path);
    aaf::Component segment = *file.top_level_compositions().at(0).slots().at(0).segment();
    return {std::move(file), segment};
}

// One operation group's input and outcome: parameters go on the group, definitions into the
// document, and constants and curves are what the extraction has to return, each list in order.
struct GainCase {
    // Becomes the GoogleTest case name, so it has to be unique and may hold only letters, digits
    // and underscores.
    std::string name;
    std::vector<aw::Parameter> parameters;
    std::vector<aw::ParameterDefinition> definitions;
    std::vector<double> constants;
    std::vector<GainCurve> curves;
};

aw::ParameterDefinition def(aw::Auid id, std::optional<std::string> name,
                            aw::Auid type = ids::type_rational()) {
    aw::ParameterDefinition d;
    d.id = id;
    d.name = std::move(name);
    d.type = type;
    return d;
}

// tn/td is the time and vn/vd the gain at that time: point(29, 30, 1, 2) is half gain at 29/30.
// Zero denominators are let through, as one case needs them.
aw::ControlPoint point(std::int32_t tn, std::int32_t td, std::int32_t vn, std::int32_t vd) {
    return {aw::Rational{tn, td}, aw::Indirect::rational(vn, vd), std::nullopt};
}

// AafFixture is mixed in beside the GoogleTest base, so it must not be a ::testing::Test itself:
// two such bases would make the conversion to Test ambiguous.
class GainParameters : public AafFixture, public ::testing::TestWithParam<GainCase> {};

TEST_P(GainParameters, EveryGainParameterCounts) {
    aw::MobId master = doc.add_master("m", {}, aw::Rational{25, 1}, 10);
    // The definitions have to be in the document before write(), because the gains are read back
    // from the written file.
    for (const aw::ParameterDefinition& d : GetParam().definitions)
        doc.parameter_definitions.push_back(d);
    composition({aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::operation_group(ids::op_mono_audio_gain(), {aw::source_clip(master, 1, 10)},
                            GetParam().parameters))});
    Opened opened = open_segment(write());
    GroupGains gains = _extract_gain_from_opgroup(opened.segment);
    EXPECT_EQ(gains.constants, GetParam().constants);
    EXPECT_EQ(gains.curves, GetParam().curves);
    // Only an OperationGroup carries gain.
    GroupGains inner = _extract_gain_from_opgroup(opened.segment.input_segments()->at(0));
    // The group's only input is a bare source clip. It must come back empty even when the group
    // around it carries gain.
    EXPECT_TRUE(inner.constants.empty() && inner.curves.empty());
}

// An id made up for the tests, so only the name in its definition, "Gain" or "Audio Gain", can
// mark it as gain.
const aw::Auid kGain = custom_auid(1);
// Also made up, but defined with an empty name: neither id nor name identifies it, so its value
// 1/4 must be ignored.
const aw::Auid kUnnamed = custom_auid(2);
// Dividing by a power of two is exact in double, so kQ29 / 4 over kQ29 is 0.25 and the expected
// values can be compared for equality. 758350319 over it is about 1.4125.
constexpr std::int32_t kQ29 = 536870912;  // 2^29, Media Composer's denominator

// A constant close to 1 is dropped, but the border is fine: 1001/1000 gives no constant, 999/1000
// gives 0.999. In double, 1.001 - 1 is just under 0.001 and 1 - 0.999 just over it. A curve is
// dropped when its points stay that close to 1, such as 1.0005 and 1, yet a flat curve at 0.25 or
// 0.5 is kept. The integer 0 of the trim flag and the 0/1 of the LFE send must not turn up as a
// gain, since a factor of 0 would silence the clip.
INSTANTIATE_TEST_SUITE_P(
    Cases, GainParameters,
    ::testing::Values(
        GainCase{"half",
                 {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2))},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {0.5},
                 {}},
        GainCase{"near_unity_above",
                 {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1001, 1000))},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {},
                 {}},
        GainCase{"unity",
                 {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 1))},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {},
                 {}},
        GainCase{"near_unity_below",
                 {aw::constant(ids::param_amplitude(), aw::Indirect::rational(999, 1000))},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {0.999},
                 {}},
        // A zero denominator gives nothing; the next gain parameter still counts.
        GainCase{"zero_denominator_then_half",
                 {aw::constant(ids::param_level(), aw::Indirect::rational(3, 0)),
                  aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2))},
                 {def(ids::param_level(), "Level"), def(ids::param_amplitude(), "Amplitude")},
                 {0.5},
                 {}},
        GainCase{"pan_then_integer_gain",
                 {aw::constant(ids::param_pan(), aw::Indirect::rational(1, 2)),
                  aw::constant(kGain, aw::Indirect::int32(2))},
                 {def(ids::param_pan(), "Pan"), def(kGain, "Gain", ids::type_int32())},
                 {2.0},
                 {}},
        // Two constants, in parameter order (the set is sorted by definition).
        GainCase{"two_constants",
                 {aw::constant(kGain, aw::Indirect::int32(3)),
                  aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2))},
                 {def(kGain, "Gain", ids::type_int32()), def(ids::param_amplitude(), "Amplitude")},
                 {3.0, 0.5},
                 {}},
        // A unity constant no longer hides the curve beside it.
        GainCase{"unity_constant_beside_curve",
                 {aw::constant(kGain, aw::Indirect::rational(1, 1)),
                  aw::varying(ids::param_level(), {point(0, 1, 1, 4)})},
                 {def(kGain, "Audio Gain"), def(ids::param_level(), "Level")},
                 {},
                 {GainCurve{{0.0, 0.25}}}},
        // Media Composer: clip gain beside the clip volume curve and the trim flag.
        GainCase{
            "constant_beside_clip_ratio_curve",
            {aw::constant(ids::param_amplitude(), aw::Indirect::rational(758350319, kQ29)),
             aw::varying(ids::param_avid_control_clip_ratio(),
                         {point(0, 30, kQ29 / 4, kQ29), point(29, 30, kQ29 / 2, kQ29)}),
             aw::constant(ids::param_pan_vol_is_trim_gain(), aw::Indirect::int32(0))},
            {def(ids::param_amplitude(), "Amplitude"),
             def(ids::param_avid_control_clip_ratio(), "AvidControlClipRatio"),
             def(ids::param_pan_vol_is_trim_gain(), "PanVol_IsTrimGainEffect", ids::type_int32())},
            {758350319.0 / kQ29},
            {GainCurve{{0.0, 0.25}, {29.0 / 30.0, 0.5}}}},
        GainCase{"curve_sorted_by_time",
                 {aw::varying(ids::param_amplitude(), {point(1, 1, 1, 1), point(0, 1, 1, 4)})},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {},
                 {GainCurve{{0.0, 0.25}, {1.0, 1.0}}}},
        GainCase{
            "unity_curve",
            {aw::varying(ids::param_amplitude(), {point(0, 1, 10005, 10000), point(1, 1, 1, 1)})},
            {def(ids::param_amplitude(), "Amplitude")},
            {},
            {}},
        GainCase{"empty_curve",
                 {aw::varying(ids::param_amplitude(), {})},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {},
                 {}},
        // A point over a zero denominator is silent; equal times keep their order.
        GainCase{"zero_denominator_point_and_equal_times",
                 {aw::varying(ids::param_amplitude(),
                              {point(1, 2, 1, 2), point(0, 1, 1, 0), point(1, 2, 1, 4)})},
                 {def(ids::param_amplitude(), "Amplitude")},
                 {},
                 {GainCurve{{0.0, 0.0}, {0.5, 0.5}, {0.5, 0.25}}}},
        // Media Composer: a clip volume curve beside the trim-gain flag (0).
        GainCase{
            "clip_ratio_beside_trim_flag",
            {aw::varying(ids::param_avid_control_clip_ratio(),
                         {point(0, 30, 1, 2), point(29, 30, 1, 2)}),
             aw::constant(ids::param_pan_vol_is_trim_gain(), aw::Indirect::int32(0))},
            {def(ids::param_avid_control_clip_ratio(), "AvidControlClipRatio"),
             def(ids::param_pan_vol_is_trim_gain(), "PanVol_IsTrimGainEffect", ids::type_int32())},
            {},
            {GainCurve{{0.0, 0.5}, {29.0 / 30.0, 0.5}}}},
        GainCase{
            "trim_flag_first",
            {aw::constant(ids::param_pan_vol_is_trim_gain(), aw::Indirect::int32(0)),
             aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2))},
            {def(ids::param_pan_vol_is_trim_gain(), "PanVol_IsTrimGainEffect", ids::type_int32()),
             def(ids::param_amplitude(), "Amplitude")},
            {0.5},
            {}},
        GainCase{"lfe_send_is_no_gain",
                 {aw::constant(ids::param_avid_lfe_gain(), aw::Indirect::rational(0, 1))},
                 {def(ids::param_avid_lfe_gain(), "AvidLFEGain")},
                 {},
                 {}},
        // Pro Tools names every definition "": the well-known name counts.
        GainCase{"empty_definition_names",
                 {aw::varying(ids::param_amplitude(), {point(0, 1, 1, 4), point(1, 1, 1, 4)})},
                 {def(ids::param_amplitude(), "")},
                 {},
                 {GainCurve{{0.0, 0.25}, {1.0, 0.25}}}},
        GainCase{"no_definition",
                 {aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 4))},
                 {},
                 {0.25},
                 {}},
        GainCase{"unknown_unnamed_parameter",
                 {aw::constant(kUnnamed, aw::Indirect::rational(1, 4))},
                 {def(kUnnamed, "")},
                 {},
                 {}}),
    [](const auto& info) { return info.param.name; });

// What one found clip must look like. Positions and fades count in the slot's edit units, and a
// position can be negative; of the curves only the number is checked.
struct Expected {
    std::int64_t position;
    std::int64_t fade_in;
    std::int64_t fade_out;
    // Stays empty, rather than 1.0, when no constant gain applies.
    std::optional<double> constant;
    std::size_t curves;
};

struct WalkCase {
    std::string name;
    // A function, because the clips need the id of a master mob that exists only once the test
    // body has added it to its document.
    std::function<aw::Component(aw::MobId)> segment;
    std::vector<Expected> clips;
};

class SegmentWalk : public AafFixture, public ::testing::TestWithParam<WalkCase> {};

TEST_P(SegmentWalk, PlacesClipsWithFadesAndGains) {
    aw::MobId master = doc.add_master("m", {}, aw::Rational{25, 1}, 100);
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, GetParam().segment(master))});
    Opened opened = open_segment(write());
    std::vector<FoundClip> found = _find_source_clips(opened.segment);
    // Stops the test on a wrong count, because the loop uses one index for both the found and the
    // expected clips.
    ASSERT_EQ(found.size(), GetParam().clips.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Expected& e = GetParam().clips[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].position, e.position);
        EXPECT_EQ(found[i].fade_in_frames, e.fade_in);
        EXPECT_EQ(found[i].fade_out_frames, e.fade_out);
        EXPECT_EQ(found[i].gain_constant, e.constant);
        EXPECT_EQ(found[i].gain_automation.size(), e.curves);
    }
}

aw::Component gain(aw::Component inner, aw::Parameter parameter) {
    return aw::operation_group(ids::op_mono_audio_gain(), {std::move(inner)},
                               {std::move(parameter)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentWalk,
    ::testing::Values(
        WalkCase{"transition_between_clips",
                 [](aw::MobId m) {
                     // The transition overlaps both neighbours: the second clip starts at 100 - 10
                     // = 90, and the 10 units become the fade-out of the first and the fade-in of
                     // the second.
                     return aw::sequence({aw::source_clip(m, 1, 100), aw::transition(10),
                                          aw::source_clip(m, 1, 50)});
                 },
                 {{0, 0, 10, std::nullopt, 0}, {90, 10, 0, std::nullopt, 0}}},
        WalkCase{"filler_and_unresolved_clip_move_on",
                 [](aw::MobId m) {
                     // The filler and the clip with a default-constructed mob id yield no entry
                     // but still take up time, so the last clip starts at 20 + 30 = 50.
                     return aw::sequence({aw::filler(20), aw::source_clip(aw::MobId{}, 0, 30),
                                          aw::source_clip(m, 1, 5)});
                 },
                 {{50, 0, 0, std::nullopt, 0}}},
        WalkCase{"leading_transition",
                 [](aw::MobId m) {
                     // With nothing before it the transition still steps back: 0 - 10 = -10. The
                     // walk keeps the negative start rather than clamping it to 0.
                     return aw::sequence({aw::transition(10), aw::source_clip(m, 1, 20)});
                 },
                 {{-10, 10, 0, std::nullopt, 0}}},
        WalkCase{"transition_before_nested_sequence",
                 [](aw::MobId m) {
                     // The fade-in reaches both clips of the nested sequence, not just the first.
                     // They start at 0 - 5 = -5 and -5 + 10 = 5.
                     return aw::sequence(
                         {aw::transition(5),
                          aw::sequence({aw::source_clip(m, 1, 10), aw::source_clip(m, 1, 10)})});
                 },
                 {{-5, 5, 0, std::nullopt, 0}, {5, 5, 0, std::nullopt, 0}}},
        // Gains of nested groups multiply: constants into one ratio, the
        // curves kept, innermost first.
        WalkCase{"nested_constants_multiply",
                 [](aw::MobId m) {
                     // Both factors are collected on the way to the clip: 1/4 * 3 = 0.75.
                     return gain(
                         gain(aw::source_clip(m, 1, 10),
                              aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 4))),
                         aw::constant(ids::param_amplitude(), aw::Indirect::rational(3, 1)));
                 },
                 {{0, 0, 0, 0.75, 0}}},
        WalkCase{"inner_constant_outer_curve",
                 [](aw::MobId m) {
                     // A constant and a curve are not merged: the clip carries 0.5 and, beside it,
                     // one curve.
                     return gain(
                         gain(aw::source_clip(m, 1, 10),
                              aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2))),
                         aw::varying(ids::param_amplitude(), {point(0, 1, 1, 4)}));
                 },
                 {{0, 0, 0, 0.5, 1}}},
        WalkCase{"curves_of_both_groups",
                 [](aw::MobId m) {
                     // The second clip, outside both groups, starts at 10 with no curve, which
                     // shows that gain ends with the group it belongs to.
                     return aw::sequence(
                         {gain(gain(aw::source_clip(m, 1, 10),
                                    aw::varying(ids::param_amplitude(), {point(0, 1, 1, 2)})),
                               aw::varying(ids::param_amplitude(), {point(0, 1, 1, 4)})),
                          aw::source_clip(m, 1, 10)});
                 },
                 {{0, 0, 0, std::nullopt, 2}, {10, 0, 0, std::nullopt, 0}}}),
    [](const auto& info) { return info.param.name; });

// Tests that lead from a timeline clip to stored audio. Three of them run the whole extraction and
// compare the written samples; the last asks _find_essence_mob_id directly.
class EssenceSearch : public AafFixture, public ::testing::Test {};

// A stereo clip: a combiner over the two slots of one master mob, each slot
// leading to its own essence. Left plays slot 1, right slot 2.
TEST_F(EssenceSearch, CombinerOverTwoSlotsRendersStereo) {
    aw::AudioChain left = tone("left", 4800, 1);
    aw::AudioChain right = tone("right", 4800, 2);
    aw::MobId master =
        doc.add_master("stereo take", {left.source, right.source}, aw::Rational{48000, 1}, 4800);
    composition({aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::operation_group(ids::op_audio_channel_combiner(),
                            {aw::source_clip(master, 1, 2), aw::source_clip(master, 2, 2)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Track group 'Audio 1': voice (2 clips, stereo)"));
    EXPECT_TRUE(log.has("  [OK] Voice stereo (2 clips): 0.01 MB"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    // Two edit units at 25 per second are 2 * 48000 / 25 = 3840 frames, shorter than the 4800
    // stored; a stereo frame of 16-bit samples takes 4 bytes.
    ASSERT_EQ(pcm.size(), 4u * 3840);
    const std::vector<std::byte> l = to_bytes(aw::ramp_pcm(4800, 1, 16, 1));
    const std::vector<std::byte> r = to_bytes(aw::ramp_pcm(4800, 1, 16, 2));
    // Channels are interleaved: frame i holds left at 2 * i and right at 2 * i + 1. The step of 97
    // checks a spread of frames rather than each one.
    for (std::size_t i = 0; i < 3840; i += 97) {
        ASSERT_EQ(sample_at(pcm, 2 * i), sample_at(l, i)) << i;
        ASSERT_EQ(sample_at(pcm, 2 * i + 1), sample_at(r, i)) << i;
    }
}

// Media Composer's subclip: the timeline clip references a composition mob
// whose slot is a gain group around the clip of the master mob.
TEST_F(EssenceSearch, FindsTheEssenceBehindAGainGroupOfASubclip) {
    aw::AudioChain a = tone("take", 4800);
    const auto inner = [&] {
        return gain(aw::source_clip(a.master, 1, 2),
                    aw::constant(ids::param_amplitude(), aw::Indirect::rational(1, 2)));
    };
    // The gain group as the slot's segment, and inside the slot's sequence.
    std::vector<aw::Component> timeline;
    for (aw::Component segment : {inner(), aw::sequence({inner()})}) {
        aw::Mob& sub = doc.add_composition("take.Sub", ids::usage_sub_clip());
        sub.slots.push_back(aw::timeline_slot(1, std::nullopt, aw::Rational{25, 1}, segment));
        // Refers to slot 1 of the subclip just added and not to the master, so the search has to
        // pass through the subclip's gain group to reach the essence.
        timeline.push_back(aw::source_clip(sub.id, 1, 2));
    }
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::sequence(timeline))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Found 2 clips in timeline"));
    // The ramp is expected at full level: the 1/2 inside the subclip does not scale the output,
    // the group only has to be passed on the way to the essence.
    const std::vector<std::byte> once = to_bytes(aw::ramp_pcm(3840, 1, 16, 1));
    std::vector<std::byte> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(track_pcm("take_voice.wav"), twice);
}

// A group of a clip volume curve and the trim-gain flag scales the clip by the
// curve; it is not silenced.
TEST_F(EssenceSearch, ClipRatioCurveBesideTheTrimFlagIsApplied) {
    aw::AudioChain a = tone("take", 1920);
    doc.add_parameter_definition(ids::param_avid_control_clip_ratio(), "AvidControlClipRatio");
    doc.add_parameter_definition(ids::param_pan_vol_is_trim_gain(), "PanVol_IsTrimGainEffect",
                                 ids::type_int32());
    // The curve is 1/2 at both ends, so the gain is the same all along and the expected sample is
    // a plain half. The flag value 0 must not become a factor: the log has to count 0 constants.
    composition({aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::sequence({aw::operation_group(
            ids::op_mono_audio_gain(), {aw::source_clip(a.master, 1, 1)},
            {aw::varying(ids::param_avid_control_clip_ratio(),
                         {point(0, 1, 1, 2), point(1, 1, 1, 2)}),
             aw::constant(ids::param_pan_vol_is_trim_gain(), aw::Indirect::int32(0))})}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Gain detected: 0 constant, 1 automated"));
    EXPECT_TRUE(log.has("    [i] Gain applied to 1 clip(s)"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    const std::vector<std::byte> source = to_bytes(aw::ramp_pcm(1920, 1, 16, 1));
    ASSERT_EQ(pcm.size(), source.size());
    // A source of only zeros would pass the halving check too; one nonzero output sample rules
    // that out.
    bool audible = false;
    for (std::size_t i = 0; i < 1920; ++i) {
        // Integer division drops the fraction toward zero, so the output has to truncate as well:
        // 5 becomes 2 and -5 becomes -2.
        ASSERT_EQ(sample_at(pcm, i), sample_at(source, i) / 2) << i;
        audible = audible || sample_at(pcm, i) != 0;
    }
    EXPECT_TRUE(audible);
}

TEST_F(EssenceSearch, NamedSlotIsLookedAtFirst) {
    aw::AudioChain left = tone("left", 480, 1);
    aw::AudioChain right = tone("right", 480, 2);
    // The order of the sources sets the slots: left is behind slot 1, right behind slot 2.
    aw::MobId master =
        doc.add_master("stereo", {left.source, right.source}, aw::Rational{48000, 1}, 480);
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::source_clip(master, 2, 1))});
    const std::filesystem::path path = write();
    aaf::File file = aaf::File::open(path);
    EssenceCache cache;
    // The search looks essences up in the cache, so all of them go in first, keyed by the id of
    // the mob they belong to.
    for (const aaf::EssenceData& e : file.essence_data()) cache.insert(*e.mob_id(), e.read());
    std::vector<aaf::Mob> masters;
    for (const aaf::Mob& m : file.mobs()) {
        // The name picks the master out of the other mobs in the file; the check for exactly one
        // guards the masters[0] below.
        if (m.name() == "stereo") masters.push_back(m);
    }
    ASSERT_EQ(masters.size(), 1u);
    const auto id = [&](std::optional<std::uint32_t> slot) {
        std::optional<EssenceMatch> match = _find_essence_mob_id(masters[0], cache, slot);
        return match ? std::optional<std::string>(match->mob_id) : std::nullopt;
    };
    std::optional<std::string> id2 = id(2);
    std::optional<std::string> id1 = id(1);
    std::optional<std::string> none = id(std::nullopt);
    ASSERT_TRUE(id1 && id2 && none);
    EXPECT_NE(*id1, *id2);
    // Without a slot number the search settles on the first slot, so it finds what slot 1 leads
    // to.
    EXPECT_EQ(*none, *id1);
    const auto bytes_of = [&](const std::string& id) {
        // The id has to be one the cache holds, as the pointer is dereferenced; the cast by
        // reference throws std::bad_cast if the source is not a WavSource.
        const audio::ByteSource& source =
            dynamic_cast<const audio::WavSource&>(*cache.find(id)).bytes();
        std::vector<std::byte> out(static_cast<std::size_t>(source.size()));
        source.read(0, out);
        return out;
    };
    EXPECT_EQ(bytes_of(*id2).size(), bytes_of(*id1).size());
    // Equal length and different content show that the two ids lead to different recordings, not
    // to two copies of one.
    EXPECT_NE(bytes_of(*id2), bytes_of(*id1));
}

// samples is units * audio_rate / edit_rate, with the edit rate kept as a fraction: one unit at
// 24000/1001 is 48000 * 1001 / 24000 = 2002.
struct SamplesCase {
    std::int64_t units;
    std::uint32_t audio_rate;
    aaf::Rational edit_rate;
    std::int64_t samples;
};

class ExactSamples : public ::testing::TestWithParam<SamplesCase> {};

// Exact products, truncated toward zero; where the double product is exact
// nothing changes.
TEST_P(ExactSamples, ConvertEditUnitsExactly) {
    const SamplesCase& c = GetParam();
    EXPECT_EQ(to_samples(c.units, c.audio_rate, c.edit_rate), c.samples);
}

// 107892 units at 30000/1001 come to 172799827.2 and lose the .2; -1 unit comes to -1601.6 and
// gives -1601, not the -1602 of rounding down. One unit at 11988/100 is about 400.4, cut to 400. A
// negative rate cancels a negative count: -5 / -25 is 0.2 seconds, or 9600 samples. INT64_MAX has
// no exact double, so the last case fails if the value passes through one.
INSTANTIATE_TEST_SUITE_P(Rates, ExactSamples,
                         ::testing::Values(SamplesCase{1, 48000, {24000, 1001}, 2002},
                                           SamplesCase{-3, 48000, {24000, 1001}, -6006},
                                           SamplesCase{107'892, 48000, {30000, 1001}, 172'799'827},
                                           SamplesCase{-1, 48000, {30000, 1001}, -1601},
                                           SamplesCase{1, 48000, {11988, 100}, 400},
                                           SamplesCase{1500, 44100, {25, 1}, 2'646'000},
                                           SamplesCase{7172, 11025, {44100, 1}, 1793},
                                           SamplesCase{57'600'000, 16000, {16000, 1}, 57'600'000},
                                           SamplesCase{-5, 48000, {-25, 1}, 9600},
                                           SamplesCase{INT64_MAX, 1, {1, 1}, INT64_MAX}));

// INT64_MAX * 2 and INT64_MIN * 48000 * 2 do not fit 64 bits and must be reported rather than
// wrap. A rate of 0/1 would divide by zero, and 25/0 has no value. The plain TEST can share the
// suite name because the parameterized tests run as Rates/ExactSamples.
TEST(ExactSamples, OutOfRangeAndZeroRatesFail) {
    EXPECT_THROW(to_samples(INT64_MAX, 2, {1, 1}), aaf::Error);
    EXPECT_THROW(to_samples(INT64_MIN, 48000, {1, 2}), aaf::Error);
    EXPECT_THROW(to_samples(1, 48000, {0, 1}), aaf::Error);
    EXPECT_THROW(to_samples(1, 48000, {25, 0}), aaf::Error);
}

}  // namespace
}  // namespace zembrix::timeline
