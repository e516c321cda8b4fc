// The timeline stage end to end on small built files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::sample_at;
using testing::to_bytes;
namespace aw = zembrix::aaf_writer;

using Lines = std::vector<std::string>;

// The PCM of `frames` frames of ramp_pcm.
std::vector<std::byte> ramp(std::size_t frames, std::uint32_t seed = 1, std::uint16_t bits = 16,
                            std::uint16_t channels = 1) {
    return to_bytes(aw::ramp_pcm(frames, channels, bits, seed));
}

std::vector<std::byte> slice(const std::vector<std::byte>& pcm, std::size_t from,
                             std::size_t count) {
    return {pcm.begin() + from, pcm.begin() + from + count};
}

class Stage : public AafFixture, public ::testing::Test {
  protected:
    // Two 10-frame clips of a 2-second 44.1 kHz source, 5 frames apart, both
    // starting at its first sample, on a 60-second timeline at 25/1.
    void two_cuts_at_44k() {
        aw::AudioChain a = tone("take", 44100 * 2, 1, 1, 44100);
        composition({aw::timeline_slot(
            1, "Audio 1", aw::Rational{25, 1},
            aw::sequence({aw::source_clip(a.master, 1, 10), aw::filler(5),
                          aw::source_clip(a.master, 1, 10), aw::filler(1475)}))});
    }
};

