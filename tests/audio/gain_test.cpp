/*
 * Pins down how gains and fades change PCM samples, from interpolating a curve at one time up to
 * processing a clip in parts. Tables of fixed cases hold values that can be worked out by hand,
 * and seeded random rounds recompute the expected samples one by one from a simple pointwise rule.
 * Gain curves run on clip time, where sample i of n stands at i / n, while fades are given as
 * lengths in samples. The tests build input with pcm and read results back with samples_of, so
 * they compare integers rather than bytes, except where a trailing partial sample or whole buffers
 * matter.
 */
#include "audio/gain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "audio/pcm.hpp"
#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

using Samples = std::vector<std::int64_t>;

// ---- _interpolate_gain -------------------------------------------------------

struct InterpCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    GainCurve curve;
    // A time on the scale of the curve's points, not a sample index.
    double frame;
    double ratio;
};

class InterpolateGain : public ::testing::TestWithParam<InterpCase> {};

TEST_P(InterpolateGain, Ratio) {
    EXPECT_NEAR(_interpolate_gain(GetParam().curve, GetParam().frame), GetParam().ratio, 1e-9);
}

// Halfway from 0.2 to 0.6 the ratio is 0.5, and halfway from 0.6 to 1.0 it is 0.75. Outside the
// points the nearest end holds: 0.0 at time 0 and 0.5 at time 7.
const GainCurve kRamp = {{0.2, 0.0}, {0.6, 1.0}, {1.0, 0.5}};
// Two points at one time make a jump. The jumps sit at the start, inside and at the end because a
// different one of the two points wins in each place.
const GainCurve kJumps = {{0.0, 0.1}, {0.0, 0.2}, {0.5, 0.3}, {0.5, 0.4}, {0.8, 0.6}, {0.8, 0.7}};

