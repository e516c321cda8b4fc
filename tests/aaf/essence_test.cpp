// EssenceData::read(): every stored audio form comes out as one WAV file;
// EssenceData::frames(): the same audio as frames.

#include "aaf/essence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "aaf/model.hpp"
#include "audio/wav.hpp"
#include "tests/aaf/aaf_support.hpp"
#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf {
namespace {

namespace aw = aaf_writer;

// Writes AAF documents with known samples, opens them again and compares the audio that comes back
// with what went in. The parameterised tests run over tables of stored forms, bit depths and
// rates: one suite checks the bytes of read() and of ranges from open(), the other checks that
// frames() agrees with a WavSource laid over open(). The plain tests after them pin single cases:
// empty streams, streams of unknown content, odd bit depths, a bad descriptor and the number
// format of AIFF rates. Tests on real exports skip themselves when their file is absent from the
// corpus folder.
struct FormatCase {
    aw::EssenceFormat format;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint32_t rate;
};

// The format's numeric value indexes the table, so the table must keep the order of the
// aw::EssenceFormat enumerators, and a new enumerator needs an entry here. GoogleTest requires
// unique names of letters, digits and underscores; {pcm, 2, 24, 44100} gives
// "pcm_2ch_24bit_44100".
std::string case_name(const ::testing::TestParamInfo<FormatCase>& info) {
    static const char* names[] = {"wav", "pcm", "aiff", "aifc_none", "aifc_sowt"};
    const FormatCase& c = info.param;
    return std::string(names[static_cast<int>(c.format)]) + "_" + std::to_string(c.channels) +
           "ch_" + std::to_string(c.bits) + "bit_" + std::to_string(c.rate);
}

// The instantiation puts its prefix before this name, so the plain TESTs called Normalisation
// further down form a suite of their own and take no parameter.
class Normalisation : public ::testing::TestWithParam<FormatCase> {};

// One embedded essence of `pcm` in the case's form.
aw::Document document(const FormatCase& c, const aw::Bytes& pcm) {
    aw::Document doc;
    doc.add_embedded_audio({.name = "x",
                            .format = c.format,
                            .channels = c.channels,
                            .sample_rate = c.rate,
                            .bits = c.bits,
                            .pcm = pcm});
    return doc;
}

// The same samples stored in any form read back as the canonical header and
// the little-endian samples (a stored WAV as it is).
TEST_P(Normalisation, GivesTheCanonicalWav) {
    const FormatCase c = GetParam();
    // An odd frame count gives 8-bit mono an odd number of bytes, 1001. The expected file below
    // ends right after them, without a pad byte.
    const aw::Bytes pcm = aw::ramp_pcm(1001, c.channels, c.bits, 7);
    File f = File::open_bytes(aw::write_aaf_bytes(document(c, pcm)));
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 1u);
    const std::vector<std::byte> wav = essences[0].read();
    // A stored WAV may carry another header than the canonical one, so it is held only against its
    // own stored bytes.
    if (c.format == aw::EssenceFormat::wav) {
        EXPECT_EQ(wav, essences[0].read_stored());
        return;
    }
    // The samples follow the header in the order ramp_pcm made them. For the big-endian forms,
    // aiff and aifc_none, equality therefore also proves that every sample was swapped back.
    const auto header = audio::canonical_wav_header(c.channels, c.rate, c.bits, pcm.size());
    aw::Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), pcm.begin(), pcm.end());
    EXPECT_EQ(wav, expected);
}

