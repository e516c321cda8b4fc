// End to end on real exports (skipped when the corpus is not there).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aaf/model.hpp"
#include "audio/media.hpp"
#include "audio/wav.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/media_files.hpp"
#include "tests/timeline/timeline_support.hpp"
#include "timeline/extractor.hpp"
#include "timeline/linked.hpp"
#include "timeline/tracks.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {
namespace {

using testing::all_zero;
using testing::read_range;
using testing::RecordingLog;
using testing::TempDir;

const std::filesystem::path kCorpus = zembrix::test::corpus_dir();

std::filesystem::path corpus_file(const std::string& name) {
    return kCorpus / name;
}

#define SKIP_WITHOUT(path)                                       \
    do {                                                         \
        if (!std::filesystem::exists(path)) {                    \
            GTEST_SKIP() << "real export not found: " << (path); \
        }                                                        \
    } while (false)

// The one embedded stream of a file as PCM, read through the reader.
std::vector<std::byte> essence_pcm(const std::filesystem::path& path) {
    aaf::File file = aaf::File::open(path);
    std::vector<std::byte> wav = file.essence_data().at(0).read();
    std::span<const std::byte> pcm = audio::strip_wav_header(wav);
    return {pcm.begin(), pcm.end()};
}

struct EmbeddedCase {
    std::string file;
    std::uint32_t rate;
    std::int64_t total_samples;  // track length
    std::int64_t position;       // clip start on the track, samples
    std::int64_t start;          // clip offset into the essence, samples
    std::int64_t length;         // samples of the clip that the essence holds
};

// The 16-bit mono `track` of `total_samples` holds `expected` at `position`,
// silence up to 4,800 samples before it and all the way after it.
void expect_in_place(const std::filesystem::path& track, std::int64_t position,
                     const std::vector<std::byte>& expected, std::int64_t total_samples) {
    const std::uint64_t clip_byte = 44 + 2 * static_cast<std::uint64_t>(position);
    const std::size_t lead = static_cast<std::size_t>(std::min<std::int64_t>(position, 4800));
    EXPECT_TRUE(all_zero(read_range(track, clip_byte - 2 * lead, 2 * lead)));
    EXPECT_EQ(read_range(track, clip_byte, expected.size()), expected);
    const std::uint64_t end = clip_byte + expected.size();
    const std::uint64_t size = 44 + 2 * static_cast<std::uint64_t>(total_samples);
    EXPECT_TRUE(all_zero(read_range(track, end, static_cast<std::size_t>(size - end))));
}

class EmbeddedExport : public ::testing::TestWithParam<EmbeddedCase> {};

// One 16-bit mono voice track as long as the timeline, silent but for the one
// clip, which holds the essence's samples unchanged (every gain is unity).
TEST_P(EmbeddedExport, YieldsAVoiceTrackWithTheClipInPlace) {
    const EmbeddedCase& c = GetParam();
    const std::filesystem::path input = corpus_file(c.file);
    SKIP_WITHOUT(input);
    TempDir out;
    RecordingLog log;
    Extractor extractor(log);
    ASSERT_EQ(extractor._extract_timeline_clips(input, out.path(), "take"), 1);
    EXPECT_TRUE(log.has("  Total: 1 track(s) extracted"));
    ASSERT_EQ(out.entries(), std::vector<std::string>{"take_voice.wav"});

    const std::filesystem::path track = out.path() / "take_voice.wav";
    std::vector<std::byte> header = read_range(track, 0, 44);
    EXPECT_EQ(audio::detect_wav_format(header), (audio::WavFormat{2, c.rate}));
    EXPECT_EQ(std::filesystem::file_size(track),
              44 + 2 * static_cast<std::uint64_t>(c.total_samples));

    std::vector<std::byte> pcm = essence_pcm(input);
    std::vector<std::byte> expected(pcm.begin() + 2 * c.start,
                                    pcm.begin() + 2 * (c.start + c.length));
    EXPECT_FALSE(all_zero(expected));
    expect_in_place(track, c.position, expected, c.total_samples);

    // From the first clip on: the clip's samples first, spotted where they play.
    OutputOptions options;
    options.start_at_first_clip = true;
    options.bwf = true;
    TempDir first;
    ASSERT_EQ(Extractor(log, {}, options)._extract_timeline_clips(input, first.path(), "take"), 1);
    const std::filesystem::path shifted = first.path() / "take_voice.wav";
    const std::vector<std::byte> stem =
        read_range(shifted, 0, static_cast<std::size_t>(std::filesystem::file_size(shifted)));
    EXPECT_EQ(testing::bext_time_reference(stem), static_cast<std::uint64_t>(c.position));
    const std::span<const std::byte> samples = audio::strip_wav_header(stem);
    ASSERT_EQ(samples.size(), 2 * static_cast<std::size_t>(c.total_samples - c.position));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin()));
    EXPECT_TRUE(
        all_zero({samples.begin() + static_cast<std::ptrdiff_t>(expected.size()), samples.end()}));
}

