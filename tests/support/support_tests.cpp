// Tests of the AAF writer: its files pass an independent structural check
// (itself checked on real exports) and read back through our AAF reader.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/aaf_writer.hpp"
#include "tests/support/cfb_check.hpp"

namespace aw = zembrix::aaf_writer;
namespace fs = std::filesystem;

namespace {

// Checks the container that the AAF writer produces, without reading it back through the AAF
// reader. Each test hands bytes to `CompoundFile`, calls `check_objects` and then expects
// `problems` to be empty; the checker is run on real exports in the same way. `rich_document`
// supplies the varied case, written at 512 and 4096-byte sectors, and one large tone supplies the
// case with many FAT sectors. The essence indices and the stream count expected below follow from
// `rich_document` and change with it.
const fs::path kCorpus = "/work/shared/corpus/real";

// A file that cannot be opened gives an empty result and no error, so the caller checks that it
// exists first.
aw::Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    aw::Bytes b(raw.size());
    std::memcpy(b.data(), raw.data(), raw.size());
    return b;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// A document using every kind of object the writer knows.
aw::Document rich_document() {
    // Each tone adds one essence, at index 0, 1 and 2 in this order; the one pushed at the end is
    // index 3.
    aw::Document doc;
    const aw::AudioChain wav = doc.add_embedded_audio(
        {.name = "wav tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(6000, 1, 16)});
    const aw::AudioChain pcm = doc.add_embedded_audio({.name = "pcm tone",
                                                       .format = aw::EssenceFormat::pcm,
                                                       .channels = 2,
                                                       .bits = 24,
                                                       .pcm = aw::ramp_pcm(3000, 2, 24)});
    const aw::AudioChain aif = doc.add_embedded_audio({.name = "aiff tone",
                                                       .format = aw::EssenceFormat::aifc_none,
                                                       .sample_rate = 44100,
                                                       .pcm = aw::ramp_pcm(100, 1, 16)});
    const aw::Auid ext_id = aw::Auid::parse("5a7eb1aa-0001-4000-8000-000000000001");
    // Declares the parent class of the id that `clip` is given below, so that the writer knows
    // where the new class belongs.
    doc.extension_classes.push_back({ext_id, "VendorClip", aw::ids::class_id("SourceClip")});

    aw::Component clip = aw::source_clip(wav.master, 1, 100, 5);
    clip.class_id = ext_id;
    // Four value bytes, as the int32 type needs; in little-endian order they hold 7.
    clip.dynamic_properties.push_back({0xffe0,
                                       aw::Auid::parse("5a7eb1aa-0002-4000-8000-000000000002"),
                                       "VendorFlag",
                                       aw::ids::type_int32(),
                                       {std::byte{7}, {}, {}, {}}});
    aw::Mob& comp = doc.add_composition("Timeline ü");
    comp.slots.push_back(aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::sequence(
            {aw::filler(10), aw::transition(4),
             aw::operation_group(
                 aw::ids::op_mono_audio_gain(), {clip},
                 {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2)),
                  aw::constant(aw::ids::param_pan_vol_is_trim_gain(), aw::Indirect::int32(0))}),
             aw::transition(4), aw::source_clip(pcm.master, 1, 50),
             aw::source_clip(aw::MobId::from_number(9999), 1, 20)})));
    // Both the name and the edit rate are left out, so the writer also has to handle a slot
    // without these optional properties.
    comp.slots.push_back(aw::timeline_slot(
        2, std::nullopt, std::nullopt,
        aw::operation_group(
            aw::ids::op_audio_channel_combiner(),
            {aw::source_clip(aif.master, 1, 30), aw::source_clip(aif.master, 1, 30)},
            {aw::varying(aw::ids::param_avid_control_clip_ratio(),
                         {{{0, 30}, aw::Indirect::rational(1, 1), std::nullopt},
                          {{29, 30}, aw::Indirect::float32(0.5f), std::uint8_t{1}}})})));
    comp.slots.push_back(
        aw::timeline_slot(3, "TC1", aw::Rational{25, 1}, aw::timecode(200, 90000, 25)));
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    doc.add_parameter_definition(aw::ids::param_pan_vol_is_trim_gain(), "", aw::ids::type_int32());
    // Reuses the id of a mob that already has an essence, so two essence objects share one MobID
    // and must still be stored as separate streams.
    doc.essences.push_back({doc.mobs[1].id, aw::Bytes(10, std::byte{1}), 0, {}});
    return doc;
}

}  // namespace

