// What the editor plays beyond the segment tree: the curves of fades as the
// transitions' effects describe them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"
#include "timeline/gain.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
namespace aw = zembrix::aaf_writer;
namespace ids = zembrix::aaf_writer::ids;
using audio::FadeCurve;

// These ids pick the curve in the cases below. The first names a parameter, so a test has to
// register it in the document; the other three are handed to a varying parameter as its
// interpolation.
const aw::Auid kCurveType = aw::Auid::parse("7c0dd1e5-0000-4000-8000-0004ac969f50");
const aw::Auid kPowerInterp = aw::Auid::parse("c09153f7-bd18-4e5a-ad09-cbdd654fa001");
const aw::Auid kLogInterp = aw::Auid::parse("15829ec3-1f24-458a-960d-c65bb23c2aa1");
const aw::Auid kOddInterp = aw::Auid::parse("5b6c85a6-0ede-11d3-80a9-006008143e6f");  // BSpline

// A dissolve's effect as Media Composer writes it: the curve type as an
// attribute and (newer versions) as a parameter.
aw::Component mc_dissolve(std::int64_t length, std::optional<std::int32_t> tag,
                          std::optional<std::int32_t> parameter) {
    // The attribute and the parameter are independent: a nullopt leaves that carrier out
    // altogether, while 0 is written as a real value. That lets a case use one carrier, or both
    // with conflicting values.
    std::vector<aw::Parameter> parameters;
    if (parameter) parameters.push_back(aw::constant(kCurveType, aw::Indirect::int32(*parameter)));
    aw::Component effect =
        aw::operation_group(ids::op_mono_audio_dissolve(), {}, std::move(parameters), length);
    // The attribute list hangs on the effect, not on the transition around it, so it must be added
    // before the effect is moved into the transition.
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
    // Both points hold the same value in every call, so the interpolation id is the one thing that
    // differs between two dissolves of equal length. A curve read from the point values could not
    // tell the cases apart.
    const aw::Parameter level = aw::varying(
        ids::param_level(),
        {testing::point(0, 100000, 0, 1000000000), testing::point(100000, 100000, 0, 1000000000)},
        interpolation);
    return aw::transition(length,
                          aw::operation_group(ids::op_mono_audio_dissolve(), {}, {level}, length));
}

// The transition is a plain function pointer, so the lambdas in the case list cannot capture
// anything. The effect is built when the test body calls it, not when the case is listed.
struct CurveCase {
    std::string name;
    aw::Component (*transition)();
    // Holds the curve that is played and, if the effect asked for one that cannot be played, its
    // name. With a name present the expected curve is linear.
    TransitionCurve expected;
};

// The fixture base supplies the document and its writing, the GoogleTest base the case. GoogleTest
// builds a new fixture object for each case, so no transition carries over to the next.
class TransitionCurves : public AafFixture, public ::testing::TestWithParam<CurveCase> {};

// Both sides of a crossfade take the transition's curve.
TEST_P(TransitionCurves, CrossfadeSidesTakeTheEffectsCurve) {
    aw::MobId master = doc.add_master("m", {}, aw::Rational{25, 1}, 100);
    doc.add_parameter_definition(kCurveType, "Curve Type", ids::type_int32());
    doc.add_parameter_definition(ids::param_level(), "Level");
    // The transition sits between the two clips, which makes it component 1 of the sequence; the
    // lookup by index below depends on that order.
    composition(
        {aw::timeline_slot(1, "A1", aw::Rational{25, 1},
                           aw::sequence({aw::source_clip(master, 1, 20), GetParam().transition(),
                                         aw::source_clip(master, 1, 20)}))});
    aaf::File file = aaf::File::open(write());
    const aaf::Component segment = *file.top_level_compositions().at(0).slots().at(0).segment();
    // The curve is read straight from the transition first, then through the clips found in the
    // segment. If only the later checks fail, the fault lies in how the curve reaches the clips,
    // not in how the effect is decoded.
    EXPECT_EQ(_fade_curve_of_transition(segment.components()->at(1)), GetParam().expected);

    const std::vector<FoundClip> found = _find_source_clips(segment);
    // An ASSERT, because the lines below index both clips and would read past the end of a shorter
    // list.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].fade_out_curve, GetParam().expected.curve);
    // Nothing precedes the first clip, so its fade-in keeps the linear default. In the cases with
    // another curve this shows that the transition shapes only the side it touches.
    EXPECT_EQ(found[0].fade_in_curve, FadeCurve::linear);
    EXPECT_EQ(found[1].fade_in_curve, GetParam().expected.curve);
    // Turns the optional name into a list of none or one. For curve type 2 both clips must list
    // "Curve Type 2", since each has one fade from the same transition.
    const std::vector<std::string> unplayed = GetParam().expected.unplayed
                                                  ? std::vector{*GetParam().expected.unplayed}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(found[0].unplayed_curves, unplayed);
    EXPECT_EQ(found[1].unplayed_curves, unplayed);
}