// Premiere at 30000/1001 places its clip 107,892 frames in (1601.6 samples a
// frame) and starts it one frame into the source; Pro Tools runs its audio slot
// at the essence's 16 kHz next to a 24-hour timecode slot that must not count.
INSTANTIATE_TEST_SUITE_P(
    Real, EmbeddedExport,
    ::testing::Values(
        EmbeddedCase{"PR_WAV_Internal.aaf", 48000, 172'847'875, 172'799'827, 1601, 48'048},
        EmbeddedCase{"PR_AIFF_Internal.aaf", 48000, 172'847'875, 172'799'827, 1601, 48'048},
        // The clip wants 3,840 samples, the stream holds 3,792.
        EmbeddedCase{"PR_Clip_length_beyond_EOF.aaf", 48000, 3840, 0, 0, 3792},
        EmbeddedCase{"PT_PCM_Internal.aaf", 16000, 57'632'000, 57'600'000, 0, 32'000}),
    [](const auto& info) {
        std::string name = info.param.file.substr(0, info.param.file.find('.'));
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The frames of a media file, as the media reader gives them.
std::vector<std::byte> media_pcm(const std::filesystem::path& path) {
    const auto media = audio::open_media_file(path);
    std::vector<std::byte> pcm(
        static_cast<std::size_t>(media->format().frames * media->format().frame_bytes()));
    media->read_frames(0, media->format().frames, pcm);
    return pcm;
}

struct LinkedCase {
    std::string file;
    std::string media;  // relative to the corpus
    std::uint32_t rate;
    std::int64_t total_samples;
    std::int64_t position;
    std::int64_t start;
    std::int64_t length;
};

class LinkedExport : public ::testing::TestWithParam<LinkedCase> {};

// The clip's samples are the media file's, bit for bit, in place on a silent track.
TEST_P(LinkedExport, PlaysItsMediaFileInPlace) {
    const LinkedCase& c = GetParam();
    const std::filesystem::path input = corpus_file(c.file);
    SKIP_WITHOUT(input);
    TempDir out;
    RecordingLog log;
    Extractor extractor(log);
    ASSERT_EQ(extractor._extract_timeline_clips(input, out.path(), "take"), 1);
    EXPECT_EQ(log.messages().at(0), "  Linked media: 1 of 1 source(s) found");
    const std::filesystem::path track = out.path() / "take_voice.wav";
    EXPECT_EQ(audio::detect_wav_format(read_range(track, 0, 44)), (audio::WavFormat{2, c.rate}));
    EXPECT_EQ(std::filesystem::file_size(track),
              44 + 2 * static_cast<std::uint64_t>(c.total_samples));

    const std::vector<std::byte> pcm = media_pcm(kCorpus / c.media);
    const std::vector<std::byte> expected(pcm.begin() + 2 * c.start,
                                          pcm.begin() + 2 * (c.start + c.length));
    expect_in_place(track, c.position, expected, c.total_samples);
}

// Pro Tools places its one-second clip an hour in (a timeline starting at
// 01:00:00:00), one second into the tone; its WAV and AIFF exports play the
// same samples. The media lie where the locators' last components lead.
INSTANTIATE_TEST_SUITE_P(
    Real, LinkedExport,
    ::testing::Values(
        LinkedCase{"PT_WAV_External.aaf", "res/1000hz-18dbs16b44.1k.wav", 44100, 158'848'200,
                   158'804'100, 44'100, 44'100},
        LinkedCase{"PT_AIFF_External.aaf", "res/1000hz-18dbs16b44.1k.aiff", 44100, 158'848'200,
                   158'804'100, 44'100, 44'100},
        LinkedCase{"PT_UTF8_EssencePath.aaf",
                   "\u0627\u0644\u0641\u0648\u0636\u0649/PT_UTF8_EsszxcxBYZCdpbxHBBB.wav", 44100,
                   2'493'952, 2'490'508, 0, 3'444},
        LinkedCase{"PT_WAV_External_same_directory.aaf", "PT_WAV_ExtehcrfPFTBxvdzJCBB.wav", 32000,
                   115'264'000, 115'200'000, 0, 64'000},
        LinkedCase{"PT_WAV_External_sub_directory.aaf",
                   "PT_WAV_External_sub_directory/PT_WAV_ExterqqqHXSBxbzcJCBB.wav", 32000,
                   115'264'000, 115'200'000, 0, 64'000},
        LinkedCase{"PR_WAV_External_sub_sub_directory_UTF8.aaf",
                   "M\u00e9dia AAF/\u82b1/bb6deb92-04b8-4b2a-9d6f-cd840000007c.wav", 48000, 3840, 0,
                   0, 3840}),
    [](const auto& info) {
        std::string name = info.param.file.substr(0, info.param.file.find('.'));
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The exports that play the -18 dBFS tone at unity gain, some with fades, from
// a WAV file at 44.1 kHz that Resolve describes as 48 kHz, or from an MP3: the
// loudest sample of the track is the tone's, the track runs at
// the media's rate, and the audio begins where the first clip does.
TEST(LinkedExportLevels, UnityClipsKeepTheTonesLevel) {
    SKIP_WITHOUT(corpus_file("DR_MP3_External.aaf"));
    const std::vector<std::byte> tone = media_pcm(kCorpus / "res" / "1000hz-18dbs16b44.1k.wav");
    const auto peak_of = [](std::span<const std::byte> pcm) {
        std::int64_t peak = 0;
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<unsigned>(pcm[i]) |
                                                     static_cast<unsigned>(pcm[i + 1]) << 8);
            peak = std::max<std::int64_t>(peak, std::abs(v));
        }
        return static_cast<double>(peak);
    };
    const double tone_peak = peak_of(tone);
    // The MP3's decoded peaks overshoot a little, as lossy coding does.
    for (const auto& [name, tolerance_db] :
         {std::pair{"DR_MP3_External.aaf", 0.5}, std::pair{"DR_Mono_Clip_Positioning.aaf", 0.1},
          std::pair{"PR_Audio_Pan-noBTM.aaf", 0.1}, std::pair{"PR_Fades.aaf", 0.1}}) {
        SCOPED_TRACE(name);
        TempDir out;
        RecordingLog log;
        Extractor extractor(log);
        ASSERT_EQ(extractor._extract_timeline_clips(corpus_file(name), out.path(), "take"), 1);
        const std::filesystem::path track = out.path() / "take_voice.wav";
        std::vector<std::byte> wav = read_range(track, 0, std::filesystem::file_size(track));
        EXPECT_EQ(audio::detect_wav_format(wav).sample_rate, 44100u);
        const std::span<const std::byte> pcm = audio::strip_wav_header(wav);
        EXPECT_NEAR(20 * std::log10(peak_of(pcm) / tone_peak), 0.0, tolerance_db);
        // Silence before the first clip is at most the tone's own first zero sample
        // (or a fade's first samples).
        std::size_t first = 0;
        while (first + 1 < pcm.size() && pcm[first] == std::byte{0} &&
               pcm[first + 1] == std::byte{0})
            first += 2;
        EXPECT_LE(first / 2, 8u);
    }
}

// Media Composer's MXF media are not in the corpus: stand-ins of the format
// and length each descriptor states (the MXF writer rounds up to whole edit
// units), made with ffmpeg from the lavfi `signal` (given the rate), at the
// places the locators' last components name, beside a copy of the export in
// `project`. Returns the copy and the number of stand-ins.
std::pair<std::filesystem::path, std::size_t> with_stand_ins(
    const std::string& name, const TempDir& project,
    const std::function<std::string(std::int32_t rate)>& signal) {
    std::filesystem::copy_file(corpus_file(name), project.path() / name);
    const aaf::File file = aaf::File::open(corpus_file(name));
    const std::vector<aaf::LinkedSource> sources = file.linked_sources();
    for (const aaf::LinkedSource& s : sources) {
        const DecodedLocator d = decode_locator(s.locators.at(0)).value();
        if (d.components.size() < 4) throw std::runtime_error("not an Avid media path");
        std::filesystem::path place = project.path();
        for (std::size_t i = d.components.size() - 4; i < d.components.size(); ++i)
            place /= d.components[i];
        const aaf::Rational rate = s.descriptor.sample_rate().value();
        const std::int64_t frames = s.descriptor.essence_length().value();
        std::filesystem::create_directories(place.parent_path());
        aaf_writer::run_ffmpeg({"-f", "lavfi", "-i", signal(rate.numerator / rate.denominator),
                                "-af", "atrim=end_sample=" + std::to_string(frames), "-c:a",
                                s.descriptor.quantization_bits() == 24u ? "pcm_s24le" : "pcm_s16le",
                                "-f", "mxf_opatom", place.string()});
    }
    return {project.path() / name, sources.size()};
}

// A 1 kHz tone at -15 dBFS.
std::string tone_signal(std::int32_t rate) {
    return "sine=frequency=1000:sample_rate=" + std::to_string(rate) + ",volume=-15dB";
}

// Every track file in `dir` holds sound.
void expect_tracks_sound(const std::filesystem::path& dir) {
    for (const auto& track : std::filesystem::directory_iterator(dir)) {
        std::vector<std::byte> wav = read_range(track.path(), 0, 1 << 24);
        const std::span<const std::byte> pcm = audio::strip_wav_header(wav);
        EXPECT_FALSE(all_zero(std::vector<std::byte>(pcm.begin(), pcm.end()))) << track.path();
    }
}

// The 32 bytes of a UMID's 64 hex digits.
std::vector<std::byte> umid_bytes(const std::string& hex) {
    std::vector<std::byte> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Stand-ins relink the MXF media by path. Then in Media Composer's own place
// for its media, below the drive's "Avid MediaFiles" folder given as the media
// folder: under other names in "Avid MediaFiles/MXF/1", each carrying its file
// mob's UMID as its package UMID, they are found by the UMID alone.
TEST(LinkedExportStandIns, MediaComposerPlaysItsMxfFiles) {
    SKIP_WITHOUT(corpus_file("MC_Audio_Levels.aaf"));
    for (const char* name : {"MC_Audio_Levels.aaf", "MC_Fades.aaf", "MC_TC_25.aaf"}) {
        SCOPED_TRACE(name);
        TempDir project, out, drive, out_by_umid;
        const auto [input, count] = with_stand_ins(name, project, tone_signal);
        ASSERT_GT(count, 0u);
        const std::string n = std::to_string(count);
        {
            RecordingLog log;
            Extractor extractor(log);
            EXPECT_GE(extractor._extract_timeline_clips(input, out.path(), "take"), 1);
            EXPECT_EQ(log.messages().at(0),
                      "  Linked media: " + n + " of " + n + " source(s) found");
            expect_tracks_sound(out.path());
        }

        const std::filesystem::path numbered = drive.path() / "Avid MediaFiles" / "MXF" / "1";
        std::filesystem::create_directories(numbered);
        const aaf::File file = aaf::File::open(input);
        std::size_t moved = 0;
        for (const aaf::LinkedSource& s : file.linked_sources()) {
            const DecodedLocator d = decode_locator(s.locators.at(0)).value();
            std::filesystem::path place = project.path();
            for (std::size_t i = d.components.size() - 4; i < d.components.size(); ++i)
                place /= d.components[i];
            // The stand-in's own package UMID, everywhere the file holds it, becomes the mob's.
            const std::string umid = mob_id_umid_hex(s.mob_id);
            ASSERT_EQ(umid.size(), 64u);
            const std::vector<std::byte> from =
                umid_bytes(audio::mxf_file_package_umid(place).value());
            const std::vector<std::byte> to = umid_bytes(umid);
            std::vector<std::byte> mxf = read_range(place, 0, std::filesystem::file_size(place));
            for (auto at = std::search(mxf.begin(), mxf.end(), from.begin(), from.end());
                 at != mxf.end(); at = std::search(at, mxf.end(), from.begin(), from.end())) {
                at = std::copy(to.begin(), to.end(), at);
            }
            const std::filesystem::path renamed =
                numbered / ("stand-in " + std::to_string(++moved) + ".mxf");
            aaf_writer::write_file(renamed, mxf);
            std::filesystem::remove(place);
            EXPECT_EQ(audio::mxf_file_package_umid(renamed), umid);
        }
        ASSERT_EQ(moved, count);
        {
            RecordingLog log;
            Extractor extractor(log);
            EXPECT_THROW(extractor._extract_timeline_clips(input, out_by_umid.path(), "take"),
                         FileFailure);
            EXPECT_EQ(log.messages().at(0), "  Linked media: 0 of " + n + " source(s) found");
        }
        RecordingLog log;
        Extractor extractor(log, {drive.path() / "Avid MediaFiles"});
        EXPECT_GE(extractor._extract_timeline_clips(input, out_by_umid.path(), "take"), 1);
        EXPECT_EQ(log.messages().at(0), "  Linked media: " + n + " of " + n + " source(s) found");
        expect_tracks_sound(out_by_umid.path());
    }
}

// Resolve's 5.1 clip of one six-channel file (its media is not in the corpus):
// with a stand-in whose channels stand at 1, 1/2, ... 1/32 of the first one's
// level, each channel of the six-channel track plays its own channel.
TEST(LinkedExportStandIns, ResolveSixChannelSourcePlaysEachChannel) {
    const std::string name = "DR_Multichannel_5.1_single_source.aaf";
    SKIP_WITHOUT(corpus_file(name));
    TempDir project, out;
    std::filesystem::copy_file(corpus_file(name), project.path() / name);
    std::filesystem::create_directories(project.path() / "res");
    aaf_writer::run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-af",
         "pan=5.1|c0=c0|c1=0.5*c0|c2=0.25*c0|c3=0.125*c0|c4=0.0625*c0|c5=0.03125*c0", "-c:a",
         "pcm_s24le", (project.path() / "res" / "5.1-SMPTE-channel-identif.wav").string()});
    RecordingLog log;
    Extractor extractor(log);
    ASSERT_EQ(extractor._extract_timeline_clips(project.path() / name, out.path(), "take"), 1);
    EXPECT_EQ(log.messages().at(0), "  Linked media: 6 of 6 source(s) found");
    const std::filesystem::path track = out.path() / "take_voice.wav";
    const std::vector<std::byte> head = read_range(track, 0, 4096);
    const audio::WavFormatDetails details = audio::detect_wav_format_details(head);
    ASSERT_EQ(details.channels, 6u);
    ASSERT_EQ(details.format.sample_width, 3u);
    // The samples begin after the header (the extensible format's is longer than 44 bytes).
    const auto data =
        static_cast<std::uint64_t>(audio::strip_wav_header(head).data() - head.data());
    std::vector<std::int64_t> peak(6, 0);
    const std::uint64_t size = std::filesystem::file_size(track);
    for (std::uint64_t at = data; at < size; at += 18u << 16) {
        const std::vector<std::byte> block = read_range(track, at, 18u << 16);
        for (std::size_t i = 0; i + 3 <= block.size(); i += 3) {
            const auto v =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(block[i]) << 8 |
                                          static_cast<std::uint32_t>(block[i + 1]) << 16 |
                                          static_cast<std::uint32_t>(block[i + 2]) << 24) >>
                8;
            std::int64_t& p = peak[(i / 3) % 6];
            p = std::max<std::int64_t>(p, std::abs(v));
        }
    }
    ASSERT_GT(peak[0], 0);
    for (int c = 1; c < 6; ++c) {
        EXPECT_NEAR(static_cast<double>(peak[c]) / static_cast<double>(peak[0]), 1.0 / (1 << c),
                    0.01 / (1 << c))
            << "channel " << c + 1;
    }
}

TEST(EmbeddedExportLog, PremiereLinesShowTheTimelineRateAndDuration) {
    const std::filesystem::path input = corpus_file("PR_Clip_length_beyond_EOF.aaf");
    SKIP_WITHOUT(input);
    TempDir out;
    RecordingLog log;
    Extractor extractor(log);
    extractor._extract_timeline_clips(input, out.path(), "take");
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "  Found 1 essence objects", "  Timeline: 25.0 fps, Audio: 48000 Hz",
                  "  Found 1 clips in timeline", "  Track group 'Audio 1': voice (1 clips, mono)",
                  "  Duration: 0.08s", "  [OK] Voice (1 clips): 0.01 MB",
                  "  Total: 1 track(s) extracted"}));
}

// Every export without embedded audio: tracks from the linked media beside it,
// else a failure naming what is missing; the raw path never writes linked media.
TEST(LinkedMediaExports, PlayWhatIsBesideThemAndNameWhatIsMissing) {
    if (!std::filesystem::exists(kCorpus)) GTEST_SKIP() << "corpus not found: " << kCorpus;
    const std::vector<std::string> embedded = {"PR_WAV_Internal.aaf", "PR_AIFF_Internal.aaf",
                                               "PR_Clip_length_beyond_EOF.aaf",
                                               "PT_PCM_Internal.aaf"};
    int files = 0, with_media = 0, missing = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".aaf" ||
            std::find(embedded.begin(), embedded.end(), name) != embedded.end()) {
            continue;
        }
        ++files;
        SCOPED_TRACE(name);
        TempDir out;
        RecordingLog log;
        Extractor extractor(log);
        const aaf::File file = aaf::File::open(entry.path());
        const std::vector<aaf::Mob> compositions = file.top_level_compositions();
        // A muted clip's media (MC_Clip_Mute) is not played, so not linked.
        const bool linked =
            !compositions.empty() &&
            !played_linked_sources(compositions.front(), file.linked_sources(), {}).empty();
        const bool beside = std::count(aaf_writer::kRealExportsWithMedia.begin(),
                                       aaf_writer::kRealExportsWithMedia.end(), name) > 0;
        if (beside) {
            ++with_media;
            EXPECT_GE(extractor._extract_timeline_clips(entry.path(), out.path(), "take"), 1);
            EXPECT_TRUE(log.messages().at(0).starts_with("  Linked media: "))
                << log.messages().at(0);
        } else if (linked) {
            ++missing;
            try {
                extractor._extract_timeline_clips(entry.path(), out.path(), "take");
                ADD_FAILURE() << "no failure";
            } catch (const FileFailure& f) {
                EXPECT_EQ(f.cause(), FileFailure::Cause::linked_media_missing);
                EXPECT_TRUE(std::string(f.what()).starts_with("Linked media not found: "));
            }
            EXPECT_TRUE(log.messages().at(0).starts_with("  Linked media: 0 of "))
                << log.messages().at(0);
            EXPECT_TRUE(log.messages().at(1).starts_with("    [!] Missing media: "));
        } else if (name == "MC_Clip_Mute.aaf") {
            // Its one clip is muted: nothing plays, and nothing is missing.
            EXPECT_THROW(extractor._extract_timeline_clips(entry.path(), out.path(), "take"),
                         NothingPlays);
            EXPECT_EQ(log.messages(),
                      (std::vector<std::string>{
                          "  [!] All 1 clip(s) are muted in the editor: nothing plays"}));
        } else {
            EXPECT_EQ(extractor._extract_timeline_clips(entry.path(), out.path(), "take"), 0);
            EXPECT_TRUE(log.messages().empty());
        }
        const std::vector<std::string> written = out.entries();
        log.clear();
        EXPECT_FALSE(extractor._extract_essence_objects(entry.path(), out.path(), "take"));
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"  Found 0 essence objects",
                                                            "  [!] No audio tracks found"}));
        EXPECT_EQ(out.entries(), written);
    }
    EXPECT_EQ(files, 61);
    EXPECT_EQ(with_media, 12);
    EXPECT_EQ(missing, 45);
}

