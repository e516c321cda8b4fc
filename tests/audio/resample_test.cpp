#include "audio/resample.hpp"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>

#include "audio/bytes.hpp"
#include "audio/pcm.hpp"
#include "audio/wav.hpp"
#include "tests/audio/audio_support.hpp"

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

// ---- resampling by range, with the source around the range as context ----

// Frames of the source the cuts are made from.
constexpr std::int64_t kFrames = 60'000;

struct CutCase {
    const char* name;
    std::uint32_t in_rate, out_rate;
    unsigned source_bits;
    int width;  // of the result
    std::int64_t first, count;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// A stereo source whose right channel holds a loud 997 Hz sine (the left a
// quieter other one), cut on its right channel.
class ResampledCut : public ::testing::TestWithParam<CutCase> {
  protected:
    ResampledCut() {
        const CutCase& c = GetParam();
        const int from = static_cast<int>(c.source_bits / 8);
        const std::vector<std::int64_t> left = tone(331.0, 0.3, c.in_rate, kFrames, from);
        right_ = tone(997.0, 0.9, c.in_rate, kFrames, from);
        std::vector<std::int64_t> both;
        for (std::int64_t i = 0; i < kFrames; ++i) {
            both.push_back(left[static_cast<std::size_t>(i)]);
            both.push_back(right_[static_cast<std::size_t>(i)]);
        }
        source_ = std::make_unique<WavSource>(
            std::make_shared<MemoryByteSource>(wav(2, c.in_rate, c.source_bits, pcm(both, from))));
    }

    // The cut's samples as the resampling of a long stretch of the right
    // channel, running from far before the source to far after it (silence
    // there), on the grid through frame `first`: output k of the cut lies at
    // stretch sample (first - start) * out / in + k.
    std::vector<std::int64_t> long_stretch(std::int64_t frames) const {
        const CutCase& c = GetParam();
        const std::int64_t g = std::gcd(std::int64_t{c.in_rate}, std::int64_t{c.out_rate});
        const std::int64_t period_in = c.in_rate / g, period_out = c.out_rate / g;
        const std::int64_t periods = (c.first + 30'000) / period_in + 1;
        const std::int64_t start = c.first - periods * period_in;
        std::vector<std::int64_t> stretch;
        for (std::int64_t i = start; i < kFrames + 30'000; ++i) {
            stretch.push_back(i >= 0 && i < kFrames ? right_[static_cast<std::size_t>(i)] : 0);
        }
        const int from = static_cast<int>(c.source_bits / 8);
        const std::vector<std::int64_t> all =
            samples_of(resample_pcm(convert_sample_width(pcm(stretch, from), from, c.width),
                                    c.width, c.in_rate, c.out_rate),
                       c.width);
        const auto at = static_cast<std::size_t>(periods * period_out);
        EXPECT_GE(all.size(), at + static_cast<std::size_t>(frames));
        return {all.begin() + static_cast<std::ptrdiff_t>(at),
                all.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(frames))};
    }

    // Samples [first, first + count) of the resampled cut.
    static std::vector<std::int64_t> read(ResampledChannel& cut, std::int64_t first,
                                          std::int64_t count, int width) {
        Buf out(static_cast<std::size_t>(count * width));
        cut.read(first, out);
        return samples_of(out, width);
    }

    static std::int64_t worst(const std::vector<std::int64_t>& a,
                              const std::vector<std::int64_t>& b) {
        EXPECT_EQ(a.size(), b.size());
        std::int64_t most = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            most = std::max(most, std::abs(a[i] - b[i]));
        }
        return most;
    }

    std::vector<std::int64_t> right_;
    std::unique_ptr<WavSource> source_;
};