// Read by range, from the file on disk, any range gives the bytes of the whole
// file; ranges that cut samples convert them whole.
TEST_P(Normalisation, ReadsByRangeAsTheWholeFile) {
    const FormatCase c = GetParam();
    const test::TempDir dir;
    // case_name reads only the param of its argument, so the index 0 is a filler.
    const std::filesystem::path path = dir / (case_name({c, 0}) + ".aaf");
    aw::write_aaf(document(c, aw::ramp_pcm(3001, c.channels, c.bits, 5)), path);
    // Both are declared outside the block so that they outlive the File: the view is read after f
    // is gone, and whole is what it is compared with.
    std::shared_ptr<const audio::ByteSource> view;
    std::vector<std::byte> whole;
    {
        File f = File::open(path);
        whole = f.essence_data()[0].read();
        view = f.essence_data()[0].open();
    }  // the view keeps the file open
    // Removing the name leaves the data reachable through a file that is already open, as POSIX
    // systems allow. The reads below would fail if the view opened the path again.
    std::filesystem::remove(path);
    ASSERT_EQ(view->size(), whole.size());
    // With a 44-byte header, {40, 9} takes the last four header bytes and five sample bytes, so
    // one read crosses the seam. For 16-bit mono, {45, 1} is the second half of the first sample
    // and {45, 2} joins it to the first half of the next. The last two ranges end exactly at the
    // end of the file, one of them empty.
    for (const auto& [offset, count] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, whole.size()},
                                                          {0, 7},
                                                          {40, 9},
                                                          {45, 1},
                                                          {45, 2},
                                                          {46, 5000},
                                                          {1023, 3000},
                                                          {whole.size() - 5, 5},
                                                          {whole.size(), 0}}) {
        // Counts are cut at the end of the file, so the part never asks for more than exists:
        // 8-bit mono makes 44 + 3001 = 3045 bytes, and {46, 5000} becomes 2999. An offset must not
        // exceed the size, or the unsigned subtraction would wrap.
        std::vector<std::byte> part(std::min(count, whole.size() - offset));
        view->read(offset, part);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + offset))
            << offset << "+" << count;
    }
}

// The table mixes the two byte orders: AIFF and uncompressed AIFF-C hold big-endian samples, while
// sowt holds them little-endian and needs no swap. Widths of 1 to 4 bytes each occur at least
// once.
INSTANTIATE_TEST_SUITE_P(StoredForms, Normalisation,
                         ::testing::Values(FormatCase{aw::EssenceFormat::wav, 2, 16, 48000},
                                           FormatCase{aw::EssenceFormat::pcm, 1, 16, 48000},
                                           FormatCase{aw::EssenceFormat::pcm, 2, 24, 44100},
                                           FormatCase{aw::EssenceFormat::pcm, 1, 8, 11025},
                                           FormatCase{aw::EssenceFormat::aiff, 1, 16, 48000},
                                           FormatCase{aw::EssenceFormat::aiff, 2, 24, 96000},
                                           FormatCase{aw::EssenceFormat::aiff, 1, 8, 22050},
                                           FormatCase{aw::EssenceFormat::aifc_none, 2, 16, 44100},
                                           FormatCase{aw::EssenceFormat::aifc_none, 1, 32, 48000},
                                           FormatCase{aw::EssenceFormat::aifc_sowt, 2, 16, 48000},
                                           FormatCase{aw::EssenceFormat::aifc_sowt, 1, 24, 88200}),
                         case_name);

// The frames of an essence, read without its WAV view, as that view read by
// WavSource gives them: format, terms, frames by range and mono clips, with
// the view's quirks (a sample width of bits / 8 rounded down, a trailing
// partial frame kept as a clip's tail, a refused rate giving no frames).
struct FramesCase {
    // Becomes the test's name suffix, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    aw::EssenceFormat format;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint32_t rate;
    // A byte count, not a frame count, so that a case can end inside a frame: 2001 bytes of 16-bit
    // mono are 1000 frames and one byte over.
    std::size_t bytes;  // of samples as stored
};

class EssenceFrames : public ::testing::TestWithParam<FramesCase> {};