// The clips of a file's first top-level composition, slot by slot id.
std::map<std::uint32_t, std::vector<FoundClip>> clips_by_slot(const aaf::File& file) {
    std::map<std::uint32_t, std::vector<FoundClip>> result;
    for (const aaf::Slot& slot : file.top_level_compositions().at(0).slots()) {
        if (std::optional<aaf::Component> segment = slot.segment()) {
            result[slot.slot_id().value_or(0)] = _find_source_clips(*segment);
        }
    }
    return result;
}

constexpr double kQ29 = 536870912.0;  // 2^29, the denominator MC, PT and DR write

struct GainCase {
    std::string file;
    std::uint32_t slot;
    std::size_t clip;
    std::optional<double> constant;   // the product of the constants
    std::vector<std::size_t> curves;  // points of each curve, innermost group first
    std::optional<GainPoint> probe;   // a point the first curve holds
};

class RealGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(RealGain, EveryGainOnTheWayCounts) {
    const GainCase& c = GetParam();
    const std::filesystem::path input = corpus_file(c.file);
    SKIP_WITHOUT(input);
    aaf::File file = aaf::File::open(input);
    auto slots = clips_by_slot(file);
    ASSERT_GT(slots[c.slot].size(), c.clip);
    const FoundClip& clip = slots[c.slot][c.clip];
    if (c.constant) {
        ASSERT_TRUE(clip.gain_constant.has_value());
        EXPECT_DOUBLE_EQ(*clip.gain_constant, *c.constant);
    } else {
        EXPECT_FALSE(clip.gain_constant.has_value());
    }
    std::vector<std::size_t> points;
    for (const GainCurve& curve : clip.gain_automation) points.push_back(curve.size());
    EXPECT_EQ(points, c.curves);
    if (c.probe && !clip.gain_automation.empty()) {
        bool found = false;
        for (const GainPoint& p : clip.gain_automation.front()) {
            found = found || (p.time == c.probe->time && p.ratio == c.probe->ratio);
        }
        EXPECT_TRUE(found) << "no point (" << c.probe->time << ", " << c.probe->ratio << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Real, RealGain,
    ::testing::Values(
        // Media Composer: a group of a clip volume curve and the trim-gain flag
        // gives the curve, not the flag's 0.
        GainCase{
            "MC_Audio_Levels.aaf", 3, 0, std::nullopt, {3}, GainPoint{13.0 / 30.0, 2599706 / kQ29}},
        // Clip gain beside the clip volume curve in one group: both count.
        GainCase{"MC_Audio_Levels.aaf", 3, 1, 758350319 / kQ29, {4}, std::nullopt},
        GainCase{"MC_Audio_Levels.aaf",
                 4,
                 0,
                 std::nullopt,
                 {1},
                 GainPoint{13.0 / 30.0, 1348558759 / kQ29}},
        // A subclip's own gain group (inside the mob it references) is not the
        // timeline's: only the timeline clip's gain counts.
        GainCase{"MC_Audio_Levels.aaf", 5, 0, 675880433 / kQ29, {}, std::nullopt},
        GainCase{"MC_Audio_Levels.aaf", 7, 0, 1071198298 / kQ29, {}, std::nullopt},
        // Premiere: unity constant, +6 dB curves, a 7-point curve.
        GainCase{"PR_Audio_Levels-noBTM.aaf", 2, 0, std::nullopt, {}, std::nullopt},
        GainCase{"PR_Audio_Levels-noBTM.aaf", 2, 1, std::nullopt, {2}, GainPoint{1.0, 1.99526235}},
        GainCase{"PR_Audio_Levels-noBTM.aaf",
                 2,
                 3,
                 std::nullopt,
                 {7},
                 GainPoint{15.0 / 48.0, 3.43809021}},
        GainCase{"PR_Audio_Levels-noBTM.aaf",
                 3,
                 7,
                 std::nullopt,
                 {7},
                 GainPoint{16.0 / 48.0, 5.28023427}},
        // Pro Tools: definitions without names, unity curves dropped.
        GainCase{"PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf",
                 3,
                 0,
                 std::nullopt,
                 {},
                 std::nullopt},
        GainCase{"PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf",
                 3,
                 3,
                 std::nullopt,
                 {11},
                 GainPoint{0.0, 2112855879 / kQ29}},
        GainCase{"PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf",
                 4,
                 3,
                 std::nullopt,
                 {8},
                 GainPoint{14104.0 / 83790.0, 2137321597 / kQ29}},
        // Resolve: an inner constant under an outer curve, both kept.
        GainCase{"DR_Audio_Levels.aaf", 3, 0, 6023 / kQ29, {}, std::nullopt},
        GainCase{"DR_Audio_Levels.aaf", 3, 1, 1071198298 / kQ29, {}, std::nullopt},
        GainCase{"DR_Audio_Levels.aaf",
                 3,
                 3,
                 758350319 / kQ29,
                 {42},
                 GainPoint{2.0 / 72.0, 518644608 / kQ29}},
        GainCase{"DR_Audio_Levels.aaf",
                 4,
                 5,
                 std::nullopt,
                 {30},
                 GainPoint{7.0 / 46.0, 518644608 / kQ29}}));

TEST(RealGain, NoClipIsSilencedByAFlag) {
    for (const char* name :
         {"MC_Audio_Levels.aaf", "PR_Audio_Levels-noBTM.aaf",
          "PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf", "DR_Audio_Levels.aaf"}) {
        const std::filesystem::path input = corpus_file(name);
        SKIP_WITHOUT(input);
        SCOPED_TRACE(name);
        aaf::File file = aaf::File::open(input);
        std::size_t clips = 0;
        for (const auto& [slot, found] : clips_by_slot(file)) {
            for (const FoundClip& clip : found) {
                ++clips;
                if (clip.gain_constant) {
                    EXPECT_GT(*clip.gain_constant, 0.0);
                }
            }
        }
        EXPECT_GT(clips, 0u);
    }
}

// The slots whose segments are sound: Media Composer's timecode, picture and
// master-fader slots and Premiere's picture and timecode slots are not.
TEST(RealSlots, OnlySoundSlotsPlay) {
    for (const auto& [name, sound] :
         std::vector<std::pair<std::string, std::vector<std::uint32_t>>>{
             {"MC_Audio_Levels.aaf", {3, 4, 5, 6, 7}}, {"PR_WAV_Internal.aaf", {2}}}) {
        const std::filesystem::path input = corpus_file(name);
        SKIP_WITHOUT(input);
        SCOPED_TRACE(name);
        aaf::File file = aaf::File::open(input);
        std::vector<std::uint32_t> playing;
        for (const aaf::Slot& slot : file.top_level_compositions().at(0).slots()) {
            if (plays_sound(*slot.segment())) playing.push_back(slot.slot_id().value_or(0));
        }
        EXPECT_EQ(playing, sound);
    }
}

// Media Composer's subclip (A3) plays from 30 frames of 30000/1001 into its
// master clip, 1.001 s; the other clips play their master clips from the start.
// The file links its media, so the file source mobs stand in for essences.
TEST(RealSubclip, InnerStartOfTheSubclip) {
    const std::filesystem::path input = corpus_file("MC_Audio_Levels.aaf");
    SKIP_WITHOUT(input);
    aaf::File file = aaf::File::open(input);
    EssenceCache sources;
    for (const aaf::Mob& mob : file.mobs()) {
        if (mob.is("SourceMob")) sources.insert(*mob.mob_id(), std::vector<std::byte>{});
    }
    const std::map<std::uint32_t, Seconds> expected = {
        {3, {0, 1}}, {4, {0, 1}}, {5, {1001, 1000}}, {6, {0, 1}}, {7, {0, 1}}};
    for (const auto& [slot, found] : clips_by_slot(file)) {
        for (const FoundClip& clip : found) {
            SCOPED_TRACE(slot);
            std::optional<EssenceMatch> match = _find_essence_mob_id(
                *clip.component.referenced_mob(), sources, clip.component.source_mob_slot_id());
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->inner_start, expected.at(slot));
        }
    }
}

