// Locators decoded into paths, and the places a linked media file is looked for.

#include "timeline/linked.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aaf/reader.hpp"
#include "audio/media.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/media_files.hpp"
#include "tests/timeline/timeline_support.hpp"
#include "timeline/extractor.hpp"

namespace zembrix::timeline {
namespace {

namespace aw = aaf_writer;
using testing::RecordingLog;
using testing::TempDir;

struct LocatorCase {
    const char* locator;
    const char* path;  // empty: names no file
    std::vector<std::string> components;
    bool absolute_here;
};

TEST(Locators, DecodeEveryFormEditorsWrite) {
    const std::vector<LocatorCase> cases = {
        // file:// with and without a host; localhost is none.
        {"file:///media/take%201.wav", "/media/take 1.wav", {"media", "take 1.wav"}, true},
        {"file://localhost/media/a.wav", "/media/a.wav", {"media", "a.wav"}, true},
        {"file://LOCALHOST/media/a.wav", "/media/a.wav", {"media", "a.wav"}, true},
        {"file:/media/a.wav", "/media/a.wav", {"media", "a.wav"}, true},
        // Another host is a UNC server, not a place here.
        {"file://nas/share/Audio%20Files/a.wav",
         "//nas/share/Audio Files/a.wav",
         {"share", "Audio Files", "a.wav"},
         false},
        // Drive letters, percent-encoded or not, upper or lower case.
        {"file:///C:/Users/user/res/1000hz.mp3",
         "C:/Users/user/res/1000hz.mp3",
         {"Users", "user", "res", "1000hz.mp3"},
         false},
        {"file:///c%3a/Users/a.wav", "c:/Users/a.wav", {"Users", "a.wav"}, false},
        {"file:///D%3A/Avid%20MediaFiles/MXF/1/x.mxf",
         "D:/Avid MediaFiles/MXF/1/x.mxf",
         {"Avid MediaFiles", "MXF", "1", "x.mxf"},
         false},
        {"file://localhost/C:/Users/a.wav", "C:/Users/a.wav", {"Users", "a.wav"}, false},
        // Percent-encoding is UTF-8.
        {"file:///G%3a/subdir1/M%c3%a9dia%20AAF/%e8%8a%b1/x.wav",
         "G:/subdir1/Média AAF/花/x.wav",
         {"subdir1", "Média AAF", "花", "x.wav"},
         false},
        // Plain paths: backslashes, drive letters, UNC, long-path prefix; no percent decoding.
        {"C:\\Users\\user\\res\\a%20b.wav",
         "C:/Users/user/res/a%20b.wav",
         {"Users", "user", "res", "a%20b.wav"},
         false},
        {"\\\\server\\share\\a.wav", "//server/share/a.wav", {"share", "a.wav"}, false},
        {"\\\\?\\C:\\Media\\a.wav", "C:/Media/a.wav", {"Media", "a.wav"}, false},
        {"/Volumes/Media/./a.wav", "/Volumes/Media/a.wav", {"Volumes", "Media", "a.wav"}, true},
        {"Audio Files/a.wav", "Audio Files/a.wav", {"Audio Files", "a.wav"}, false},
        // Other schemes are never fetched: their path is only looked for by its suffix.
        {"http://example.com/media/a.wav", "/media/a.wav", {"media", "a.wav"}, false},
        // ".." stays visible; the search refuses it.
        {"file:///media/../../etc/passwd",
         "/media/../../etc/passwd",
         {"media", "..", "..", "etc", "passwd"},
         true},
        // A percent-encoded slash separates components like any other.
        {"file:///a/..%2f..%2fsecret.wav",
         "/a/../../secret.wav",
         {"a", "..", "..", "secret.wav"},
         true},
        // Nothing to look for.
        {"", "", {}, false},
        {"file:///", "", {}, false},
        {"file:///media/a%00.wav", "", {}, false},
    };
    for (const LocatorCase& c : cases) {
        SCOPED_TRACE(c.locator);
        const std::optional<DecodedLocator> d = decode_locator(c.locator);
        if (std::string(c.path).empty()) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->path, c.path);
        EXPECT_EQ(d->components, c.components);
        EXPECT_EQ(d->absolute_here, c.absolute_here);
    }
}

// Every candidate, in the order tried.
std::vector<std::filesystem::path> candidates(const DecodedLocator& d,
                                              const std::filesystem::path& aaf_dir,
                                              const std::vector<std::filesystem::path>& media) {
    std::vector<std::filesystem::path> out;
    visit_media_candidates(d, aaf_dir, media, [&](const std::filesystem::path& p) {
        out.push_back(p);
        return false;
    });
    return out;
}

TEST(Locators, CandidatesRunLongestSuffixFirstAndNeverClimbOut) {
    const auto d = decode_locator("file:///C:/Users/u/res/a.wav").value();
    EXPECT_EQ(candidates(d, "/aaf", {"/m1", "/m2"}),
              (std::vector<std::filesystem::path>{
                  "/aaf/Users/u/res/a.wav", "/aaf/u/res/a.wav", "/aaf/res/a.wav", "/aaf/a.wav",
                  "/m1/Users/u/res/a.wav", "/m1/u/res/a.wav", "/m1/res/a.wav", "/m1/a.wav",
                  "/m2/Users/u/res/a.wav", "/m2/u/res/a.wav", "/m2/res/a.wav", "/m2/a.wav"}));
    // A local absolute path comes first, as it is.
    EXPECT_EQ(
        candidates(decode_locator("/media/a.wav").value(), "/aaf", {}),
        (std::vector<std::filesystem::path>{"/media/a.wav", "/aaf/media/a.wav", "/aaf/a.wav"}));
    // Suffixes holding ".." are no candidates, nor is the absolute path holding one.
    EXPECT_EQ(candidates(decode_locator("file:///x/../../etc/passwd").value(), "/aaf", {}),
              (std::vector<std::filesystem::path>{"/aaf/etc/passwd", "/aaf/passwd"}));
    // Tried one at a time: the search stops at the first the visitor takes.
    int tried = 0;
    EXPECT_TRUE(visit_media_candidates(d, "/aaf", {"/m1"}, [&](const std::filesystem::path& p) {
        ++tried;
        return p == "/aaf/res/a.wav";
    }));
    EXPECT_EQ(tried, 3);
    // Candidates longer than a path can be are not built: of a path of 3,000
    // one-letter folders only the suffixes that fit 4,096 bytes beside the folder.
    std::string deep = "file:///";
    for (int i = 0; i < 3000; ++i) deep += "d/";
    const std::vector<std::filesystem::path> fitting =
        candidates(decode_locator(deep + "a.wav").value(), "/aaf", {});
    ASSERT_FALSE(fitting.empty());
    EXPECT_LE(fitting.front().native().size(), kMaxLocatorBytes);
    EXPECT_GT(fitting.front().native().size(), kMaxLocatorBytes - 2);
    EXPECT_EQ(fitting.back(), "/aaf/a.wav");
}

TEST(Locators, FirstExistingRegularFileWins) {
    TempDir dir;
    const auto aaf_dir = dir.path() / "project";
    const auto media = dir.path() / "media";
    aw::write_file(aaf_dir / "res" / "a.wav", {std::byte{1}});
    aw::write_file(media / "Users" / "u" / "res" / "a.wav", {std::byte{2}});
    aw::write_file(media / "b.wav", {std::byte{3}});
    std::filesystem::create_directories(aaf_dir / "Users" / "u" / "res" / "c.wav");  // a folder
    aw::write_file(dir.path() / "secret.wav", {std::byte{4}});

    const auto find = [&](const char* locator) {
        return find_media_file(decode_locator(locator).value(), aaf_dir, {media});
    };
    // The AAF file's folder before the media folders, each longest suffix first.
    EXPECT_EQ(find("file:///C:/Users/u/res/a.wav"), aaf_dir / "res" / "a.wav");
    EXPECT_EQ(find("C:\\Users\\u\\res\\b.wav"), media / "b.wav");
    // An absolute path that exists here is taken as it is.
    EXPECT_EQ(find(("file://" + (media / "b.wav").string()).c_str()), media / "b.wav");
    // A folder of the name is not a file; ".." never reaches beside the folders.
    EXPECT_EQ(find("file:///C:/Users/u/res/c.wav"), std::nullopt);
    EXPECT_EQ(find("file:///C:/x/../secret.wav"), std::nullopt);
    EXPECT_EQ(find("../secret.wav"), std::nullopt);
    EXPECT_EQ(find("file:///C:/nowhere/z.wav"), std::nullopt);
}

TEST(Locators, MxfFilesMatchByTheirFilePackageUmid) {
    TempDir dir;
    const auto media = dir.path() / "MXF" / "1";
    aw::write_file(dir.path() / "in.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(4800, 1, 16)));
    aw::wav_to_mxf_opatom(dir.path() / "in.wav", media / "Renamed.MXF", "pcm_s16le");
    aw::write_file(media / "other.mxf", {std::byte{0}});  // not MXF at all

    // A damaged 20 GB file (sparse) whose partition pack claims a header as
    // large: only its header is read.
    {
        std::vector<std::byte> pack = testing::read_range(media / "Renamed.MXF", 0, 256);
        ASSERT_GE(static_cast<unsigned>(pack[16]), 0x81u);  // a long-form BER length
        const std::size_t header_byte_count = 17 + (static_cast<unsigned>(pack[16]) & 0x7f) + 32;
        for (int i = 0; i < 8; ++i) pack[header_byte_count + i] = std::byte{0};
        pack[header_byte_count + 3] = std::byte{5};  // 5 x 2^32 bytes
        aw::write_file(media / "0 damaged.mxf", pack);
        std::filesystem::resize_file(media / "0 damaged.mxf", std::uint64_t{20} << 30);
    }
    // Linked into the tree, a folder is not walked.
    std::filesystem::create_directories(dir.path() / "links");
    std::filesystem::create_directory_symlink(dir.path() / "MXF", dir.path() / "links" / "MXF");

    MxfIndex index;
    const std::string umid = audio::mxf_file_package_umid(media / "Renamed.MXF").value();
    // The MobID text of the same UMID, as the AAF reader renders it.
    const aw::MobId id = aw::mob_id_from_hex(umid);
    EXPECT_EQ(mob_id_umid_hex(aaf::detail::mob_id_text(id.bytes.data())), umid);
    // Two levels below the folder, so not found one level down.
    EXPECT_EQ(index.find(umid, dir.path(), kMediaFolderLevels), media / "Renamed.MXF");
    EXPECT_EQ(index.find(umid, dir.path(), 2), media / "Renamed.MXF");
    EXPECT_EQ(index.find(umid, dir.path(), 1), std::nullopt);
    EXPECT_EQ(index.find(umid, dir.path(), 0), std::nullopt);
    EXPECT_EQ(index.find(umid, media, 0), media / "Renamed.MXF");
    EXPECT_EQ(index.find(umid, dir.path() / "links", kMediaFolderLevels), std::nullopt);
    EXPECT_EQ(index.find(std::string(64, '0'), media, 0), std::nullopt);
    EXPECT_EQ(index.find("", media, 0), std::nullopt);
    // The index was made when first asked: a file added later is not seen.
    std::filesystem::copy_file(media / "Renamed.MXF", dir.path() / "late.mxf");
    EXPECT_EQ(index.find(umid, dir.path(), 1), std::nullopt);
    EXPECT_EQ(mob_id_umid_hex("urn:smpte:umid:060a2b34"), "");
}

TEST(LinkedMediaScan, OpensWhatIsFoundAndListsWhatIsNot) {
    TempDir dir;
    const auto project = dir.path() / "project";
    const auto media = dir.path() / "media";
    const aw::Bytes pcm24 = aw::ramp_pcm(480, 1, 24);
    aw::write_file(project / "Audio Files" / "a.wav", aw::wav_file(1, 48000, 24, pcm24));
    aw::write_file(media / "b.aif",
                   aw::aiff_file(aw::EssenceFormat::aiff, 1, 48000, 16, aw::ramp_pcm(480, 1, 16)));
    aw::write_file(project / "broken.wav", aw::Bytes(20, std::byte{7}));
    aw::write_file(dir.path() / "in.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(4800, 1, 16)));
    aw::wav_to_mxf_opatom(dir.path() / "in.wav", media / "x.mxf", "pcm_s16le");
    aw::run_ffmpeg(
        {"-i", (dir.path() / "in.wav").string(), "-c:a", "libmp3lame", (media / "c.mp3").string()});

    aw::Document doc;
    using L = aw::Locator;
    const auto linked = [&](const std::string& name, std::vector<L> locators) {
        doc.add_embedded_audio({.name = name,
                                .pcm = aw::ramp_pcm(48, 1, 16),
                                .embed = false,
                                .locators = std::move(locators)});
    };
    linked("a", {{L::Kind::network, "file:///C:/Users/u/Audio%20Files/a.wav"}});
    linked("b", {{L::Kind::network, "file:///Volumes/Gone/b.aif"}, {L::Kind::text, "D:\\b.aif"}});
    linked("a again", {{L::Kind::text, "Audio Files\\a.wav"}});
    linked("c", {{L::Kind::network, "file://nas/share/c.mp3"}});
    linked("broken", {{L::Kind::network, "file:///x/broken.wav"}});
    for (int i = 1; i <= 7; ++i) {
        linked("gone", {{L::Kind::network, "file:///x/gone" + std::to_string(i % 6) + ".wav"}});
    }
    linked("escape", {{L::Kind::network, "file:///x/../in.wav"}});
    // A relinked MXF file: found by its package UMID, whatever its locator says.
    const std::string umid = audio::mxf_file_package_umid(media / "x.mxf").value();
    aw::Mob mxf_source;
    mxf_source.kind = aw::Mob::Kind::source;
    mxf_source.id = aw::mob_id_from_hex(umid);
    mxf_source.descriptor =
        aw::Descriptor{.kind = aw::Descriptor::Kind::pcm,
                       .length = 4800,
                       .channels = 1,
                       .quantization_bits = 24,
                       .locators = {{L::Kind::network, "file:///D:/MXF/1/old.mxf"}}};
    doc.mobs.push_back(mxf_source);
    doc.add_composition("Timeline");
    aw::write_aaf(doc, project / "t.aaf");

    const aaf::File file = aaf::File::open(project / "t.aaf");
    const LinkedMediaScan scan = open_linked_media(file.linked_sources(), project, {media});
    EXPECT_EQ(scan.total, 14u);
    std::vector<std::filesystem::path> found;
    for (const LinkedMedia& m : scan.found) found.push_back(m.file);
    EXPECT_EQ(found, (std::vector<std::filesystem::path>{
                         project / "Audio Files" / "a.wav", media / "b.aif",
                         project / "Audio Files" / "a.wav", media / "c.mp3", media / "x.mxf"}));
    // One file, one reader; the MP3 decoded at the first media's width.
    EXPECT_EQ(scan.found[0].source, scan.found[2].source);
    EXPECT_EQ(scan.found[3].source->format().sample_width, 3u);
    EXPECT_EQ(scan.found[4].mob_id, aaf::detail::mob_id_text(mxf_source.id.bytes.data()));
    aw::Bytes first(pcm24.size());
    EXPECT_EQ(scan.found[0].source->read_frames(0, 480, first), 480);
    EXPECT_EQ(first, pcm24);

    testing::RecordingLog log;
    log_linked_media(log, scan);
    ASSERT_EQ(log.messages().size(), 7u);
    EXPECT_EQ(log.messages()[0], "  Linked media: 5 of 14 source(s) found");
    EXPECT_TRUE(log.messages()[1].starts_with("    [!] Missing media: /x/broken.wav ("))
        << log.messages()[1];
    EXPECT_EQ(log.messages()[2], "    [!] Missing media: /x/gone1.wav");
    EXPECT_EQ(log.messages()[5], "    [!] Missing media: /x/gone4.wav");
    // gone5, gone0 and the ".." locator are the rest (gone1 is listed once).
    EXPECT_EQ(log.messages()[6], "    [!] \u2026 and 3 more");
    EXPECT_EQ(missing_media_error(scan), "Linked media not found: 8 file(s), e.g. /x/broken.wav");

    testing::RecordingLog none;
    log_linked_media(none, open_linked_media({}, project, {}));
    EXPECT_TRUE(none.messages().empty());
    EXPECT_EQ(missing_media_error(LinkedMediaScan{}), "");
}

TEST(LinkedMediaScan, LocatorsLongerThanAPathAreRefusedWithAReason) {
    TempDir dir;
    aw::write_file(dir.path() / "a.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(48, 1, 16)));
    std::string deep = "file:///";
    while (deep.size() < 32000) deep += "folder/";  // 32 KB: most a property holds
    aw::Document doc;
    doc.add_embedded_audio({.name = "long",
                            .pcm = aw::ramp_pcm(48, 1, 16),
                            .embed = false,
                            .locators = {{aw::Locator::Kind::network, deep + "a.wav"}}});
    // A second locator that fits is still tried.
    doc.add_embedded_audio({.name = "long, then short",
                            .pcm = aw::ramp_pcm(48, 1, 16),
                            .embed = false,
                            .locators = {{aw::Locator::Kind::network, deep + "a.wav"},
                                         {aw::Locator::Kind::text, "a.wav"}}});
    doc.add_composition("Timeline");
    aw::write_aaf(doc, dir.path() / "t.aaf");
    const aaf::File file = aaf::File::open(dir.path() / "t.aaf");
    const LinkedMediaScan scan = open_linked_media(file.linked_sources(), dir.path(), {});
    ASSERT_EQ(scan.found.size(), 1u);
    EXPECT_EQ(scan.found[0].file, dir.path() / "a.wav");
    ASSERT_EQ(scan.missing.size(), 1u);
    EXPECT_EQ(scan.missing[0].reason, "path longer than 4096 bytes");
    EXPECT_EQ(scan.missing[0].path, deep.substr(0, 200) + "\u2026");
}

// An export whose composition plays embedded audio on "Audio 1" and linked
// media of every kind elsewhere: `linked` names the chains by their role.
struct MixedExport {
    aw::Document doc;
    std::map<std::string, aw::AudioChain> linked;
};

MixedExport mixed_export() {
    MixedExport m;
    aw::Document& doc = m.doc;
    const aw::AudioChain tone =
        doc.add_embedded_audio({.name = "tone", .pcm = aw::ramp_pcm(4800, 1, 16)});
    const auto linked = [&](const std::string& role, std::optional<const char*> descriptor) {
        aw::AudioChain chain = doc.add_embedded_audio(
            {.name = role,
             .pcm = aw::ramp_pcm(48, 1, 16),
             .embed = false,
             .locators = {{aw::Locator::Kind::network,
                           "file:///D:/Avid%20MediaFiles/MXF/1/" + role + ".mxf"}}});
        if (descriptor)
            doc.find(chain.source)->descriptor->class_id = aw::ids::class_id(*descriptor);
        m.linked[role] = chain;
        return chain.master;
    };
    const aw::MobId sound = linked("sound", std::nullopt);
    const aw::MobId picture = linked("picture", "CDCIDescriptor");
    const aw::MobId odd_picture = linked("picture on a sound track", "RGBADescriptor");
    const aw::MobId data = linked("data", "DataEssenceDescriptor");
    const aw::MobId muted = linked("muted", std::nullopt);
    linked("unreferenced", std::nullopt);
    aw::Mob& comp = doc.add_composition("Timeline");
    const auto track = [&](std::uint32_t id, aw::Component segment) {
        comp.slots.push_back(aw::timeline_slot(id, "Audio " + std::to_string(id),
                                               aw::Rational{25, 1}, std::move(segment)));
    };
    track(1, aw::sequence({aw::source_clip(tone.master, 1, 2)}));
    aw::Component video = aw::sequence({aw::source_clip(picture, 1, 2)});
    video.data_definition = aw::ids::data_picture();
    video.children[0].data_definition = aw::ids::data_picture();
    track(2, video);
    track(3, aw::sequence({aw::source_clip(odd_picture, 1, 2), aw::source_clip(data, 1, 2)}));
    track(4, aw::sequence({aw::selector(aw::filler(2), {aw::source_clip(muted, 1, 2)})}));
    track(5, aw::sequence({aw::source_clip(sound, 1, 2)}));
    return m;
}

TEST(LinkedSources, OnlyTheSoundSourcesTheCompositionPlays) {
    TempDir dir;
    MixedExport m = mixed_export();
    aw::write_aaf(m.doc, dir.path() / "t.aaf");
    const aaf::File file = aaf::File::open(dir.path() / "t.aaf");
    ASSERT_EQ(file.linked_sources().size(), 6u);
    const std::vector<aaf::LinkedSource> played = played_linked_sources(
        file.top_level_compositions().at(0), file.linked_sources(), EssenceCache{});
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].mob_id, aaf::detail::mob_id_text(m.linked["sound"].source.bytes.data()));

    // Without the one linked sound clip: the picture beside the embedded audio
    // is no linked media at all.
    m.doc.mobs.back().slots.pop_back();
    aw::write_aaf(m.doc, dir.path() / "t.aaf");
    RecordingLog log;
    EXPECT_EQ(Extractor(log)._extract_timeline_clips(dir.path() / "t.aaf", dir.path(), "take"), 1);
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("Linked media"), std::string::npos) << line;
    EXPECT_EQ(log.messages().at(0), "  Found 1 essence objects");
}

}  // namespace
}  // namespace zembrix::timeline
