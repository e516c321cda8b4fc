/*
 * Checks reading, slicing, header writing and stereo joining of WAV data against inputs built in
 * memory by the helpers of the audio support header. Reading is tested by where the payload
 * starts, which format is found and whether a slice is a new buffer or the input itself. Headers
 * are compared with bytes assembled by hand, and several are then fed back to the readers, so both
 * directions must agree. Tables of cases drive the parameterised suites, and single tests hold the
 * edges. Tests share no mutable state, and those that write files use a temporary folder of their
 * own. A last test runs random chunk layouts through the reading functions.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

// ---- The three reading operations on one input each --------------------------

struct ReadCase {
    const char* name;
    Buf input;
    // strip_wav_header: the payload's offset and length; nullopt = input unchanged.
    std::optional<std::pair<std::size_t, std::size_t>> payload;
    // Bytes per sample and sample rate, as detect_wav_format reports them. {2, 48000} is the
    // result when no format was found.
    WavFormat format;
    bool slice_unchanged;  // slice_wav_data(input, 0, 1) gives the input back
};

// The rate differs from the 48000 default, so a result shows whether the format was read from the
// file or defaulted.
Buf mono16(const Buf& data) {
    return wav(1, 44100, 16, data);
}

std::vector<ReadCase> read_cases() {
    // Ten 2-byte samples, the 20 bytes that many of the expected payload lengths refer to.
    const Buf pcm10 = pcm({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2);
    Buf canonical_empty = mono16({});
    Buf short43 = canonical_empty;
    // One byte less than the 44-byte canonical header. The "fmt " chunk is still complete in it,
    // yet the defaults are expected, so the length alone decides.
    short43.resize(43);
    Buf not_riff = mono16(pcm10);
    // Index 3 is the last letter of "RIFF"; index 11, changed below, is the last letter of "WAVE".
    not_riff[3] = std::byte{'X'};
    Buf not_wave = mono16(pcm10);
    not_wave[11] = std::byte{'X'};
    // A "data" chunk header that ends exactly at the input's last byte.
    Buf header_at_end = riff({chunk("fmt ", fmt_payload(1, 44100, 16)), chunk("JUNK", Buf(8))});
    {
        // An empty chunk is just its 8-byte header, so the payload offset equals the input's size
        // and the length is 0.
        Buf tail = chunk("data", {});
        header_at_end.insert(header_at_end.end(), tail.begin(), tail.end());
    }
    // Offsets add up from 12 bytes of RIFF header, 24 of a plain "fmt " chunk, 36 of "ds64" and 8
    // of the "data" header. A LIST of 5 bytes takes 8 + 5 + 1 = 14, as chunks are padded to an
    // even length, which puts that payload at 58. Lengths stop at the input's end: 1000 declared
    // with 600 present gives 600. In ds64_in_riff the data therefore swallows the 24-byte "fmt "
    // after it, 20 + 8 + 16 = 44, and the format falls back to the default. Slices come back
    // unchanged where the payload is missing or empty.
    return {
        {"input_of_43_bytes", short43, std::nullopt, {2, 48000}, true},
        {"canonical_file_without_pcm", canonical_empty, {{44, 0}}, {2, 44100}, true},
        {"plain_mono_file", mono16(pcm10), {{44, 20}}, {2, 44100}, false},
        {"not_riff", not_riff, std::nullopt, {2, 48000}, true},
        {"not_wave", not_wave, std::nullopt, {2, 48000}, true},
        {"odd_list_chunk_between",
         riff({chunk("fmt ", fmt_payload(1, 44100, 16)), chunk("LIST", Buf(5)),
               chunk("data", pcm10)}),
         {{12 + 24 + 14 + 8, 20}},
         {2, 44100},
         false},
        {"data_before_fmt",
         riff({chunk("data", pcm10), chunk("fmt ", fmt_payload(2, 96000, 24))}),
         {{20, 20}},
         {3, 96000},
         false},
        {"data_shorter_than_declared",
         riff({chunk("fmt ", fmt_payload(1, 44100, 16)), chunk("data", Buf(600), 1000)}),
         {{44, 600}},
         {2, 44100},
         false},
        // A chunk claiming nearly 4 GiB ends the walk: neither chunk after it is seen.
        {"size_near_4_gib_before_everything",
         riff({chunk("JUNK", Buf(4), 0xFFFF'FFFF), chunk("fmt ", fmt_payload(1, 44100, 24)),
               chunk("data", pcm10)}),
         std::nullopt,
         {2, 48000},
         true},
        {"data_declaring_near_4_gib",
         riff({chunk("fmt ", fmt_payload(1, 44100, 16)), chunk("data", pcm10, 0xFFFF'FFF0)}),
         {{44, 20}},
         {2, 44100},
         false},
        {"data_header_ends_at_last_byte",
         header_at_end,
         {{header_at_end.size(), 0}},
         {2, 44100},
         true},
        {"no_data_chunk",
         riff({chunk("fmt ", fmt_payload(1, 8000, 32)), chunk("LIST", Buf(40))}),
         std::nullopt,
         {4, 8000},
         true},
        // The 64-bit forms: a "data" chunk of size 0xFFFFFFFF has the size the
        // "ds64" chunk gives, and the walk goes on past it by that size.
        {"rf64",
         rf64({ds64(0, 20, 10), chunk("fmt ", fmt_payload(1, 44100, 16)),
               chunk("data", pcm10, 0xFFFF'FFFF)}),
         {{12 + 36 + 24 + 8, 20}},
         {2, 44100},
         false},
        {"rf64_data_before_fmt",
         rf64({ds64(0, 20, 10), chunk("data", pcm10, 0xFFFF'FFFF),
               chunk("fmt ", fmt_payload(2, 96000, 24))}),
         {{12 + 36 + 8, 20}},
         {3, 96000},
         false},
        {"bw64_data_before_fmt",
         rf64({ds64(0, 20, 10), chunk("data", pcm10, 0xFFFF'FFFF),
               chunk("fmt ", fmt_payload(2, 96000, 24))},
              "BW64"),
         {{12 + 36 + 8, 20}},
         {3, 96000},
         false},
        // In a plain RIFF file a "ds64" chunk is just another chunk.
        {"ds64_in_riff",
         riff({ds64(0, 20, 10), chunk("data", pcm10, 0xFFFF'FFFF),
               chunk("fmt ", fmt_payload(2, 96000, 24))}),
         {{12 + 36 + 8, 20 + 8 + 16}},
         {2, 48000},
         false},
    };
}

class ReadingOps : public ::testing::TestWithParam<ReadCase> {};

// Runs the three operations on the same input, since they can disagree: with "data" before "fmt "
// the format is still detected, while a slice uses the defaults.
TEST_P(ReadingOps, FindPayloadFormatAndSliceFallback) {
    const ReadCase& c = GetParam();
    const std::span<const std::byte> in(c.input);

    const auto payload = strip_wav_header(in);
    if (c.payload) {
        // Comparing addresses, not contents, proves that the payload is a view into the input.
        EXPECT_EQ(payload.data(), in.data() + c.payload->first);
        EXPECT_EQ(payload.size(), c.payload->second);
    } else {
        EXPECT_EQ(payload.data(), in.data());
        EXPECT_EQ(payload.size(), in.size());
    }
    EXPECT_EQ(detect_wav_format(in), c.format);

    const Bytes slice = slice_wav_data(in, 0, 1);
    if (c.slice_unchanged) {
        // The same address means that the input itself was handed back, not an equal copy.
        EXPECT_EQ(slice.data(), in.data());
        EXPECT_EQ(slice.size(), in.size());
    } else {
        EXPECT_TRUE(slice.owns_storage());
        // One frame behind a 44-byte header. In the data-before-fmt cases the frame is 2 bytes of
        // default mono 16-bit; a frame of the file's stereo 24-bit format would take 6 and break
        // the bound.
        EXPECT_LE(slice.size(), 44u + 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadingOps, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct WidthCase {
    unsigned bits;
    unsigned width;
};

class DetectWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DetectWidth, BitsDividedByEightRoundedDown) {
    const Buf f = wav(1, 22050, GetParam().bits, Buf(8));
    EXPECT_EQ(detect_wav_format(f), (WavFormat{GetParam().width, 22050}));
}

// Integer division: 20 / 8 = 2, 12 / 8 = 1 and 4 / 8 = 0. Detection reports a width of 0 without
// failing; create_stereo_wav is what refuses it.
INSTANTIATE_TEST_SUITE_P(Bits, DetectWidth,
                         ::testing::Values(WidthCase{16, 2}, WidthCase{24, 3}, WidthCase{32, 4},
                                           WidthCase{20, 2}, WidthCase{12, 1}, WidthCase{4, 0}));

TEST(ReadingOps, FmtChunkCutShortFailsWithoutReadingPastTheEnd) {
    // The "fmt " chunk begins 20 bytes before the end: bits per sample would lie past it.
    Buf f = riff({chunk("JUNK", Buf(24))});
    // The JUNK chunk brings the input to 12 + 32 + 20 = 64 bytes. Below 44 bytes the input would
    // not be parsed at all and the defaults would hide the failure.
    Buf fmt = chunk("fmt ", fmt_payload(1, 48000, 16));
    // Keeps the 8-byte chunk header, tag, channels, rate and byte rate. Block align and bits per
    // sample, bytes 20 to 23, are gone.
    fmt.resize(20);
    f.insert(f.end(), fmt.begin(), fmt.end());
    // An exact-size copy, so that ASan sees any read past the end.
    const Buf exact(f.begin(), f.end());
    EXPECT_THROW(detect_wav_format(exact), Error);
    EXPECT_THROW(detect_wav_format_details(exact), Error);
    EXPECT_THROW(slice_wav_data(exact, 0, 1), Error);
    // Stripping needs no format, so the damaged chunk that makes the other operations throw does
    // not matter to it.
    EXPECT_EQ(strip_wav_header(exact).size(), exact.size());  // no "data": unchanged

    // 24 bytes are enough, whatever size the chunk declares.
    Buf enough = riff({chunk("JUNK", Buf(24))});
    // The declared size is 2, but the format is still read from the 16 bytes that follow the
    // 8-byte chunk header.
    Buf fmt24 = chunk("fmt ", fmt_payload(1, 32000, 24), 2);
    fmt24.resize(24);
    enough.insert(enough.end(), fmt24.begin(), fmt24.end());
    EXPECT_EQ(detect_wav_format(enough), (WavFormat{3, 32000}));
}

TEST(FormatDetails, ReadsChannelsRateBitsAndFloat) {
    Buf f = wav(2, 44100, 16, Buf(8));
    WavFormatDetails details = detect_wav_format_details(f);
    EXPECT_EQ(details.channels, 2);
    EXPECT_EQ(details.format, (WavFormat{2, 44100}));
    EXPECT_EQ(details.bits_per_sample, 16);
    EXPECT_FALSE(details.is_float);

    // Byte 20 follows 12 bytes of RIFF header and 8 of chunk header.
    f[20] = std::byte{3};  // format tag: IEEE float
    EXPECT_TRUE(detect_wav_format_details(f).is_float);
}

TEST(FormatDetails, ExtensibleFormatNamesFloatInItsSubFormat) {
    // Assembled by hand as 40 bytes: 16 of basic format, 2 of extension size, 6 of valid bits and
    // mask, 16 of GUID. The pairs in the loops are a value and its width in bytes.
    Buf payload;
    put_le(payload, 0xFFFE, 2);  // tag, 1 channel, 48000 Hz, byte rate, align 4, 32 bits
    for (auto [v, n] : {std::pair{1, 2}, {48000, 4}, {192000, 4}, {4, 2}, {32, 2}})
        put_le(payload, static_cast<std::uint64_t>(v), n);
    // Extension size 22, valid bits, channel mask, sub-format 3 (float) and its GUID tail.
    for (auto [v, n] : {std::pair{22, 2}, {32, 2}, {4, 4}, {3, 2}}) put_le(payload, v, n);
    // The first two GUID bytes carry the format code written above; these 14 are the fixed rest. A
    // reader can compare them to tell a standard sub-format from a foreign one.
    for (int b : {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71})
        payload.push_back(static_cast<std::byte>(b));
    Buf f = riff({chunk("fmt ", payload), chunk("data", Buf())});
    WavFormatDetails details = detect_wav_format_details(f);
    EXPECT_TRUE(details.is_float);
    EXPECT_EQ(details.bits_per_sample, 32);
    EXPECT_EQ(details.format, (WavFormat{4, 48000}));

    // The sub-format lies 24 bytes into the "fmt " payload: 16 + 2 + 2 + 4. The tag at the front
    // stays 0xFFFE, so the changed result can come from nowhere else.
    f[12 + 8 + 24] = std::byte{1};  // sub-format: integer PCM
    EXPECT_FALSE(detect_wav_format_details(f).is_float);
}

// Three bare bytes have no RIFF header, so the details describe mono 16-bit integer PCM.
TEST(FormatDetails, NoWavGivesTheDefaults) {
    WavFormatDetails details = detect_wav_format_details(pcm({1, 2, 3}, 1));
    EXPECT_EQ(details.channels, 1);
    EXPECT_EQ(details.format, WavFormat{});
    EXPECT_EQ(details.bits_per_sample, 16);
    EXPECT_FALSE(details.is_float);
}

// ---- slice_wav_data ----------------------------------------------------------

struct SliceCase {
    const char* name;
    // In frames, not bytes, with the first frame at 0. The expected values below count from 1, so
    // start 2 and length 3 give 3, 4, 5.
    std::int64_t start, length;
    std::optional<std::vector<std::int64_t>> frames;  // nullopt = input unchanged
};

class Slice : public ::testing::TestWithParam<SliceCase> {};

TEST_P(Slice, CutsFramesOfAStereo24BitFile) {
    // Stereo 24-bit, 10 frames: left = frame number, right = -frame number.
    std::vector<std::int64_t> s;
    // Opposite signs in the two channels expose swapped channels or a cut that falls inside a
    // frame.
    for (int i = 1; i <= 10; ++i) s.insert(s.end(), {i, -i});
    const Buf src = wav(2, 96000, 24, pcm(s, 3));
    const SliceCase& c = GetParam();

    const Bytes out = slice_wav_data(src, c.start, c.length);
    // A start at or past the last frame returns the input itself, seen by its address. There is no
    // new header to check then.
    if (!c.frames) {
        EXPECT_EQ(out.data(), src.data());
        EXPECT_EQ(out.size(), src.size());
        return;
    }
    const Header h = header_of(out);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.sample_rate, 96000u);
    EXPECT_EQ(h.bits, 24u);
    EXPECT_EQ(h.block_align, 6u);
    // 96000 frames of 2 * 3 bytes per second.
    EXPECT_EQ(h.byte_rate, 576000u);
    EXPECT_EQ(h.format_tag, 1u);
    EXPECT_EQ(h.data_size, out.size() - 44);
    EXPECT_EQ(h.riff_size, out.size() - 8);
    std::vector<std::int64_t> expected;
    // A 0 stands for a silent frame: its negative is 0 too, so both channels expect zero.
    for (std::int64_t f : *c.frames) expected.insert(expected.end(), {f, -f});
    EXPECT_EQ(samples_of(strip_wav_header(out.span()), 3), expected);
}

// An empty vector expects a new file with no frames, unlike nullopt, which expects the input back.
// A start of -2 with length 5 gives two silent frames and then 1, 2, 3; with length 20 it stops
// after the source's 10 frames, 12 in all. The int64 limits guard the arithmetic: 9 plus the
// largest length, or the negation of the smallest start, would overflow if computed directly.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Slice,
    ::testing::Values(
        SliceCase{"inside", 2, 3, {{3, 4, 5}}},
        SliceCase{"whole", 0, 10, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        SliceCase{"past_the_end", 8, 5, {{9, 10}}},
        SliceCase{"zero_length", 3, 0, {std::vector<std::int64_t>{}}},
        SliceCase{"negative_length", 3, -2, {std::vector<std::int64_t>{}}},
        SliceCase{"start_at_data_size", 10, 1, std::nullopt},
        SliceCase{"start_past_data_size", 15, 1, std::nullopt},
        SliceCase{"start_at_int64_max", std::numeric_limits<std::int64_t>::max(), 1, std::nullopt},
        SliceCase{"length_at_int64_max", 9, std::numeric_limits<std::int64_t>::max(), {{10}}},
        // Before the source's start: silence first, then frame 0 on.
        SliceCase{"negative_start", -2, 5, {{0, 0, 1, 2, 3}}},
        SliceCase{"negative_start_all_silence", -3, 2, {{0, 0}}},
        SliceCase{"negative_start_past_the_end", -2, 20, {{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        SliceCase{"negative_start_zero_length", -2, 0, {std::vector<std::int64_t>{}}},
        SliceCase{"int64_min_start", std::numeric_limits<std::int64_t>::min(), 1, {{0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes present limit the slice: 10,000 frames are asked for and 1000 bytes declared, but 600
// exist, so the result is 44 + 600. Frame 400 starts at byte 800, inside the declared size but
// beyond the data, and gives a bare header instead of the unchanged input.
TEST(SliceEdges, DeclaredSizeBeyondTheInput) {
    const Buf src = riff(
        {chunk("fmt ", fmt_payload(1, 48000, 16)), chunk("data", Buf(600, std::byte{7}), 1000)});
    const Bytes out = slice_wav_data(src, 0, 10'000);
    ASSERT_EQ(out.size(), 644u);
    EXPECT_EQ(header_of(out).data_size, 600u);
    // Starting inside the declared size but past the bytes present: an empty slice.
    EXPECT_EQ(slice_wav_data(src, 400, 10).size(), 44u);
}

// The slice takes its format from what stands before "data", here nothing, so it treats the 8
// bytes as four mono 16-bit samples. Start 1 and length 2 then select 2 and 3.
TEST(SliceEdges, DataBeforeFmtSlicesWithDefaults) {
    const Buf src =
        riff({chunk("data", pcm({1, 2, 3, 4}, 2)), chunk("fmt ", fmt_payload(2, 96000, 24))});
    const Bytes out = slice_wav_data(src, 1, 2);
    const Header h = header_of(out);
    EXPECT_EQ(h.channels, 1u);
    EXPECT_EQ(h.sample_rate, 48000u);
    EXPECT_EQ(h.bits, 16u);
    EXPECT_EQ(samples_of(strip_wav_header(out.span()), 2), (std::vector<std::int64_t>{2, 3}));
}

// The frame size uses whole bytes, 20 / 8 = 2 per sample and 4 per stereo frame, so the byte rate
// is 48000 * 4 = 192000. The bits field itself keeps 20.
TEST(SliceEdges, OddBitsAreWrittenAsRead) {
    const Buf src = wav(2, 48000, 20, pcm({1, 2, 3, 4, 5, 6}, 2));
    const Header h = header_of(slice_wav_data(src, 1, 1));
    EXPECT_EQ(h.bits, 20u);
    EXPECT_EQ(h.block_align, 4u);
    EXPECT_EQ(h.byte_rate, 192000u);
}

// 65535 * 4 = 262,140 exceeds the 16-bit block align field, and the doubled rate exceeds the
// 32-bit byte rate field. The last call asks for 2^40 silent frames of 2 bytes, 2 TiB.
TEST(SliceEdges, HeaderValuesThatDoNotFitFail) {
    // Block align 65535 * 4 and byte rate 0xFFFFFFFF * 2 cannot be written.
    EXPECT_THROW(slice_wav_data(wav(65535, 48000, 32, Buf(8)), 0, 1), Error);
    EXPECT_THROW(slice_wav_data(wav(1, 0xFFFF'FFFF, 16, Buf(8)), 0, 1), Error);
    // Silence that cannot fit one file fails before anything is allocated.
    EXPECT_THROW(
        slice_wav_data(wav(1, 48000, 16, Buf(8)), -(std::int64_t{1} << 40), std::int64_t{1} << 40),
        Error);
}

TEST(SliceEdges, StripOfAnOwnedSliceKeepsItsStorage) {
    // The slice is a temporary, so a plain view of it would dangle after this statement; the
    // payload has to take over the storage. Five frames are asked for from frame 1 on, but two
    // remain.
    const Bytes payload =
        strip_wav_header(slice_wav_data(wav(1, 48000, 16, pcm({5, 6, 7}, 2)), 1, 5));
    EXPECT_TRUE(payload.owns_storage());
    EXPECT_EQ(samples_of(payload.span(), 2), (std::vector<std::int64_t>{6, 7}));
    // A copy must see the same samples: its view has to skip the header just as the original's
    // does.
    EXPECT_EQ(samples_of(Bytes(payload).span(), 2), (std::vector<std::int64_t>{6, 7}));
    EXPECT_EQ(Bytes(payload).to_vector(), pcm({6, 7}, 2));
}

// ---- canonical_wav_header ----------------------------------------------------

TEST(CanonicalHeader, Layout) {
    // 300 bytes of data make the RIFF size 36 + 300 = 336. A mono 24-bit frame is 3 bytes, so the
    // byte rate is 48000 * 3 = 144000.
    const auto h = canonical_wav_header(1, 48000, 24, 300);
    const Buf expected =
        cat({text("RIFF"), pcm({336}, 4), text("WAVEfmt "), pcm({16}, 4), pcm({1, 1}, 2),
             pcm({48000, 144000}, 4), pcm({3, 24}, 2), text("data"), pcm({300}, 4)});
    EXPECT_EQ(Buf(h.begin(), h.end()), expected);
}

// Arguments of canonical_wav_header that must be refused, with the case named after the value that
// does not fit.
struct BadHeader {
    const char* name;
    std::int64_t channels, rate, bits;
    std::uint64_t data_size;
};

class CanonicalHeaderRefuses : public ::testing::TestWithParam<BadHeader> {};

TEST_P(CanonicalHeaderRefuses, ValuesThatDoNotFit) {
    const BadHeader& b = GetParam();
    EXPECT_THROW(canonical_wav_header(b.channels, b.rate, b.bits, b.data_size), Error);
}

// Block align and byte rate are derived, so they can overflow while the arguments fit: 32768 * 2 =
// 65536 needs 17 bits, and 0x8000'0000 * 4 = 2^33. For bits, 65536 is just past its own 16-bit
// field, while the block align of 8192 would fit.
INSTANTIATE_TEST_SUITE_P(Values, CanonicalHeaderRefuses,
                         ::testing::Values(BadHeader{"negative_channels", -1, 48000, 16, 0},
                                           BadHeader{"channels", 65536, 48000, 16, 0},
                                           BadHeader{"negative_rate", 1, -1, 16, 0},
                                           BadHeader{"rate", 1, 0x1'0000'0000, 16, 0},
                                           BadHeader{"bits", 1, 48000, 65536, 0},
                                           BadHeader{"block_align", 32768, 1, 16, 0},
                                           BadHeader{"byte_rate", 2, 0x8000'0000, 16, 0},
                                           BadHeader{"data_size", 2, 48000, 24,
                                                     kMaxWavDataSize + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The RIFF size is 36 more than the data size and reaches its 32-bit limit first. The largest data
// size is therefore 4,294,967,295 - 36 = 4,294,967,259.
TEST(CanonicalHeader, LargestDataSizeFits) {
    const auto h = canonical_wav_header(2, 48000, 24, kMaxWavDataSize);
    EXPECT_EQ(get_le(h, 4, 4), 0xFFFF'FFFFu);
}

// ---- Broadcast WAV -------------------------------------------------------------

// The bext fields as laid out in the chunk's payload (EBU Tech 3285, version 1).
BroadcastExtension sample_bext() {
    // Originator reference and coding history stay unset; the tests below rely on a chunk without
    // history being exactly 602 bytes.
    BroadcastExtension bext;
    bext.description = "Reel 1 / Scene 4";
    bext.originator = "Zembrix";
    bext.origination_date = "2026-12-21";
    bext.origination_time = "07:05:09";
    bext.time_reference = 0x1'2345'6789ULL;  // beyond 32 bits: both halves are used
    return bext;
}

TEST(BroadcastExtension, FieldsAtTheirOffsets) {
    const std::vector<std::byte> chunk = bext_chunk(sample_bext());
    ASSERT_EQ(chunk.size(), 8u + 602u);
    EXPECT_EQ(Buf(chunk.begin(), chunk.begin() + 4), text("bext"));
    EXPECT_EQ(get_le(chunk, 4, 4), 602u);
    // Offsets count from the start of the payload, so the 8 bytes of chunk id and size are skipped
    // here.
    const auto field = [&](std::size_t offset, std::size_t size) {
        return Buf(chunk.begin() + 8 + offset, chunk.begin() + 8 + offset + size);
    };
    const auto padded = [](const std::string& s, std::size_t size) {
        Buf b = text(s);
        b.resize(size);
        return b;
    };
    EXPECT_EQ(field(0, 256), padded("Reel 1 / Scene 4", 256));
    EXPECT_EQ(field(256, 32), padded("Zembrix", 32));
    EXPECT_EQ(field(288, 32), Buf(32));  // originator reference: none
    EXPECT_EQ(field(320, 10), text("2026-12-21"));
    EXPECT_EQ(field(330, 8), text("07:05:09"));
    EXPECT_EQ(get_le(chunk, 8 + 338, 4), 0x2345'6789u);  // TimeReferenceLow
    EXPECT_EQ(get_le(chunk, 8 + 342, 4), 0x1u);          // TimeReferenceHigh
    EXPECT_EQ(get_le(chunk, 8 + 346, 2), 1u);            // version
    // The remaining bytes close the fixed part: 348 + 254 = 602.
    EXPECT_EQ(field(348, 254), Buf(254));                // UMID and reserved bytes
}

// The description field holds 256 bytes. A plain cut would keep the first byte of the two-byte
// character, so the text stops at 255 and a zero fills the rest. The 40-letter originator fills
// its 32 bytes with no terminating zero.
TEST(BroadcastExtension, LongTextsAreCutOnAWholeCharacterAndHistoryIsPadded) {
    BroadcastExtension bext = sample_bext();
    // 255 bytes of ASCII, then a two-byte character that would straddle the end.
    bext.description = std::string(255, 'a') + "\xC3\xA9" + "tail";
    bext.originator = std::string(40, 'o');
    bext.coding_history = "A=PCM,F=48000,W=16,M=mono\r\n";  // 27 bytes: odd
    const std::vector<std::byte> chunk = bext_chunk(bext);
    // The size field counts the 27 bytes of history without the pad byte, while the chunk in the
    // file occupies 28 for it, keeping what follows at an even offset.
    EXPECT_EQ(get_le(chunk, 4, 4), 602u + 27u);
    ASSERT_EQ(chunk.size(), 8u + 602u + 28u);
    EXPECT_EQ(Buf(chunk.begin() + 8, chunk.begin() + 8 + 256),
              cat({text(std::string(255, 'a')), Buf(1)}));
    EXPECT_EQ(Buf(chunk.begin() + 8 + 256, chunk.begin() + 8 + 288), text(std::string(32, 'o')));
    EXPECT_EQ(Buf(chunk.begin() + 8 + 602, chunk.end() - 1), text(bext.coding_history));
    EXPECT_EQ(chunk.back(), std::byte{0});
}

TEST(BroadcastExtension, HeaderCarriesTheChunkBeforeFmtAndReadsBack) {
    // This overload takes frames where canonical_wav_header takes bytes: 100 mono frames of 3
    // bytes are 300. Without extras both must give the same header.
    EXPECT_EQ(wav_header(1, 48000, 24, 100), [] {
        const auto h = canonical_wav_header(1, 48000, 24, 300);
        return std::vector<std::byte>(h.begin(), h.end());
    }());

    WavExtras extras;
    extras.bext = sample_bext();
    const std::vector<std::byte> chunk = bext_chunk(*extras.bext);
    const std::vector<std::byte> header = wav_header(2, 48000, 24, 2, extras);
    const auto canonical = canonical_wav_header(2, 48000, 24, 12);
    // Splits the canonical header after its first 12 bytes, "RIFF", size and "WAVE", and puts the
    // chunk in between.
    Buf expected =
        cat({Buf(canonical.begin(), canonical.begin() + 12), Buf(chunk.begin(), chunk.end()),
             Buf(canonical.begin() + 12, canonical.end())});
    Buf riff_size;
    // The inserted chunk counts towards the RIFF size: 36 + 610 + 12 = 658. It replaces the 48
    // that the canonical header carries at offset 4.
    put_le(riff_size, 36 + chunk.size() + 12, 4);
    std::copy(riff_size.begin(), riff_size.end(), expected.begin() + 4);
    EXPECT_EQ(Buf(header.begin(), header.end()), expected);

    // Our own reader walks past the chunk to the format and the samples.
    const Buf file = cat({Buf(header.begin(), header.end()), pcm({1, 2, 3, 4}, 3)});
    EXPECT_EQ(detect_wav_format(file), (WavFormat{3, 48000}));
    EXPECT_EQ(Buf(strip_wav_header(std::span<const std::byte>(file)).begin(),
                  strip_wav_header(std::span<const std::byte>(file)).end()),
              pcm({1, 2, 3, 4}, 3));
}

// ---- wav_header: the header of every file we write ---------------------------

WavHeaderFormat format_of(std::int64_t channels, std::int64_t bits, bool extensible = false) {
    // The rate is fixed at 48000. `extensible` asks for the long "fmt " form explicitly, whatever
    // the channel count.
    WavHeaderFormat f;
    f.channels = channels;
    f.sample_rate = 48000;
    f.bits_per_sample = bits;
    f.extensible = extensible;
    return f;
}

std::string id_at(std::span<const std::byte> b, std::size_t at) {
    // Expects four bytes at `at`; there is no bounds check. The explicit length is needed because
    // the ids in a header have no terminating zero.
    return std::string(reinterpret_cast<const char*>(b.data()) + at, 4);
}

TEST(WavHeader, CanonicalBytesWhileTheFileFits) {
    for (const std::int64_t channels : {1, 2}) {
        // Rounding down to a multiple of 6 gives 4,294,967,256 bytes, whole frames for both mono
        // (3 bytes) and stereo (6 bytes). The frame count is then exact in either case.
        const auto canonical = canonical_wav_header(channels, 48000, 24, kMaxWavDataSize / 6 * 6);
        EXPECT_EQ(wav_header(channels, 48000, 24, kMaxWavDataSize / 6 * 6 / (3 * channels)),
                  std::vector<std::byte>(canonical.begin(), canonical.end()));
    }
    // 715,827,876 frames of 24-bit stereo are the most a plain RIFF file holds.
    EXPECT_EQ(id_at(wav_header(2, 48000, 24, 715'827'876), 0), "RIFF");
    // One more frame makes 4,294,967,262 bytes, 3 past the largest data size.
    EXPECT_EQ(id_at(wav_header(2, 48000, 24, 715'827'877), 0), "RF64");
}

struct MaskCase {
    std::int64_t channels;
    std::uint32_t mask;
};

class WavHeaderExtensible : public ::testing::TestWithParam<MaskCase> {};

// Builds the 40-byte "fmt " field by field, compares the complete header, then reads it back.
// Sizes follow the channel count: 5 frames of 6 channels at 3 bytes are 90 data bytes.
TEST_P(WavHeaderExtensible, ThreeOrMoreChannelsCarryTheirMask) {
    const MaskCase& c = GetParam();
    const std::int64_t frames = 5;
    const std::vector<std::byte> h = wav_header(c.channels, 48000, 24, frames);
    const std::uint64_t data_size = static_cast<std::uint64_t>(frames * 3 * c.channels);
    Buf guid;
    put_le(guid, 1, 2);  // integer PCM
    const Buf tail = {std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00},
                      std::byte{0x10}, std::byte{0x00}, std::byte{0x80}, std::byte{0x00},
                      std::byte{0x00}, std::byte{0xAA}, std::byte{0x00}, std::byte{0x38},
                      std::byte{0x9B}, std::byte{0x71}};
    guid.insert(guid.end(), tail.begin(), tail.end());
    Buf fmt;
    put_le(fmt, 0xFFFE, 2);
    put_le(fmt, static_cast<std::uint64_t>(c.channels), 2);
    put_le(fmt, 48000, 4);
    put_le(fmt, static_cast<std::uint64_t>(48000 * 3 * c.channels), 4);
    put_le(fmt, static_cast<std::uint64_t>(3 * c.channels), 2);
    put_le(fmt, 24, 2);
    put_le(fmt, 22, 2);  // cbSize
    put_le(fmt, 24, 2);  // valid bits
    put_le(fmt, c.mask, 4);
    fmt.insert(fmt.end(), guid.begin(), guid.end());
    Buf data_header = text("data");
    put_le(data_header, data_size, 4);
    Buf expected = riff({chunk("fmt ", fmt), data_header});
    Buf riff_size;
    // 60 is "WAVE" (4), the "fmt " chunk (8 + 40) and the "data" header (8). The size is patched
    // because `expected` holds the data chunk's header without its samples.
    put_le(riff_size, 60 + data_size, 4);
    std::copy(riff_size.begin(), riff_size.end(), expected.begin() + 4);
    EXPECT_EQ(Buf(h.begin(), h.end()), expected);
    EXPECT_EQ(channel_mask(c.channels), c.mask);

    // Our reader takes it as the integer PCM it is.
    const Buf file = cat({Buf(h.begin(), h.end()), Buf(data_size)});
    const WavFormatDetails d = detect_wav_format_details(file);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.format, (WavFormat{3, 48000}));
    // The code comes from the sub-format; the tag at the front of the chunk is 0xFFFE.
    EXPECT_EQ(d.coding, 1);
    EXPECT_FALSE(d.is_float);
    EXPECT_EQ(strip_wav_header(std::span<const std::byte>(file)).size(), data_size);
}

// The mask has one bit per speaker: six in 0x3F, eight in 0x63F. The counts 3, 4 and 10 are
// written with mask 0, which assigns no speakers.
INSTANTIATE_TEST_SUITE_P(Counts, WavHeaderExtensible,
                         ::testing::Values(MaskCase{3, 0}, MaskCase{4, 0}, MaskCase{6, 0x3F},
                                           MaskCase{8, 0x63F}, MaskCase{10, 0}),
                         [](const auto& info) { return std::to_string(info.param.channels); });

TEST(WavHeader, Rf64LayoutReadsBack) {
    // Divides evenly by the 6-byte frame, so the "ds64" frame count is exactly 2^30.
    const std::uint64_t data_size = std::uint64_t{6} << 30;  // 6 GiB of 24-bit stereo
    const std::vector<std::byte> h = wav_header(format_of(2, 24), data_size);
    const auto canonical = canonical_wav_header(2, 48000, 24, 0);
    // The RIFF size is everything after the first 8 bytes: the 80-byte header less 8, plus the
    // data. Bytes 12 to 35 of the canonical header are its "fmt " chunk, which RF64 uses
    // unchanged.
    Buf expected = rf64({ds64(h.size() - 8 + data_size, data_size, data_size / 6),
                         Buf(canonical.begin() + 12, canonical.begin() + 36), text("data")});
    put_le(expected, 0xFFFF'FFFF, 4);
    EXPECT_EQ(Buf(h.begin(), h.end()), expected);

    // Just the header is passed in. The layout still reports 6 GiB, so `declared` is what the file
    // states and not what is present.
    const WavLayout layout = read_wav_layout(SpanByteSource(h));
    EXPECT_TRUE(layout.riff_wave);
    EXPECT_TRUE(layout.has_data);
    EXPECT_EQ(layout.declared, data_size);
    EXPECT_EQ(layout.payload_offset, h.size());
    EXPECT_EQ(layout.details.format, (WavFormat{3, 48000}));
    EXPECT_EQ(layout.details.channels, 2);
}

struct LimitCase {
    const char* name;
    WavHeaderFormat format;
    bool bext;
    std::uint64_t largest_riff_data;  // the most data a plain RIFF file of this header holds
};

class WavHeaderLimit : public ::testing::TestWithParam<LimitCase> {};

// Tests both sides of the limit with one byte of difference: the largest size fills the RIFF field
// to 0xFFFF'FFFF, and the next one must switch the form.
TEST_P(WavHeaderLimit, Rf64BeyondTheLargestRiffData) {
    const LimitCase& c = GetParam();
    WavExtras extras;
    if (c.bext) extras.bext = sample_bext();
    const std::vector<std::byte> fits = wav_header(c.format, c.largest_riff_data, extras);
    EXPECT_EQ(id_at(fits, 0), "RIFF");
    EXPECT_EQ(get_le(fits, 4, 4), 0xFFFF'FFFFu);
    const std::vector<std::byte> wide = wav_header(c.format, c.largest_riff_data + 1, extras);
    EXPECT_EQ(id_at(wide, 0), "RF64");
    EXPECT_EQ(id_at(wide, 12), "ds64");
    // The "ds64" chunk adds 8 + 28 bytes right after "WAVE", so the shared chunks move from offset
    // 12 to 48. The comparison below leaves out the last 4 bytes, the data size, as that differs
    // between the forms.
    EXPECT_EQ(wide.size(), fits.size() + 36);
    // The other chunks follow as in the plain file ("bext" before "fmt ").
    EXPECT_EQ(Buf(wide.begin() + 48, wide.end() - 4), Buf(fits.begin() + 12, fits.end() - 4));
    EXPECT_EQ(get_le(wide, wide.size() - 4, 4), 0xFFFF'FFFFu);
    const WavLayout layout = read_wav_layout(SpanByteSource(wide));
    EXPECT_EQ(layout.declared, c.largest_riff_data + 1);
    EXPECT_EQ(layout.payload_offset, wide.size());
}

// Whatever the header adds beyond 44 bytes comes off the data: 24 for the 40-byte "fmt " against
// 16, and 8 + 602 for "bext".
INSTANTIATE_TEST_SUITE_P(
    Headers, WavHeaderLimit,
    ::testing::Values(LimitCase{"canonical", format_of(1, 8), false, kMaxWavDataSize},
                      LimitCase{"extensible", format_of(3, 8, true), false, kMaxWavDataSize - 24},
                      LimitCase{"bext", format_of(2, 16), true, kMaxWavDataSize - 8 - 602}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes must be checked before multiplying. With 8-byte frames, 2^61 frames are 2^64 bytes, which
// would wrap to 0 in 64 bits and look like an empty file. 2^58 frames are 2^61 bytes and still
// pass.
TEST(WavHeader, RefusesWhatNoFileHolds) {
    EXPECT_THROW(wav_header(2, 48000, 32, std::numeric_limits<std::int64_t>::max()), Error);
    EXPECT_THROW(wav_header(2, 48000, 32, std::int64_t{1} << 61), Error);
    EXPECT_THROW(wav_header(2, 48000, 32, -1), Error);
    EXPECT_THROW(wav_header(format_of(1, 8), std::uint64_t{1} << 63), Error);
    EXPECT_NO_THROW(wav_header(2, 48000, 32, std::int64_t{1} << 58));
    // The field checks of the canonical header hold for every form.
    EXPECT_THROW(wav_header(65536, 48000, 16, 1), Error);
    // The rate fits its field, but 0x8000'0000 * 4 bytes per frame does not fit the byte rate.
    EXPECT_THROW(wav_header(2, 0x8000'0000, 16, 1), Error);
}

// ---- create_stereo_wav -------------------------------------------------------

struct StereoCase {
    // Two inputs to join and what the result must have: the rate and bits of the left side, and as
    // many frames as the shorter side holds.
    const char* name;
    Buf left, right;
    std::uint32_t rate;
    unsigned bits;
    std::size_t frames;
};

class StereoJoin : public ::testing::TestWithParam<StereoCase> {};

TEST_P(StereoJoin, InterleavesTheShorterLength) {
    const StereoCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(create_stereo_wav(c.left, c.right, dir / "s.wav"));
    const Buf f = read_bytes(dir / "s.wav");
    const Header h = header_of(f);
    const unsigned w = c.bits / 8;
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.bits, c.bits);
    EXPECT_EQ(h.block_align, 2 * w);
    EXPECT_EQ(h.byte_rate, c.rate * 2 * w);
    EXPECT_EQ(h.data_size, c.frames * 2 * w);
    // An ASSERT, so that the byte loop below cannot index past the end of a short file.
    ASSERT_EQ(f.size(), 44 + c.frames * 2 * w);
    const auto l = strip_wav_header(c.left);
    const auto r = strip_wav_header(c.right);
    for (std::size_t i = 0; i < c.frames; ++i) {
        for (unsigned b = 0; b < w; ++b) {
            // A stereo frame is 2 * w bytes, left sample first. In 24 bits, frame 1 has its left
            // sample at 44 + 6 and its right one at 44 + 9.
            ASSERT_EQ(f[44 + 2 * w * i + b], l[w * i + b]) << i;
            ASSERT_EQ(f[44 + 2 * w * i + w + b], r[w * i + b]) << i;
        }
    }
    // The target must be the sole entry, so a temporary file left beside it would fail here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.wav"});
}

// Steps of 7 modulo 256 run through all byte values before repeating. With seeds 1 and 2 the two
// sides differ at every index, so swapped channels show up.
Buf ramp(std::size_t bytes, int seed) {
    Buf b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<std::byte>(i * 7 + seed);
    return b;
}

// Frames are the shorter side's bytes divided by the left's width, rounded down: 998 / 2 = 499,
// 1001 / 2 = 500 with one byte dropped. With a 24-bit left side, the right's 600 bytes count as
// 600 / 3 = 200 frames, although they were declared as 16-bit. Bare PCM on the left takes the
// 16-bit 48 kHz defaults.
INSTANTIATE_TEST_SUITE_P(
    Pairs, StereoJoin,
    ::testing::Values(
        StereoCase{"right_shorter", wav(1, 44100, 16, ramp(1000, 1)),
                   wav(1, 44100, 16, ramp(998, 2)), 44100, 16, 499},
        StereoCase{"partial_sample_dropped", wav(1, 48000, 16, ramp(1001, 1)),
                   wav(1, 48000, 16, ramp(1001, 2)), 48000, 16, 500},
        StereoCase{"bare_pcm_is_16_bit_48k", ramp(600, 1), ramp(700, 2), 48000, 16, 300},
        // The right side's own width is not read: its bytes go in the left's width.
        StereoCase{"right_of_another_width", wav(1, 96000, 24, ramp(900, 1)),
                   wav(1, 96000, 16, ramp(600, 2)), 96000, 24, 200},
        StereoCase{"eight_bit_bytes_copied", wav(1, 8000, 8, ramp(50, 1)), ramp(40, 2), 8000, 8,
                   40},
        StereoCase{"empty", wav(1, 48000, 32, {}), wav(1, 48000, 32, ramp(8, 2)), 48000, 32, 0},
        // More frames than one piece of the streamed write, in 24 and 32 bits.
        StereoCase{"longer_than_a_piece_24_bit", wav(1, 48000, 24, ramp(3 * 70'001, 1)),
                   wav(1, 48000, 24, ramp(3 * 70'000, 2)), 48000, 24, 70'000},
        StereoCase{"longer_than_a_piece_32_bit", wav(1, 48000, 32, ramp(4 * 70'000, 1)),
                   wav(1, 48000, 32, ramp(4 * 70'003 + 2, 2)), 48000, 32, 70'000}),
    [](const auto& info) { return std::string(info.param.name); });

struct StereoFailure {
    const char* name;
    Buf left;
    const char* message;
};

class StereoJoinRefuses : public ::testing::TestWithParam<StereoFailure> {};

// An existing target makes the order visible: the format has to be refused before the file is
// opened for writing, or "older" would be lost. The try block is there to compare the exact
// message.
TEST_P(StereoJoinRefuses, BeforeTouchingTheTarget) {
    TempDir dir;
    write_text_file(dir / "s.wav", "older");
    try {
        create_stereo_wav(GetParam().left, Buf(64), dir / "s.wav");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(read_bytes(dir / "s.wav"), text("older"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.wav"});
}

// Widths come from bits / 8, so 4 bits are 0 bytes and 40 bits are 5.
INSTANTIATE_TEST_SUITE_P(
    Formats, StereoJoinRefuses,
    ::testing::Values(
        StereoFailure{"width_0", wav(1, 48000, 4, Buf(8)), "unsupported sample width: 0 bytes"},
        StereoFailure{"width_5", wav(1, 48000, 40, Buf(10)), "unsupported sample width: 5 bytes"},
        // Rates no reader takes are refused with the left file's format.
        StereoFailure{"rate_0", wav(1, 0, 16, Buf(8)), "unsupported sample rate 0 Hz"},
        StereoFailure{"rate_beyond_768_khz", wav(1, 0xFFFF'FFFF, 16, Buf(8)),
                      "unsupported sample rate 4294967295 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the file system arrive as std::system_error, unlike the Error thrown for formats.
// The listing at the end covers both attempts.
TEST(StereoJoinFiles, UnwritableTargetLeavesNoTemporary) {
    TempDir dir;
    EXPECT_THROW(create_stereo_wav(wav(1, 48000, 16, Buf(8)), Buf(8), dir / "missing" / "s.wav"),
                 std::system_error);
    // A folder of that name cannot be replaced; nothing is left behind.
    std::filesystem::create_directory(dir / "s.wav");
    // Content makes the folder non-empty, so it cannot be replaced as an empty one might be.
    write_text_file(dir / "s.wav" / "inside", "x");
    EXPECT_THROW(create_stereo_wav(wav(1, 48000, 16, Buf(8)), Buf(8), dir / "s.wav"),
                 std::system_error);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.wav"});
}

TEST(StereoJoinFiles, ReplacesAnOlderFile) {
    TempDir dir;
    write_text_file(dir / "s.wav", std::string(5000, 'x'));
    // The new file is 44 + 8 = 52 bytes, far shorter than the 5000 it replaces, so remains of the
    // old content would change the comparison. Samples 1, 2 and 3, 4 interleave to 1, 3, 2, 4.
    ASSERT_TRUE(
        create_stereo_wav(wav(1, 48000, 16, pcm({1, 2}, 2)), pcm({3, 4}, 2), dir / "s.wav"));
    const auto header = canonical_wav_header(2, 48000, 16, 8);
    EXPECT_EQ(read_bytes(dir / "s.wav"),
              cat({Buf(header.begin(), header.end()), pcm({1, 3, 2, 4}, 2)}));
}

// Random chunk layouts, many with sizes that lie: every reading operation must
// stay inside the exact-size buffer (ASan checks) and keep its promises.
TEST(ReadingOpsRobustness, RandomChunkLayoutsStayInsideTheInput) {
    // A fixed seed lets a failure be repeated. Compilers may evaluate the arguments of one call in
    // a different order, so the layouts can still differ between them.
    std::mt19937 rng(5);
    const std::vector<std::string> ids = {"fmt ", "data", "LIST", "JUNK"};
    // Values around the 16-byte format and the 24-byte chunk, then sizes that break 32-bit sums:
    // 0xFFFF'FFF7 + 8 just fits, while 0xFFFF'FFFE + 8 would wrap to 6 and send a walk backwards.
    const std::vector<std::uint32_t> sizes = {
        0, 1, 2, 15, 16, 17, 23, 24, 40, 0x7FFF'FFFF, 0xFFFF'FFF7, 0xFFFF'FFFE, 0xFFFF'FFFF};
    // Counts of the outcomes, checked at the end. Without them the test could pass although the
    // layouts had stopped reaching the code of interest.
    int found = 0, sliced = 0, failed = 0;
    for (int round = 0; round < 3000; ++round) {
        Buf f = text("RIFF");
        put_le(f, rng(), 4);
        Buf wave = text("WAVE");
        f.insert(f.end(), wave.begin(), wave.end());
        const int chunks = static_cast<int>(rng() % 5);
        for (int k = 0; k < chunks; ++k) {
            const std::string& id = ids[rng() % ids.size()];
            Buf payload = id == "fmt " ? fmt_payload(1 + rng() % 3, rng() % 200000, 8 * (rng() % 5))
                                       : Buf(rng() % 40, std::byte{3});
            // About one chunk in three declares a size from the table, regardless of its real
            // payload.
            const std::uint32_t declared = rng() % 3 == 0
                                               ? sizes[rng() % sizes.size()]
                                               : static_cast<std::uint32_t>(payload.size());
            Buf c = chunk(id, payload, declared);
            // Cuts to between 0 and 59 bytes, so a chunk may lose part of its header and the next
            // one starts where the walk does not expect it.
            c.resize(std::min<std::size_t>(c.size(), rng() % 60));  // often cut short
            f.insert(f.end(), c.begin(), c.end());
        }
        const Buf exact(f.begin(), f.end());
        const std::span<const std::byte> in(exact);

        const auto payload = strip_wav_header(in);
        // The payload must lie within the input, even when it is empty and sits right at the end.
        ASSERT_GE(payload.data(), in.data());
        ASSERT_LE(payload.data() + payload.size(), in.data() + in.size());
        found += payload.data() != in.data();
        try {
            const WavFormat fmt = detect_wav_format(in);
            // Bits per sample is a 16-bit field, so the width is at most 65535 / 8 = 8191.
            EXPECT_LE(fmt.sample_width, 8191u);
        } catch (const Error&) {
            ++failed;
        }
        // Starts run from -10 to 29 and lengths from 0 to 49, covering leading silence, empty
        // slices and cuts past the end. An Error is an accepted outcome, for example for a "fmt "
        // cut short; another exception type would fail the test.
        try {
            const std::int64_t start = static_cast<std::int64_t>(rng() % 40) - 10;
            const Bytes slice = slice_wav_data(in, start, static_cast<std::int64_t>(rng() % 50));
            // A different address marks a newly built file, which must own its bytes and declare
            // its true size. Otherwise the input must have come back whole.
            if (slice.data() != in.data()) {
                ASSERT_TRUE(slice.owns_storage());
                ++sliced;
                EXPECT_EQ(header_of(slice).data_size, slice.size() - 44);
            } else {
                EXPECT_EQ(slice.size(), in.size());
            }
        } catch (const Error&) {
        }
    }
    // The layouts reach every outcome.
    EXPECT_GT(found, 100);
    EXPECT_GT(sliced, 100);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace zembrix::audio
