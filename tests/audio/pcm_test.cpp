/*
 * Checks the code that reads, writes, converts and mixes little-endian PCM samples held in byte
 * buffers. Most tests follow one path: integers become bytes through pcm() or as_bytes(), the call
 * under test works on those bytes, and the result is decoded with samples_of() or compared byte
 * for byte. The mixing tests pin down two behaviours: samples are summed and clamped where the
 * track holds audio near the ends of the clip's range, and the clip simply replaces what lies
 * between. Buffer positions are byte offsets while expectations are mostly in samples, so offsets
 * are scaled by the width. The tests share no mutable state and can run in any order.
 */
#include "audio/pcm.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

// ---- Sample coding -----------------------------------------------------------

struct CodingCase {
    int width;
    // Lowest byte first, so {0x34, 0x12} stands for 0x1234.
    std::vector<int> bytes;
    std::int64_t value;
};

class SampleCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(SampleCoding, ReadsAndWritesLittleEndianTwosComplement) {
    const CodingCase& c = GetParam();
    // The sample sits at offset 1 with one 0xAA byte before it and two after. An access shifted or
    // widened by a byte picks up or overwrites a guard, and the odd offset means the code cannot
    // rely on alignment.
    Buf b(c.bytes.size() + 3, std::byte{0xAA});
    for (std::size_t i = 0; i < c.bytes.size(); ++i) b[i + 1] = static_cast<std::byte>(c.bytes[i]);
    EXPECT_EQ(read_sample(b, 1, c.width), c.value);

    Buf w(c.bytes.size() + 3, std::byte{0xAA});
    write_sample(w, 1, c.width, c.value);
    EXPECT_EQ(w, b);  // only the sample's bytes change
}

// Each width gets its two extremes and a small negative number. Three-byte values need their sign
// taken from bit 23: FF FF FF has to come back as -1, not 16777215. Values such as 0x123456 have a
// different digit pair in each byte, so a swapped order shows.
INSTANTIATE_TEST_SUITE_P(
    Values, SampleCoding,
    ::testing::Values(
        CodingCase{2, {0x00, 0x80}, -32768}, CodingCase{2, {0xFF, 0x7F}, 32767},
        CodingCase{2, {0xFF, 0xFF}, -1}, CodingCase{2, {0x34, 0x12}, 0x1234},
        CodingCase{3, {0xFF, 0xFF, 0xFF}, -1}, CodingCase{3, {0x00, 0x00, 0x80}, -8388608},
        CodingCase{3, {0xFF, 0xFF, 0x7F}, 8388607}, CodingCase{3, {0x56, 0x34, 0x12}, 0x123456},
        CodingCase{4, {0x00, 0x00, 0x00, 0x80}, std::numeric_limits<std::int32_t>::min()},
        CodingCase{4, {0xFF, 0xFF, 0xFF, 0x7F}, std::numeric_limits<std::int32_t>::max()},
        CodingCase{4, {0xFE, 0xFF, 0xFF, 0xFF}, -2}));

TEST(SampleCoding, ClampRanges) {
    EXPECT_EQ(clamp_range(2).min_val, -32768);
    EXPECT_EQ(clamp_range(2).max_val, 32767);
    EXPECT_EQ(clamp_range(3).min_val, -8388608);
    EXPECT_EQ(clamp_range(3).max_val, 8388607);
    EXPECT_EQ(clamp_range(4).min_val, -2147483648LL);
    EXPECT_EQ(clamp_range(4).max_val, 2147483647LL);
}

TEST(SampleCoding, SamplesOutsideTheBufferAreRefused) {
    Buf b(5);
    // Three bytes from offset 3 would need bytes 3 to 5, and the last valid index is 4.
    EXPECT_THROW(read_sample(b, 3, 3), std::out_of_range);
    // Adding 2 to the largest size_t wraps round to 1, so a bounds check that compares offset +
    // width with the size would let this through.
    EXPECT_THROW(read_sample(b, std::numeric_limits<std::size_t>::max(), 2), std::out_of_range);
    EXPECT_THROW(write_sample(b, 4, 2, 1), std::out_of_range);
    // The range ends exactly at the buffer's end, 2 + 3 = 5, and is still accepted.
    EXPECT_EQ(read_sample(b, 2, 3), 0);
}