// Stereo clips through a combiner: the first input left, the second right,
// both at the combiner's position.
TEST(RealStereo, CombinerInputsAreLeftAndRight) {
    for (const auto& [name, slot] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"PR_Audio_Levels-noBTM.aaf", 3}, {"DR_Audio_Levels.aaf", 4}}) {
        const std::filesystem::path input = corpus_file(name);
        SKIP_WITHOUT(input);
        SCOPED_TRACE(name);
        aaf::File file = aaf::File::open(input);
        std::vector<FoundClip> found = clips_by_slot(file)[slot];
        ASSERT_EQ(found.size(), 8u);
        for (std::size_t i = 0; i < found.size(); i += 2) {
            EXPECT_EQ(found[i].channel, Channel::L);
            EXPECT_EQ(found[i + 1].channel, Channel::R);
            EXPECT_EQ(found[i].position, found[i + 1].position);
            EXPECT_EQ(found[i].component.source_mob_slot_id(), 1u);
            EXPECT_EQ(found[i + 1].component.source_mob_slot_id(), 2u);
        }
    }
}

// PR_Fades plays a 44.1 kHz mono tone (in the corpus) and a stereo file of
// 22.05 kHz by its descriptor, which the corpus lacks: with a stand-in for it
// in a media folder, both stems are written at 44.1 kHz, the stand-in's clips
// resampled, and the dialogue stem holds the very bytes it holds without the
// stand-in, its clips the tone's samples.
TEST(LinkedExportStandIns, PremiereFadesKeepsTheDialoguesRateBesideASlowerFile) {
    const std::filesystem::path input = corpus_file("PR_Fades.aaf");
    SKIP_WITHOUT(input);
    const aaf::File file = aaf::File::open(input);
    std::optional<aaf::LinkedSource> missing;
    for (const aaf::LinkedSource& s : file.linked_sources()) {
        if (s.locators.at(0).ends_with("/stereo-identif.wav")) missing = s;
    }
    ASSERT_TRUE(missing);
    const aaf::Rational rate = missing->descriptor.sample_rate().value();
    ASSERT_EQ(rate.numerator / rate.denominator, 22050);
    TempDir media, alone, with;
    aaf_writer::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-ac", "2",
                            "-frames:a",
                            std::to_string(missing->descriptor.essence_length().value()), "-c:a",
                            "pcm_s16le", (media.path() / "stereo-identif.wav").string()});

    RecordingLog alone_log, with_log;
    ASSERT_EQ(Extractor(alone_log)._extract_timeline_clips(input, alone.path(), "take"), 1);
    const int tracks =
        Extractor(with_log, {media.path()})._extract_timeline_clips(input, with.path(), "take");
    ASSERT_EQ(tracks, 2);
    EXPECT_EQ(with_log.messages().at(0), "  Linked media: 2 of 2 source(s) found");
    EXPECT_TRUE(with_log.has("  Timeline: 29.97002997002997 fps, Audio: 44100 Hz"));
    for (const std::string& stem : with.entries()) {
        SCOPED_TRACE(stem);
        EXPECT_EQ(audio::detect_wav_format(read_range(with.path() / stem, 0, 44)).sample_rate,
                  44100u);
    }
    const auto bytes = [](const std::filesystem::path& path) {
        return read_range(path, 0, std::filesystem::file_size(path));
    };
    const std::vector<std::byte> voice = bytes(with.path() / "take_voice.wav");
    EXPECT_EQ(voice, bytes(alone.path() / "take_voice.wav"));

    // Between its fades each clip of Audio 1 holds the tone's samples as they are.
    const std::vector<std::byte> tone = media_pcm(kCorpus / "res" / "1000hz-18dbs16b44.1k.wav");
    std::vector<FoundClip> clips;
    for (const aaf::Slot& slot : file.top_level_compositions().at(0).slots()) {
        if (slot.name() == "Audio 1") clips = _find_source_clips(slot.segment().value());
    }
    ASSERT_EQ(clips.size(), 7u);
    const aaf::Rational ntsc{30000, 1001};
    const auto at = [&](std::int64_t units) {
        return static_cast<std::size_t>(to_samples(units, 44100, ntsc));
    };
    for (const FoundClip& clip : clips) {
        SCOPED_TRACE(clip.position);
        const std::size_t from = at(clip.fade_in_frames),
                          to = at(clip.length - clip.fade_out_frames);
        ASSERT_GT(to, from);
        const std::size_t track = 44 + 2 * (at(clip.position) + from);
        const std::size_t source = 2 * (at(clip.start) + from);
        ASSERT_LE(source + 2 * (to - from), tone.size());
        EXPECT_TRUE(std::equal(voice.begin() + track, voice.begin() + track + 2 * (to - from),
                               tone.begin() + source));
    }
}

