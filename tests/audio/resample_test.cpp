#include "audio/resample.hpp"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <tuple>

#include "audio/bytes.hpp"
#include "tests/audio/audio_fixtures.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

struct RateCase {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
    int width;
};

class ResampledTone : public ::testing::TestWithParam<RateCase> {};

// A 1 kHz tone at -6 dBFS keeps its pitch and level across the conversion,
// at every width, and the result has floor(frames * out / in) samples.
TEST_P(ResampledTone, KeepsFrequencyAndLevel) {
    const RateCase& c = GetParam();
    const std::size_t frames = c.in_rate + 7;  // one second and a few samples
    const std::vector<std::int64_t> in = tone(1000.0, 0.5, c.in_rate, frames, c.width);
    const std::vector<std::byte> out =
        resample_pcm(pcm(in, c.width), c.width, c.in_rate, c.out_rate);
    const std::int64_t expected = static_cast<std::int64_t>(frames) * c.out_rate / c.in_rate;
    ASSERT_EQ(out.size(), static_cast<std::size_t>(expected) * c.width);

    const std::vector<std::int64_t> s = samples_of(out, c.width);
    const ToneMeasure m =
        measure_tone(s, c.out_rate, c.width, c.out_rate / 10, c.out_rate * 9 / 10);
    EXPECT_NEAR(m.frequency, 1000.0, 0.01);
    EXPECT_NEAR(20.0 * std::log10(m.rms * std::sqrt(2.0)), 20.0 * std::log10(0.5), 0.01);
    // In time with the input: the tone as sampled at the output rate.
    const std::vector<std::int64_t> ideal = tone(1000.0, 0.5, c.out_rate, s.size(), c.width);
    const double full = std::ldexp(1.0, 8 * c.width - 1);
    double worst = 0.0;
    for (std::size_t i = c.out_rate / 10; i < c.out_rate * 9 / 10; ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(s[i] - ideal[i])) / full);
    }
    EXPECT_LT(worst, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampledTone,
                         ::testing::Values(RateCase{44100, 48000, 2}, RateCase{44100, 48000, 3},
                                           RateCase{44100, 48000, 4}, RateCase{48000, 44100, 2},
                                           RateCase{16000, 48000, 3}, RateCase{96000, 48000, 2}));

// The block-wise conversion gives exactly what one soxr_oneshot call on the
// whole clip gives (FLOAT64 I/O, very high quality, one channel), scaled back
// by truncation and clamped; over several blocks and odd lengths.
TEST(Resample, SameSamplesAsOneShot) {
    for (const auto& [in_rate, out_rate, frames] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, std::size_t>>{
             {44100, 48000, 30'011}, {48000, 44100, 20'000}, {8000, 96000, 1'234}}) {
        SCOPED_TRACE(in_rate);
        std::vector<std::int64_t> in = tone(997.0, 0.9, in_rate, frames, 3);
        for (std::size_t i = 0; i < in.size(); i += 101) in[i] = i % 2 ? 8388607 : -8388608;
        const std::size_t out_frames = frames * out_rate / in_rate;

        std::vector<double> values(frames), resampled(out_frames);
        for (std::size_t i = 0; i < frames; ++i) values[i] = static_cast<double>(in[i]) / 8388608.0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        std::size_t used = 0, made = 0;
        ASSERT_EQ(soxr_oneshot(in_rate, out_rate, 1, values.data(), frames, &used, resampled.data(),
                               out_frames, &made, &io, &quality, nullptr),
                  nullptr);
        std::vector<std::int64_t> expected(out_frames, 0);
        for (std::size_t i = 0; i < made; ++i) {
            expected[i] = static_cast<std::int64_t>(
                std::clamp(resampled[i] * 8388608.0, -8388608.0, 8388607.0));
        }
        EXPECT_EQ(samples_of(resample_pcm(pcm(in, 3), 3, in_rate, out_rate), 3), expected);
    }
}

TEST(Resample, LengthIsTheExactFloor) {
    EXPECT_EQ(resampled_frames(1001, 44100, 48000), 1089);  // 1089.52...
    EXPECT_EQ(resampled_frames(44100, 44100, 48000), 48000);
    EXPECT_EQ(resampled_frames(1, 48000, 44100), 0);
    EXPECT_EQ(resampled_frames(0, 44100, 48000), 0);
    // No overflow on the product: 2^40 frames.
    EXPECT_EQ(resampled_frames(std::int64_t{1} << 40, 48000, 96000), std::int64_t{1} << 41);
    EXPECT_THROW(resampled_frames(10, 0, 48000), Error);
}

// A full-scale square wave rings past full scale once filtered: those samples
// are clamped, not wrapped around to the other sign.
TEST(Resample, OvershootIsClamped) {
    std::vector<std::int64_t> square;
    for (int i = 0; i < 4410; ++i) square.push_back((i / 50) % 2 ? -32768 : 32767);
    const std::vector<std::int64_t> s =
        samples_of(resample_pcm(pcm(square, 2), 2, 44100, 48000), 2);
    ASSERT_EQ(s.size(), 4800u);
    std::size_t at_max = 0, at_min = 0;
    for (std::size_t i = 100; i + 100 < s.size(); ++i) {
        at_max += s[i] == 32767;
        at_min += s[i] == -32768;
        // Well inside a half period of the input, the output has its sign.
        const auto t = static_cast<std::size_t>(static_cast<double>(i) * 44100 / 48000);
        if (t % 50 >= 5 && t % 50 < 45) {
            EXPECT_GT(s[i] * square[t], 0) << i;
            EXPECT_GT(std::abs(s[i]), 16384) << i;
        }
    }
    EXPECT_GT(at_max, 0u);
    EXPECT_GT(at_min, 0u);
}

TEST(Resample, EdgeInputs) {
    const Buf samples = pcm({1, 2, 3}, 2);
    Buf odd = samples;
    odd.push_back(std::byte{9});
    // Equal rates: unchanged, the partial sample dropped.
    EXPECT_EQ(resample_pcm(odd, 2, 48000, 48000), samples);
    EXPECT_TRUE(resample_pcm({}, 2, 44100, 48000).empty());
    EXPECT_THROW(resample_pcm(samples, 5, 44100, 48000), Error);
    EXPECT_THROW(resample_pcm(samples, 2, 0, 48000), Error);
}

}  // namespace
}  // namespace zembrix::audio