// A Resolve-style composition: a 24/1 timecode slot first, 24 hours long, and
// its audio slot at 48000/1. The audio slot's units are samples, and the
// timecode slot does not make the track 24 hours long.
TEST_F(Stage, EachSlotIsReadInItsOwnEditRate) {
    aw::AudioChain a = tone("take 1", 4800);
    composition({aw::timeline_slot(1, "TC", aw::Rational{24, 1}, aw::timecode(2'073'600, 0, 24)),
                 aw::timeline_slot(
                     2, "Audio 1", aw::Rational{48000, 1},
                     aw::sequence({aw::filler(48000), aw::source_clip(a.master, 1, 2400, 1200)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Timeline: 24.0 fps, Audio: 48000 Hz"));
    EXPECT_TRUE(log.has("  Duration: 1.05s"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 50'400);
    EXPECT_TRUE(testing::all_zero(slice(pcm, 0, 2 * 48000)));
    EXPECT_EQ(slice(pcm, 2 * 48000, 2 * 2400), slice(ramp(4800), 2 * 1200, 2 * 2400));
}

struct RateCase {
    std::vector<std::optional<aw::Rational>> rates;  // of the slots, in order
    std::string line;
    std::size_t clip_sample;  // where a clip 10 units into the first slot lands
};

class TimelineRate : public AafFixture, public ::testing::TestWithParam<RateCase> {};

TEST_P(TimelineRate, FirstNonZeroSlotRateSetsTheTimelineRate) {
    aw::AudioChain a = tone("take", 480);
    std::vector<aw::Slot> slots;
    for (std::size_t i = 0; i < GetParam().rates.size(); ++i) {
        aw::Component segment =
            i == 0
                ? aw::sequence({aw::filler(10), aw::source_clip(a.master, 1, 0), aw::filler(100)})
                : aw::sequence({aw::filler(1)});
        slots.push_back(aw::timeline_slot(static_cast<std::uint32_t>(i + 1),
                                          "Audio " + std::to_string(i + 1), GetParam().rates[i],
                                          segment));
    }
    composition(slots);
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has(GetParam().line));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    EXPECT_EQ(slice(pcm, 2 * GetParam().clip_sample, 2 * 480), ramp(480));
    EXPECT_EQ(sample_at(pcm, GetParam().clip_sample - 1), 0);
}

// A slot without a rate takes the timeline rate (60 when no slot has one).
INSTANTIATE_TEST_SUITE_P(
    Rates, TimelineRate,
    ::testing::Values(RateCase{{std::nullopt}, "  Timeline: 60 fps, Audio: 48000 Hz", 8000},
                      RateCase{{aw::Rational{0, 1}, aw::Rational{25, 1}},
                               "  Timeline: 25.0 fps, Audio: 48000 Hz",
                               19200},
                      RateCase{{std::nullopt, aw::Rational{30000, 1001}},
                               "  Timeline: 29.97002997002997 fps, Audio: 48000 Hz",
                               16016}));

TEST_F(Stage, LaterGroupsOfOneTypeGetNumberedFiles) {
    aw::AudioChain a = tone("a", 480, 1);
    aw::AudioChain b = tone("b", 480, 2);
    aw::AudioChain c = tone("c", 480, 3);
    composition(
        {aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, aw::source_clip(a.master, 1, 1)),
         aw::timeline_slot(2, "Score", aw::Rational{25, 1}, aw::source_clip(b.master, 1, 1)),
         aw::timeline_slot(3, "Source", aw::Rational{25, 1}, aw::source_clip(c.master, 1, 1))});
    ASSERT_EQ(extract(write()), 3);
    EXPECT_EQ(outputs(), (Lines{"take_music.wav", "take_music_2.wav", "take_voice.wav"}));
    EXPECT_EQ(slice(track_pcm("take_music.wav"), 0, 960), ramp(480, 2));
    EXPECT_EQ(slice(track_pcm("take_music_2.wav"), 0, 960), ramp(480, 3));
    EXPECT_TRUE(log.has("  Total: 3 track(s) extracted"));
}

struct FormatCase {
    std::uint16_t bits;
    bool float_tag;
    std::string line;
};

class FirstEssenceFormat : public AafFixture, public ::testing::TestWithParam<FormatCase> {};

// A played source that cannot be mixed ends the stage after the duration line;
// the raw path then writes the stream as it is.
TEST_P(FirstEssenceFormat, UnsupportedFormatFailsTheStageAndLeavesItToTheRawPath) {
    aw::AudioChain a = tone("take", 480, 1, 1, 48000, GetParam().bits);
    if (GetParam().float_tag) doc.essences.back().bytes[20] = std::byte{3};
    const std::vector<std::byte> stream = to_bytes(doc.essences.back().bytes);
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::source_clip(a.master, 1, 0))});
    const std::filesystem::path input = write();
    EXPECT_EQ(extract(input), 0);
    ASSERT_GE(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[log.messages().size() - 2], "  Duration: 0.00s");
    EXPECT_EQ(log.messages().back(), GetParam().line);
    EXPECT_TRUE(outputs().empty());

    EXPECT_TRUE(extractor._extract_essence_objects(input, out(), "take"));
    EXPECT_EQ(outputs(), Lines{"take_music_01_mono.wav"});
    EXPECT_EQ(testing::read_bytes(out() / "take_music_01_mono.wav"), stream);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FirstEssenceFormat,
    ::testing::Values(
        FormatCase{8, false, "  [!] Timeline error: unsupported sample format: 8-bit integer PCM"},
        FormatCase{32, true, "  [!] Timeline error: unsupported sample format: 32-bit float PCM"}));

// A stereo essence plays the channel its clip's source slot carries; a clip
// at another rate is resampled to the track's; the 24-bit clip makes the
// track 24-bit and the 16-bit clips are widened to it.
TEST_F(Stage, ClipsOfOtherLayoutsRatesAndWidthsFitTheTrack) {
    aw::AudioChain first = tone("first", 100, 1);
    aw::AudioChain stereo = tone("stereo", 100, 2, 2);
    aw::AudioChain slow = tone("slow", 100, 3, 1, 44100);
    aw::AudioChain wide = tone("wide", 100, 4, 1, 48000, 24);
    composition({aw::timeline_slot(
        1, "Audio 1", aw::Rational{48000, 1},
        aw::sequence({aw::source_clip(first.master, 1, 100), aw::source_clip(stereo.master, 1, 100),
                      aw::source_clip(slow.master, 1, 100),
                      aw::source_clip(wide.master, 1, 100)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Timeline: 48000.0 fps, Audio: 48000 Hz"));
    EXPECT_TRUE(log.has("    [i] Resampled 1 clip(s) to 48000 Hz"));
    EXPECT_TRUE(log.has("  [OK] Voice (4 clips): 0.00 MB"));

    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 3u * 400);
    const std::vector<std::byte> first_pcm = ramp(100, 1);
    // The stereo essence's source slot is its first sound slot: its left channel plays.
    const std::vector<std::byte> both = ramp(100, 2, 16, 2);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(sample_at(pcm, i, 3), sample_at(first_pcm, i) * 256) << i;
        EXPECT_EQ(sample_at(pcm, 100 + i, 3), sample_at(both, 2 * i) * 256) << i;
    }
    // 100 samples at 48 kHz are 91 at 44.1 kHz, which resample to 99.
    EXPECT_FALSE(testing::all_zero(slice(pcm, 3 * 200, 3 * 99)));
    EXPECT_EQ(sample_at(pcm, 299, 3), 0);
    EXPECT_EQ(slice(pcm, 3 * 300, 3 * 100), ramp(100, 4, 24));
}

// The offset repair, and a composition that plays only 44.1 kHz audio: the
// duration line still shows the 48 kHz length, the track is at 44.1 kHz.
TEST_F(Stage, TheOneRateOfThePlayedSourcesIsTheTrackRate) {
    two_cuts_at_44k();
    ASSERT_EQ(extract(write()), 1);
    EXPECT_EQ(log.messages(),
              (Lines{"  Found 1 essence objects", "  Timeline: 25.0 fps, Audio: 44100 Hz",
                     "  Found 2 clips in timeline",
                     "  [!] WORKAROUND: Detected all start=0, inferring sequential offsets...",
                     "  [!] WORKAROUND: Fixed 2 clips with inferred offsets "
                     "(--no-repair to keep the starts as exported)",
                     "  Track group 'Audio 1': voice (2 clips, mono)", "  Duration: 60.00s",
                     "  [OK] Voice (2 clips): 5.05 MB", "  Total: 1 track(s) extracted"}));
    std::vector<std::byte> header = testing::read_range(out() / "take_voice.wav", 0, 44);
    EXPECT_EQ(audio::detect_wav_format(header), (audio::WavFormat{2, 44100}));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 2'646'000);
    const std::vector<std::byte> source = ramp(44100 * 2);
    EXPECT_EQ(slice(pcm, 0, 2 * 17640), slice(source, 0, 2 * 17640));
    // The second clip goes on where the first ended.
    EXPECT_EQ(slice(pcm, 2 * 26460, 2 * 17640), slice(source, 2 * 17640, 2 * 17640));
}

// Without the repair the two clips play as exported: each from the source's
// first sample, and nothing about the repair is logged.
TEST_F(Stage, NoRepairKeepsTheStartsAsExported) {
    two_cuts_at_44k();
    OutputOptions options;
    options.repair = false;
    Extractor kept(log, {}, options);
    ASSERT_EQ(kept._extract_timeline_clips(write(), out(), "take"), 1);
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("WORKAROUND"), std::string::npos);
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 2'646'000);
    const std::vector<std::byte> first = slice(ramp(44100 * 2), 0, 2 * 17640);
    EXPECT_EQ(slice(pcm, 0, 2 * 17640), first);
    EXPECT_EQ(slice(pcm, 2 * 26460, 2 * 17640), first);
}

TEST_F(Stage, SuffixedTracksRenderAsOneStereoFile) {
    aw::AudioChain l = tone("left", 48000, 1);
    aw::AudioChain r = tone("right", 48000, 2);
    composition(
        {aw::timeline_slot(1, "Dialog_L", aw::Rational{25, 1}, aw::source_clip(l.master, 1, 25)),
         aw::timeline_slot(2, "Dialog_R", aw::Rational{25, 1},
                           aw::sequence({aw::filler(25), aw::source_clip(r.master, 1, 25)})),
         aw::timeline_slot(3, "FX_L", aw::Rational{25, 1}, aw::source_clip(r.master, 1, 25))});
    ASSERT_EQ(extract(write()), 2);
    EXPECT_TRUE(log.has("  Track group 'Dialog': voice (2 clips, stereo)"));
    EXPECT_TRUE(log.has("  Track group 'FX': music (1 clips, stereo)"));
    EXPECT_TRUE(log.has("  [OK] Voice stereo (2 clips): 0.37 MB"));
    EXPECT_TRUE(log.has("  [OK] Music (1 clips): 0.18 MB"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 4u * 96000);
    const std::vector<std::byte> left = ramp(48000, 1);
    const std::vector<std::byte> right = ramp(48000, 2);
    for (std::size_t i : {0, 1, 47999}) {
        EXPECT_EQ(sample_at(pcm, 2 * i), sample_at(left, i));
        EXPECT_EQ(sample_at(pcm, 2 * i + 1), 0);
        EXPECT_EQ(sample_at(pcm, 2 * (48000 + i) + 1), sample_at(right, i));
        EXPECT_EQ(sample_at(pcm, 2 * (48000 + i)), 0);
    }
}

// A transition between two clips: a linear crossfade whose gains add up to 1.
TEST_F(Stage, TransitionsFadeNeighboursIntoACrossfade) {
    const std::size_t n = 19200;  // 10 units of 25/1
    aw::Bytes flat;
    for (std::size_t i = 0; i < n; ++i) {
        flat.push_back(std::byte{0x00});
        flat.push_back(std::byte{0x40});  // 16384
    }
    aw::AudioChain a = doc.add_embedded_audio({.name = "flat", .pcm = flat});
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                           aw::sequence({aw::source_clip(a.master, 1, 10), aw::transition(5),
                                         aw::source_clip(a.master, 1, 10)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Fades detected: 1 fade-in, 1 fade-out"));
    EXPECT_TRUE(log.has("    [i] Fades applied to 2 clip(s)"));
    std::vector<std::byte> pcm = track_pcm("take_voice.wav");
    ASSERT_EQ(pcm.size(), 2u * 15 * 1920);
    EXPECT_EQ(sample_at(pcm, 0), 16384);
    for (std::size_t i = 9600; i < 19200; i += 960) {
        EXPECT_NEAR(sample_at(pcm, i), 16384, 2) << i;
    }
    EXPECT_EQ(sample_at(pcm, 15 * 1920 - 1), 16384);
}

TEST_F(Stage, DamagedInputEndsEachStageAsItShould) {
    const std::filesystem::path input = dir.path() / "broken.aaf";
    std::ofstream(input) << "not an AAF file at all";
    EXPECT_EQ(extract(input), 0);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("  [!] Timeline error: ", 0), 0u) << log.messages()[0];
    // The raw path cannot open it either: that fails the file with the reader's message.
    try {
        extractor._extract_essence_objects(input, out(), "take");
        ADD_FAILURE() << "no FileFailure";
    } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.cause(), FileFailure::Cause::input_unreadable);
        EXPECT_STREQ(failure.what(), "not an AAF file: no compound-file signature");
    }
    EXPECT_EQ(log.messages().back(), "  [ERROR] not an AAF file: no compound-file signature");
    EXPECT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(verify_aaf_essence_references(input), (std::pair<bool, std::string>{true, "OK"}));
    EXPECT_TRUE(outputs().empty());
}

TEST_F(Stage, NoEssenceOrNoCompositionEndsQuietly) {
    aw::MobId master = doc.add_master("linked", {}, aw::Rational{25, 1}, 10);
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::source_clip(master, 1, 10))});
    EXPECT_EQ(extract(write("linked.aaf")), 0);
    EXPECT_TRUE(log.messages().empty());

    aw::Document only_audio;
    only_audio.add_embedded_audio({.name = "take", .pcm = aw::ramp_pcm(100, 1, 16)});
    aw::write_aaf(only_audio, dir.path() / "bare.aaf");
    EXPECT_EQ(extract(dir.path() / "bare.aaf"), 0);
    EXPECT_EQ(log.messages(), Lines{"  Found 1 essence objects"});
}