// The groups the clips of a real export fold into, from the walk alone (the
// media of these exports are not embedded).
std::vector<std::string> group_layouts(const std::filesystem::path& path) {
    aaf::File file = aaf::File::open(path);
    std::vector<TimelineClip> clips;
    const std::vector<aaf::Slot> slots = file.top_level_compositions().at(0).slots();
    for (std::size_t s = 0; s < slots.size(); ++s) {
        std::optional<aaf::Component> segment = slots[s].segment();
        if (!segment || !plays_sound(*segment)) continue;
        for (const FoundClip& found : _find_source_clips(*segment)) {
            TimelineClip clip =
                testing::clip_on(slots[s].name().value_or(""), found.position, found.length);
            clip.channel = found.channel;
            clip.combiner_input = found.combiner_input;
            clip.combiner_inputs = found.combiner_inputs;
            clip.slot_index = s;
            clip.source_mob_id = found.component.referenced_mob()->mob_id().value_or("");
            clips.push_back(clip);
        }
    }
    std::vector<std::string> layouts;
    for (const TrackGroup& g : fold_track_groups(clips)) {
        const std::string layout =
            !g.multichannel.empty()
                ? std::to_string(g.multichannel.size()) + "-channel"
                : (!g.channels.L.empty() && !g.channels.R.empty() ? "stereo" : "mono");
        layouts.push_back(g.group_name + ": " + std::to_string(g.clip_count()) + " clips, " +
                          layout);
    }
    return layouts;
}

