// Tests of the AAF writer: its files pass an independent structural check
// (itself checked on real exports) and read back through our AAF reader.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "aaf/model.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/cfb_check.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"

namespace aw = zembrix::aaf_writer;
namespace fs = std::filesystem;

namespace {

// Builds AAF documents in memory, has the writer turn them into bytes and judges the result in two
// ways: `CompoundFile` walks the container and gathers `problems`, while `za::File` reads mobs,
// slots, parameters and essence back for comparison with the description. `rich_document` feeds
// the layout test and several round trips, so its counts, order and indices return as expected
// numbers further down and must change together with them. The parameterised layout and round-trip
// tests run at 512 and 4096-byte sectors. The checker is also run on real exports, which backs its
// verdict on written files. Further tests cover refused descriptions, generated essence and
// timeline fixtures.
const fs::path kCorpus = zembrix::test::corpus_dir();

// One entry per line, so that a failed EXPECT prints the whole list of problems and not just that
// it was not empty.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// A document using every kind of object the writer knows.
aw::Document rich_document() {
    // Numbers the tests rely on: three tones give a master and a source mob each, and the
    // composition makes seven. The essences are 0 wav, 1 pcm, 2 aiff and 3 the ten-byte one added
    // at the end.
    aw::Document doc;
    const aw::AudioChain wav = doc.add_embedded_audio(
        {.name = "wav tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(6000, 1, 16)});
    const aw::AudioChain pcm = doc.add_embedded_audio({.name = "pcm tone",
                                                       .format = aw::EssenceFormat::pcm,
                                                       .channels = 2,
                                                       .bits = 24,
                                                       .pcm = aw::ramp_pcm(3000, 2, 24)});
    // Channels and bits are left at their defaults, which the essence test expects back as 1 and
    // 16.
    const aw::AudioChain aif = doc.add_embedded_audio({.name = "aiff tone",
                                                       .format = aw::EssenceFormat::aifc_none,
                                                       .sample_rate = 44100,
                                                       .pcm = aw::ramp_pcm(100, 1, 16)});
    const aw::Auid ext_id = aw::Auid::parse("5a7eb1aa-0001-4000-8000-000000000001");
    // Declares the class as a child of SourceClip. Without such an entry the writer throws on an
    // extension class id, as the UndeclaredClass case shows.
    doc.extension_classes.push_back({ext_id, "VendorClip", aw::ids::class_id("SourceClip")});

    // Length 100 and start 5. Just the class id is replaced afterwards, so the object still
    // carries what a SourceClip carries.
    aw::Component clip = aw::source_clip(wav.master, 1, 100, 5);
    clip.class_id = ext_id;
    // The id has to be 0x8000 or higher and may stand for one property only in the whole document;
    // both rules have a refusal case below. The value is four bytes, the size of an int32, holding
    // 7 in little-endian order.
    clip.dynamic_properties.push_back({0xffe0,
                                       aw::Auid::parse("5a7eb1aa-0002-4000-8000-000000000002"),
                                       "VendorFlag",
                                       aw::ids::type_int32(),
                                       {std::byte{7}, {}, {}, {}}});
    // All the tones are added before this reference is taken, and no mob is added while it is in
    // use, so nothing can move the composition under it.
    aw::Mob& comp = doc.add_composition("Timeline ü");
    // The last clip names a MobID that no mob here has: the reader must leave it unresolved and
    // still report its length.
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
    // Has neither name nor edit rate, and both must come back as absent, not as an empty or
    // default value. The two control points mix value types, a rational and a float32.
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
    // Two of the three parameters used above get a definition, one of them with an empty name, and
    // AvidControlClipRatio gets none. That gives the reader three cases to name: a stored name, an
    // empty one and no definition at all.
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    doc.add_parameter_definition(aw::ids::param_pan_vol_is_trim_gain(), "", aw::ids::type_int32());
    // A second essence under the WAV source mob's MobID, so essences outnumber the distinct ids, 4
    // to 3. It is pushed last and therefore has index 3.
    doc.essences.push_back({doc.mobs[1].id, aw::Bytes(10, std::byte{1}), 0, {}});
    return doc;
}

}  // namespace

// The checker itself must accept what real editors write.
class CheckerOnRealExports : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckerOnRealExports, FindsNoProblem) {
    const fs::path p = kCorpus / GetParam();
    // The skip returns from the test, so a machine without the corpus reports the case as skipped,
    // and the read below is never tried on an absent file.
    if (!fs::exists(p)) GTEST_SKIP() << "corpus file absent: " << p;
    aw::check::CompoundFile f(zembrix::test::read_bytes(p));
    f.check_objects();
    EXPECT_TRUE(f.problems.empty()) << joined(f.problems);
    // Counted apart from `problems`: an unsorted set is no problem to the checker, as the test
    // with unsorted sets shows, so order needs an expectation of its own.
    EXPECT_EQ(f.sets_unsorted, 0);
    EXPECT_EQ(f.red_black_violations, 0);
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
    EXPECT_EQ(f.red_black_violations, 0);
    EXPECT_EQ(f.sector_size, GetParam());
    // The header CLSID depends on the sector size: one value for 512, another for the 4096 run.
    EXPECT_EQ(f.header_clsid.text(), GetParam() == 512 ? "42464141-000d-4d4f-060e-2b34010101ff"
                                                       : "0d010201-0200-0000-060e-2b3403020101");
    EXPECT_EQ(f.clsid("").text(), "b3b398a5-1c90-11d4-8053-080036210804");
    EXPECT_EQ(f.clsid("Header-2").text(), "0d010101-0101-2f00-060e-2b3402060101");
    // Every essence stream is stored exactly.
    const auto elements = f.children("Header-2/Content-3b03");
    int streams = 0;
    for (const auto& e : elements) {
        const std::string data = "Header-2/Content-3b03/" + e + "/Data-2702";
        // Content holds the mobs as well as the essences; elements without a data stream are
        // passed over.
        if (!f.has(data)) continue;
        ++streams;
        // Takes the text between the braces: in "EssenceData-1902{0}" the brace is at 16 and the
        // size is 19, so one character is kept, "0". It is read as hexadecimal and is the
        // essence's index in the document, so the comparison does not depend on the order of
        // `children`.
        const std::string key = e.substr(e.find('{') + 1, e.size() - e.find('{') - 2);
        EXPECT_EQ(f.stream(data), doc.essences[std::stoul(key, nullptr, 16)].bytes) << e;
    }
    // The three tones and the ten-byte essence. Without this count the loop would also pass if it
    // found no stream at all.
    EXPECT_EQ(streams, 4);
}

INSTANTIATE_TEST_SUITE_P(Sectors, WriterLayout, ::testing::Values(512u, 4096u));

// A plain TEST that shares only the suite name with the fixture: it has no GetParam() and writes
// with the default options.
TEST(WriterLayout, ManyFatSectorsChainThroughTheDifat) {
    // 512-byte sectors: 109 FAT sectors in the header map about 6.8 MiB.
    aw::Document doc;
    // 4,400,000 mono 16-bit frames are 8,800,000 bytes, or 17,188 sectors of 512. A FAT sector
    // maps 128 of them, so the stream alone needs 135 FAT sectors, more than the 109 the header
    // can list. A much smaller tone would leave the DIFAT untested.
    const aw::Bytes pcm = aw::ramp_pcm(4'400'000, 1, 16);
    doc.add_embedded_audio({.format = aw::EssenceFormat::pcm, .pcm = pcm});
    aw::check::CompoundFile f(aw::write_aaf_bytes(doc));
    f.check_objects();
    EXPECT_TRUE(f.problems.empty()) << joined(f.problems);
    EXPECT_GE(f.difat_sectors, 1u);
    // The header's 109 FAT sectors map 13,952 sectors, fewer than this stream fills, so reading it
    // whole has to use FAT sectors found through the DIFAT.
    EXPECT_EQ(f.stream("Header-2/Content-3b03/EssenceData-1902{0}/Data-2702"), pcm);
}

// ---- round trips through our reader ----

namespace {

namespace za = zembrix::aaf;

// Goes from description to reader without touching the disk. Options other than the sector size
// keep their defaults, so the sets are written sorted and the reader's order can differ from the
// document's.
za::File open_written(const aw::Document& doc, std::uint32_t sector_size) {
    return za::File::open_bytes(aw::write_aaf_bytes(doc, {.sector_size = sector_size}));
}

}  // namespace

class RoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrip, MobsSlotsAndSegmentTree) {
    const za::File f = open_written(rich_document(), GetParam());
    EXPECT_EQ(f.sector_size(), GetParam());
    EXPECT_EQ(f.mobs().size(), 7u);
    // ASSERT, not EXPECT: the indexing that follows would run past the end if the count were
    // wrong.
    ASSERT_EQ(f.top_level_compositions().size(), 1u);
    const za::Mob comp = f.top_level_compositions()[0];
    EXPECT_EQ(comp.name(), "Timeline \u00fc");
    EXPECT_EQ(comp.usage_code()->text(), "0d010102-0101-0700-060e-2b3404010101");
    const auto slots = comp.slots();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].name(), "Audio 1");
    EXPECT_EQ(slots[0].slot_id(), 1u);
    EXPECT_EQ(slots[0].edit_rate(), (za::Rational{25, 1}));
    EXPECT_EQ(slots[1].name(), std::nullopt);
    EXPECT_EQ(slots[1].edit_rate(), std::nullopt);
    EXPECT_EQ(slots[2].segment()->class_name(), "Timecode");

    const za::Component seq = *slots[0].segment();
    EXPECT_EQ(seq.class_name(), "Sequence");
    // A transition overlaps its two neighbours, so its 4 units are taken off, not added: the sum
    // is 172. The 100 is the length the operation group has from its input clip.
    EXPECT_EQ(seq.length(), 10 - 4 + 100 - 4 + 50 + 20);
    const auto parts = *seq.components();
    ASSERT_EQ(parts.size(), 6u);
    const std::vector<std::string> classes = {"Filler",     "Transition", "OperationGroup",
                                              "Transition", "SourceClip", "SourceClip"};
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].class_name(), classes[i]);
    EXPECT_EQ(parts[1].length(), 4);

    // The extension subclass of SourceClip keeps its name and acts as a SourceClip.
    const za::Component clip = (*parts[2].input_segments())[0];
    EXPECT_EQ(clip.class_name(), "VendorClip");
    EXPECT_TRUE(clip.is("SourceClip"));
    EXPECT_EQ(clip.start(), 5);
    EXPECT_EQ(clip.length(), 100);
    EXPECT_EQ(clip.source_mob_slot_id(), 1u);
    ASSERT_TRUE(clip.referenced_mob());
    EXPECT_EQ(clip.referenced_mob()->name(), "wav tone");
    EXPECT_EQ(parts[2].operation_id()->text(), "9d2ea894-0968-11d3-8a38-0050040ef7d2");

    // A MobID that names no mob stays unresolved.
    EXPECT_FALSE(parts[5].referenced_mob());
    EXPECT_EQ(parts[5].length(), 20);

    // The master mob leads to the file source mob with its descriptor.
    const za::Mob master = *parts[4].referenced_mob();
    // Two hops: the timeline clip names the master mob, and the clip in the master's first slot
    // names the source mob, which owns the descriptor.
    const za::Mob source = *(*master.slots()[0].segment()).referenced_mob();
    const za::Descriptor d = *source.essence_descriptor();
    EXPECT_EQ(d.class_name(), "PCMDescriptor");
    EXPECT_EQ(d.channels(), 2u);
    EXPECT_EQ(d.quantization_bits(), 24u);
    EXPECT_EQ(d.audio_sampling_rate(), (za::Rational{48000, 1}));
    EXPECT_EQ(d.sample_rate(), (za::Rational{48000, 1}));
    // Counted in frames, not bytes: the same 3000 that `ramp_pcm` was given, although the stream
    // has 18,000 bytes.
    EXPECT_EQ(d.essence_length(), 3000);
    // One frame is 2 channels of 3 bytes each.
    EXPECT_EQ(d.block_align(), 6u);
}