// Asks both sources for the same clips and compares either the clip or the error text. An empty
// error string means that the call returned.
void expect_same_clips(const audio::FrameSource& direct, const audio::FrameSource& view) {
    const std::int64_t n = view.format().frames;
    // The ranges are empty, negative in length, before the start, past the end, or across either
    // edge. With n = 1000, {-4, 10} wants four frames before the start and six real ones, {-20,
    // 10} ends before frame 0, and {n - 1, 10} has one real frame and nine beyond. The last start
    // is so large that a byte offset at three bytes per frame would not fit in a signed 64-bit
    // number.
    const std::pair<std::int64_t, std::int64_t> clips[] = {
        {0, 0},  {0, 5},      {3, 7},      {-4, 10},          {-20, 10}, {n, 3},
        {n, -1}, {n - 1, 10}, {n + 5, 1},  {2, -1},           {-1, -1},  {-1, 1},
        {1, n},  {0, n + 10}, {-3, n + 3}, {INT64_MAX / 2, 2}};
    for (const auto& [first, length] : clips) {
        audio::ClipFrames a, b;
        std::string a_error, b_error;
        // Each source has a try block of its own, so a throw from the first does not keep the
        // second from being asked. Exceptions other than audio::Error are not caught and fail the
        // test.
        try {
            a = direct.mono_clip(first, length);
        } catch (const audio::Error& e) {
            a_error = e.what();
        }
        try {
            b = view.mono_clip(first, length);
        } catch (const audio::Error& e) {
            b_error = e.what();
        }
        const std::string at = std::to_string(first) + "+" + std::to_string(length);
        EXPECT_EQ(a_error, b_error) << at;
        EXPECT_EQ(a.silence, b.silence) << at;
        EXPECT_EQ(a.begin, b.begin) << at;
        EXPECT_EQ(a.count, b.count) << at;
        EXPECT_EQ(a.tail, b.tail) << at;
    }
}

TEST_P(EssenceFrames, AreTheFramesOfItsWavView) {
    const FramesCase c = GetParam();
    aw::Bytes pcm(c.bytes);
    // i * 7 alone repeats every 256 bytes once cut to a byte; adding i / 251 shifts each stretch,
    // so data read from a wrong offset shows. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793,
    // which is cut to 1.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::byte>(i * 7 + i / 251);
    File f = File::open_bytes(
        aw::write_aaf_bytes(document({c.format, c.channels, c.bits, c.rate}, pcm)));
    const EssenceData essence = f.essence_data().at(0);
    const std::shared_ptr<const audio::FrameSource> direct = essence.frames();
    // An assertion, not an expectation, because the pointer is dereferenced from here on.
    ASSERT_NE(direct, nullptr);
    const audio::WavSource view(essence.open());
    // If frames() handed out a WavSource here, the comparisons below would set that class against
    // itself and prove nothing. For a stored WAV the type is left open.
    if (c.format != aw::EssenceFormat::wav) {
        EXPECT_EQ(dynamic_cast<const audio::WavSource*>(direct.get()), nullptr)
            << "read through a WAV view";
    }

    const audio::SourceFormat& a = direct->format();
    const audio::SourceFormat& b = view.format();
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.sample_width, b.sample_width);
    EXPECT_EQ(a.bits_per_sample, b.bits_per_sample);
    EXPECT_EQ(a.is_float, b.is_float);
    EXPECT_EQ(a.frames, b.frames);
    const audio::SourceTerms ta = direct->terms();
    const audio::SourceTerms tb = view.terms();
    // The terms are compared apart from the format because a source can be refused and still
    // exist: the case at 500 Hz gets a non-null source, and its terms must agree with the view's.
    EXPECT_EQ(ta.empty, tb.empty);
    EXPECT_EQ(ta.problem, tb.problem);
    EXPECT_EQ(ta.unsupported_rate, tb.unsupported_rate);
    EXPECT_EQ(ta.data_bytes, tb.data_bytes);

    const std::int64_t n = b.frames;
    const auto frame = static_cast<std::size_t>(b.frame_bytes());
    // Beside the whole length, the ranges start before frame 0, run past the end, ask for nothing,
    // start at the end, and begin at an odd frame.
    for (const auto& [first, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, n}, {-3, 10}, {n - 2, 5}, {5, 0}, {n, 1}, {1, n / 2}}) {
        std::vector<std::byte> x(frame *
                                 static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        // Both buffers start as zeros, so bytes that neither source writes compare equal, and
        // bytes that only one of them writes show up unless they are zero.
        std::vector<std::byte> y(x.size());
        // Both reads happen inside this expectation and fill x and y, which the next line
        // compares; the two lines must keep this order.
        EXPECT_EQ(direct->read_frames(first, count, x), view.read_frames(first, count, y));
        EXPECT_EQ(x, y) << first << "+" << count;
    }
    // Mono clips are compared for one-channel sources, and for sources of any channel count whose
    // terms name a problem. Stereo sources without a problem are left out.
    if (b.channels == 1 || !tb.problem.empty()) expect_same_clips(*direct, view);
}

