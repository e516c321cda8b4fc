// The raw-essence path: voice by size, music pairs of nearly equal size.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::read_bytes;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;

using Lines = std::vector<std::string>;

// One run of the raw path: the streams to store and what must come out. The files may be listed in
// any order, because the test sorts them, but the log lines must stand in the order they are
// logged.
struct RawCase {
    std::string name;
    std::vector<std::size_t> sizes;  // whole WAV streams, in stored order
    Lines files;
    Lines lines;  // after the essence count line
};

// Tests fill doc, write it and run the extractor on the result, then look at out() and log. The
// TEST_F tests on this fixture have no parameter and must not call GetParam().
class RawEssence : public AafFixture, public ::testing::TestWithParam<RawCase> {
  protected:
    // A WAV stream of exactly `size` bytes (44-byte header, 16-bit mono).
    void add_stream(std::size_t size, std::uint32_t seed) {
        // The size must be even and at least 44, or the stream will not have exactly that size:
        // 1000 bytes give (1000 - 44) / 2 = 478 frames. A different seed for each stream lets a
        // test tell streams of equal size apart.
        doc.add_embedded_audio({.name = "s" + std::to_string(seed),
                                .pcm = aw::ramp_pcm((size - 44) / 2, 1, 16, seed)});
    }
    std::filesystem::path write_in_order() {
        const std::filesystem::path path = dir.path() / "input.aaf";
        // Unsorted sets keep the streams in the order they were added, which the tests on equal
        // sizes depend on.
        aw::write_aaf(doc, path, {.sector_size = 512, .sort_sets = false});
        return path;
    }
};

TEST_P(RawEssence, WritesVoiceMonoAndPairedStreams) {
    std::uint32_t seed = 1;
    for (std::size_t size : GetParam().sizes) add_stream(size, seed++);
    const std::filesystem::path input = write_in_order();
    EXPECT_TRUE(extractor._extract_essence_objects(input, out(), "take"));
    Lines expected_lines = {"  Found " + std::to_string(GetParam().sizes.size()) +
                            " essence objects"};
    // The whole log is compared, so an extra message fails the test as surely as a missing one.
    expected_lines.insert(expected_lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(log.messages(), expected_lines);
    Lines files = GetParam().files;
    // outputs() gives the names in sorted order, so the expected list has to be sorted too.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(outputs(), files);
    // Every file but a stereo join is a stream as it is.
    for (const std::string& name : outputs()) {
        // A join holds the samples of two streams behind one header, so its size matches no stored
        // stream.
        if (name.find("_stereo") != std::string::npos) continue;
        const std::size_t size = std::filesystem::file_size(out() / name);
        EXPECT_NE(std::find(GetParam().sizes.begin(), GetParam().sizes.end(), size),
                  GetParam().sizes.end())
            << name;
    }
}

// The voice limit is 10 * 1024 * 1024 = 10485760 bytes and must be exceeded; 10485762 is the next
// size a 16-bit stream can have. Music is taken from the largest down. In pair_then_mono, 1000 and
// 990 pair and 980, third in line, becomes music_03. In mono_then_pair, 1000 stands alone as
// music_01, while 800 and 790 form pair 1: a mono file is numbered by its place, a pair by a count
// of pairs. Sizes 1000 and 950 are exactly 5% apart and stay single.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawEssence,
    ::testing::Values(
        RawCase{"voice_and_a_pair",
                {3'000'000, 12'000'000, 2'900'000},
                {"take_voice_mono.wav", "take_music_01_left.wav", "take_music_01_right.wav",
                 "take_music_01_stereo.wav"},
                {"  [OK] Voice: 11.44 MB", "  [OK] Music 1 (stereo): 2.86 MB"}},
        RawCase{"at_the_voice_threshold",
                {10'485'760},
                {"take_music_01_mono.wav"},
                {"  [OK] Music 1 (mono): 10.00 MB"}},
        RawCase{"above_the_voice_threshold",
                {10'485'762},
                {"take_voice_mono.wav"},
                {"  [OK] Voice: 10.00 MB"}},
        RawCase{"five_percent_apart_do_not_pair",
                {900, 1000, 950},
                {"take_music_01_mono.wav", "take_music_02_mono.wav", "take_music_03_mono.wav"},
                {"  [OK] Music 1 (mono): 0.00 MB", "  [OK] Music 2 (mono): 0.00 MB",
                 "  [OK] Music 3 (mono): 0.00 MB"}},
        RawCase{"pair_then_mono",
                {980, 1000, 990},
                {"take_music_01_left.wav", "take_music_01_right.wav", "take_music_01_stereo.wav",
                 "take_music_03_mono.wav"},
                {"  [OK] Music 3 (mono): 0.00 MB", "  [OK] Music 1 (stereo): 0.00 MB"}},
        RawCase{"mono_then_pair",
                {790, 1000, 800},
                {"take_music_01_mono.wav", "take_music_01_left.wav", "take_music_01_right.wav",
                 "take_music_01_stereo.wav"},
                {"  [OK] Music 1 (mono): 0.00 MB", "  [OK] Music 1 (stereo): 0.00 MB"}}),
    [](const auto& info) { return info.param.name; });