// The cut's samples, edges included, are those of the long stretch (within
// 1 LSB), read in one piece, in uneven pieces in order, and in pieces out of
// order (each read after a jump starts afresh); the length is that of the
// cut samples resampled alone.
TEST_P(ResampledCut, EqualsTheLongStretchOnItsGrid) {
    const CutCase& c = GetParam();
    ResampledChannel cut(*source_, 1, c.first, c.count, c.width, c.out_rate);
    const FrameRange range = frame_range(c.first, c.count, kFrames);
    const std::int64_t in_frames = range.begin < range.end ? range.end - c.first : 0;
    ASSERT_EQ(cut.frames(), resampled_frames(in_frames, c.in_rate, c.out_rate));
    const std::int64_t n = cut.frames();
    const std::vector<std::int64_t> expected = long_stretch(n);

    EXPECT_LE(worst(read(cut, 0, n, c.width), expected), 1);

    std::vector<std::int64_t> pieces;
    for (std::int64_t at = 0, step = 1; at < n; at += step, step = step * 3 + 1) {
        const std::vector<std::int64_t> part = read(cut, at, std::min(step, n - at), c.width);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    EXPECT_LE(worst(pieces, expected), 1);

    for (const std::int64_t at : {n / 2, n / 7, n - 1, std::int64_t{0}, n / 3 + 1}) {
        if (at < 0 || at >= n) continue;
        const std::int64_t count = std::min<std::int64_t>(n - at, 700);
        const std::vector<std::int64_t> part = read(cut, at, count, c.width);
        EXPECT_LE(worst(part, {expected.begin() + at, expected.begin() + at + count}), 1) << at;
    }
}

// Cut alone, with silence around it, the same range rings at its edges: the
// comparison above tells the two apart.
TEST(ResampledChannel, CutAloneDiffersAtItsEdges) {
    const std::vector<std::int64_t> sine = tone(997.0, 0.9, 44100, 20'000, 2);
    WavSource source(std::make_shared<MemoryByteSource>(wav(1, 44100, 16, pcm(sine, 2))));
    ResampledChannel cut(source, 0, 5'000, 4'410, 2, 48000);
    Buf context(static_cast<std::size_t>(cut.frames() * 2));
    cut.read(0, context);
    const std::vector<std::int64_t> alone = samples_of(
        resample_pcm(pcm({sine.begin() + 5'000, sine.begin() + 9'410}, 2), 2, 44100, 48000), 2);
    const std::vector<std::int64_t> with = samples_of(context, 2);
    ASSERT_EQ(alone.size(), with.size());
    std::int64_t head = 0, tail = 0;
    for (std::size_t i = 0; i < 50; ++i) {
        head = std::max(head, std::abs(alone[i] - with[i]));
        tail = std::max(tail, std::abs(alone[alone.size() - 1 - i] - with[with.size() - 1 - i]));
    }
    EXPECT_GT(head, 100);
    EXPECT_GT(tail, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ResampledCut,
    ::testing::Values(CutCase{"middle_44k1_to_48k", 44100, 48000, 16, 2, 12'345, 20'000},
                      CutCase{"middle_24_bit", 44100, 48000, 24, 3, 7'001, 31'113},
                      CutCase{"widened", 44100, 48000, 16, 3, 5'000, 10'000},
                      CutCase{"narrowed", 48000, 44100, 24, 2, 9'999, 20'001},
                      CutCase{"before_the_source", 44100, 48000, 16, 2, -2'500, 9'000},
                      CutCase{"past_the_source", 44100, 48000, 16, 2, 55'000, 9'000},
                      CutCase{"whole_source", 22050, 48000, 16, 2, 0, kFrames},
                      CutCase{"a_few_samples", 44100, 48000, 16, 2, 30'000, 7},
                      CutCase{"down_by_two", 96000, 48000, 16, 2, 20'000, 15'000},
                      CutCase{"coprime_rates", 44101, 48000, 16, 2, 33'333, 12'000},
                      CutCase{"up_by_six", 8000, 48000, 16, 2, 1'000, 5'000},
                      CutCase{"wholly_before", 44100, 48000, 16, 2, -20'000, 9'000}),
    [](const auto& info) { return std::string(info.param.name); });

// A range that starts 10^9 frames before its source costs only what is read:
// its last second is the source's start resampled.
TEST(ResampledChannel, FarBeforeItsSource) {
    const std::vector<std::int64_t> sine = tone(997.0, 0.9, 44100, 44100, 2);
    WavSource source(std::make_shared<MemoryByteSource>(wav(1, 44100, 16, pcm(sine, 2))));
    const std::int64_t far = 147 * 6'802'721;  // about 10^9, a whole number of periods
    ResampledChannel cut(source, 0, -far, far + 44100, 2, 48000);
    ASSERT_EQ(cut.frames(), resampled_frames(far + 44100, 44100, 48000));
    Buf tail(48000 * 2);
    cut.read(cut.frames() - 48000, tail);
    std::vector<std::int64_t> padded(44100, 0);
    padded.insert(padded.end(), sine.begin(), sine.end());
    const std::vector<std::int64_t> whole =
        samples_of(resample_pcm(pcm(padded, 2), 2, 44100, 48000), 2);
    const std::vector<std::int64_t> got = samples_of(tail, 2);
    ASSERT_EQ(whole.size(), 96000u);
    std::int64_t most = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        most = std::max(most, std::abs(got[i] - whole[48000 + i]));
    }
    EXPECT_LE(most, 1);
}

// Where a read continues without starting afresh: after the samples read,
// nowhere once released or past the last sample; a read after a release
// gives the same samples (within rounding).
TEST(ResampledChannel, TellsWhereItContinues) {
    const std::vector<std::int64_t> sine = tone(997.0, 0.9, 44100, 20'000, 2);
    WavSource source(std::make_shared<MemoryByteSource>(wav(1, 44100, 16, pcm(sine, 2))));
    ResampledChannel cut(source, 0, 1'000, 10'000, 2, 48000);
    EXPECT_EQ(cut.next(), -1);
    Buf first(2'000), again(2'000);
    cut.read(0, first);
    EXPECT_EQ(cut.next(), 1'000);
    cut.read(1'000, first);
    EXPECT_EQ(cut.next(), 2'000);
    cut.release();
    EXPECT_EQ(cut.next(), -1);
    cut.read(1'000, again);
    const std::vector<std::int64_t> a = samples_of(first, 2), b = samples_of(again, 2);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_LE(std::abs(a[i] - b[i]), 1) << i;
    Buf last(static_cast<std::size_t>(cut.frames() - 2'000) * 2);
    cut.read(2'000, last);
    EXPECT_EQ(cut.next(), -1);
}

TEST(ResampledChannel, RefusesWhatItCannotMake) {
    WavSource source(std::make_shared<MemoryByteSource>(wav(2, 44100, 16, pcm({1, 2, 3, 4}, 2))));
    EXPECT_THROW(ResampledChannel(source, 2, 0, 2, 2, 48000), Error);
    EXPECT_THROW(ResampledChannel(source, 0, 0, 2, 5, 48000), Error);
    EXPECT_THROW(ResampledChannel(source, 0, 0, 2, 2, 44100), Error);
    EXPECT_THROW(ResampledChannel(source, 0, 0, 2, 2, 0), Error);
    EXPECT_THROW(ResampledChannel(source, 0, std::numeric_limits<std::int64_t>::min() + 1,
                                  std::numeric_limits<std::int64_t>::max(), 2, 48000),
                 Error);
    ResampledChannel cut(source, 0, 0, 2, 2, 48000);
    EXPECT_EQ(cut.frames(), 2);
    Buf three(6);
    EXPECT_THROW(cut.read(0, three), Error);
    EXPECT_THROW(cut.read(-1, std::span(three).first(2)), Error);
    ResampledChannel none(source, 0, 5, 10, 2, 48000);
    EXPECT_EQ(none.frames(), 0);
}

}  // namespace
}  // namespace zembrix::audio