// The attribute_before_parameter case sets the attribute to 0 and the parameter to 1: linear must
// win, so an attribute of 0 counts as stated, not as absent. Names returned by the last lambda
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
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

// Each track overlaps its clip with transitions, so a fade's midpoint falls on a whole edit unit
// and can be checked at a single sample.
TEST_F(FadeRender, FadeCurvesShapeTheRenderedFades) {
    constexpr std::int16_t kLevel = 16000;
    aw::Bytes steady;
    for (int i = 0; i < 48000; ++i) {
        // Low byte first, as 16-bit PCM is stored: 16000 is 0x3E80, giving 0x80 and then 0x3E. The
        // level must stay constexpr, as the braces reject a narrowing conversion of a value not
        // known at compile time.
        steady.push_back(std::byte{kLevel & 0xff});
        steady.push_back(std::byte{kLevel >> 8});
    }
    aw::AudioChain a = doc.add_embedded_audio({.name = "steady", .pcm = steady});
    // The same level at 44.1 kHz, resampled as it is laid in.
    aw::AudioChain b =
        doc.add_embedded_audio({.name = "steady 44.1", .sample_rate = 44100, .pcm = steady});
    doc.add_parameter_definition(ids::param_level(), "Level");
    // A transition overlaps its neighbours, so positions move back by its length. On A1 the clip
    // covers units 0 to 20 and fades over 0 to 4 and 16 to 20. On A2 it starts at 4 - 2 = 2, ends
    // at 12 and fades over two units at each end. A3 repeats A1's fade-in with the 44.1 kHz
    // source.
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
    const std::vector<std::string> messages = log.messages();
    // Both transitions of A2 use this interpolation, so a message logged per fade would count 2
    // here.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "    [i] Fade curve BSplineInterp played as linear"),
              1);
    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    constexpr std::size_t kFrame = 1920;  // samples of a 25/1 edit unit at 48 kHz
    // The clip starts at frame 0 (4 of Filler, back 4 for the transition).
    EXPECT_EQ(sample_at(pcm, 0), 0);
    // Unit 2 is halfway through the fade-in of units 0 to 4. The expected value is about 11314; a
    // linear fade would give 8000, far outside the tolerance.
    EXPECT_NEAR(sample_at(pcm, 2 * kFrame), kLevel * std::sin(std::numbers::pi / 4), 1.0);
    // Unit 10 lies between the two fades, so the level must come through exactly, with no
    // tolerance.
    EXPECT_EQ(sample_at(pcm, 10 * kFrame), kLevel);
    // Unit 18 is halfway through the fade-out of units 16 to 20. About 11846 is expected, far
    // enough from the equal-power 11314 to tell the two curves apart.
    EXPECT_NEAR(sample_at(pcm, 18 * kFrame), kLevel * std::log10(5.5), 1.0);
    const std::vector<std::byte> resampled = track_pcm("take_music_2.wav");
    // Same midpoint as on A1, with a tolerance of 2 instead of 1 because this source is also
    // resampled.
    EXPECT_NEAR(sample_at(resampled, 2 * kFrame), kLevel * std::sin(std::numbers::pi / 4), 2.0);
    // The linear fades of the second track, as before.
    const std::vector<std::byte> linear = track_pcm("take_music.wav");
    // The clip on A2 starts at unit 2 and its fade lasts two units, so the midpoint is one unit
    // further on, at unit 3, where a linear fade gives 8000.
    EXPECT_NEAR(sample_at(linear, 2 * kFrame + kFrame), kLevel * 0.5, 1.0);
}