// With sizes equal, only the stored order can decide the sides: the first stream becomes left and
// the second right.
TEST_F(RawEssence, EqualSizesPairInStoredOrder) {
    add_stream(1000, 1);
    add_stream(1000, 2);
    EXPECT_TRUE(extractor._extract_essence_objects(write_in_order(), out(), "take"));
    const std::vector<std::byte> first = to_bytes(doc.essences[0].bytes);
    const std::vector<std::byte> second = to_bytes(doc.essences[1].bytes);
    EXPECT_EQ(read_bytes(out() / "take_music_01_left.wav"), first);
    EXPECT_EQ(read_bytes(out() / "take_music_01_right.wav"), second);
    std::vector<std::byte> stereo = read_bytes(out() / "take_music_01_stereo.wav");
    // Each stream has 1000 - 44 = 956 bytes of samples, and the join has one header before both.
    ASSERT_EQ(stereo.size(), 44u + 2 * 956);
    // Samples are interleaved two bytes at a time: byte 44 begins the first left sample and byte
    // 46 the first right one.
    EXPECT_EQ(stereo[44], first[44]);
    EXPECT_EQ(stereo[46], second[44]);
}

// Multichannel streams of nearly equal size (the two 5.1 takes of a surround
// export) are written as they are, each as one file; only mono streams pair.
TEST_F(RawEssence, MultichannelStreamsAreWrittenWholeAndNeverPaired) {
    // The two streams differ only in their seed, so their equal sizes would make them a pair if
    // channels were ignored.
    for (std::uint32_t seed : {1u, 2u}) {
        doc.add_embedded_audio(
            {.name = "5.1", .channels = 6, .pcm = aw::ramp_pcm(1000, 6, 16, seed)});
    }
    doc.add_embedded_audio({.name = "st", .channels = 2, .pcm = aw::ramp_pcm(1000, 2, 16, 3)});
    add_stream(1000, 4);
    add_stream(1000, 5);
    // 2700000 frames of 2 channels and 2 bytes are 10800000 bytes, or 10.30 MB, which is over the
    // voice limit. A voice can therefore have more than one channel.
    doc.add_embedded_audio(
        {.name = "big", .channels = 2, .pcm = aw::ramp_pcm(2'700'000, 2, 16, 6)});
    EXPECT_TRUE(extractor._extract_essence_objects(write_in_order(), out(), "take"));
    EXPECT_EQ(outputs(),
              (Lines{"take_music_01_6ch.wav", "take_music_01_left.wav", "take_music_01_right.wav",
                     "take_music_01_stereo.wav", "take_music_02_6ch.wav", "take_music_03_2ch.wav",
                     "take_voice_2ch.wav"}));
    // The voice is stored last but logged first, and it takes no music number. The joined pair is
    // logged after the streams written whole.
    EXPECT_EQ(log.messages(),
              (Lines{"  Found 6 essence objects", "  [OK] Voice: 10.30 MB",
                     "  [OK] Music 1 (6-channel): 0.01 MB", "  [OK] Music 2 (6-channel): 0.01 MB",
                     "  [OK] Music 3 (2-channel): 0.00 MB", "  [OK] Music 1 (stereo): 0.00 MB"}));
    // The second stored stream must be number 02, so equal sizes keep their stored order here as
    // well.
    EXPECT_EQ(read_bytes(out() / "take_music_02_6ch.wav"), to_bytes(doc.essences[1].bytes));
    EXPECT_EQ(read_bytes(out() / "take_voice_2ch.wav"), to_bytes(doc.essences[5].bytes));
}

// Raw PCM and AIFF streams are written as the WAV files the reader makes of them.
TEST_F(RawEssence, StreamsAreWrittenAsWav) {
    // Bare samples carry no header of their own, so the sample width and rate checked below have
    // to come from elsewhere in the AAF file.
    doc.add_embedded_audio(
        {.name = "pcm", .format = aw::EssenceFormat::pcm, .pcm = aw::ramp_pcm(100, 1, 16, 1)});
    EXPECT_TRUE(extractor._extract_essence_objects(write_in_order(), out(), "take"));
    std::vector<std::byte> wav = read_bytes(out() / "take_music_01_mono.wav");
    EXPECT_EQ(audio::detect_wav_format(wav), (audio::WavFormat{2, 48000}));
    std::span<const std::byte> pcm = audio::strip_wav_header(wav);
    EXPECT_EQ(std::vector<std::byte>(pcm.begin(), pcm.end()),
              to_bytes(aw::ramp_pcm(100, 1, 16, 1)));
}