// A curve without points means a ratio of 1, and a single point holds its ratio at any time.
INSTANTIATE_TEST_SUITE_P(
    Points, InterpolateGain,
    ::testing::Values(
        InterpCase{"empty", {}, 0.3, 1.0}, InterpCase{"single", {{0.3, 0.5}}, 0.9, 0.5},
        InterpCase{"before_first", kRamp, 0.0, 0.0}, InterpCase{"at_first", kRamp, 0.2, 0.0},
        InterpCase{"between", kRamp, 0.4, 0.5}, InterpCase{"at_inner_point", kRamp, 0.6, 1.0},
        InterpCase{"second_pair", kRamp, 0.8, 0.75}, InterpCase{"after_last", kRamp, 7.0, 0.5},
        // Shared times: the first point at the start, the last at the end,
        // the first of an inner group at its time, the last just after it.
        InterpCase{"shared_first_time", kJumps, 0.0, 0.1},
        InterpCase{"shared_inner_time", kJumps, 0.5, 0.3},
        InterpCase{"just_after_shared_inner", kJumps, 0.5 + 1e-12, 0.4},
        InterpCase{"shared_last_time", kJumps, 0.8, 0.7}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- _apply_gain_to_pcm ------------------------------------------------------

struct GainCase {
    const char* name;
    int width;
    Samples in;
    // No value means no constant factor, which is not the same as 1.0 when there are no curves
    // either: see UnchangedAndPartialSamples.
    std::optional<double> constant;
    std::vector<GainCurve> curves;
    // Each sample times the product of all gains at its time, clamped to the width's range and cut
    // toward zero.
    Samples out;
};

class ApplyGain : public ::testing::TestWithParam<GainCase> {};

// Runs the case twice. A span must yield new storage and leave its source unchanged; an owning
// Bytes given up by move must come back with the same pointer.
TEST_P(ApplyGain, ScalesEverySample) {
    const GainCase& c = GetParam();
    const Buf in = pcm(c.in, c.width);
    const Bytes out =
        _apply_gain_to_pcm(std::span<const std::byte>(in), c.width, c.constant, c.curves);
    EXPECT_TRUE(out.owns_storage());
    EXPECT_EQ(samples_of(out.span(), c.width), c.out);
    EXPECT_EQ(samples_of(in, c.width), c.in);  // the input is left alone

    // Bytes held by value are scaled in place, with the same result.
    Bytes owned{Buf(in)};
    const std::byte* storage = owned.data();
    const Bytes again = _apply_gain_to_pcm(std::move(owned), c.width, c.constant, c.curves);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(samples_of(again.span(), c.width), c.out);
}

// Kept in 64 bits like the samples, so that limits can be negated without overflow.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Cutting toward zero turns -1.5 into -1. Inverting -32768 gives 32768, one above the top of the
// range, hence 32767. In curve_times_curve the samples stand at 0, 0.25, 0.5 and 0.75, where the
// first curve gives 0, 0.25, 0.5, 0.75 and the second 2, 3, 4, 4; the products 0, 0.75, 2 and 3
// scale 1000 to the listed values. beyond_int64 needs the clamp before the conversion to an
// integer, as converting an out-of-range double is undefined.
INSTANTIATE_TEST_SUITE_P(
    Gains, ApplyGain,
    ::testing::Values(
        GainCase{"half_truncates_toward_zero", 2, {1000, -3, 32767}, 0.5, {}, {500, -1, 16383}},
        GainCase{"double_clamps", 2, {20000, -20000}, 2.0, {}, {32767, -32768}},
        GainCase{"invert_most_negative", 2, {-32768}, -1.0, {}, {32767}},
        GainCase{"unity", 3, {-8388608, 5, 8388607}, 1.0, {}, {-8388608, 5, 8388607}},
        GainCase{"silence", 3, {-8388608, 5, 8388607}, 0.0, {}, {0, 0, 0}},
        GainCase{"width_3_clamps", 3, {5000000, -5000000}, 1.9, {}, {8388607, -8388608}},
        GainCase{"width_4_invert", 4, {kMin32, kMax32}, -1.0, {}, {kMax32, -kMax32}},
        GainCase{"beyond_int64", 4, {3, -3, 0}, 1e300, {}, {kMax32, kMin32, 0}},
        // A constant and curves multiply: the constant first, then each curve.
        GainCase{
            "constant_times_curve", 2, {1000, 1000}, 0.5, {GainCurve{{0.0, 3.0}}}, {1500, 1500}},
        GainCase{"curve_times_curve",
                 2,
                 {1000, 1000, 1000, 1000},
                 {},
                 {GainCurve{{0.0, 0.0}, {1.0, 1.0}}, GainCurve{{0.0, 2.0}, {0.5, 4.0}}},
                 {0, 750, 2000, 3000}},
        GainCase{"constant_times_two_curves",
                 3,
                 {-1000, 1000},
                 -0.25,
                 {GainCurve{{0.0, 2.0}}, GainCurve{{0.0, 0.5}, {1.0, 1.5}}},
                 {250, -500}},
        GainCase{
            "one_point_curve", 2, {1000, -1001, 3}, {}, {GainCurve{{0.3, 0.5}}}, {500, -500, 1}},
        GainCase{"rising_curve",
                 2,
                 {1000, 1000, 1000, 1000},
                 {},
                 {GainCurve{{0.0, 0.0}, {1.0, 1.0}}},
                 {0, 250, 500, 750}},
        GainCase{"falling_inner_curve",
                 2,
                 {1000, 1000, 1000, 1000},
                 {},
                 {GainCurve{{0.25, 1.0}, {0.75, 0.0}}},
                 {1000, 1000, 500, 0}},
        GainCase{"empty_curve_is_unity", 4, {kMin32, 9}, {}, {GainCurve{}}, {kMin32, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyGainEdges, UnchangedAndPartialSamples) {
    const Buf empty;
    EXPECT_EQ(_apply_gain_to_pcm(std::span<const std::byte>(empty), 2, 0.5, {}).size(), 0u);
    const Buf in = pcm({100, 200}, 2);
    // With neither a constant nor a curve there is nothing to scale, so the result is a view of
    // the input and lives no longer than it.
    const Bytes same = _apply_gain_to_pcm(std::span<const std::byte>(in), 2, {}, {});
    EXPECT_EQ(same.data(), in.data());
    EXPECT_FALSE(same.owns_storage());

    Buf five = pcm({1000, -1000}, 2);
    five.push_back(std::byte{0x5A});
    const Bytes g = _apply_gain_to_pcm(std::span<const std::byte>(five), 2, 0.5, {});
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(samples_of(g.span(), 2), (Samples{500, -500}));
    // The odd byte after the last whole sample comes out as zero here, whereas the fades keep it.
    EXPECT_EQ(g.span()[4], std::byte{0});
    // A constant of 1.0 still counts as a gain: the lone byte is zeroed, not passed through.
    const Buf one{std::byte{0x5A}};
    EXPECT_EQ(_apply_gain_to_pcm(std::span<const std::byte>(one), 2, 1.0, {}).to_vector(),
              Buf{std::byte{0}});
}

TEST(ApplyGainEdges, GainsThatAreNotFiniteFailOnceASampleIsScaled) {
    const Buf in = pcm({1, 2, 3, 4}, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto run = [&](std::optional<double> k, std::vector<GainCurve> curves, const Buf& data) {
        return _apply_gain_to_pcm(std::span<const std::byte>(data), 2, k, curves);
    };
    EXPECT_THROW(run(nan, {}, in), Error);
    EXPECT_THROW(run(-inf, {}, in), Error);
    // The bad point stands at time 1.0, after the last sample at 0.75, but the samples from 0.25
    // on are interpolated towards it and so become NaN themselves.
    EXPECT_THROW(run({}, {GainCurve{{0.0, 1.0}, {1.0, nan}}}, in), Error);
    EXPECT_THROW(run({}, {GainCurve{{0.0, 1.0}, {0.5, inf}}}, in), Error);
    EXPECT_THROW(run(2.0, {GainCurve{{0.0, 1.0}, {0.5, inf}}}, in), Error);
    // Both factors are finite; their product, 1e400, is beyond a double and becomes infinite.
    EXPECT_THROW(run(1e200, {GainCurve{{0.0, 1e200}}}, in), Error);
    // No whole sample: nothing is scaled, nothing fails.
    EXPECT_NO_THROW(run(nan, {}, Buf{std::byte{1}}));
    // A bad ratio that no sample reaches is never used: samples stand at 0 .. 0.75.
    EXPECT_NO_THROW(run({}, {GainCurve{{0.0, 1.0}, {0.8, 1.0}, {0.9, nan}}}, in));
}

TEST(ApplyGainEdges, UnsupportedWidthsAreRefused) {
    // Twelve bytes divide evenly into samples of 1 or 6 bytes, so the width alone is the reason
    // for refusal.
    const Buf in(12, std::byte{1});
    EXPECT_THROW(_apply_gain_to_pcm(std::span<const std::byte>(in), 1, 0.5, {}), Error);
    EXPECT_THROW(_apply_gain_to_pcm(std::span<const std::byte>(in), 6, 0.5, {}), Error);
    EXPECT_THROW(_apply_fades_to_pcm(std::span<const std::byte>(in), 1, 2, 2), Error);
    // EXPECT_THROW checks the type but does not hand over the exception, so the call is repeated
    // to read its message.
    try {
        _apply_fades_to_pcm(std::span<const std::byte>(in), 1, 2, 2);
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "unsupported sample width: 1 byte");
    }
}

// The curves are walked pair by pair; the result must equal evaluating
// _interpolate_gain at every sample's time (times the constant).
TEST(ApplyGainEdges, GainsMatchPointwiseEvaluation) {
    // A fixed seed repeats the same draws, so the round number in a failure message leads back to
    // the same data.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Draws 1 to 12 points with ratios from -1 to 2, so that inverted, silent and clamped samples
    // all can occur. The time of an earlier point is reused before sorting, which puts the shared
    // times next to each other afterwards.
    const auto random_curve = [&](std::size_t n) {
        GainCurve curve;
        const int points = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < points; ++k) {
            // Some times outside [0, 1], some shared, some on exact sample times.
            double t = unit(rng) * 1.4 - 0.2;
            if (k > 0 && rng() % 4 == 0) t = curve.back().time;
            if (rng() % 5 == 0) t = static_cast<double>(rng() % n) / static_cast<double>(n);
            curve.push_back({t, unit(rng) * 3.0 - 1.0});
        }
        // std::sort may swap points that share a time. That does not matter here, since the
        // expected and the actual result both use the curve as sorted.
        std::sort(curve.begin(), curve.end(),
                  [](const GainPoint& a, const GainPoint& b) { return a.time < b.time; });
        return curve;
    };
    // Three widths and four gain forms make 12 combinations, so 72 rounds run each of them six
    // times.
    for (int round = 0; round < 72; ++round) {
        const int width = 2 + round % 3;
        const std::size_t n = 1 + rng() % 3000;
        // One curve alone, then a constant times two curves, then two curves,
        // then a constant alone (some beyond the width's range).
        std::vector<GainCurve> curves = {random_curve(n)};
        std::optional<double> constant;
        if (round % 4 == 1 || round % 4 == 2) curves.push_back(random_curve(n));
        if (round % 4 == 1) constant = unit(rng) * 2.0 - 0.5;
        if (round % 4 == 3) {
            curves.clear();
            constant = unit(rng) * 5.0 - 2.5;
        }
        const ClampRange range = clamp_range(width);
        Samples in(n), expected(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The remainder stays below max - min, so samples range from the minimum to one below
            // the maximum.
            in[i] =
                range.min_val + static_cast<std::int64_t>(rng() % (range.max_val - range.min_val));
            const double frame = static_cast<double>(i) / static_cast<double>(n);
            // The factors are multiplied in a fixed order, constant first and then the curves as
            // listed. Rounding depends on that order, and the comparison below is exact.
            double g = constant.value_or(1.0);
            for (const GainCurve& curve : curves) g *= _interpolate_gain(curve, frame);
            double p = static_cast<double>(in[i]) * g;
            // Clamping comes before the cast, because a product beyond the integer's range could
            // not be converted.
            p = std::clamp(p, static_cast<double>(range.min_val),
                           static_cast<double>(range.max_val));
            expected[i] = static_cast<std::int64_t>(std::trunc(p));
        }
        const Buf data = pcm(in, width);
        const Bytes out =
            _apply_gain_to_pcm(std::span<const std::byte>(data), width, constant, curves);
        ASSERT_EQ(samples_of(out.span(), width), expected) << "round " << round;
    }
}

// ---- _apply_fades_to_pcm -----------------------------------------------------

struct FadeCase {
    const char* name;
    std::size_t n;
    // Lengths in samples. Zero or less means no fade, and a length may exceed the clip.
    std::int64_t fade_in, fade_out;
    std::vector<double> gains;  // per sample
};

class ApplyFades : public ::testing::TestWithParam<FadeCase> {};

TEST_P(ApplyFades, LinearGains) {
    const FadeCase& c = GetParam();
    const Buf in = pcm(Samples(c.n, 10000), 2);
    const Bytes out = _apply_fades_to_pcm(std::span<const std::byte>(in), 2, c.fade_in, c.fade_out);
    Samples expected;
    // The cast cuts toward zero, as the fades do: 10000 / 6 becomes 1666.
    for (double g : c.gains) expected.push_back(static_cast<std::int64_t>(10000 * g));
    EXPECT_EQ(samples_of(out.span(), 2), expected);

    Bytes owned{Buf(in)};
    const Bytes again = _apply_fades_to_pcm(std::move(owned), 2, c.fade_in, c.fade_out);
    EXPECT_EQ(samples_of(again.span(), 2), expected);
}

// Sample x has the fade-in gain x / F and the fade-out gain (n - x) / G. With n = 6 and both
// lengths 4, sample 3 gets 3/4 times 3/4 = 0.5625. A fade-out of 10 on 4 samples starts partway,
// at 4/10, and still ends at 1/10.
INSTANTIATE_TEST_SUITE_P(
    Fades, ApplyFades,
    ::testing::Values(FadeCase{"fade_in", 10, 4, 0, {0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1}},
                      FadeCase{"fade_out", 10, 0, 4, {1, 1, 1, 1, 1, 1, 1, 0.75, 0.5, 0.25}},
                      FadeCase{
                          "overlapping_fades_multiply", 6, 4, 4, {0, 0.25, 0.5, 0.5625, 0.5, 0.25}},
                      FadeCase{"fade_out_longer_than_clip", 4, -1, 10, {0.4, 0.3, 0.2, 0.1}},
                      FadeCase{"fade_in_longer_than_clip", 3, 6, 0, {0, 1.0 / 6, 2.0 / 6}},
                      FadeCase{"no_fades", 3, 0, -5, {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A gain within 0.001 of 1 leaves the sample as it is. Sample 47953 would otherwise become 29970,
// since 30000 * 47953 / 48000 is 29970.6. The fade-out mirrors this: sample 47 has the gain 47953
// / 48000 and sample 48 has 47952 / 48000.
TEST(ApplyFadesEdges, SamplesNearFullLevelAreLeftAlone) {
    const Buf in = pcm(Samples(48000, 30000), 2);
    const Bytes out = _apply_fades_to_pcm(std::span<const std::byte>(in), 2, 48000, 0);
    const Samples s = samples_of(out.span(), 2);
    EXPECT_EQ(s[47952], 29970);  // gain 0.99900, just outside the tolerance
    EXPECT_EQ(s[47953], 30000);  // 0.99902: untouched
    EXPECT_EQ(s[47999], 30000);

    const Bytes fade_out = _apply_fades_to_pcm(std::span<const std::byte>(in), 2, 0, 48000);
    const Samples t = samples_of(fade_out.span(), 2);
    EXPECT_EQ(t[47], 30000);
    EXPECT_EQ(t[48], 29970);
}

TEST(ApplyFadesEdges, UnchangedAndPartialSamples) {
    const Buf in = pcm({1, 2}, 2);
    // No positive length on either side means no work, and the input itself comes back as a view.
    for (auto [fi, fo] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {-5, 0}, {0, -5}}) {
        const Bytes same = _apply_fades_to_pcm(std::span<const std::byte>(in), 2, fi, fo);
        EXPECT_EQ(same.data(), in.data());
    }
    const Buf empty;
    EXPECT_TRUE(_apply_fades_to_pcm(std::span<const std::byte>(empty), 3, 4, 4).empty());

    Buf five = pcm({1000, 1000}, 2);
    five.push_back(std::byte{0x5A});
    const Bytes f = _apply_fades_to_pcm(std::span<const std::byte>(five), 2, 2, 0);
    EXPECT_EQ(samples_of(f.span(), 2), (Samples{0, 500}));
    // A partial sample at the end keeps its byte, unlike under a gain, which zeroes it.
    EXPECT_EQ(f.span()[4], std::byte{0x5A});
    const Buf one{std::byte{0x5A}};
    EXPECT_EQ(_apply_fades_to_pcm(std::span<const std::byte>(one), 2, 4, 4).to_vector(), one);
}

// The two gains add up to 1, and cutting toward zero may cost one step, hence 23999. The length
// matters: with 1000 samples the gain next to full level is 0.999, just outside the tolerance. At
// 2000 samples, 0.9995 would be left at full level and the sum would rise to 24012.
TEST(ApplyFadesEdges, CrossfadeSumsToTheOriginal) {
    // Outgoing fade-out and incoming fade-in over the same 1000 samples.
    const Buf in = pcm(Samples(1000, 24000), 3);
    const Bytes a = _apply_fades_to_pcm(std::span<const std::byte>(in), 3, 0, 1000);
    const Bytes b = _apply_fades_to_pcm(std::span<const std::byte>(in), 3, 1000, 0);
    Buf mixed(a.begin(), a.end());
    mix_pcm_into_buffer(mixed, 0, b, 3);
    for (std::int64_t s : samples_of(mixed, 3)) {
        ASSERT_GE(s, 23999);
        ASSERT_LE(s, 24000);
    }
}

// ---- fade curves -------------------------------------------------------------

// The gains at t = 0, 1/4, 1/2, 3/4 and 1 of each curve's fade-in (a
// fade-out passes them in reverse), as the curves' formulas give them.
struct CurveGains {
    FadeCurve curve;
    const char* name;
    double at[5];
};
// The equal-power row follows sin(t * pi / 2) and the logarithmic row log10(1 + 9t): at t = 1/2
// these are sin 45° = 0.7071 and log10 5.5 = 0.7404.
constexpr CurveGains kCurveGains[] = {
    {FadeCurve::linear, "linear", {0, 0.25, 0.5, 0.75, 1}},
    {FadeCurve::equal_power, "equal_power", {0, 0.3826834324, 0.7071067812, 0.9238795325, 1}},
    {FadeCurve::logarithmic, "logarithmic", {0, 0.5118833609, 0.7403626895, 0.8893017025, 1}},
};

// Every fade of every curve, alone, overlapping or meeting, on every width:
// sample x of n carries the fade-in's gain at x / F (when x < F) times the
// fade-out's at (n - x) / G (when x >= n - G), and keeps its value when that
// lies within 0.001 of 1.
TEST(FadeCurvesEdges, FadesMatchPointwiseEvaluation) {
    std::mt19937 rng(5);
    const FadeCurve curves[] = {FadeCurve::linear, FadeCurve::equal_power, FadeCurve::logarithmic};
    for (int round = 0; round < 90; ++round) {
        const int width = 2 + round % 3;
        const auto n = static_cast<std::int64_t>(1 + rng() % 2000);
        // Lengths run from -10 to n + 39, which takes in absent fades, fades longer than the clip
        // and pairs that overlap.
        const Fade in{static_cast<std::int64_t>(rng() % (n + 50)) - 10, curves[round % 3]};
        const Fade out{static_cast<std::int64_t>(rng() % (n + 50)) - 10, curves[(round / 3) % 3]};
        const ClampRange range = clamp_range(width);
        Samples samples(static_cast<std::size_t>(n)), expected(samples.size());
        for (std::int64_t x = 0; x < n; ++x) {
            const std::int64_t v =
                range.min_val + static_cast<std::int64_t>(rng() % (range.max_val - range.min_val));
            double g = 1.0;
            // A length of zero or less fails the comparison for every x, so the division is not
            // reached.
            if (x < in.samples) g = fade_gain(in.curve, static_cast<double>(x) / in.samples);
            if (out.samples > 0 && x >= n - out.samples) {
                g *= fade_gain(out.curve, static_cast<double>(n - x) / out.samples);
            }
            samples[static_cast<std::size_t>(x)] = v;
            // The tolerance applies to the product of both gains, not to each fade on its own.
            expected[static_cast<std::size_t>(x)] =
                std::abs(g - 1.0) < 0.001 ? v : static_cast<std::int64_t>(v * g);
        }
        const Buf data = pcm(samples, width);
        const Bytes faded = _apply_fades_to_pcm(std::span<const std::byte>(data), width, in, out);
        ASSERT_EQ(samples_of(faded.span(), width), expected) << "round " << round;
    }
}

struct CurveCase {
    CurveGains gains;
    bool fade_in;  // else the fade-out
    // The fade's length in samples; the test makes the clip twice as long.
    std::int64_t length;
};

class FadeCurves : public ::testing::TestWithParam<CurveCase> {};

// A fade of 4 or 48,000 samples at the end of a clip twice as long: the
// samples at a quarter of the fade apart carry the curve's gains, the first
// fade-in sample is silent, the fade-out stops one step short of silence, and
// the samples outside the fade keep their value.
// (The last sample of a fade-out stands at t = 1 / G, at most 1/4.)
TEST_P(FadeCurves, GainsAlongTheFade) {
    const CurveCase& c = GetParam();
    // Close to the 24-bit maximum of 8388607, so that even a gain error of one millionth moves the
    // sample by 8 steps and is noticed.
    constexpr std::int64_t kLevel = 8'000'000;
    const std::int64_t fade = c.length;
    const std::int64_t n = 2 * fade;
    const Buf in = pcm(Samples(static_cast<std::size_t>(n), kLevel), 3);
    const Fade side{fade, c.gains.curve};
    // A plain number converts to a Fade, so 0 stands for no fade on that side.
    const Bytes out = _apply_fades_to_pcm(std::span<const std::byte>(in), 3, c.fade_in ? side : 0,
                                          c.fade_in ? 0 : side);
    const Samples s = samples_of(out.span(), 3);
    for (int q = 0; q <= 4; ++q) {
        // t = q / 4: sample q F / 4 of a fade-in, n - q F / 4 of a fade-out.
        const std::int64_t at = c.fade_in ? q * fade / 4 : n - q * fade / 4;
        // At q = 0 a fade-out's position is n, one past the last sample: full silence is not
        // reached within the clip.
        if (at >= n) continue;
        SCOPED_TRACE("t = " + std::to_string(q) + "/4");
        const double g = c.gains.at[q];
        const double expected = std::abs(g - 1.0) < 0.001 ? kLevel : std::trunc(kLevel * g);
        // One step of slack covers a product that rounding puts on the other side of an integer
        // before it is cut.
        EXPECT_NEAR(static_cast<double>(s[static_cast<std::size_t>(at)]), expected, 1.0);
    }
    if (c.fade_in) {
        EXPECT_EQ(s.front(), 0);
        EXPECT_EQ(s[static_cast<std::size_t>(fade)], kLevel);
        EXPECT_EQ(s.back(), kLevel);
    } else {
        EXPECT_GT(s.back(), 0);
        // The last sample stands at t = 1 / G, which is 1/4 for a fade of 4 samples and less for
        // 48,000. The curves rise with t, so the gain at 1/4 is the upper bound.
        EXPECT_LE(static_cast<double>(s.back()), std::trunc(kLevel * c.gains.at[1]));
        EXPECT_EQ(s.front(), kLevel);
        EXPECT_EQ(s[static_cast<std::size_t>(n - fade)], kLevel);
    }
}

std::vector<CurveCase> curve_cases() {
    std::vector<CurveCase> cases;
    for (const CurveGains& g : kCurveGains) {
        for (bool in : {true, false}) {
            // Both lengths are multiples of 4, so the quarter positions are whole samples: 1 apart
            // in the short fade, 12,000 apart in the long one.
            for (std::int64_t length : {4, 48000}) cases.push_back({g, in, length});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Curves, FadeCurves, ::testing::ValuesIn(curve_cases()),
                         [](const auto& info) {
                             const CurveCase& c = info.param;
                             return std::string(c.gains.name) + (c.fade_in ? "_in_" : "_out_") +
                                    std::to_string(c.length);
                         });

// An equal-power crossfade keeps the power: the two sides' gains squared add
// up to 1 at every sample (a linear one dips to 0.5 in the middle); a fade-out
// and a fade-in of other curves multiply where they overlap.
TEST(FadeCurvesEdges, EqualPowerCrossfadeHoldsThePower) {
    constexpr std::int64_t kLevel = 8'000'000;
    const Buf in = pcm(Samples(1000, kLevel), 3);
    const Fade side{1000, FadeCurve::equal_power};
    // The Bytes is a temporary that the span points into. It lives until the end of the full
    // statement, by when samples_of has copied the values out; a span stored for later would
    // dangle.
    const Samples a =
        samples_of(_apply_fades_to_pcm(std::span<const std::byte>(in), 3, 0, side).span(), 3);
    const Samples b =
        samples_of(_apply_fades_to_pcm(std::span<const std::byte>(in), 3, side, 0).span(), 3);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double ga = static_cast<double>(a[i]) / kLevel;
        const double gb = static_cast<double>(b[i]) / kLevel;
        // The slack comes from samples kept at full level near gain 1. At sample 28 the fade-out
        // gain 0.99903 is left at 1 while the other side squared is 0.00193, so the sum is
        // 1.00193.
        ASSERT_NEAR(ga * ga + gb * gb, 1.0, 2e-3) << "sample " << i;
    }

    const Samples both = samples_of(
        _apply_fades_to_pcm(std::span<const std::byte>(pcm(Samples(4, kLevel), 3)), 3,
                            Fade{4, FadeCurve::logarithmic}, Fade{4, FadeCurve::equal_power})
            .span(),
        3);
    // Sample 2: t = 1/2 into the fade-in and 2/4 from the end of the fade-out.
    EXPECT_NEAR(static_cast<double>(both[2]), kLevel * 0.7403626895 * 0.7071067812, 1.0);
}

// ---- parts of a clip ---------------------------------------------------------

// A clip made a part at a time gives the bytes of the whole clip: gain by a
// constant, by curves in and out of time order and products of them, fades,
// a trailing partial sample.
TEST(ClipParts, PartsGiveTheWholeClipsBytes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The second curve holds the same points in reverse, so curves that are not sorted by time
    // must also come out alike in parts and as a whole.
    const GainCurve rise{{0.1, 0.5}, {0.4, 1.5}, {0.9, 0.25}};
    const GainCurve unordered{{0.9, 0.25}, {0.4, 1.5}, {0.1, 0.5}};
    for (int round = 0; round < 80; ++round) {
        const int width = 2 + round % 3;
        const std::size_t n = 1 + rng() % 5000;
        // Every fourth round adds one byte, too few for a sample at any of these widths.
        Buf data(n * static_cast<std::size_t>(width) + (round % 4 == 0 ? 1 : 0));
        for (std::byte& b : data) b = static_cast<std::byte>(rng());
        std::optional<double> constant;
        std::vector<GainCurve> curves;
        switch (round % 5) {
            case 0:
                constant = unit(rng) * 2.0;
                break;
            case 1:
                curves = {rise};
                break;
            case 2:
                curves = {unordered};
                break;
            case 3:
                constant = 0.75;
                curves = {rise, rise};
                break;
            // No constant and no curve: the fades work on the untouched data.
            default:
                break;
        }
        const FadeCurve curves_of[] = {FadeCurve::linear, FadeCurve::equal_power,
                                       FadeCurve::logarithmic};
        const Fade fade_in{static_cast<std::int64_t>(rng() % (n + 1)), curves_of[round % 3]};
        const Fade fade_out{static_cast<std::int64_t>(rng() % (n + 1)), curves_of[round / 3 % 3]};
        Bytes whole = _apply_gain_to_pcm(std::span<const std::byte>(data), width, constant, curves);
        whole = _apply_fades_to_pcm(whole.span(), width, fade_in, fade_out);

        Buf parts(data.size());
        for (std::size_t at = 0; at < data.size();) {
            // Parts are 1 to 700 whole samples long, or what is left, so each starts on a sample
            // boundary. A stray byte falls into the last part, sometimes alone.
            const std::size_t len =
                std::min(data.size() - at, static_cast<std::size_t>(width) * (1 + rng() % 700));
            std::span<std::byte> part(parts.data() + at, len);
            std::copy(data.begin() + at, data.begin() + at + len, part.begin());
            // The part's place in the clip, counted in samples: byte 2100 at width 3 is sample
            // 700. Gains and fades depend on it, and on the whole clip's size in bytes, which is
            // passed along.
            const std::uint64_t first = at / static_cast<std::size_t>(width);
            // Gain goes before the fades, as for the whole clip. Both steps cut to integers, so
            // swapping them could change the bytes.
            _apply_gain_to_part(part, width, first, data.size(), constant, curves);
            _apply_fades_to_part(part, width, first, data.size(), fade_in, fade_out);
            at += len;
        }
        ASSERT_EQ(parts, whole.to_vector()) << "round " << round;
    }
}

// The whole clip's gains are checked at once, also those no part reaches.
TEST(ClipParts, CheckingTheGainFailsAsTheWholeClipWould) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = std::numeric_limits<double>::max();
    const Buf in = pcm(Samples(1000, 7), 3);
    // Some of these fail through arithmetic on finite numbers: the difference between huge and
    // -huge, or 2.0 times huge, exceeds a double. The NaN at 0.9 matters here, because among 1000
    // samples some fall between 0.8 and 0.9, unlike among the four used earlier.
    const std::vector<std::pair<std::optional<double>, std::vector<GainCurve>>> gains = {
        {nan, {}},
        {0.5, {}},
        {std::nullopt, {GainCurve{{0.0, 1.0}, {0.9, nan}}}},
        {std::nullopt, {GainCurve{{0.0, huge}, {0.5, -huge}, {1.0, 1.0}}}},
        {std::nullopt, {GainCurve{{0.5, 1.0}, {0.2, nan}}}},
        {std::nullopt, {GainCurve{{0.0, 1.0}, {0.8, 1.0}, {0.9, nan}}}},
        {2.0, {GainCurve{{0.0, huge}, {1.0, huge}}, GainCurve{{0.0, 1.0}}}},
    };
    for (const auto& [constant, curves] : gains) {
        std::string whole_error, check_error;
        try {
            _apply_gain_to_pcm(std::span<const std::byte>(in), 3, constant, curves);
        } catch (const Error& e) {
            whole_error = e.what();
        }
        try {
            // The check gets the clip's size in bytes but no samples, so its verdict rests on the
            // gains and the sample times alone.
            _check_gain(in.size(), 3, constant, curves);
        } catch (const Error& e) {
            check_error = e.what();
        }
        // A gain that raises no error leaves both strings empty, so this also compares the cases
        // that succeed.
        EXPECT_EQ(check_error, whole_error);
    }
}

}  // namespace
}  // namespace zembrix::audio