// A slot of Media Composer's mixer states.
aw::Slot mixer_slot(std::uint32_t id, std::string name, aw::Component segment, int mute, int solo) {
    // Both attributes are written even when they are 0, so the tests depend on the values and not
    // on whether an attribute is there.
    aw::Slot slot = aw::timeline_slot(id, std::move(name), aw::Rational{25, 1}, std::move(segment));
    slot.dynamic_properties.push_back(
        aw::attribute_list(0xfff2, "TimelineMobAttributeList",
                           {{"AudioMixerCompMute", aw::Indirect::int32(mute)},
                            {"AudioMixerCompSolo", aw::Indirect::int32(solo)}}));
    return slot;
}

// The outputs are the complete list of stems, and their number is also the expected return value.
// The lines need only appear in the log; other messages are ignored.
struct MixerCase {
    std::string name;
    bool all_tracks;
    std::vector<std::string> outputs;
    std::vector<std::string> lines;
};

class MixerStates : public AafFixture, public ::testing::TestWithParam<MixerCase> {};

// A1 soloed, A2 muted, A3 both: muted tracks are left out unless every track
// is asked for; a solo changes nothing but the log.
TEST_P(MixerStates, MutedTracksAreLeftOut) {
    // 1920 samples are one edit unit at 25/1 and 48 kHz, exactly what each one-unit clip plays.
    aw::AudioChain a = tone("a", 1920);
    composition({mixer_slot(1, "A1", aw::source_clip(a.master, 1, 1), 0, 1),
                 mixer_slot(2, "A2", aw::source_clip(a.master, 1, 1), 1, 0),
                 mixer_slot(3, "A3", aw::source_clip(a.master, 1, 1), 1, 1)});
    timeline::OutputOptions options;
    options.all_tracks = GetParam().all_tracks;
    // The extractor is built here so that the case's options reach it; it writes to the fixture's
    // log, which is checked below.
    Extractor with(log, {}, options);
    EXPECT_EQ(with._extract_timeline_clips(write(), out(), "take"),
              static_cast<int>(GetParam().outputs.size()));
    EXPECT_EQ(outputs(), GetParam().outputs);
    for (const std::string& line : GetParam().lines) EXPECT_TRUE(log.has(line)) << line;
}

// A3 is both muted and soloed, and its absence from the first case shows that a solo does not
// bring a muted track back. The stems are listed by file name, not in track order.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerStates,
    ::testing::Values(
        MixerCase{"muted_left_out",
                  false,
                  {"take_voice.wav"},
                  {"    [i] Track 'A1' is soloed in the editor (stems hold every unmuted track)",
                   "    [i] Track 'A2' is muted in the editor: not rendered",
                   "    [i] Track 'A3' is muted in the editor: not rendered"}},
        MixerCase{"all_tracks",
                  true,
                  {"take_music.wav", "take_music_2.wav", "take_voice.wav"},
                  {"    [i] Track 'A1' is soloed in the editor (stems hold every unmuted track)",
                   "    [i] Track 'A2' is muted in the editor: rendered (--all-tracks)"}}),
    [](const auto& info) { return info.param.name; });

class MutedClips : public AafFixture, public ::testing::Test {};

// Every clip muted (one as a muted clip, one on a muted track): no stem, a
// warning, and no fallback; with --all-tracks the muted track's clip plays.
TEST_F(MutedClips, EveryClipMutedPlaysNothing) {
    aw::AudioChain a = tone("a", 1920);
    // The disable flag is put on the selector that holds the filler and the clip, not on the clip
    // itself.
    aw::Component muted = aw::selector(aw::filler(1), {aw::source_clip(a.master, 1, 1)});
    muted.dynamic_properties.push_back(aw::attribute_list(
        0xfff1, "ComponentAttributeList", {{"_DISABLE_CLIP_FLAG", aw::Indirect::int32(1)}}));
    // The two ways of muting are kept apart: A1 is an unmuted track with a muted clip, A2 a muted
    // track with a normal clip. Together they make the 2 clips of the warning.
    composition({mixer_slot(1, "A1", aw::sequence({muted}), 0, 0),
                 mixer_slot(2, "A2", aw::source_clip(a.master, 1, 1), 1, 0)});
    const std::filesystem::path input = write();
    std::vector<std::string> warnings;
    timeline::OutputOptions options;
    // The callback holds a reference to the list and stays in the options for the second extractor
    // too, so the list must outlive both runs.
    options.on_warning = [&](const std::string& w) { warnings.push_back(w); };
    Extractor with(log, {}, options);
    EXPECT_THROW(with._extract_timeline_clips(input, out(), "take"), NothingPlays);
    // This has to be checked before the second run, which writes a stem into the same folder.
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(warnings,
              std::vector<std::string>{"All 2 clip(s) are muted in the editor: nothing plays"});
    EXPECT_TRUE(log.has("  [!] All 2 clip(s) are muted in the editor: nothing plays"));

    // Cleared so that the last check sees only what the second run reports.
    warnings.clear();
    options.all_tracks = true;
    Extractor all(log, {}, options);
    // One stem, not two: the option lifts the mute of a track, while the clip muted on A1 still
    // does not play.
    EXPECT_EQ(all._extract_timeline_clips(input, out(), "take"), 1);
    EXPECT_TRUE(warnings.empty());
}