// Most sizes come to 1000 frames, some with a remainder: 3002 bytes of 24-bit mono leave two bytes
// over, and 3001 bytes leave one. The 12-, 20- and 4-bit cases have depths that do not fill whole
// bytes.
INSTANTIATE_TEST_SUITE_P(
    StoredForms, EssenceFrames,
    ::testing::Values(FramesCase{"wav", aw::EssenceFormat::wav, 1, 16, 48000, 2000},
                      FramesCase{"pcm16", aw::EssenceFormat::pcm, 1, 16, 48000, 2000},
                      FramesCase{"pcm16_partial_frame", aw::EssenceFormat::pcm, 1, 16, 48000, 2001},
                      FramesCase{"pcm24_stereo", aw::EssenceFormat::pcm, 2, 24, 44100, 6000},
                      FramesCase{"pcm24_partial_frame", aw::EssenceFormat::pcm, 1, 24, 44100, 3002},
                      FramesCase{"pcm8", aw::EssenceFormat::pcm, 1, 8, 11025, 999},
                      FramesCase{"pcm20_in_three_bytes", aw::EssenceFormat::pcm, 1, 20, 48000,
                                 3001},
                      FramesCase{"pcm12_in_two_bytes", aw::EssenceFormat::pcm, 1, 12, 48000, 2001},
                      FramesCase{"pcm4_no_whole_bytes", aw::EssenceFormat::pcm, 1, 4, 48000, 100},
                      FramesCase{"pcm_refused_rate", aw::EssenceFormat::pcm, 1, 16, 500, 2001},
                      FramesCase{"aiff16", aw::EssenceFormat::aiff, 1, 16, 48000, 2000},
                      FramesCase{"aiff24_stereo", aw::EssenceFormat::aiff, 2, 24, 96000, 6000},
                      FramesCase{"aiff8", aw::EssenceFormat::aiff, 1, 8, 22050, 1001},
                      FramesCase{"aiff24_partial", aw::EssenceFormat::aiff, 1, 24, 48000, 3001},
                      FramesCase{"aiff12", aw::EssenceFormat::aiff, 1, 12, 48000, 2000},
                      FramesCase{"aifc_sowt24", aw::EssenceFormat::aifc_sowt, 1, 24, 88200, 3000},
                      FramesCase{"aifc_none32", aw::EssenceFormat::aifc_none, 1, 32, 48000, 4000}),
    [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

// Streams that hold no audio give no frames.
TEST(EssenceFrames, NoneForAnEmptyStreamOrOneOfAnotherKind) {
    aw::Document doc;
    doc.add_embedded_audio({.name = "empty", .format = aw::EssenceFormat::pcm, .pcm = {}});
    doc.add_embedded_audio(
        {.name = "other", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(100, 1, 16)});
    // The bytes are replaced after the document has made its descriptor, so the file still
    // declares a WAVE essence while the stream holds no WAV header.
    doc.essences[1].bytes = aw::Bytes(77, std::byte{0x5a});
    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 2u);
    EXPECT_EQ(essences[0].frames(), nullptr);
    EXPECT_EQ(essences[1].frames(), nullptr);
}

// An empty raw PCM stream holds no audio: it stays empty, not a bare header.
TEST(Normalisation, EmptyPcmStreamStaysEmpty) {
    aw::Document doc;
    doc.add_embedded_audio({.name = "x", .format = aw::EssenceFormat::pcm, .pcm = {}});
    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 1u);
    // A stream with samples would gain 44 bytes here; with none, read() must return nothing at
    // all.
    EXPECT_EQ(essences[0].stored_size(), 0u);
    EXPECT_TRUE(essences[0].read().empty());
}

