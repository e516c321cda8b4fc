// What the editor plays beyond the segment tree: the curves of fades as the
// transitions' effects describe them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "timeline/gain.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
namespace aw = zembrix::aaf_writer;
namespace ids = zembrix::aaf_writer::ids;
using audio::FadeCurve;

const aw::Auid kCurveType = aw::Auid::parse("7c0dd1e5-0000-4000-8000-0004ac969f50");
const aw::Auid kPowerInterp = aw::Auid::parse("c09153f7-bd18-4e5a-ad09-cbdd654fa001");
const aw::Auid kLogInterp = aw::Auid::parse("15829ec3-1f24-458a-960d-c65bb23c2aa1");
const aw::Auid kOddInterp = aw::Auid::parse("5b6c85a6-0ede-11d3-80a9-006008143e6f");  // BSpline

// A dissolve's effect as Media Composer writes it: the curve type as an
// attribute and (newer versions) as a parameter.
aw::Component mc_dissolve(std::int64_t length, std::optional<std::int32_t> tag,
                          std::optional<std::int32_t> parameter) {
    std::vector<aw::Parameter> parameters;
    if (parameter) parameters.push_back(aw::constant(kCurveType, aw::Indirect::int32(*parameter)));
    aw::Component effect =
        aw::operation_group(ids::op_mono_audio_dissolve(), {}, std::move(parameters), length);
    if (tag) {
        effect.dynamic_properties.push_back(
            aw::attribute_list(0xfff1, "ComponentAttributeList",
                               {{"_EFFECT_PLUGIN_NAME", aw::Indirect::string("Dissolve")},
                                {"_ATN_AUDIO_DISSOLVE_CURVETYPE", aw::Indirect::int32(*tag)}}));
    }
    return aw::transition(length, std::move(effect));
}

// Premiere's: a Level curve of two zero points whose interpolation is the shape.
aw::Component pr_dissolve(std::int64_t length, aw::Auid interpolation) {
    const aw::Parameter level = aw::varying(
        ids::param_level(),
        {testing::point(0, 100000, 0, 1000000000), testing::point(100000, 100000, 0, 1000000000)},
        interpolation);
    return aw::transition(length,
                          aw::operation_group(ids::op_mono_audio_dissolve(), {}, {level}, length));
}

struct CurveCase {
    std::string name;
    aw::Component (*transition)();
    TransitionCurve expected;
};

class TransitionCurves : public AafFixture, public ::testing::TestWithParam<CurveCase> {};

// Both sides of a crossfade take the transition's curve.
TEST_P(TransitionCurves, CrossfadeSidesTakeTheEffectsCurve) {
    aw::MobId master = doc.add_master("m", {}, aw::Rational{25, 1}, 100);
    doc.add_parameter_definition(kCurveType, "Curve Type", ids::type_int32());
    doc.add_parameter_definition(ids::param_level(), "Level");
    composition(
        {aw::timeline_slot(1, "A1", aw::Rational{25, 1},
                           aw::sequence({aw::source_clip(master, 1, 20), GetParam().transition(),
                                         aw::source_clip(master, 1, 20)}))});
    aaf::File file = aaf::File::open(write());
    const aaf::Component segment = *file.top_level_compositions().at(0).slots().at(0).segment();
    EXPECT_EQ(_fade_curve_of_transition(segment.components()->at(1)), GetParam().expected);

    const std::vector<FoundClip> found = _find_source_clips(segment);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].fade_out_curve, GetParam().expected.curve);
    EXPECT_EQ(found[0].fade_in_curve, FadeCurve::linear);
    EXPECT_EQ(found[1].fade_in_curve, GetParam().expected.curve);
    const std::vector<std::string> unplayed = GetParam().expected.unplayed
                                                  ? std::vector{*GetParam().expected.unplayed}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(found[0].unplayed_curves, unplayed);
    EXPECT_EQ(found[1].unplayed_curves, unplayed);
}