// A clip whose chain reaches no essence, and a cycle of mob references, are
// dropped without a line.
TEST_F(Stage, ChainsWithoutEssenceAndCyclesDropTheClip) {
    aw::AudioChain a = tone("take", 480);
    aw::Mob& loop_a = doc.add_composition("loop a", aw::ids::usage_sub_clip());
    const aw::MobId loop_a_id = loop_a.id;
    aw::Mob& loop_b = doc.add_composition("loop b", aw::ids::usage_sub_clip());
    loop_b.slots.push_back(
        aw::timeline_slot(1, std::nullopt, aw::Rational{25, 1}, aw::source_clip(loop_a_id, 1, 10)));
    const aw::MobId loop_b_id = loop_b.id;
    doc.find(loop_a_id)->slots.push_back(
        aw::timeline_slot(1, std::nullopt, aw::Rational{25, 1}, aw::source_clip(loop_b_id, 1, 10)));
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                           aw::sequence({aw::source_clip(loop_a_id, 1, 10),
                                         aw::source_clip(a.master, 1, 0), aw::filler(1)}))});
    ASSERT_EQ(extract(write()), 1);
    EXPECT_TRUE(log.has("  Found 1 clips in timeline"));
    // The dropped clip still moved the running position.
    EXPECT_EQ(slice(track_pcm("take_voice.wav"), 2 * 19200, 960), ramp(480));
}