TEST_P(RoundTrip, ParametersByKindAndName) {
    const za::File f = open_written(rich_document(), GetParam());
    const auto slots = f.top_level_compositions()[0].slots();
    // Index 2 is the operation group, behind the filler and the first transition.
    const auto gain = (*slots[0].segment()->components())[2];
    const auto params = gain.parameters();
    ASSERT_EQ(params.size(), 2u);
    // A set sorted by the stored definition bytes: 21 23 96 e4... before 8d 45 2d 92...
    EXPECT_EQ(params[0].name(), "Amplitude");
    EXPECT_EQ(params[0].class_name(), "ConstantValue");
    EXPECT_EQ(params[0].value()->rational, (za::Rational{1, 2}));
    EXPECT_EQ(params[1].name(), "PanVol_IsTrimGainEffect");  // empty name: the well-known one
    EXPECT_EQ(params[1].value()->kind, za::Value::Kind::integer);
    EXPECT_EQ(params[1].value()->integer, 0);

    const auto combiner = *slots[1].segment();
    EXPECT_EQ(combiner.input_segments()->size(), 2u);
    const auto curve = combiner.parameters();
    ASSERT_EQ(curve.size(), 1u);
    EXPECT_EQ(curve[0].class_name(), "VaryingValue");
    EXPECT_EQ(curve[0].name(), "AvidControlClipRatio");  // no definition in the dictionary
    const auto points = curve[0].control_points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].time->rational, (za::Rational{0, 30}));
    EXPECT_EQ(points[0].value->rational, (za::Rational{1, 1}));
    EXPECT_EQ(points[1].time->rational, (za::Rational{29, 30}));
    EXPECT_EQ(points[1].value->kind, za::Value::Kind::real);
    // 0.5 has an exact float32 form, so widening it to double loses nothing and the strict
    // comparison holds.
    EXPECT_DOUBLE_EQ(points[1].value->real, 0.5);
}