// A file that cannot be put in place fails the file and leaves nothing
// half-written behind.
TEST_F(RawEssence, FailedWriteLeavesNoPartialFile) {
    add_stream(1000, 1);
    const std::filesystem::path input = write_in_order();
    // A directory with something in it stands where the output belongs, so no file can be opened
    // there or renamed over it.
    std::filesystem::create_directories(out() / "take_music_01_mono.wav" / "blocker");
    // A try block is used because the test needs the exception itself, to check its cause and to
    // compare its text with the logged line.
    try {
        extractor._extract_essence_objects(input, out(), "take");
        ADD_FAILURE() << "no FileFailure";
    } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.cause(), FileFailure::Cause::output_not_written);
        // This has to be an ASSERT, since the next line reads the second message.
        ASSERT_EQ(log.messages().size(), 2u);
        EXPECT_EQ(log.messages()[1], std::string("  [ERROR] ") + failure.what());
    }
    // The blocking directory is the only entry allowed; a leftover temporary file would show up
    // here.
    EXPECT_EQ(outputs(), Lines{"take_music_01_mono.wav"});
    EXPECT_TRUE(std::filesystem::is_directory(out() / "take_music_01_mono.wav"));
}

// Streams that are not audio (a JPEG and a DV-like picture, an empty stream)
// are counted but never written as WAV files.
struct NotAudioCase {
    std::string name;
    bool with_audio;  // a WAV stream beside the others
};

class RawStreamsThatAreNotAudio : public AafFixture,
                                  public ::testing::TestWithParam<NotAudioCase> {};

// Bytes of streams that are not audio, as pictures are stored.
std::vector<aw::Bytes> not_audio_streams() {
    // Only the first four bytes are those of a JPEG; the rest is filler, so nothing here can be
    // decoded as a picture.
    aw::Bytes jpeg(6000, std::byte{0x55});
    for (std::size_t i = 0; i < 4; ++i) jpeg[i] = std::byte(std::array{0xff, 0xd8, 0xff, 0xe0}[i]);
    return {jpeg, aw::Bytes(5000, std::byte{0x1f}), {}};
}

TEST_P(RawStreamsThatAreNotAudio, AreCountedButNotWritten) {
    for (const aw::Bytes& bytes : not_audio_streams()) {
        doc.add_embedded_audio({.name = "picture", .pcm = aw::ramp_pcm(10, 1, 16)});
        // The stream is added as ordinary audio and only then are its bytes replaced. The file
        // still describes it as sound, and just the content shows that it is not.
        doc.essences.back().bytes = bytes;
    }
    // The tone goes in last, so that doc.essences.back() is still the tone when the output is
    // compared below.
    if (GetParam().with_audio)
        doc.add_embedded_audio({.name = "tone", .pcm = aw::ramp_pcm(100, 1, 16)});
    const std::filesystem::path input = dir.path() / "input.aaf";
    aw::write_aaf(doc, input, {.sort_sets = false});
    const bool wrote = extractor._extract_essence_objects(input, out(), "take");
    // The count covers every stored stream: three alone, four with the tone.
    const std::string count = "  Found " + std::to_string(doc.essences.size()) + " essence objects";
    if (GetParam().with_audio) {
        EXPECT_TRUE(wrote);
        EXPECT_EQ(log.messages(), (Lines{count, "  [OK] Music 1 (mono): 0.00 MB"}));
        // The tone is fourth in the file but gets number 01, so streams that are passed over use
        // up no number.
        EXPECT_EQ(outputs(), Lines{"take_music_01_mono.wav"});
        EXPECT_EQ(testing::read_bytes(out() / "take_music_01_mono.wav"),
                  to_bytes(doc.essences.back().bytes));
    } else {
        // With nothing to write, the call returns false and logs a notice instead of throwing.
        EXPECT_FALSE(wrote);
        EXPECT_EQ(log.messages(), (Lines{count, "  [!] No audio tracks found"}));
        EXPECT_TRUE(outputs().empty());
    }
}

// A stream at a rate no reader takes is skipped with its reason, never
// written as it is stored.
TEST_F(RawEssence, StreamsAtAnUnsupportedRateAreSkippedWithTheirReason) {
    // The two rates lie at either extreme, zero and far too high, and a good stream follows to
    // show that a skipped one does not stop the run.
    doc.add_embedded_audio({.name = "zero", .sample_rate = 0, .pcm = aw::ramp_pcm(100, 1, 16)});
    doc.add_embedded_audio(
        {.name = "fast", .sample_rate = 2'000'000'000, .pcm = aw::ramp_pcm(100, 1, 16)});
    doc.add_embedded_audio({.name = "tone", .pcm = aw::ramp_pcm(90, 1, 16)});
    EXPECT_TRUE(extractor._extract_essence_objects(write_in_order(), out(), "take"));
    // Skipped streams are still in the count of three, but the tone is Music 1.
    EXPECT_EQ(log.messages(), (Lines{"  Found 3 essence objects",
                                     "  [!] Essence skipped: unsupported sample rate 0 Hz",
                                     "  [!] Essence skipped: unsupported sample rate 2000000000 Hz",
                                     "  [OK] Music 1 (mono): 0.00 MB"}));
    EXPECT_EQ(outputs(), Lines{"take_music_01_mono.wav"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RawStreamsThatAreNotAudio,
                         ::testing::Values(NotAudioCase{"beside_audio", true},
                                           NotAudioCase{"alone", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zembrix::timeline