// Streams that are not audio (an empty stream, a picture) are not cached, so
// their clips are not collected, and a picture stored first does not set the
// tracks' format.
class StreamsThatAreNotAudio : public AafFixture, public ::testing::TestWithParam<aw::Bytes> {};

TEST_P(StreamsThatAreNotAudio, AreNotCachedAndTheirClipsAreLeftOut) {
    aw::AudioChain other = tone("other", 480);
    doc.essences.back().bytes = GetParam();
    aw::AudioChain b = tone("b", 480, 2, 1, 48000, 24);
    composition(
        {aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, aw::source_clip(other.master, 1, 1)),
         aw::timeline_slot(2, "Score", aw::Rational{25, 1}, aw::source_clip(b.master, 1, 1))});
    const std::filesystem::path input = dir.path() / "input.aaf";
    aw::write_aaf(doc, input, {.sort_sets = false});
    ASSERT_EQ(extract(input), 1);
    EXPECT_TRUE(log.has("  Found 1 essence objects"));
    EXPECT_TRUE(log.has("  Found 1 clips in timeline"));
    // The one group left becomes the voice track.
    ASSERT_EQ(outputs(), Lines{"take_voice.wav"});
    const std::vector<std::byte> wav = testing::read_bytes(out() / "take_voice.wav");
    EXPECT_EQ(audio::detect_wav_format(wav), (audio::WavFormat{3, 48000}));
    EXPECT_EQ(slice(track_pcm("take_voice.wav"), 0, 3 * 480), ramp(480, 2, 24));
}