TEST_P(RoundTrip, EssenceStreamsAsStoredAndAsWav) {
    const aw::Document doc = rich_document();
    const za::File f = open_written(doc, GetParam());
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 4u);
    // Two EssenceData objects share the WAV source mob's MobID.
    std::map<std::string, int> per_id;
    // A key not seen before starts at 0, so this counts the objects per MobID: 2 for the WAV
    // source mob and 1 for each of the other two.
    for (const auto& e : essences) per_id[*e.mob_id()]++;
    EXPECT_EQ(per_id.size(), 3u);
    EXPECT_EQ(per_id[*f.mobs()[0].mob_id()], 2);  // the mob of MobID number 1
    // The reader gives the essences in the file's sorted order, which puts the two of the WAV mob
    // side by side. Reader indices 0, 1, 2, 3 therefore match document indices 0, 3, 1, 2.
    for (std::size_t i = 0; i < essences.size(); ++i) {
        EXPECT_EQ(essences[i].read_stored(), doc.essences[i == 0   ? 0
                                                          : i == 1 ? 3
                                                                   : i - 1]
                                                 .bytes)
            << i;
    }
    // Raw PCM and AIFF-C come back as WAV files holding the original samples.
    const aw::Bytes pcm_wav = essences[2].read();
    // `read_stored` gives the bytes as they lie in the file, while `read` puts raw samples into a
    // WAV file. The expected file is built from the same ramp as the tone.
    EXPECT_EQ(pcm_wav, aw::wav_file(2, 48000, 24, aw::ramp_pcm(3000, 2, 24)));
    const aw::Bytes aiff_wav = essences[3].read();
    EXPECT_EQ(aiff_wav, aw::wav_file(1, 44100, 16, aw::ramp_pcm(100, 1, 16)));
}