// Stereo and surround clips as the editors write them: Pro Tools' combiners of
// one mono master per channel, Resolve's combiners over the slots of one
// master, and Pro Tools' stereo track written as two mono tracks of one name.
TEST(RealMultichannel, ClipsFoldIntoGroupsOfTheirChannels) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"PT_Multichannel_stereo_multi_source.aaf", {"Audio 1: 4 clips, stereo"}},
        {"PT_Multichannel_5.1_multi_source.aaf", {"Audio 1: 12 clips, 6-channel"}},
        {"PT_Multichannel_7.1_multi_source.aaf", {"Audio 1: 16 clips, 8-channel"}},
        {"DR_Multichannel_stereo_single_source.aaf", {"Audio 1: 2 clips, stereo"}},
        {"DR_Multichannel_5.1_single_source.aaf", {"Audio 1: 6 clips, 6-channel"}},
        {"DR_Multichannel_7.1_single_source.aaf", {"Audio 1: 8 clips, 8-channel"}},
        {"PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf",
         {"Audio 1: 6 clips, mono", "Audio 2: 12 clips, stereo"}},
    };
    for (const auto& [name, expected] : cases) {
        const std::filesystem::path input = corpus_file(name);
        SKIP_WITHOUT(input);
        SCOPED_TRACE(name);
        EXPECT_EQ(group_layouts(input), expected);
        // The channels of one source are not identical audio.
        if (name.rfind("PT_Audio", 0) != 0) {
            EXPECT_EQ(verify_aaf_essence_references(input),
                      (std::pair<bool, std::string>{true, "OK"}));
        }
    }
}