aw::Bytes jpeg_stream() {
    aw::Bytes bytes(3000, std::byte{0x42});
    bytes[0] = bytes[2] = std::byte{0xff};
    bytes[1] = std::byte{0xd8};
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamsThatAreNotAudio,
                         ::testing::Values(aw::Bytes{}, jpeg_stream()),
                         [](const auto& info) { return info.index == 0 ? "empty" : "jpeg"; });

// One essence played by two groups serves the later group too.
TEST_F(Stage, EssenceSharedByTwoGroupsServesBoth) {
    aw::AudioChain a = tone("a", 480, 1);
    aw::AudioChain b = tone("b", 480, 2);
    composition(
        {aw::timeline_slot(
             1, "Dialog", aw::Rational{25, 1},
             aw::sequence({aw::source_clip(a.master, 1, 1), aw::source_clip(b.master, 1, 1)})),
         aw::timeline_slot(2, "Score", aw::Rational{25, 1}, aw::source_clip(a.master, 1, 1))});
    ASSERT_EQ(extract(write()), 2);
    EXPECT_EQ(slice(track_pcm("take_voice.wav"), 0, 960), ramp(480, 1));
    EXPECT_EQ(slice(track_pcm("take_voice.wav"), 2 * 1920, 960), ramp(480, 2));
    EXPECT_EQ(slice(track_pcm("take_music.wav"), 0, 960), ramp(480, 1));
}