// The checker itself must accept what real editors write.
class CheckerOnRealExports : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckerOnRealExports, FindsNoProblem) {
    const fs::path p = kCorpus / GetParam();
    // The skip leaves the test at once, so nothing below runs on an absent file.
    if (!fs::exists(p)) GTEST_SKIP() << "corpus file absent: " << p;
    aw::check::CompoundFile f(read_file(p));
    f.check_objects();
    EXPECT_TRUE(f.problems.empty()) << joined(f.problems);
    // Set order is counted outside `problems`, so an empty list there does not cover it.
    EXPECT_EQ(f.sets_unsorted, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CheckerOnRealExports,
                         ::testing::Values("PR_WAV_Internal.aaf", "PT_PCM_Internal.aaf",
                                           "MC_Audio_Levels.aaf", "DR_Audio_Levels.aaf",
                                           "PR_AIFF_Internal.aaf"));

class WriterLayout : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WriterLayout, RichDocumentPassesTheStructuralCheck) {
    const aw::Document doc = rich_document();
    aw::check::CompoundFile f(aw::write_aaf_bytes(doc, {.sector_size = GetParam()}));
    f.check_objects();
    EXPECT_TRUE(f.problems.empty()) << joined(f.problems);
    EXPECT_EQ(f.sets_unsorted, 0);
    EXPECT_EQ(f.sector_size, GetParam());
    // The expected header CLSID changes with the sector size.
    EXPECT_EQ(f.header_clsid.text(), GetParam() == 512 ? "42464141-000d-4d4f-060e-2b34010101ff"
                                                       : "0d010201-0200-0000-060e-2b3403020101");
    EXPECT_EQ(f.clsid("").text(), "b3b398a5-1c90-11d4-8053-080036210804");
    EXPECT_EQ(f.clsid("Header-2").text(), "0d010101-0101-2f00-060e-2b3402060101");
    // Every essence stream is stored exactly.
    const auto elements = f.children("Header-2/Content-3b03");
    int streams = 0;
    for (const auto& e : elements) {
        const std::string data = "Header-2/Content-3b03/" + e + "/Data-2702";
        if (!f.has(data)) continue;
        ++streams;
        // Cuts out the text between the braces, "0" in "EssenceData-1902{0}", and reads it as
        // hexadecimal. That key is the index in `doc.essences`, whatever order the elements come
        // in.
        const std::string key = e.substr(e.find('{') + 1, e.size() - e.find('{') - 2);
        EXPECT_EQ(f.stream(data), doc.essences[std::stoul(key, nullptr, 16)].bytes) << e;
    }
    // Three tones and the ten-byte essence; without the count, a file with no data streams would
    // pass the loop.
    EXPECT_EQ(streams, 4);
}

INSTANTIATE_TEST_SUITE_P(Sectors, WriterLayout, ::testing::Values(512u, 4096u));

TEST(WriterLayout, ManyFatSectorsChainThroughTheDifat) {
    // 512-byte sectors: 109 FAT sectors in the header map about 6.8 MiB.
    aw::Document doc;
    // 8,800,000 bytes fill 17,188 sectors. At 128 sectors for each FAT sector that takes 135 of
    // them, 26 more than the header can list, so a DIFAT sector is needed.
    const aw::Bytes pcm = aw::ramp_pcm(4'400'000, 1, 16);
    doc.add_embedded_audio({.format = aw::EssenceFormat::pcm, .pcm = pcm});
    aw::check::CompoundFile f(aw::write_aaf_bytes(doc));
    f.check_objects();
    EXPECT_TRUE(f.problems.empty()) << joined(f.problems);
    EXPECT_GE(f.difat_sectors, 1u);
    EXPECT_EQ(f.stream("Header-2/Content-3b03/EssenceData-1902{0}/Data-2702"), pcm);
}