INSTANTIATE_TEST_SUITE_P(Effects, TransitionCurves,
                         ::testing::Values(CurveCase{"mc_attribute_equal_power",
                                                     [] { return mc_dissolve(5, 1, std::nullopt); },
                                                     {FadeCurve::equal_power, std::nullopt}},
                                           CurveCase{"mc_attribute_before_parameter",
                                                     [] { return mc_dissolve(5, 0, 1); },
                                                     {FadeCurve::linear, std::nullopt}},
                                           CurveCase{"mc_parameter_equal_power",
                                                     [] { return mc_dissolve(5, std::nullopt, 1); },
                                                     {FadeCurve::equal_power, std::nullopt}},
                                           CurveCase{"mc_other_curve_type",
                                                     [] { return mc_dissolve(5, 2, 2); },
                                                     {FadeCurve::linear, "Curve Type 2"}},
                                           CurveCase{
                                               "pr_linear",
                                               [] { return pr_dissolve(3, ids::interp_linear()); },
                                               {FadeCurve::linear, std::nullopt}},
                                           CurveCase{"pr_power",
                                                     [] { return pr_dissolve(3, kPowerInterp); },
                                                     {FadeCurve::equal_power, std::nullopt}},
                                           CurveCase{"pr_log",
                                                     [] { return pr_dissolve(3, kLogInterp); },
                                                     {FadeCurve::logarithmic, std::nullopt}},
                                           CurveCase{"pr_other_interpolation",
                                                     [] { return pr_dissolve(3, kOddInterp); },
                                                     {FadeCurve::linear, "BSplineInterp"}},
                                           CurveCase{"no_description",
                                                     [] { return aw::transition(4); },
                                                     {FadeCurve::linear, std::nullopt}}),
                         [](const auto& info) { return info.param.name; });

// A 16-bit clip at a steady level, faded in over an equal-power transition
// and out over a logarithmic one: the fades' midpoints stand at sin(pi/4)
// and log10(5.5) of the level; a curve that cannot be played is named once
// for the file, however many fades use it.
class FadeRender : public AafFixture, public ::testing::Test {};

TEST_F(FadeRender, FadeCurvesShapeTheRenderedFades) {
    constexpr std::int16_t kLevel = 16000;
    aw::Bytes steady;
    for (int i = 0; i < 48000; ++i) {
        steady.push_back(std::byte{kLevel & 0xff});
        steady.push_back(std::byte{kLevel >> 8});
    }
    aw::AudioChain a = doc.add_embedded_audio({.name = "steady", .pcm = steady});
    // The same level at 44.1 kHz, resampled as it is laid in.
    aw::AudioChain b =
        doc.add_embedded_audio({.name = "steady 44.1", .sample_rate = 44100, .pcm = steady});
    doc.add_parameter_definition(ids::param_level(), "Level");
    composition({aw::timeline_slot(1, "A1", aw::Rational{25, 1},
                                   aw::sequence({aw::filler(4), pr_dissolve(4, kPowerInterp),
                                                 aw::source_clip(a.master, 1, 20),
                                                 pr_dissolve(4, kLogInterp), aw::filler(4)})),
                 aw::timeline_slot(2, "A2", aw::Rational{25, 1},
                                   aw::sequence({aw::filler(4), pr_dissolve(2, kOddInterp),
                                                 aw::source_clip(a.master, 1, 10),
                                                 pr_dissolve(2, kOddInterp), aw::filler(2)})),
                 aw::timeline_slot(3, "A3", aw::Rational{25, 1},
                                   aw::sequence({aw::filler(4), pr_dissolve(4, kPowerInterp),
                                                 aw::source_clip(b.master, 1, 20)}))});
    ASSERT_EQ(extract(write()), 3);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                         "    [i] Fade curve BSplineInterp played as linear"),
              1);
    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    constexpr std::size_t kFrame = 1920;  // samples of a 25/1 edit unit at 48 kHz
    // The clip starts at frame 0 (4 of Filler, back 4 for the transition).
    EXPECT_EQ(sample_at(pcm, 0), 0);
    EXPECT_NEAR(sample_at(pcm, 2 * kFrame), kLevel * std::sin(std::numbers::pi / 4), 1.0);
    EXPECT_EQ(sample_at(pcm, 10 * kFrame), kLevel);
    EXPECT_NEAR(sample_at(pcm, 18 * kFrame), kLevel * std::log10(5.5), 1.0);
    const std::vector<std::byte> resampled = track_pcm("take_music_2.wav");
    EXPECT_NEAR(sample_at(resampled, 2 * kFrame), kLevel * std::sin(std::numbers::pi / 4), 2.0);
    // The linear fades of the second track, as before.
    const std::vector<std::byte> linear = track_pcm("take_music.wav");
    EXPECT_NEAR(sample_at(linear, 2 * kFrame + kFrame), kLevel * 0.5, 1.0);
}

}  // namespace
}  // namespace zembrix::timeline