// Damaged compositions end in the stage's error line: a timeline too long for
// a WAV file (before any buffer is made), and nesting beyond any real export.
TEST_F(Stage, AbsurdCompositionsEndInTheErrorLine) {
    aw::AudioChain a = tone("a", 480);
    aw::Component nested = aw::source_clip(a.master, 1, 1);
    for (int i = 0; i < 300; ++i) nested = aw::sequence({nested});
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                                   aw::sequence({aw::source_clip(a.master, 1, 1),
                                                 aw::filler(1'000'000'000'000)})),
                 aw::timeline_slot(2, "Audio 2", aw::Rational{25, 1}, nested)});
    const std::filesystem::path input = write();
    EXPECT_EQ(extract(input), 0);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back().rfind("  [!] Timeline error: ", 0), 0u)
        << log.messages().back();

    doc.mobs.back().slots.pop_back();
    const std::filesystem::path long_input = write("long.aaf");
    log.clear();
    EXPECT_EQ(extract(long_input), 0);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back().rfind("  [!] Timeline error: ", 0), 0u)
        << log.messages().back();
    EXPECT_TRUE(log.has("  Duration: 40000000000.04s"));
    EXPECT_TRUE(outputs().empty());
}

// A track that cannot be put in place fails the file; tracks written before it stay.
TEST_F(Stage, WriteFailureAfterOneTrackFailsTheFileAndKeepsTheTrack) {
    aw::AudioChain a = tone("a", 480, 1);
    aw::AudioChain b = tone("b", 480, 2);
    composition(
        {aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, aw::source_clip(a.master, 1, 1)),
         aw::timeline_slot(2, "Score", aw::Rational{25, 1}, aw::source_clip(b.master, 1, 1))});
    const std::filesystem::path input = write();
    std::filesystem::create_directories(out() / "take_music.wav" / "blocker");
    try {
        extract(input);
        ADD_FAILURE() << "no FileFailure";
    } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.cause(), FileFailure::Cause::output_not_written);
        EXPECT_EQ(log.messages().back(), std::string("  [!] Timeline error: ") + failure.what());
        EXPECT_NE(std::string(failure.what()).find("take_music.wav"), std::string::npos);
    }
    EXPECT_TRUE(log.has("  [OK] Voice (1 clips): 0.00 MB"));
    EXPECT_FALSE(log.has("  Total: 1 track(s) extracted"));
    EXPECT_EQ(outputs(), (Lines{"take_music.wav", "take_voice.wav"}));
    EXPECT_TRUE(std::filesystem::is_directory(out() / "take_music.wav"));
}

// A clip that starts long before its essence and on the timeline (a leading
// transition a million units long) plays its last second on a one-second
// track: only that second is made, so the stage stays within megabytes where
// the whole clip would need gigabytes.
TEST_F(Stage, OnlyThePartOfAClipInTheTrackIsMade) {
    aw::AudioChain a = tone("take", 48000);
    composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                           aw::sequence({aw::transition(1'000'000),
                                         aw::source_clip(a.master, 1, 1'000'025, -1'000'000)}))});
    const std::filesystem::path input = write();
    const zembrix::test::Forked child =
        zembrix::test::run_forked([&] { return extract(input) == 1 ? 0 : 1; });
    ASSERT_NE(child.exit_code, -1);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_LT(child.max_rss_kib, 256 * 1024) << "KiB";  // the whole clip: 3.84 GB
    EXPECT_EQ(track_pcm("take_voice.wav"), ramp(48000));
}

}  // namespace
}  // namespace zembrix::timeline