INSTANTIATE_TEST_SUITE_P(Sectors, RoundTrip, ::testing::Values(512u, 4096u));

TEST(RoundTrip, SparseLocalKeysAndUnsortedSets) {
    const aw::Document doc = rich_document();
    const aw::Bytes bytes =
        aw::write_aaf_bytes(doc, {.sort_sets = false, .sparse_local_keys = true});
    aw::check::CompoundFile check(bytes);
    check.check_objects();
    EXPECT_TRUE(check.problems.empty()) << joined(check.problems);
    // Proves that the option took effect; otherwise the reader checks below would run on sorted
    // sets and show nothing new.
    EXPECT_GT(check.sets_unsorted, 0);
    // The key is hexadecimal, so d is 13. Seven mobs numbered from 0 would end at 6, so this key
    // cannot be a plain index, and key 0 is not used.
    EXPECT_TRUE(check.has("Header-2/Content-3b03/Mobs-1901{d}"));
    EXPECT_FALSE(check.has("Header-2/Content-3b03/Mobs-1901{0}"));

    const za::File f = za::File::open_bytes(bytes);
    // Unsorted, the sets keep the description's order.
    ASSERT_EQ(f.essence_data().size(), 4u);
    // The ten-byte essence stays at index 3 here; in the sorted file it is at index 1.
    EXPECT_EQ(f.essence_data()[3].read_stored(), doc.essences[3].bytes);
    EXPECT_EQ(f.mobs().back().name(), "Timeline \u00fc");
    const auto gain = (*f.top_level_compositions().at(0).slots()[0].segment()->components())[2];
    // Names and mob references must still resolve: a lookup that counted on sorted sets could miss
    // its entry here.
    EXPECT_EQ(gain.parameters().at(0).name(), "Amplitude");
    EXPECT_EQ((*gain.input_segments())[0].referenced_mob()->name(), "wav tone");
}