// A steady level at a quarter of full scale.
std::string steady_signal(std::int32_t rate) {
    return "aevalsrc=0.25:sample_rate=" + std::to_string(rate);
}

// The first channel's sample `frame` of a written track.
std::int32_t track_sample(const std::filesystem::path& track, std::uint64_t frame) {
    const audio::WavFormatDetails details =
        audio::detect_wav_format_details(read_range(track, 0, 4096));
    const std::uint32_t width = details.format.sample_width;
    const std::vector<std::byte> head = read_range(track, 0, 4096);
    const auto data =
        static_cast<std::uint64_t>(audio::strip_wav_header(head).data() - head.data());
    const std::vector<std::byte> bytes =
        read_range(track, data + frame * details.channels * width, width);
    std::uint32_t raw = 0;
    for (std::uint32_t b = 0; b < width; ++b)
        raw |= std::to_integer<std::uint32_t>(bytes[b]) << (8 * b);
    const std::uint32_t unused = 32 - 8 * width;
    return static_cast<std::int32_t>(raw << unused) >> unused;
}

// Media Composer's equal-power fade sides (curve type 1) on a steady
// stand-in: at the middle of each side the track stands 3 dB below the level,
// a crossfade's two sides each giving half of what the track holds there.
TEST(LinkedExportStandIns, MediaComposerEqualPowerFadesHoldTheirMidpointAt3dBDown) {
    const std::string name = "MC_Fades.aaf";
    SKIP_WITHOUT(corpus_file(name));
    TempDir project, out;
    const auto [input, count] = with_stand_ins(name, project, steady_signal);
    RecordingLog log;
    Extractor extractor(log);
    ASSERT_EQ(extractor._extract_timeline_clips(input, out.path(), "take"), 3);
    const aaf::Rational rate{30000, 1001};
    const auto samples = [&](std::int64_t units) { return to_samples(units, 48000, rate); };
    aaf::File file = aaf::File::open(input);
    const std::map<std::uint32_t, std::string> tracks = {
        {3, "take_voice.wav"}, {4, "take_music.wav"}, {5, "take_music_2.wav"}};
    std::size_t sides = 0;
    for (const auto& [slot, found] : clips_by_slot(file)) {
        if (!tracks.contains(slot)) continue;
        SCOPED_TRACE(tracks.at(slot));
        const std::filesystem::path track = out.path() / tracks.at(slot);
        const double level = std::ldexp(
            0.25,
            static_cast<int>(audio::detect_wav_format(read_range(track, 0, 44)).sample_width) * 8 -
                1);
        std::vector<const FoundClip*> clips;
        for (const FoundClip& clip : found) {
            if (clip.channel != Channel::R) clips.push_back(&clip);
        }
        for (const FoundClip* clip : clips) {
            const std::int64_t p = samples(clip->position), n = samples(clip->length);
            std::vector<std::int64_t> middles;
            if (clip->fade_in_curve == audio::FadeCurve::equal_power)
                middles.push_back(p + samples(clip->fade_in_frames) / 2);
            if (clip->fade_out_curve == audio::FadeCurve::equal_power)
                middles.push_back(p + n - samples(clip->fade_out_frames) / 2);
            for (std::int64_t middle : middles) {
                // The clips that sound there: this one, and the other side of a crossfade.
                const auto playing = std::count_if(clips.begin(), clips.end(), [&](auto c) {
                    const std::int64_t q = samples(c->position);
                    return q <= middle && middle < q + samples(c->length);
                });
                const double v = track_sample(track, static_cast<std::uint64_t>(middle));
                EXPECT_NEAR(20 * std::log10(v / (static_cast<double>(playing) * level)), -3.0, 0.1)
                    << "at sample " << middle;
                ++sides;
            }
        }
    }
    EXPECT_EQ(sides, 8u);
}

// Media Composer's mixer states: A1 (slot 3) soloed, A2 (slot 4) muted; the
// other tracks neither.
TEST(RealMixer, SoloAndMuteOfTheTracks) {
    const std::filesystem::path input = corpus_file("MC_Track_Solo_Mute.aaf");
    SKIP_WITHOUT(input);
    aaf::File file = aaf::File::open(input);
    std::map<std::uint32_t, std::pair<bool, bool>> states;
    for (const aaf::Slot& slot : file.top_level_compositions().at(0).slots()) {
        const MixerState m = mixer_state(slot);
        states[slot.slot_id().value_or(0)] = {m.muted, m.soloed};
    }
    EXPECT_EQ(states, (std::map<std::uint32_t, std::pair<bool, bool>>{{1, {false, false}},
                                                                      {2, {false, false}},
                                                                      {3, {false, true}},
                                                                      {4, {true, false}},
                                                                      {5, {false, false}}}));
}