struct WarpCase {
    std::string name;
    bool tags;
    std::int64_t first_sample;  // of the essence, where the clip starts playing
};

class AudioWarp : public AafFixture, public ::testing::TestWithParam<WarpCase> {};

// A clip of a 30 fps master in a 25/1 sequence: with the warp's rate its
// start counts at 30/1 (30 units: one second) and it plays for the group's
// 10 units (0.4 s); without the rate nothing changes.
TEST_P(AudioWarp, StartCountsAtTheWarpsRate) {
    // Four seconds of essence leave room for both cases: the later one starts at sample 57600 and
    // ends at 76800 of 192000. The clip's 12 units at 30/1 last 0.4 s, the same as the group's 10
    // units at 25/1.
    aw::AudioChain a = tone("a", 4 * 48000);
    aw::Component inner = aw::sequence({aw::source_clip(a.master, 1, 12, 30)});
    // The rate is a pair of attributes, 30 over 1, on the sequence inside the group. Without them
    // the clip and its start are the same, so any difference in the result comes from the rate.
    if (GetParam().tags) {
        inner.dynamic_properties.push_back(
            aw::attribute_list(0xfff1, "ComponentAttributeList",
                               {{"_MIXMATCH_RATE_NUM", aw::Indirect::int32(30)},
                                {"_MIXMATCH_RATE_DENOM", aw::Indirect::int32(1)}}));
    }
    composition({aw::timeline_slot(
        1, "A1", aw::Rational{25, 1},
        aw::sequence({aw::operation_group(aw::Auid::parse("f1db0f27-8d64-11d3-80df-006008143e6f"),
                                          {inner}, {}, 10)}))});
    aaf::File file = aaf::File::open(write());
    const std::vector<FoundClip> found =
        _find_source_clips(*file.top_level_compositions().at(0).slots().at(0).segment());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].warp.has_value(), GetParam().tags);
    // The file is closed before extract() opens the same document by name. The path is spelled out
    // because the result of write() went straight into open(), so this line relies on the name
    // write() uses.
    file.close();
    ASSERT_EQ(extract(dir.path() / "input.aaf"), 1);
    const std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    // The expected samples are generated anew and must match what tone() put into the document, so
    // the two lengths have to change together.
    const std::vector<std::byte> source = testing::to_bytes(aw::ramp_pcm(4 * 48000, 1, 16, 1));
    const std::size_t first = static_cast<std::size_t>(GetParam().first_sample);
    const std::size_t played = 10 * 1920;  // the track: the group's length
    // Guards the iterator range below, which would run past the end of a shorter stem. The factor
    // 2 is the bytes of a 16-bit mono sample.
    ASSERT_GE(pcm.size(), 2 * played);
    // An exact comparison, so a start one sample off fails. With the rate, bytes 96000 to 134400
    // of the source are expected; without it, bytes 115200 to 153600.
    EXPECT_EQ(
        std::vector<std::byte>(pcm.begin(), pcm.begin() + 2 * played),
        std::vector<std::byte>(source.begin() + 2 * first, source.begin() + 2 * (first + played)));
}

// A start of 30 units is 30 * 1600 = 48000 samples when counted at 30/1, and 30 * 1920 = 57600
// when counted at the track's 25/1.
INSTANTIATE_TEST_SUITE_P(Warp, AudioWarp,
                         ::testing::Values(WarpCase{"with_rate", true, 48000},
                                           WarpCase{"without_rate", false, 57600}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zembrix::timeline