// Copies four bytes in the host's order, so the WAV's little-endian fields come out right on a
// little-endian machine. There is no bounds check: callers assert the size of the file first.
std::uint32_t u32_at(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// As u32_at, for the two-byte header fields.
std::uint16_t u16_at(const std::vector<std::byte>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Samples of 20 bits are stored in 3 bytes each: the header's block align and
// byte rate count those bytes, the bits field keeps 20, the samples stay as stored.
TEST(Normalisation, TwentyBitPcmCountsThreeBytesPerSample) {
    const aw::Bytes pcm = aw::ramp_pcm(1001, 2, 20, 3);
    // Makes sure that the helper itself packs 20 bits into three bytes: 1001 * 2 * 3 = 6006.
    // Without this the header checks below would rest on an assumption.
    ASSERT_EQ(pcm.size(), 1001u * 2 * 3);
    File f = File::open_bytes(
        aw::write_aaf_bytes(document({aw::EssenceFormat::pcm, 2, 20, 48000}, pcm)));
    const std::vector<std::byte> wav = f.essence_data().at(0).read();
    ASSERT_EQ(wav.size(), 44 + pcm.size());
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the first eight bytes of the file: 6050 - 8 = 6042, which is 36 +
    // 6006.
    EXPECT_EQ(u32_at(wav, 4), 36 + pcm.size());  // RIFF size
    EXPECT_EQ(u16_at(wav, 20), 1);               // integer PCM
    EXPECT_EQ(u16_at(wav, 22), 2);               // channels
    EXPECT_EQ(u32_at(wav, 24), 48000u);          // rate
    EXPECT_EQ(u32_at(wav, 28), 288000u);         // byte rate: 48000 * 6
    EXPECT_EQ(u16_at(wav, 32), 6);               // block align: 2 channels * 3 bytes
    EXPECT_EQ(u16_at(wav, 34), 20);              // bits
    EXPECT_EQ(u32_at(wav, 40), pcm.size());      // data size
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
}

TEST(RealEssence, ProToolsRawPcmGetsAHeader) {
    const auto path = test::corpus_dir() / "PT_PCM_Internal.aaf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "real corpus not found; skipped";
    File f = File::open(path);
    const auto e = f.essence_data().at(0);
    const auto stored = e.read_stored();
    const auto wav = e.read();
    // Has to be an assertion, since the reads below go straight into the buffer at fixed offsets.
    ASSERT_EQ(wav.size(), stored.size() + 44);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(u16_at(wav, 22), 1);       // channels
    EXPECT_EQ(u32_at(wav, 24), 16000u);  // rate
    EXPECT_EQ(u16_at(wav, 32), 2);       // block align
    EXPECT_EQ(u16_at(wav, 34), 16);      // bits
    EXPECT_EQ(u32_at(wav, 40), 64000u);  // data size
    // The samples follow the new header unchanged, in the order in which they were stored.
    EXPECT_EQ(std::memcmp(wav.data() + 44, stored.data(), stored.size()), 0);
}

TEST(RealEssence, PremiereAiffcIsSwappedToLittleEndian) {
    const auto path = test::corpus_dir() / "PR_AIFF_Internal.aaf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "real corpus not found; skipped";
    File f = File::open(path);
    const auto wav = f.essence_data().at(0).read();
    // The 102512 bytes are the samples alone; the AIFF-C chunks around them must not be counted.
    ASSERT_EQ(wav.size(), 44u + 102512u);
    EXPECT_EQ(u32_at(wav, 24), 48000u);
    EXPECT_EQ(u16_at(wav, 22), 1);
    EXPECT_EQ(u16_at(wav, 34), 16);
    // The stream's first samples are fa e0 f8 de (big-endian).
    const std::byte first[] = {std::byte{0xe0}, std::byte{0xfa}, std::byte{0xde}, std::byte{0xf8}};
    // Two samples are compared, so a swap over four bytes instead of two, giving de f8 e0 fa,
    // would fail as well.
    EXPECT_EQ(std::memcmp(wav.data() + 44, first, 4), 0);
}

TEST(RealEssence, WaveIsReadAsStored) {
    const auto path = test::corpus_dir() / "PR_WAV_Internal.aaf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "real corpus not found; skipped";
    File f = File::open(path);
    const auto e = f.essence_data().at(0);
    EXPECT_EQ(e.read(), e.read_stored());
}

TEST(Normalisation, UnreadablePcmDescriptorIsAnError) {
    aw::Document doc;
    aw::AudioChain chain = doc.add_embedded_audio(
        {.name = "x", .format = aw::EssenceFormat::pcm, .pcm = aw::ramp_pcm(100, 1, 16)});
    // Only the descriptor is spoilt, with a zero denominator; the stream keeps its samples.
    doc.find(chain.source)->descriptor->audio_sampling_rate = aw::Rational{48000, 0};
    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    // Written as try and catch so that the message can be checked for naming the field at fault,
    // not only the type of the exception.
    try {
        f.essence_data().at(0).read();
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("sample rate"), std::string::npos) << e.what();
    }
    // The stored bytes need no sample rate: 100 mono frames of 16 bits are still 200 bytes.
    EXPECT_EQ(f.essence_data().at(0).read_stored().size(), 200u);
}

TEST(Normalisation, StreamsOfOtherKindsStayAsStored) {
    aw::Document doc;
    aw::AudioChain chain = doc.add_embedded_audio(
        {.name = "x", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(100, 1, 16)});
    doc.essences[0].bytes = aw::Bytes(77, std::byte{0x5a});  // no known header, WAVE descriptor
    (void)chain;
    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    // No header is added either, unlike for raw PCM.
    EXPECT_EQ(f.essence_data().at(0).read(), aw::Bytes(77, std::byte{0x5a}));
}

// AIFF keeps its sample rate as an 80-bit extended float: a sign bit, 15 exponent bits with a bias
// of 16383, and a 64-bit mantissa whose top bit is the integer part.
TEST(ExtendedFloat, TruncatesToWholeHertz) {
    struct Case {
        std::uint8_t bytes[10];
        // Empty where the number cannot be a rate; zero is a value and not a refusal.
        std::optional<std::uint32_t> want;
    };
    // Exponent 0x400e is 16398, which is 15 above the bias, so the integer part is the top 16
    // mantissa bits: 0xbb80 = 48000. Exponent 0x400c is 13 above it, so 0xfa00 = 64000 is shifted
    // down by two more bits to 16000.
    const Case cases[] = {
        {{0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}, 48000},
        {{0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0c, 0xfa, 0x00, 0, 0, 0, 0, 0, 0}, 16000},
        {{0x40, 0x0e, 0xbb, 0x80, 0x80, 0, 0, 0, 0, 0}, 48000},  // 48000.5 truncated
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0xc0, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}, std::nullopt},  // negative
        {{0x7f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},     // infinite
    };
    for (const Case& c : cases) EXPECT_EQ(detail::extended_to_uint(c.bytes), c.want);
}

}  // namespace
}  // namespace zembrix::aaf