// MC_Audio_Warp's clips (StartTime 6514 at 30/1 inside a 25/1 track) play
// from 6514 x 48000 / 30 samples, for the group's 100 units.
TEST(RealWarp, StartCountsAtTheMastersRate) {
    const std::filesystem::path input = corpus_file("MC_Audio_Warp.aaf");
    SKIP_WITHOUT(input);
    aaf::File file = aaf::File::open(input);
    std::size_t warped = 0;
    for (const auto& [slot, found] : clips_by_slot(file)) {
        for (const FoundClip& clip : found) {
            // Slot 9 is the picture, under a motion effect of its own.
            ASSERT_EQ(clip.warp.has_value(), slot != 9) << "slot " << slot;
            if (!clip.warp) continue;
            EXPECT_EQ(clip.warp->rate, (aaf::Rational{30, 1}));
            EXPECT_EQ(clip.warp->length, 100);
            TimelineClip placed;
            placed.start = clip.start;
            placed.edit_rate = {25, 1};
            placed.start_rate = clip.warp->rate;
            EXPECT_EQ(start_samples(placed), 10'422'400);
            ++warped;
        }
    }
    EXPECT_GE(warped, 2u);
}

// MC_Audio_Warp links a 30 fps .mp4 (a stereo and a 5.1 stream) into its
// 25 fps sequence: on a stand-in for the stereo stream, at the length its
// descriptor states, whose left channel holds each sample's place in the
// source (modulo 2^16) and whose right one that place / 256, each of the two
// tracks of the stereo source plays a channel of it from 6514 frames of 30/1
// (10,422,400 samples) at normal speed, from the start of the track for the
// group's 100 frames of 25/1. The six tracks of the 5.1 stream find no channel
// of it.
TEST(LinkedExportStandIns, MediaComposerAudioWarpPlaysFromTheWarpsStart) {
    const std::string name = "MC_Audio_Warp.aaf";
    SKIP_WITHOUT(corpus_file(name));
    TempDir project, out;
    std::filesystem::copy_file(corpus_file(name), project.path() / name);
    const aaf::File file = aaf::File::open(corpus_file(name));
    std::optional<aaf::LinkedSource> stereo;
    for (const aaf::LinkedSource& s : file.linked_sources()) {
        if (s.descriptor.channels() == 2u) stereo = s;
    }
    ASSERT_TRUE(stereo);
    ASSERT_EQ(stereo->descriptor.sample_rate(), (aaf::Rational{48000, 1}));
    ASSERT_EQ(stereo->descriptor.quantization_bits(), 16u);
    const DecodedLocator locator = decode_locator(stereo->locators.at(0)).value();
    const auto place = [](std::int64_t n, int channel) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(channel == 0 ? n : n >> 8));
    };
    {
        const std::filesystem::path raw = project.path() / "stereo.pcm";
        std::ofstream pcm(raw, std::ios::binary);
        std::vector<std::int16_t> block;
        const std::int64_t frames = stereo->descriptor.essence_length().value();
        for (std::int64_t n = 0; n < frames; ++n) {
            block.push_back(place(n, 0));
            block.push_back(place(n, 1));
            if (block.size() == 1u << 20 || n + 1 == frames) {
                pcm.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(2 * block.size()));
                block.clear();
            }
        }
        ASSERT_TRUE(pcm.flush());
        aaf_writer::run_ffmpeg({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", raw.string(),
                                "-c:a", "copy", "-f", "mov",
                                (project.path() / locator.components.back()).string()});
        std::filesystem::remove(raw);
    }
    RecordingLog log;
    Extractor(log)._extract_timeline_clips(project.path() / name, out.path(), "take");
    EXPECT_EQ(log.messages().at(0), "  Linked media: 2 of 2 source(s) found");
    ASSERT_EQ(out.entries(), (std::vector<std::string>{"take_music.wav", "take_voice.wav"}));
    constexpr std::int64_t kStart = 10'422'400, kLength = 192'000;
    for (const std::string& stem : out.entries()) {
        SCOPED_TRACE(stem);
        const std::filesystem::path track = out.path() / stem;
        ASSERT_EQ(audio::detect_wav_format(read_range(track, 0, 44)), (audio::WavFormat{2, 48000}));
        ASSERT_EQ(std::filesystem::file_size(track), 44u + 2 * kLength);
        const std::vector<std::byte> bytes = read_range(track, 44, 2 * kLength);
        const auto sample = [&](std::int64_t i) {
            return static_cast<std::int16_t>(std::to_integer<std::uint16_t>(bytes[2 * i]) |
                                             std::to_integer<std::uint16_t>(bytes[2 * i + 1]) << 8);
        };
        // The source channel this track plays is the one its first samples name.
        const int channel =
            sample(0) == place(kStart, 0) && sample(1) == place(kStart + 1, 0) ? 0 : 1;
        std::int64_t differ = 0;
        for (std::int64_t i = 0; i < kLength; ++i)
            differ += sample(i) != place(kStart + i, channel);
        EXPECT_EQ(differ, 0) << "first sample " << sample(0) << ", the source's at " << kStart
                             << ": " << place(kStart, 0) << " / " << place(kStart, 1);
    }
}

// Media Composer's mixer on its stand-in media: the muted A2 (slot 4, unnamed:
// "Track_4") is the one track left out (--all-tracks brings it back), and A1's
// solo ("Track_3") is only logged.
TEST(LinkedExportStandIns, MediaComposerLeavesOutTheMutedTrack) {
    const std::string name = "MC_Track_Solo_Mute.aaf";
    SKIP_WITHOUT(corpus_file(name));
    TempDir project, out, all_out;
    const auto [input, count] = with_stand_ins(name, project, steady_signal);
    RecordingLog log;
    const int written = Extractor(log)._extract_timeline_clips(input, out.path(), "take");
    EXPECT_TRUE(log.has("    [i] Track 'Track_4' is muted in the editor: not rendered"));
    EXPECT_TRUE(log.has(
        "    [i] Track 'Track_3' is soloed in the editor (stems hold every unmuted track)"));
    OutputOptions options;
    options.all_tracks = true;
    RecordingLog all_log;
    const int all =
        Extractor(all_log, {}, options)._extract_timeline_clips(input, all_out.path(), "take");
    EXPECT_GE(written, 1);
    EXPECT_EQ(all, written + 1);
    EXPECT_TRUE(
        all_log.has("    [i] Track 'Track_4' is muted in the editor: rendered (--all-tracks)"));
}

}  // namespace
}  // namespace zembrix::timeline