// Every operation that decodes samples names an unsupported width.
class UnsupportedWidth : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(UnsupportedWidth, IsRefusedByName) {
    const auto [width, message] = GetParam();
    Buf buf(64), clip(16, std::byte{1});
    // Only Error is caught here; an exception of an unrelated type leaves the lambda and fails the
    // test.
    const auto expect_message = [&](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no error for width " << width;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    expect_message([&] { read_sample(buf, 0, width); });
    expect_message([&] { write_sample(buf, 0, width, 0); });
    expect_message([&] { clamp_range(width); });
    expect_message([&] { mix_pcm_into_buffer(buf, 0, clip, width); });
    expect_message([&] { _mix_region(buf, 0, clip, 0, 8, width, 127, -128); });
    if (width != 1) {  // 8-bit sources are converted to a track's width
        expect_message([&] { convert_sample_width(clip, width, 2); });
        expect_message([&] { convert_sample_width(clip, 2, width); });
    }
    // The buffer started as zeros and the clip holds ones, so this shows that the width is refused
    // before anything is written.
    EXPECT_EQ(buf, Buf(64));
}

INSTANTIATE_TEST_SUITE_P(Widths, UnsupportedWidth,
                         ::testing::Values(std::pair{1, "unsupported sample width: 1 byte"},
                                           std::pair{0, "unsupported sample width: 0 bytes"},
                                           std::pair{5, "unsupported sample width: 5 bytes"},
                                           std::pair{8, "unsupported sample width: 8 bytes"}));

Buf as_bytes(std::initializer_list<int> values) {
    Buf out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Going from 16 to 24 bits turns 0x1234 into 0x123400. Narrowing drops the low bits and so rounds
// towards minus infinity, which is why -2 becomes -1 where a division would give 0.
TEST(SampleWidth, WidensByShiftingLeftAndNarrowsArithmetically) {
    // 16-bit -1 and 0x1234 to 24-bit.
    EXPECT_EQ(convert_sample_width(as_bytes({0xFF, 0xFF, 0x34, 0x12}), 2, 3),
              as_bytes({0x00, 0xFF, 0xFF, 0x00, 0x34, 0x12}));
    // 24-bit 0x800001 (negative) and 0x7FFFFF to 16-bit.
    EXPECT_EQ(convert_sample_width(as_bytes({0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F}), 3, 2),
              as_bytes({0x00, 0x80, 0xFF, 0x7F}));
    // 32-bit -2 to 16-bit: an arithmetic shift keeps it at -1.
    EXPECT_EQ(convert_sample_width(as_bytes({0xFE, 0xFF, 0xFF, 0xFF}), 4, 2),
              as_bytes({0xFF, 0xFF}));
    // 8-bit is unsigned around 128; a trailing partial sample is dropped.
    EXPECT_EQ(convert_sample_width(as_bytes({0x80, 0x00, 0xFF}), 1, 2),
              as_bytes({0x00, 0x00, 0x00, 0x80, 0x00, 0x7F}));
    // Bytes 1 and 2 form 0x0201, which becomes 0x02010000 at 32 bits; the lone third byte yields
    // no output.
    EXPECT_EQ(convert_sample_width(as_bytes({1, 2, 3}), 2, 4), as_bytes({0, 0, 1, 2}));
}

// ---- Sums and clamping -------------------------------------------------------

struct SumCase {
    int width;
    std::int64_t existing, added, mixed;
};

class MixSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(MixSums, AddAndClamp) {
    const SumCase& c = GetParam();
    // Audio in every sample: the whole range is mixed.
    Buf buf = pcm(std::vector<std::int64_t>(3000, c.existing), c.width);
    mix_pcm_into_buffer(buf, 0, pcm(std::vector<std::int64_t>(3000, c.added), c.width), c.width);
    EXPECT_EQ(samples_of(buf, c.width), std::vector<std::int64_t>(3000, c.mixed));
}

// The 32-bit rows need a sum wider than the samples: -2147483648 added to itself is -4294967296,
// which must exist before it can be clamped back to -2147483648.
INSTANTIATE_TEST_SUITE_P(Values, MixSums,
                         ::testing::Values(SumCase{2, 30000, 10000, 32767},
                                           SumCase{2, -30000, -10000, -32768},
                                           SumCase{2, 100, -300, -200}, SumCase{3, -1, 1, 0},
                                           SumCase{3, 8388607, 1, 8388607},
                                           SumCase{3, -8388608, -5, -8388608},
                                           SumCase{4, 2147483647, 1, 2147483647},
                                           SumCase{4, -2147483648LL, -2147483648LL, -2147483648LL},
                                           SumCase{4, 2000000000, -2100000000, -100000000}));

// The first mix stops at 32767 instead of 40000, and the second subtracts from that, giving 22767.
// Clamping only once at the end would give 30000, so the order of clips affects the result.
TEST(MixSums, ClampEachAdditionOnItsOwn) {
    Buf buf = pcm({30000}, 2);
    mix_pcm_into_buffer(buf, 0, pcm({10000}, 2), 2);
    mix_pcm_into_buffer(buf, 0, pcm({-10000}, 2), 2);
    EXPECT_EQ(samples_of(buf, 2), (std::vector<std::int64_t>{22767}));
}

// ---- Head, middle and tail ---------------------------------------------------

struct LayoutCase {
    const char* name;
    std::size_t range;                                       // clip samples, laid at sample 100
    std::vector<std::pair<std::size_t, std::size_t>> audio;  // existing audio, in range samples
    std::vector<std::pair<std::size_t, std::size_t>> mixed;  // expected mixed, in range samples
};

class MixLayout : public ::testing::TestWithParam<LayoutCase> {};

// Ranges are half-open: {0, 2048} holds sample 2047 but not 2048.
bool inside(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t i) {
    for (auto [b, e] : ranges)
        if (i >= b && i < e) return true;
    return false;
}

// The range is examined in chunks of 2048 samples, forwards from its start and backwards from its
// end. Each direction mixes while the chunks hold audio and stops at the first silent one;
// whatever remains in between is overwritten by the clip.
TEST_P(MixLayout, MixesOnlyTheOccupiedChunksAtTheEnds) {
    const LayoutCase& c = GetParam();
    constexpr std::size_t offset = 100;
    // Audio (7) inside the range as given, and 9 just outside both ends.
    std::vector<std::int64_t> track(offset + c.range + 50, 0);
    // These neighbours must survive, which catches a range that is one sample too long at either
    // end.
    track[offset - 1] = 9;
    track[offset + c.range] = 9;
    for (auto [b, e] : c.audio)
        for (std::size_t i = b; i < e; ++i) track[offset + i] = 7;
    Buf buf = pcm(track, 2);
    mix_pcm_into_buffer(buf, offset * 2, pcm(std::vector<std::int64_t>(c.range, 1000), 2), 2);

    const auto out = samples_of(buf, 2);
    EXPECT_EQ(out[offset - 1], 9);
    EXPECT_EQ(out[offset + c.range], 9);
    for (std::size_t i = 0; i < c.range; ++i) {
        // Silent samples come out as 1000 whether they were mixed or replaced. The samples holding
        // 7 tell the two apart: 1007 when mixed, 1000 when replaced.
        const std::int64_t expected = inside(c.mixed, i) ? track[offset + i] + 1000 : 1000;
        ASSERT_EQ(out[offset + i], expected) << "range sample " << i;
    }
}

// For 10000 samples the last chunk is 7952 to 9999 and the one before it starts at 5904. Audio at
// 7951 and 7952 occupies both, so both are mixed. Audio at 7951 alone leaves the last chunk
// silent, the backward search ends there, and that sample is replaced.
INSTANTIATE_TEST_SUITE_P(
    Ranges, MixLayout,
    ::testing::Values(LayoutCase{"silent", 10000, {}, {}},
                      LayoutCase{"audio_in_first_100", 10000, {{0, 100}}, {{0, 2048}}},
                      LayoutCase{"audio_in_last_100", 10000, {{9900, 10000}}, {{7952, 10000}}},
                      LayoutCase{"audio_in_the_middle_is_replaced", 10000, {{4000, 4100}}, {}},
                      LayoutCase{"head_middle_tail",
                                 10000,
                                 {{0, 100}, {5000, 5100}, {9900, 10000}},
                                 {{0, 2048}, {7952, 10000}}},
                      LayoutCase{"audio_everywhere", 10000, {{0, 10000}}, {{0, 10000}}},
                      LayoutCase{"head_of_two_chunks", 10000, {{0, 10}, {2100, 2101}}, {{0, 4096}}},
                      LayoutCase{"short_silent_end_is_copied", 3000, {{0, 2048}}, {{0, 2048}}},
                      // Backward chunks are counted from the range's end.
                      LayoutCase{"tail_of_two_chunks", 10000, {{7951, 7953}}, {{5904, 10000}}},
                      LayoutCase{"just_before_the_last_chunk", 10000, {{7951, 7952}}, {}},
                      LayoutCase{"one_partly_occupied_chunk", 1500, {{700, 701}}, {{0, 1500}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer holds 4 samples, the clip 5, and starts are in bytes. Start 4 skips two track samples
// and leaves room for 1 and 2; start -4 drops the clip's first two samples. At -10 the clip ends
// exactly where the buffer begins. The extreme starts would overflow a plain start + size or a
// negation.
TEST(MixBounds, WritesOnlyInsideTheBuffer) {
    const Buf clip = pcm({1, 2, 3, 4, 5}, 2);
    struct Case {
        std::int64_t start;
        std::vector<std::int64_t> expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, {1, 2, 3, 4}},
             {4, {0, 0, 1, 2}},
             {8, {0, 0, 0, 0}},
             {100, {0, 0, 0, 0}},
             {std::numeric_limits<std::int64_t>::max(), {0, 0, 0, 0}},
             // Before the start: the part before 0 is dropped.
             {-4, {3, 4, 5, 0}},
             {-8, {5, 0, 0, 0}},
             {-10, {0, 0, 0, 0}},
             {std::numeric_limits<std::int64_t>::min(), {0, 0, 0, 0}},
         }) {
        Buf buf(8);
        mix_pcm_into_buffer(std::span(buf), c.start, clip, 2);
        EXPECT_EQ(samples_of(buf, 2), c.expected) << "start " << c.start;
    }
    Buf buf(8);
    mix_pcm_into_buffer(buf, 0, {}, 2);
    EXPECT_EQ(buf, Buf(8));
}

// Over a silent track the clip is copied rather than decoded, so even the two bytes of its
// unfinished last sample arrive unchanged.
TEST(MixBounds, SilenceTakesTheClipsBytesExactly) {
    std::mt19937 rng(3);
    Buf clip(3 * 5000 + 2);  // with a trailing partial sample
    for (auto& b : clip) b = static_cast<std::byte>(rng());
    Buf buf(clip.size() + 30);
    mix_pcm_into_buffer(buf, 15, clip, 3);
    EXPECT_TRUE(std::equal(clip.begin(), clip.end(), buf.begin() + 15));
    EXPECT_EQ(Buf(buf.begin(), buf.begin() + 15), Buf(15));
}

// The clip is 10001 bytes long, but the backward chunks must be counted from byte 10000. Counted
// from the odd end, they would pair the high byte of one sample with the low byte of the next and
// corrupt the sums.
TEST(MixBounds, TrailingPartialSampleKeepsTheTailOnTheSampleGrid) {
    // 5000 whole samples and one byte more, over audio near both ends.
    std::vector<std::int64_t> track(6000, 0);
    for (int i = 0; i < 10; ++i) track[i] = 7;
    for (int i = 4990; i < 5001; ++i) track[i] = 7;
    Buf buf = pcm(track, 2);
    Buf clip = pcm(std::vector<std::int64_t>(5000, 1000), 2);
    clip.push_back(std::byte{0x55});
    mix_pcm_into_buffer(buf, 0, clip, 2);
    const auto out = samples_of(buf, 2);
    EXPECT_EQ(out[0], 1007);
    EXPECT_EQ(out[4995], 1007);
    EXPECT_EQ(out[4999], 1007);
    EXPECT_EQ(buf[10000], std::byte{7});  // the partial sample keeps what the track held
    EXPECT_EQ(out[5001], 0);
}

// Offsets and length are in bytes, and the upper clamp limit comes before the lower. The first
// call adds 2 to 20 and leaves 30 alone, as the third byte is no whole sample. With the limit at
// 15, the second call gives 10 + 1 = 11, while 22 + 2 and 30 + 3 both stop at 15.
TEST(MixRegion, AddsWholeSamplesAndChecksItsRanges) {
    Buf buf = pcm({10, 20, 30}, 2);
    const Buf clip = pcm({1, 2, 3}, 2);
    _mix_region(buf, 2, clip, 2, 3, 2, 32767, -32768);  // 1 whole sample of 3 bytes
    EXPECT_EQ(samples_of(buf, 2), (std::vector<std::int64_t>{10, 22, 30}));
    _mix_region(buf, 0, clip, 0, 6, 2, 15, -32768);  // a narrower clamp range is honoured
    EXPECT_EQ(samples_of(buf, 2), (std::vector<std::int64_t>{11, 15, 15}));
    // Both buffers are 6 bytes long, so 4 bytes from offset 4 run past the end, first in the
    // destination and then in the source.
    EXPECT_THROW(_mix_region(buf, 4, clip, 0, 4, 2, 32767, -32768), std::out_of_range);
    EXPECT_THROW(_mix_region(buf, 0, clip, 4, 4, 2, 32767, -32768), std::out_of_range);
}

}  // namespace
}  // namespace zembrix::audio
