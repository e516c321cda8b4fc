// The timeline stage on exports that link their audio: the same tracks as the
// embedded export of the same audio, missing and damaged media named, the
// batch tool's --media folders.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/media_files.hpp"
#include "tests/timeline/timeline_support.hpp"
#include "timeline/extractor.hpp"

namespace zembrix::timeline {
namespace {

namespace aw = aaf_writer;
using testing::all_zero;
using testing::read_range;
using testing::RecordingLog;
using testing::TempDir;

// How a linked clip's media is stored beside the AAF file.
enum class Media { wav, aiff, aifc_sowt, mxf };

struct Clip {
    aw::EmbeddedAudio audio;
    Media media = Media::wav;
    std::string locator;   // as the editor wrote it
    std::string relative;  // where the file lies, from the AAF file's folder
};

// Writes `clips` as one export: every clip on its own track ("Dialog", "Music
// n") after a 3-unit Filler, starting 2 units into its audio and lasting 15,
// at 25 fps. Linked clips' media files are written where `relative` says.
std::filesystem::path write_export(const std::filesystem::path& dir, std::vector<Clip> clips,
                                   bool linked) {
    // `clips` is taken by value because the loop below rewrites each clip's edit rate, embedding
    // and locators. A caller can therefore pass one list twice, once embedded and once linked, and
    // get the same audio both times.
    aw::Document doc;
    std::vector<aw::MobId> masters;
    for (Clip& c : clips) {
        c.audio.edit_rate = aw::Rational{25, 1};
        if (linked) {
            c.audio.embed = false;
            c.audio.locators = {{aw::Locator::Kind::network, c.locator}};
            const std::filesystem::path file = dir / c.relative;
            const aw::Bytes wav =
                aw::wav_file(c.audio.channels, c.audio.sample_rate, c.audio.bits, c.audio.pcm);
            if (c.media == Media::wav) {
                aw::write_file(file, wav);
            } else if (c.media == Media::mxf) {
                aw::write_file(dir / "tmp.wav", wav);
                // Any width other than 24 bits is encoded as 16-bit PCM here, so an MXF clip of
                // another width would no longer hold the samples of its embedded twin.
                aw::wav_to_mxf_opatom(dir / "tmp.wav", file,
                                      c.audio.bits == 24 ? "pcm_s24le" : "pcm_s16le");
                // The intermediate WAV goes away so that the folder holds only the export and the
                // media its clips name.
                std::filesystem::remove(dir / "tmp.wav");
            } else {
                aw::write_file(file,
                               aw::aiff_file(c.media == Media::aiff ? aw::EssenceFormat::aiff
                                                                    : aw::EssenceFormat::aifc_sowt,
                                             c.audio.channels, c.audio.sample_rate, c.audio.bits,
                                             c.audio.pcm));
            }
        }
        masters.push_back(doc.add_embedded_audio(c.audio).master);
    }
    // Added after the last source, so the document gains no further mobs while `comp` refers into
    // it.
    aw::Mob& comp = doc.add_composition("Timeline");
    for (std::size_t i = 0; i < masters.size(); ++i) {
        const std::string name = i == 0 ? "Dialog" : "Music " + std::to_string(i);
        // Slot ids start at 1, and masters[i] belongs to clips[i]. The clip needs units 2 to 17 of
        // its audio, so a test clip must last at least 17 units, 0.68 s at 25 fps.
        comp.slots.push_back(aw::timeline_slot(
            static_cast<std::uint32_t>(i + 1), name, aw::Rational{25, 1},
            aw::sequence({aw::filler(3), aw::source_clip(masters[i], 1, 15, 2)})));
    }
    const std::filesystem::path path = dir / (linked ? "linked.aaf" : "embedded.aaf");
    aw::write_aaf(doc, path);
    return path;
}

// The stage's tracks: file name to bytes.
std::map<std::string, std::vector<std::byte>> tracks_of(const std::filesystem::path& aaf,
                                                        const std::filesystem::path& out,
                                                        RecordingLog& log) {
    // Everything found in `out` counts as a track, so the folder must be empty beforehand. The map
    // sorts by file name, which makes two runs comparable whatever order the directory is listed
    // in. A FileFailure from the stage passes through to the caller.
    Extractor extractor(log);
    extractor._extract_timeline_clips(aaf, out, "take");
    std::map<std::string, std::vector<std::byte>> tracks;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        tracks[e.path().filename().string()] =
            testing::read_range(e.path(), 0, std::filesystem::file_size(e.path()));
    }
    return tracks;
}

// One second of mono ramp audio: `rate` frames, or 25 edit units at 25 fps, which is the limit for
// a clip's start plus length. Different seeds tell the clips of one export apart. The function
// shares its name with the audio namespace, but `audio::` still finds the namespace because lookup
// before `::` ignores functions.
aw::EmbeddedAudio audio(std::uint32_t rate, std::uint16_t bits, std::uint32_t seed = 1) {
    return {.name = "take " + std::to_string(seed),
            .sample_rate = rate,
            .bits = bits,
            .pcm = aw::ramp_pcm(rate, 1, bits, seed)};
}

TEST(LinkedStage, LinkedMediaGiveTheTracksOfTheEmbeddedExport) {
    struct Case {
        const char* name;
        std::vector<Clip> clips;
    };
    // The relative paths keep different amounts of the locator: one component for "a.aif", two for
    // "Audio Files/a.wav", three for "MXF/1/b.mxf" and the whole path below the drive for "Avid
    // MediaFiles/MXF/1/a.mxf". Together they exercise several steps of the suffix search.
    const std::vector<Case> cases = {
        {"wav found by the last two components",
         {{audio(48000, 16), Media::wav, "file:///C:/Users/ed/Audio%20Files/a.wav",
           "Audio Files/a.wav"}}},
        {"24-bit wav beside the AAF file, a Windows path",
         {{audio(48000, 24), Media::wav, "C:\\Projects\\Show\\a.wav", "a.wav"}}},
        {"aiff and aiff-c sowt",
         {{audio(48000, 16), Media::aiff, "file://localhost/Volumes/Media/a.aif", "a.aif"},
          {audio(48000, 16, 2), Media::aifc_sowt, "file:///Volumes/Media/b.aifc", "b.aifc"}}},
        {"mxf op-atom, 16 and 24 bits",
         {{audio(48000, 24), Media::mxf, "file:///D%3A/Avid%20MediaFiles/MXF/1/a.mxf",
           "Avid MediaFiles/MXF/1/a.mxf"},
          {audio(48000, 24, 2), Media::mxf, "file:///D%3A/Avid%20MediaFiles/MXF/1/b.mxf",
           "MXF/1/b.mxf"}}},
        {"a second clip at 44.1 kHz on a 48 kHz track, resampled alike",
         {{audio(48000, 16), Media::wav, "file:///m/a.wav", "m/a.wav"},
          {audio(44100, 16, 2), Media::wav, "file:///m/b.wav", "m/b.wav"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run has its own input and output folder, so neither can pick up the other's files
        // and tracks_of sees only the output of its own run.
        TempDir embedded_dir, linked_dir, out_e, out_l;
        RecordingLog log_e, log_l;
        const auto embedded =
            tracks_of(write_export(embedded_dir.path(), c.clips, false), out_e.path(), log_e);
        const auto linked =
            tracks_of(write_export(linked_dir.path(), c.clips, true), out_l.path(), log_l);
        // Without this check two runs that both wrote nothing would compare as equal maps and
        // pass.
        ASSERT_FALSE(embedded.empty()) << ::testing::PrintToString(log_e.messages());
        EXPECT_EQ(linked, embedded) << ::testing::PrintToString(log_l.messages());
        // Every clip adds its own source, so the count found equals the number of clips.
        const std::string n = std::to_string(c.clips.size());
        EXPECT_EQ(log_l.messages().at(0), "  Linked media: " + n + " of " + n + " source(s) found");
        // The rest of the log is the embedded export's, but for its essence count.
        const std::vector<std::string> linked_log = log_l.messages(),
                                       embedded_log = log_e.messages();
        EXPECT_EQ(std::vector<std::string>(linked_log.begin() + 1, linked_log.end()),
                  std::vector<std::string>(embedded_log.begin() + 1, embedded_log.end()));
    }
}

TEST(LinkedStage, AnMp3IsDecodedToTheTrackWidthAtItsLevel) {
    TempDir dir, out;
    // A 1 kHz sine at half of full scale, 48 kHz, encoded as MP3.
    std::vector<std::int64_t> samples;
    for (int i = 0; i < 48000; ++i) {
        // 16384 is half of 2^15, the 16-bit full scale. The same half in 24 bits is 2^22, the
        // amplitude the level check at the end expects.
        samples.push_back(
            static_cast<std::int64_t>(16384 * std::sin(2 * M_PI * 1000.0 * i / 48000)));
    }
    aw::Bytes pcm;
    for (std::int64_t s : samples) {
        // WAV stores 16-bit samples low byte first. Masking a negative value keeps its two's
        // complement bits: -2 gives the bytes fe ff.
        pcm.push_back(static_cast<std::byte>(s & 0xff));
        pcm.push_back(static_cast<std::byte>((s >> 8) & 0xff));
    }
    // The source WAV lies in the AAF file's own folder but under another name than the locator's
    // "sine.mp3", so the search cannot take it instead of the MP3. The MP3 is reached by the
    // suffix "media/sine.mp3", once "edit" is dropped.
    aw::write_file(dir.path() / "sine.wav", aw::wav_file(1, 48000, 16, pcm));
    std::filesystem::create_directories(dir.path() / "media");
    aw::run_ffmpeg({"-i", (dir.path() / "sine.wav").string(), "-c:a", "libmp3lame", "-b:a", "256k",
                    (dir.path() / "media" / "sine.mp3").string()});

    aw::Document doc;
    aw::EmbeddedAudio a = audio(48000, 24);  // a PCM descriptor of 24 bits, as Resolve writes
    a.format = aw::EssenceFormat::pcm;
    a.embed = false;
    a.edit_rate = aw::Rational{25, 1};
    a.locators = {{aw::Locator::Kind::network, "file:///C:/edit/media/sine.mp3"}};
    const aw::AudioChain chain = doc.add_embedded_audio(a);
    doc.add_composition("Timeline")
        .slots.push_back(
            aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                              aw::sequence({aw::source_clip(chain.master, 1, 20, 2)})));
    aw::write_aaf(doc, dir.path() / "mp3.aaf");

    RecordingLog log;
    const auto tracks = tracks_of(dir.path() / "mp3.aaf", out.path(), log);
    ASSERT_EQ(tracks.size(), 1u) << ::testing::PrintToString(log.messages());
    const std::vector<std::byte>& wav = tracks.begin()->second;
    // The width of 3 bytes comes from the 24-bit descriptor, not from the 16-bit WAV the MP3 was
    // made from.
    EXPECT_EQ(audio::detect_wav_format(wav), (audio::WavFormat{3, 48000}));
    const std::span<const std::byte> data = audio::strip_wav_header(wav);
    // 3 bytes times 20 edit units times 1920 frames, as 48000 / 25 is 1920: 115200 bytes of mono
    // audio.
    ASSERT_EQ(data.size(), 3u * 20 * 1920);
    // Sums the squares of 38400 samples for the RMS. The tolerance below is 3% of the amplitude,
    // about 125829 around an expected 2965821, because MP3 is lossy and cannot return the exact
    // samples.
    double energy = 0;
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
        // The three bytes go into the top of a 32-bit word, so that the shift back by 8 extends
        // the sign. The bytes 00 00 c0 become 0xc0000000 and then -4194304, which is -2^22;
        // without the detour they would read as +12582912.
        const std::int32_t v =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(data[i]) << 8 |
                                      static_cast<std::uint32_t>(data[i + 1]) << 16 |
                                      static_cast<std::uint32_t>(data[i + 2]) << 24) >>
            8;
        // The cast comes before the multiplication because the square of a 24-bit sample, up to
        // 2^46, does not fit 32 bits.
        energy += static_cast<double>(v) * v;
    }
    // A sine of amplitude 2^22 (half of 24-bit full scale) has an RMS of 2^22 / sqrt(2).
    EXPECT_NEAR(std::sqrt(energy / (data.size() / 3.0)), 4194304.0 / std::sqrt(2.0),
                4194304.0 * 0.03);
}

TEST(LinkedStage, MissingAndDamagedMediaAreNamedAndTheFileFails) {
    TempDir dir, out;
    // Thirty bytes of 1 hold no RIFF header: the file is found but cannot be opened as audio. It
    // therefore counts as missing, and its log line carries a reason in parentheses.
    aw::write_file(dir.path() / "broken.wav", aw::Bytes(30, std::byte{1}));
    // Lies beside `dir` rather than in it, so the test removes it itself further down.
    aw::write_file(dir.path().parent_path() / "outside.wav",
                   aw::wav_file(1, 48000, 16, aw::ramp_pcm(48000, 1, 16)));
    aw::Document doc;
    std::vector<aw::MobId> masters;
    for (const std::string locator :
         {"file:///C:/media/gone.wav", "file:///C:/media/broken.wav", "../outside.wav"}) {
        aw::EmbeddedAudio a = audio(48000, 16);
        a.embed = false;
        a.edit_rate = aw::Rational{25, 1};
        a.locators = {{aw::Locator::Kind::network, locator}};
        masters.push_back(doc.add_embedded_audio(a).master);
    }
    aw::Mob& comp = doc.add_composition("Timeline");
    for (std::size_t i = 0; i < masters.size(); ++i) {
        comp.slots.push_back(aw::timeline_slot(static_cast<std::uint32_t>(i + 1), "A",
                                               aw::Rational{25, 1},
                                               aw::source_clip(masters[i], 1, 10, 0)));
    }
    aw::write_aaf(doc, dir.path() / "lost.aaf");

    RecordingLog log;
    Extractor extractor(log);
    try {
        extractor._extract_timeline_clips(dir.path() / "lost.aaf", out.path(), "take");
        // ADD_FAILURE only records the failure, so a run that returns normally is reported here
        // and the checks on the log still follow.
        ADD_FAILURE() << "the file did not fail";
    } catch (const FileFailure& f) {
        EXPECT_EQ(f.cause(), FileFailure::Cause::linked_media_missing);
        // The example is the first missing source in its decoded form, with neither the scheme nor
        // the slash before the drive letter.
        EXPECT_EQ(std::string(f.what()),
                  "Linked media not found: 3 file(s), e.g. C:/media/gone.wav");
    }
    // Fatal, because the lines below index the log up to entry 3.
    ASSERT_EQ(log.messages().size(), 4u) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(log.messages()[0], "  Linked media: 0 of 3 source(s) found");
    EXPECT_EQ(log.messages()[1], "    [!] Missing media: C:/media/gone.wav");
    // Only the start is compared, as the reason in the parentheses is the reader's own text.
    EXPECT_TRUE(log.messages()[2].starts_with("    [!] Missing media: C:/media/broken.wav ("))
        << log.messages()[2];
    // ".." never leads out of the AAF file's folder, though the file is there.
    EXPECT_EQ(log.messages()[3], "    [!] Missing media: ../outside.wav");
    EXPECT_TRUE(out.entries().empty());
    std::filesystem::remove(dir.path().parent_path() / "outside.wav");

    // With an embedded essence beside the missing media the file does not fail.
    aw::Document mixed = doc;
    aw::EmbeddedAudio a = audio(48000, 16, 3);
    a.edit_rate = aw::Rational{25, 1};
    const aw::AudioChain chain = mixed.add_embedded_audio(a);
    // `comp` still refers to the composition in `doc`, so the one in the copy has to be looked up
    // by its kind. Slot id 9 stays clear of ids 1 to 3.
    for (aw::Mob& m : mixed.mobs) {
        if (m.kind == aw::Mob::Kind::composition) {
            m.slots.push_back(aw::timeline_slot(9, "B", aw::Rational{25, 1},
                                                aw::source_clip(chain.master, 1, 10, 0)));
        }
    }
    aw::write_aaf(mixed, dir.path() / "mixed.aaf");
    RecordingLog mixed_log;
    EXPECT_EQ(
        Extractor(mixed_log)._extract_timeline_clips(dir.path() / "mixed.aaf", out.path(), "take"),
        1);
    EXPECT_EQ(mixed_log.messages().at(0), "  Found 1 essence objects");
    EXPECT_EQ(mixed_log.messages().at(1), "  Linked media: 0 of 3 source(s) found");
    // The warning comes last, after the tracks are written, whereas the "Linked media" line comes
    // before them.
    EXPECT_EQ(mixed_log.messages().back(),
              "  [!] Missing media: 3 of 3 source(s); their clips are silent");
}

// Tracks written with silent clips warn of every cause: sources without media,
// and media shorter than the clips that play it (a truncated file).
TEST(LinkedStage, PartialMediaWarnsOfWhatIsSilent) {
    TempDir dir, out;
    aw::Document doc;
    std::vector<aw::MobId> masters;
    for (const char* locator : {"file:///C:/media/short.wav", "file:///C:/media/gone.wav"}) {
        aw::EmbeddedAudio a = audio(48000, 16);
        a.embed = false;
        a.edit_rate = aw::Rational{25, 1};
        a.locators = {{aw::Locator::Kind::network, locator}};
        masters.push_back(doc.add_embedded_audio(a).master);
    }
    // 0.2 s of audio where the clips play 0.4 s from its start and 0.2 s from 0.12 s.
    aw::write_file(dir.path() / "short.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(9600, 1, 16)));
    aw::Mob& comp = doc.add_composition("Timeline");
    // The 25 units make one second. The first clip wants 0.4 s and gets 0.2 s. The second wants
    // 0.12 s to 0.32 s and gets 0.08 s. That leaves 0.2 + 0.12 = 0.32 s silent, the figure in the
    // warning; the clip of the missing file is not part of it.
    comp.slots.push_back(aw::timeline_slot(
        1, "A", aw::Rational{25, 1},
        aw::sequence({aw::source_clip(masters[0], 1, 10, 0), aw::source_clip(masters[0], 1, 5, 3),
                      aw::source_clip(masters[1], 1, 10, 0)})));
    aw::write_aaf(doc, dir.path() / "part.aaf");

    RecordingLog log;
    std::vector<std::string> warnings;
    std::vector<MissingMedia> missing;
    OutputOptions output;
    // Both callbacks capture local vectors by reference, so these must outlive the extractor that
    // calls them.
    output.on_warning = [&](const std::string& text) { warnings.push_back(text); };
    output.on_missing = [&](const MissingMedia& m) { missing.push_back(m); };
    EXPECT_EQ(Extractor(log, {}, output)
                  ._extract_timeline_clips(dir.path() / "part.aaf", out.path(), "take"),
              1);
    // The callback gets the bare text, while the log puts "  [!] " before it. Short media is named
    // by the file found on disk, missing media by its decoded locator.
    const std::vector<std::string> expected = {
        "Missing media: 1 of 2 source(s); their clips are silent",
        "Media shorter than its clips: " + (dir.path() / "short.wav").string() +
            " (0.32 s silent)"};
    EXPECT_EQ(warnings, expected);
    // An empty reason means that no file was found at all, as opposed to one that could not be
    // read.
    EXPECT_EQ(missing, (std::vector<MissingMedia>{{"C:/media/gone.wav", ""}}));
    // Fatal, as size() - 2 is unsigned and would wrap on a shorter log.
    ASSERT_GE(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[log.messages().size() - 2], "  [!] " + expected[0]);
    EXPECT_EQ(log.messages().back(), "  [!] " + expected[1]);
    // The part the media holds plays; the rest is silence.
    const std::vector<std::byte> wav = read_range(out.path() / "take_voice.wav", 0, 1 << 20);
    const std::vector<std::byte> pcm(audio::strip_wav_header(wav).begin(),
                                     audio::strip_wav_header(wav).end());
    ASSERT_EQ(pcm.size(), 48000u * 2);
    // Takes frame numbers and doubles them to byte offsets, as the track is 16-bit mono: frame
    // 9600 starts at byte 19200.
    const auto part = [&](std::size_t from, std::size_t to) {
        return std::vector<std::byte>(pcm.begin() + 2 * from, pcm.begin() + 2 * to);
    };
    EXPECT_FALSE(all_zero(part(0, 9600)));
    EXPECT_TRUE(all_zero(part(9600, 19200)));
    // The second clip starts at unit 10, frame 19200, and its 0.08 s of audio last 3840 frames, up
    // to 23040. Silence follows through the rest of that clip and all of the missing one.
    EXPECT_FALSE(all_zero(part(19200, 23040)));
    EXPECT_TRUE(all_zero(part(23040, 48000)));
}

TEST(LinkedStage, MediaFoldersAreSearchedAfterTheAafFilesOwn) {
    TempDir project, media, out;
    // `relative` stays empty because this clip is only written embedded, as the reference to
    // compare with.
    const std::vector<Clip> clips = {
        {audio(48000, 16), Media::wav, "file:///Volumes/Raid/Show/Audio%20Files/a.wav", ""}};
    TempDir scratch;
    const std::filesystem::path aaf = write_export(scratch.path(), clips, false);
    // The same clip linked: the AAF file in one folder, its media in another.
    aw::Document doc;
    aw::EmbeddedAudio a = clips[0].audio;
    a.embed = false;
    a.edit_rate = aw::Rational{25, 1};
    a.locators = {{aw::Locator::Kind::network, clips[0].locator}};
    const aw::AudioChain chain = doc.add_embedded_audio(a);
    // Built by hand because write_export places media below the AAF file's folder. The filler,
    // start and length must stay those of write_export, or the final comparison of bytes fails.
    doc.add_composition("Timeline")
        .slots.push_back(aw::timeline_slot(
            1, "Dialog", aw::Rational{25, 1},
            aw::sequence({aw::filler(3), aw::source_clip(chain.master, 1, 15, 2)})));
    aw::write_aaf(doc, project.path() / "show.aaf");
    // Reached through the suffix "Show/Audio Files/a.wav", after the longer ones beginning with
    // "Volumes" and "Raid" have failed in the media folder.
    aw::write_file(media.path() / "Show" / "Audio Files" / "a.wav",
                   aw::wav_file(1, 48000, 16, a.pcm));

    RecordingLog without;
    // With no media folder given, the only source is missing and nothing is embedded, so the stage
    // throws instead of writing a silent track.
    EXPECT_THROW(
        Extractor(without)._extract_timeline_clips(project.path() / "show.aaf", out.path(), "take"),
        FileFailure);
    RecordingLog with, embedded_log;
    TempDir embedded_out;
    Extractor(embedded_log)._extract_timeline_clips(aaf, embedded_out.path(), "take");
    EXPECT_EQ(Extractor(with, {media.path()})
                  ._extract_timeline_clips(project.path() / "show.aaf", out.path(), "take"),
              1);
    EXPECT_EQ(with.messages().at(0), "  Linked media: 1 of 1 source(s) found");
    // The limit of 1 MiB is far above the 18 units of 16-bit mono audio, 69120 bytes, so both
    // files are compared whole.
    EXPECT_EQ(testing::read_range(out.path() / "take_voice.wav", 0, 1 << 20),
              testing::read_range(embedded_out.path() / "take_voice.wav", 0, 1 << 20));
}

}  // namespace
}  // namespace zembrix::timeline