TEST(RoundTrip, MultichannelClipHasOneMasterSlotPerEssence) {
    aw::Document doc;
    // The two channels differ in length, 480 and 960 frames, so swapped channels would show in the
    // clip lengths.
    const aw::MultichannelChain stereo =
        doc.add_multichannel_audio("stereo", {{.name = "L", .pcm = aw::ramp_pcm(480, 1, 16, 1)},
                                              {.name = "R", .pcm = aw::ramp_pcm(960, 1, 16, 2)}});
    const za::File f = open_written(doc, 512);
    EXPECT_EQ(f.mobs().size(), 3u);  // two source mobs and the master
    ASSERT_EQ(f.essence_data().size(), 2u);
    // `back()` already is this mob; going through its id tests `find_mob` as well.
    const za::Mob master = *f.find_mob(*f.mobs().back().mob_id());
    EXPECT_EQ(master.name(), "stereo");
    const auto slots = master.slots();
    ASSERT_EQ(slots.size(), 2u);
    // Slot ids count from 1 while `i` counts from 0: slot 1 holds 480 frames and slot 2 holds 960.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(slots[i].slot_id(), i + 1);
        const za::Component clip = *slots[i].segment();
        EXPECT_EQ(clip.length(), 480 * static_cast<std::int64_t>(i + 1));
        // Ties slot i to essence i, which also needs the essences to come back in the order in
        // which the channels were given.
        EXPECT_EQ(clip.referenced_mob()->mob_id(), f.essence_data()[i].mob_id());
    }
}

// Descriptions the writer cannot lay out are refused before anything is written.
struct BadDescription {
    // Becomes part of the test's name, so it must be unique among the cases and use only letters,
    // digits and underscores.
    const char* name;
    // Gets a document with one composition and one slot and brings in the one fault that the case
    // is about.
    std::function<void(aw::Document&)> spoil;
};

class WriterRefuses : public ::testing::TestWithParam<BadDescription> {};

TEST_P(WriterRefuses, WithAnError) {
    aw::Document doc;
    // The cases reach into `mobs[0]` and `slots[0]`, so this composition and its slot must exist
    // before `spoil` runs.
    doc.add_composition("Timeline")
        .slots.push_back(aw::timeline_slot(1, "A", aw::Rational{25, 1}, aw::filler(10)));
    GetParam().spoil(doc);
    // Any exception type derived from std::runtime_error passes as well.
    EXPECT_THROW(aw::write_aaf_bytes(doc), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterRefuses,
    ::testing::Values(
        BadDescription{"TransitionWithoutGroup",
                       [](aw::Document& d) {
                           // The helper puts the transition's operation group among its children;
                           // clearing them leaves a transition without one.
                           aw::Component t = aw::transition(3);
                           t.children.clear();
                           d.mobs[0].slots[0].segment = aw::sequence({t});
                       }},
        BadDescription{"SourceMobWithoutDescriptor",
                       [](aw::Document& d) {
                           // The mob gets a fresh id of its own, so a clash of ids cannot be what
                           // the writer objects to.
                           aw::Mob m;
                           m.kind = aw::Mob::Kind::source;
                           m.id = d.new_mob_id();
                           d.mobs.push_back(m);
                       }},
        BadDescription{"DynamicIdBelow0x8000",
                       [](aw::Document& d) {
                           // Just the id is at fault: the four-byte value fits the int32 type.
                           d.mobs[0].dynamic_properties.push_back(
                               {0x4402, aw::Auid::parse("5a7eb1aa-0009-4000-8000-000000000009"),
                                "X", aw::ids::type_int32(), aw::Bytes(4)});
                       }},
        BadDescription{"OneDynamicIdForTwoProperties",
                       [](aw::Document& d) {
                           // The clash is between two objects, a mob and its slot: 0xfff0 is given
                           // to two different property ids. This shows that such an id must be
                           // unique across the document and not just within one object.
                           d.mobs[0].dynamic_properties.push_back(
                               {0xfff0, aw::Auid::parse("5a7eb1aa-0009-4000-8000-000000000001"),
                                "X", aw::ids::type_int32(), aw::Bytes(4)});
                           d.mobs[0].slots[0].dynamic_properties.push_back(
                               {0xfff0, aw::Auid::parse("5a7eb1aa-0009-4000-8000-000000000002"),
                                "Y", aw::ids::type_int32(), aw::Bytes(4)});
                       }},
        BadDescription{"UndeclaredClass",
                       [](aw::Document& d) {
                           // Unlike VendorClip in `rich_document`, this id is not entered in
                           // `extension_classes`.
                           d.mobs[0].class_id =
                               aw::Auid::parse("5a7eb1aa-0009-4000-8000-00000000000c");
                       }},
        BadDescription{"StreamOver2GiBIn512ByteSectors",
                       [](aw::Document& d) {
                           // Gives a size of 3 GiB and a generator in place of `bytes`, so the
                           // test itself never holds the stream in memory.
                           d.essences.push_back({.mob_id = d.mobs[0].id,
                                                 .size = std::uint64_t{3} << 30,
                                                 .generate = aw::pattern_bytes});
                       }},
        BadDescription{"NameNotUtf8",
                       [](aw::Document& d) { d.mobs[0].name = std::string("\xff\xfe"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- fixtures for large files and benchmarks ----

TEST(Fixtures, PatternBytesDoNotDependOnHowTheStreamIsCut) {
    aw::Bytes whole(1000);
    aw::pattern_bytes(12345, whole);
    aw::Bytes pieces(1000);
    // The piece sizes run 1, 4, 13, 6, 2, 7 and so on through sixteen different values up to 17,
    // so the cuts fall at many offsets. The + 1 keeps a step from being 0, which would never end
    // the loop, and `min` trims the last piece to the 2 bytes left.
    for (std::size_t at = 0, step = 1; at < pieces.size(); at += step, step = step * 3 % 17 + 1)
        aw::pattern_bytes(12345 + at,
                          std::span(pieces).subspan(at, std::min(step, pieces.size() - at)));
    EXPECT_EQ(whole, pieces);
    // The comparison above would also hold for a constant fill; this rules that out.
    EXPECT_NE(whole[0], whole[8]);
}

class GeneratedEssence : public ::testing::TestWithParam<aw::EssenceFormat> {};

TEST_P(GeneratedEssence, StreamIsTheHeaderThenThePattern) {
    // Small enough for memory, large enough to cross several generator chunks.
    const std::uint64_t bytes = (std::uint64_t{3} << 20) + 6;
    const aw::Document doc = aw::large_essence_document(bytes, GetParam());
    const za::File f = open_written(doc, 4096);
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 1u);
    // The WAV stream starts with a header and the PCM stream has none, so `head` is 0 for PCM and
    // the same steps below serve both formats.
    aw::Bytes expect =
        GetParam() == aw::EssenceFormat::wav ? aw::wav_header(2, 48000, 16, bytes) : aw::Bytes{};
    const std::size_t head = expect.size();
    expect.resize(head + bytes);
    // Pattern offset 0 is the first sample byte, not the first byte of the stream, so the header
    // does not shift the pattern.
    aw::pattern_bytes(0, std::span(expect).subspan(head));
    EXPECT_EQ(essences[0].read_stored(), expect);
    const auto comp = f.top_level_compositions().at(0);
    const auto clip = comp.slots().at(0).segment()->components()->at(0);
    // A frame is 4 bytes (2 channels, 16 bits). The 3,145,734 bytes make 786,433 whole frames and
    // leave 2 bytes over: the length is rounded down, while the stream above keeps every byte.
    EXPECT_EQ(clip.length(), static_cast<std::int64_t>(bytes / 4));
    const za::Descriptor d =
        *(*clip.referenced_mob()->slots()[0].segment()).referenced_mob()->essence_descriptor();
    EXPECT_EQ(d.essence_length(), static_cast<std::int64_t>(bytes / 4));
}

INSTANTIATE_TEST_SUITE_P(Formats, GeneratedEssence,
                         ::testing::Values(aw::EssenceFormat::pcm, aw::EssenceFormat::wav));

TEST(Fixtures, TimelineDocumentLaysOutClipsFillersAndFades) {
    // Six clips on two tracks are dealt out in turn: clips 0, 2 and 4 go to track 1, clips 1, 3
    // and 5 to track 2.
    const aw::TimelineShape layout{.clips = 6,
                                   .tracks = 2,
                                   .clip_length = 40,
                                   .gap = 5,
                                   .fade = 3,
                                   .curve_every = 3,
                                   .essences = 2,
                                   .essence_seconds = 2.0};
    const za::File f = open_written(aw::timeline_document(layout), 512);
    const auto slots = f.top_level_compositions().at(0).slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].name(), "Audio 2");
    // Per track: F G | F T G | F G  (3 clips, a fade before the second).
    const auto parts = *slots[0].segment()->components();
    // First letters of the class names: F for Filler, T for Transition and O for OperationGroup,
    // which the sketch above calls G.
    std::string shape;
    for (const auto& p : parts) shape += p.class_name().substr(0, 1);
    EXPECT_EQ(shape, "FOFTOFO");
    // Three times a gap of 5 and a clip of 40, less the 3 units by which the fade overlaps: 132.
    EXPECT_EQ(slots[0].segment()->length(), 3 * (5 + 40) - 3);
    // Clip 0 and clip 3 carry a curve; clip 3 is the second of track 2.
    EXPECT_EQ(parts[1].parameters().size(), 2u);
    EXPECT_EQ((*slots[1].segment()->components())[4].parameters().size(), 2u);
    // Index 4 is the second clip of the track. On track 1 that is clip 2, which is no multiple of
    // 3 and so has no curve, just the one parameter.
    EXPECT_EQ(parts[4].parameters().size(), 1u);
    const auto clip = (*parts[4].input_segments())[0];
    EXPECT_EQ(clip.referenced_mob()->name(), "source 1");
    EXPECT_EQ(clip.length(), 40);
    EXPECT_EQ(f.essence_data().size(), 2u);
}

TEST(RoundTrip, ScopesSelectorsMarkersLinkedMediaAndMobsWithoutId) {
    aw::Document doc;
    // With `embed` off, the mobs and the descriptor are written but no EssenceData is.
    const aw::AudioChain linked =
        doc.add_embedded_audio({.name = "linked", .pcm = aw::ramp_pcm(480, 1, 16), .embed = false});
    aw::Mob& comp = doc.add_composition("Timeline");
    comp.write_mob_id = false;
    aw::Component picture = aw::nested_scope({aw::sequence({aw::filler(70)})});
    picture.data_definition = aw::ids::data_picture();
    comp.slots.push_back(aw::timeline_slot(1, "", aw::Rational{25, 1}, picture));
    comp.slots.push_back(
        aw::timeline_slot(2, "A1", aw::Rational{25, 1},
                          aw::selector(aw::filler(10), {aw::source_clip(linked.master, 1, 10)})));
    // A slot with an id and no segment, which must read back as such and not be dropped.
    aw::Slot empty;
    empty.id = 3;
    comp.slots.push_back(empty);
    aw::Slot markers;
    markers.kind = aw::Slot::Kind::event;
    markers.id = 4;
    aw::Component events = aw::sequence({aw::comment_marker(12, "cut here")});
    // `sequence` fills in a length, which has to be taken out again for the test of a sequence
    // without one. The data definition is copied from the marker so that the sequence and its
    // child agree.
    events.length.reset();
    events.data_definition = events.children[0].data_definition;
    markers.segment = events;
    comp.slots.push_back(markers);

    aw::check::CompoundFile check(aw::write_aaf_bytes(doc));
    check.check_objects();
    EXPECT_TRUE(check.problems.empty()) << joined(check.problems);

    const za::File f = open_written(doc, 512);
    EXPECT_TRUE(f.essence_data().empty());
    const za::Mob top = f.top_level_compositions().at(0);
    // The composition must still be found as a top-level one although it has no id to be looked up
    // by.
    EXPECT_EQ(top.mob_id(), std::nullopt);
    const auto slots = top.slots();
    ASSERT_EQ(slots.size(), 4u);
    // An empty name that was written stays an empty string; an absent one reads as nullopt, as the
    // second slot of `rich_document` shows.
    EXPECT_EQ(slots[0].name(), "");
    EXPECT_EQ(slots[0].segment()->class_name(), "NestedScope");
    EXPECT_EQ(slots[0].segment()->length(), 70);
    EXPECT_EQ(slots[1].segment()->class_name(), "Selector");
    EXPECT_EQ(slots[1].segment()->length(), 10);
    EXPECT_FALSE(slots[2].segment());
    EXPECT_EQ(slots[2].slot_id(), 3u);
    // An event slot: its rate, a marker sequence without length.
    EXPECT_EQ(slots[3].class_name(), "EventMobSlot");
    // The test sets no rate on this slot, so this is the default of `aw::Slot`.
    EXPECT_EQ(slots[3].edit_rate(), (za::Rational{25, 1}));
    EXPECT_EQ(slots[3].segment()->length(), std::nullopt);
    EXPECT_EQ(slots[3].segment()->components()->at(0).class_name(), "CommentMarker");
    // The linked chain is complete but for the essence.
    const auto source = f.find_mob(*f.mobs()[0].mob_id());  // MobID number 1
    ASSERT_TRUE(source && source->essence_descriptor());
    EXPECT_EQ(source->essence_descriptor()->class_name(), "WAVEDescriptor");
}
