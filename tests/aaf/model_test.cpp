// The object model on real exports and on files built by the test writer.

#include "aaf/model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "aaf/reader.hpp"
#include "tests/aaf/aaf_support.hpp"
#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf {
namespace {

namespace aw = aaf_writer;

// Checks the object model from two sides: against values known from real exports, and against
// documents that the test writer builds and the model opens again. Most tests go from the
// top-level composition through a slot to its segment, and from there to components, parameters
// and referenced mobs. Handles such as Mob or Component depend on the File they came from, so
// tests keep that File in a local variable for as long as they use them. Later tests end the File
// on purpose and check that the handles notice.
File open_real(const std::string& name) {
    return File::open(test::corpus_dir() / name);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper, and the test would run on. It looks for the manifest
// alone, not for the file that the test goes on to open.
#define REQUIRE_CORPUS()                                                                  \
    if (!std::filesystem::exists(test::corpus_dir() / "manifest.json")) {                 \
        GTEST_SKIP() << "real corpus not found at " << test::corpus_dir() << "; skipped"; \
    }

// Searches by the slot's own id, which need not be its position in the list. A missing slot throws
// with its id in the message, so the test fails at the cause.
Component segment_of(const Mob& mob, std::uint32_t slot_id) {
    for (const Slot& s : mob.slots()) {
        if (s.slot_id() == slot_id) return s.segment().value();
    }
    throw std::runtime_error("no slot " + std::to_string(slot_id));
}

TEST(RealExports, PremiereGainGroupAroundClip) {
    REQUIRE_CORPUS();
    File f = open_real("PR_WAV_Internal.aaf");
    const auto tops = f.top_level_compositions();
    ASSERT_EQ(tops.size(), 1u);
    const auto parts = segment_of(tops[0], 2).components().value();
    // Parts are indexed below, so the count has to stop the test if it is wrong.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].class_name(), "Filler");
    EXPECT_EQ(parts[0].length(), 107892);
    const Component& group = parts[1];
    EXPECT_EQ(group.operation_id()->text(), "9d2ea894-0968-11d3-8a38-0050040ef7d2");
    const auto params = group.parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].class_name(), "ConstantValue");
    EXPECT_EQ(params[0].name(), "Amplitude multiplier");
    const auto v = params[0].value().value();
    EXPECT_EQ(v.kind, Value::Kind::rational);
    // Numerator and denominator are equal, so the gain is 1.
    EXPECT_EQ(v.rational, (Rational{100000000, 100000000}));
    const auto inputs = group.input_segments().value();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].start(), 1);
    EXPECT_EQ(inputs[0].source_mob_slot_id(), 1u);
    // The clip names its source by mob id; referenced_mob() finds the mob in the same file.
    const auto master = inputs[0].referenced_mob().value();
    EXPECT_EQ(master.class_name(), "MasterMob");
    EXPECT_EQ(master.name(), "1000hz-18dbs16b44.1k.wav");
    // The master mob describes no essence itself and has to report that as absent, not as an empty
    // descriptor.
    EXPECT_FALSE(master.essence_descriptor().has_value());
}

TEST(RealExports, ProToolsEmptyNamesFallBackToWellKnownOnes) {
    REQUIRE_CORPUS();
    File f = open_real("PT_PCM_Internal.aaf");
    const auto parts = segment_of(f.top_level_compositions().at(0), 3).components().value();
    const auto params = parts.at(1).parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].class_name(), "VaryingValue");
    EXPECT_EQ(params[0].name(), "Amplitude");
    // A varying value has no single value; its data is in the control points.
    EXPECT_FALSE(params[0].value().has_value());
    const auto points = params[0].control_points();
    ASSERT_EQ(points.size(), 2u);
    // The time is a fraction, 88200 / 32000 = 2.75625. The value beside it has equal parts and so
    // is 1.
    EXPECT_EQ(points[1].time->rational, (Rational{88200, 32000}));
    EXPECT_EQ(points[1].value->rational, (Rational{536870912, 536870912}));
}

TEST(RealExports, ChannelCombinerAndVendorValues) {
    REQUIRE_CORPUS();
    File f = open_real("DR_Multichannel_stereo_single_source.aaf");
    // The expectations inside the loop pass unnoticed if nothing matches; this flag makes sure
    // that a matching group was met.
    bool found = false;
    for (const Slot& s : f.top_level_compositions().at(0).slots()) {
        const auto parts = s.segment()->components();
        // A segment that is not a sequence has no components, and the empty vector lets the loop
        // pass over it.
        for (const Component& c : parts.value_or(std::vector<Component>{})) {
            if (c.operation_id() &&
                c.operation_id()->text() == "6b46dd7a-132d-4856-ab21-8b751d8462ec") {
                found = true;
                EXPECT_EQ(c.input_segments()->size(), 2u);
            }
        }
    }
    EXPECT_TRUE(found);

    File mc = open_real("MC_Audio_Levels.aaf");
    int trim_flags = 0;
    // Held in a std::function so that the lambda can call itself through the captured reference.
    // It descends into both components and input segments, because effects nest through either.
    std::function<void(const Component&)> walk = [&](const Component& c) {
        for (const Parameter& p : c.parameters()) {
            if (p.name() == "PanVol_IsTrimGainEffect") {
                ++trim_flags;
                EXPECT_EQ(p.value()->kind, Value::Kind::integer);
                // The value is 0 in each parameter of this name, so the count below is what shows
                // that any were read.
                EXPECT_EQ(p.value()->integer, 0);
                EXPECT_EQ(p.value()->type_name, "Int32");
            }
        }
        for (const Component& x : c.components().value_or(std::vector<Component>{})) walk(x);
        for (const Component& x : c.input_segments().value_or(std::vector<Component>{})) walk(x);
    };
    for (const Mob& m : mc.composition_mobs()) {
        for (const Slot& s : m.slots()) walk(*s.segment());
    }
    EXPECT_GT(trim_flags, 0);
}

TEST(RealExports, ExtensionClassKeepsItsNameAndActsAsItsAncestor) {
    REQUIRE_CORPUS();
    File f = open_real("MC_Audio_Warp.aaf");
    int seen = 0;
    for (const Mob& m : f.mobs()) {
        const auto d = m.essence_descriptor();
        if (d && d->class_name() == "MPEGAudioDescriptor") {
            ++seen;
            // is() also accepts the names of ancestor classes, while class_name() keeps the
            // object's own name. A sibling such as PCMDescriptor must not match.
            EXPECT_TRUE(d->is("SoundDescriptor"));
            EXPECT_TRUE(d->is("FileDescriptor"));
            EXPECT_FALSE(d->is("PCMDescriptor"));
            EXPECT_TRUE(d->sample_rate().has_value());
        }
    }
    EXPECT_EQ(seen, 1);
}

// Every weak reference of every real file resolves, to an object whose
// identification is the reference's key.
TEST(RealExports, EveryWeakReferenceResolves) {
    REQUIRE_CORPUS();
    int resolved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::corpus_dir())) {
        if (entry.path().extension() != ".aaf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        detail::Reader r(detail::Source::open_file(entry.path()));
        // Visits every directory entry of the container and not just the objects reachable from
        // the content, so references in the dictionaries are covered too.
        for (std::uint32_t sid = 0; sid < r.cfb().entry_count(); ++sid) {
            const auto type = r.cfb().entry(sid).type;
            // Objects live in storages, the root among them; streams hold only their data.
            if (type != detail::DirEntry::storage && type != detail::DirEntry::root) continue;
            // Entries without a parent hang in no object and are skipped. The root has no parent
            // either, so it is let through by its number, 0.
            if (r.cfb().entry(sid).parent == detail::kNoStream && sid != 0) continue;
            const detail::Node& n = r.node(sid);
            for (const detail::Property& p : n.props) {
                if (p.form == detail::sf_weak) {
                    const detail::Node* target = r.weak(n, p.pid);
                    ASSERT_NE(target, nullptr) << r.cfb().path(sid) << " pid " << p.pid;
                    const auto key = r.weak_key(n, p.pid).value();
                    // The stored reference names, in the two bytes at offset 2, the property that
                    // identifies its target. Reading that property from the resolved object and
                    // comparing it with the key shows that the right object was found, not merely
                    // some object.
                    const std::uint16_t key_pid = n.view(p).u16(2);
                    auto stored = r.data(*target, key_pid);
                    ASSERT_TRUE(stored.has_value());
                    EXPECT_EQ(
                        std::vector<std::uint8_t>(stored->data(), stored->data() + stored->size()),
                        key);
                    ++resolved;
                } else if (p.form == detail::sf_weak_vector || p.form == detail::sf_weak_set) {
                    // For collections the number of resolved targets is added.
                    resolved += static_cast<int>(r.weak_collection(n, p.pid).size());
                }
            }
        }
    }
    // A floor on the count, so that a loop that skips everything cannot pass.
    EXPECT_GT(resolved, 15000);
}

// ---- files from the test writer ----

struct Built {
    // The document stays open to changes until it is written: tests add compositions whose clips
    // point at the mobs named in chain.
    aw::Document doc;
    aw::AudioChain chain;
};

Built small_document() {
    Built b;
    b.chain = b.doc.add_embedded_audio(
        {.name = "tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(480, 1, 16)});
    return b;
}

TEST(WrittenFiles, ExtensionComponentClassAndDynamicProperties) {
    Built b = small_document();
    const aw::Auid ext = aw::Auid::parse("a1b2c3d4-0000-4000-8000-00000000beef");
    // The new class is registered with SourceClip as its parent; this link lets the model treat an
    // unknown class id as a source clip.
    b.doc.extension_classes.push_back({ext, "VendorClip", aw::ids::class_id("SourceClip")});
    aw::Component clip = aw::source_clip(b.chain.master, 1, 40, 3);
    clip.class_id = ext;
    // Drops the length from its usual place, so that the value read below can come only from the
    // dynamic property.
    clip.length.reset();
    // The baseline Length property, under a file-assigned PID.
    aw::Bytes len(8);
    // A 64-bit little-endian 40: the low byte comes first and the other seven stay zero.
    len[0] = std::byte{40};
    // The PID holds for this file only, so the model has to recognise Length by the property's
    // identifier. A lookup by the usual PID alone would find no length.
    clip.dynamic_properties.push_back({0xffe0,
                                       aw::Auid::parse("07020201-0103-0000-060e-2b3401010102"),
                                       "Length", aw::ids::type_int64(), len});
    // A property that the model has no use for, placed beside the other to show that it does no
    // harm.
    clip.dynamic_properties.push_back({0xffe1,
                                       aw::Auid::parse("a1b2c3d4-0000-4000-8000-00000000cafe"),
                                       "VendorFlag", aw::ids::type_int32(), aw::Bytes(4)});
    aw::Mob& comp = b.doc.add_composition("T");
    comp.slots.push_back(aw::timeline_slot(1, "A", aw::Rational{25, 1}, aw::sequence({clip})));

    File f = File::open_bytes(aw::write_aaf_bytes(b.doc));
    const auto parts =
        f.top_level_compositions().at(0).slots().at(0).segment()->components().value();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].class_name(), "VendorClip");
    EXPECT_TRUE(parts[0].is("SourceClip"));
    EXPECT_TRUE(parts[0].is_source_reference());
    EXPECT_EQ(parts[0].length(), 40);
    // The start was not moved to a dynamic property and still comes from the fourth argument of
    // source_clip.
    EXPECT_EQ(parts[0].start(), 3);
    EXPECT_EQ(parts[0].referenced_mob()->name(), "tone");
}

TEST(WrittenFiles, ParameterNamesValuesAndUnresolvedReferences) {
    Built b = small_document();
    // This id has neither a definition in the document nor a well-known name.
    const aw::Auid unnamed = aw::Auid::parse("11111111-2222-3333-4444-555555555555");
    b.doc.add_parameter_definition(aw::ids::param_level(), "");         // empty: well-known name
    b.doc.add_parameter_definition(aw::ids::param_pan(), "Pan value");  // as written
    aw::Mob& comp = b.doc.add_composition("T");
    // One group carries both subjects of the test: two inputs whose mobs cannot be found, and five
    // parameters, each with a different kind of value or name.
    aw::Component group = aw::operation_group(
        aw::ids::op_mono_audio_gain(),
        {aw::source_clip(aw::MobId::from_number(999), 1, 10), aw::source_clip(aw::MobId{}, 1, 10)},
        {aw::constant(aw::ids::param_level(), aw::Indirect::int32(-7)),
         aw::constant(aw::ids::param_pan(), aw::Indirect::float32(0.25f)),
         aw::constant(aw::ids::param_amplitude(), aw::Indirect::string("loud")),
         aw::constant(unnamed, aw::Indirect::int16(3)),
         aw::varying(aw::ids::param_avid_control_clip_ratio(),
                     {{{0, 1}, aw::Indirect::rational(1, 2), {}},
                      {{1, 1}, aw::Indirect::rational(3, 4), {}}})});
    comp.slots.push_back(aw::timeline_slot(1, std::nullopt, std::nullopt, group));

    File f = File::open_bytes(aw::write_aaf_bytes(b.doc));
    const Slot slot = f.top_level_compositions().at(0).slots().at(0);
    // What was not written has to read as absent, not as an empty name or a rate of zero.
    EXPECT_FALSE(slot.name().has_value());
    EXPECT_FALSE(slot.edit_rate().has_value());
    const Component g = *slot.segment();
    std::map<std::string, Parameter> by_name;
    for (const Parameter& p : g.parameters()) by_name.emplace(p.name(), p);
    // emplace keeps the first entry of a name, so five entries also prove that the five names
    // differ, the empty one included.
    ASSERT_EQ(by_name.size(), 5u);
    EXPECT_EQ(by_name.at("Level").value()->integer, -7);
    EXPECT_EQ(by_name.at("Pan value").value()->kind, Value::Kind::real);
    // 0.25 is exact in a 32-bit float, so widening it to double loses nothing.
    EXPECT_DOUBLE_EQ(by_name.at("Pan value").value()->real, 0.25);
    // A type that the model does not convert is still reported, with its type name and the kind
    // other.
    EXPECT_EQ(by_name.at("Amplitude").value()->kind, Value::Kind::other);
    EXPECT_EQ(by_name.at("Amplitude").value()->type_name, "String");
    EXPECT_EQ(by_name.at("").value()->integer, 3);  // no definition, no well-known name
    const auto points = by_name.at("AvidControlClipRatio").control_points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].value->rational, (Rational{3, 4}));

    const auto inputs = g.input_segments().value();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_FALSE(inputs[0].referenced_mob().has_value());  // not among the content's mobs
    EXPECT_FALSE(inputs[1].referenced_mob().has_value());  // all-zero: no source
    // A text that is no mob id finds nothing and does not throw.
    EXPECT_FALSE(f.find_mob("urn:smpte:umid:nothing").has_value());
}

// Two handles of one object share its identity; other objects have others.
TEST(WrittenFiles, ObjectsHaveAnIdentityOfTheirOwn) {
    Built b = small_document();
    aw::Mob& comp = b.doc.add_composition("T");
    // Two clips on the same master mob: one shared object reached by two routes, and two separate
    // objects that differ only in length.
    comp.slots.push_back(aw::timeline_slot(1, "A", aw::Rational{25, 1},
                                           aw::sequence({aw::source_clip(b.chain.master, 1, 10),
                                                         aw::source_clip(b.chain.master, 1, 5)})));
    File f = File::open_bytes(aw::write_aaf_bytes(b.doc));
    const auto parts =
        f.top_level_compositions().at(0).slots().at(0).segment()->components().value();
    ASSERT_EQ(parts.size(), 2u);
    const Mob first = parts[0].referenced_mob().value();
    EXPECT_EQ(first.identity(), parts[1].referenced_mob()->identity());
    EXPECT_NE(parts[0].identity(), parts[1].identity());
    EXPECT_NE(first.identity(), parts[0].identity());
    // Zero is the identity of an empty handle, so no real object may have it.
    EXPECT_NE(first.identity(), 0u);
    EXPECT_EQ(Object().identity(), 0u);
    std::set<std::uint64_t> mobs;
    // insert reports false for a value already present, so two mobs with one identity would fail
    // here.
    for (const Mob& m : f.mobs()) EXPECT_TRUE(mobs.insert(m.identity()).second);
}

TEST(WrittenFiles, HandlesAreInvalidAfterClose) {
    Built b = small_document();
    File f = File::open_bytes(aw::write_aaf_bytes(b.doc));
    const auto mobs = f.mobs();
    // Shows that the file could be read before, so the throw below is due to close().
    ASSERT_FALSE(mobs.empty());
    f.close();
    EXPECT_THROW(f.mobs(), Error);
}

// Handles kept past their File's end throw, whichever way it ended, and never
// read the objects it freed (the sanitizer build would see it).
TEST(WrittenFiles, HandlesKeptAfterTheFileEndsThrow) {
    Built b = small_document();
    aw::Mob& comp = b.doc.add_composition("T");
    comp.slots.push_back(aw::timeline_slot(1, "A", aw::Rational{25, 1},
                                           aw::sequence({aw::source_clip(b.chain.master, 1, 10)})));
    const aw::Bytes bytes = aw::write_aaf_bytes(b.doc);
    // The three ways are an explicit close, a move into a local File that is destroyed when the
    // lambda returns, and an assignment that replaces the contents. After the last one f is open
    // again, but on new objects, and the old handles must still throw.
    const std::vector<std::function<void(File&)>> ends = {
        [](File& f) { f.close(); },
        [](File& f) { File moved = std::move(f); },
        [&](File& f) { f = File::open_bytes(bytes); },
    };
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE("way " + std::to_string(i));
        File f = File::open_bytes(bytes);
        // One handle of each sort is taken while the file is open; each must notice the end by
        // itself.
        const Mob top = f.top_level_compositions().at(0);
        const Slot slot = top.slots().at(0);
        const Component sequence = slot.segment().value();
        const Component clip = sequence.components().value().at(0);
        const Mob master = clip.referenced_mob().value();
        const EssenceData essence = f.essence_data().at(0);
        // Everything above this call has to succeed and everything below it has to throw.
        ends[i](f);
        // The calls are only stored here and run one by one below, so the index in a message tells
        // which one misbehaved.
        const std::vector<std::function<void()>> calls = {
            [&] { top.name(); },
            [&] { top.slots(); },
            [&] { top.identity(); },
            [&] { top.class_name(); },
            [&] { top.is("Mob"); },
            [&] { slot.segment(); },
            [&] { slot.edit_rate(); },
            [&] { sequence.components(); },
            [&] { clip.length(); },
            [&] { clip.referenced_mob(); },
            [&] { master.mob_id(); },
            [&] { essence.read(); },
            [&] { essence.stored_size(); },
        };
        for (std::size_t c = 0; c < calls.size(); ++c) {
            try {
                calls[c]();
                // Records the failure without leaving the loop, so the remaining calls are still
                // tried. An exception of another type is not caught and fails the test.
                ADD_FAILURE() << "call " << c << " did not throw";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "the AAF file is closed") << "call " << c;
            }
        }
    }
    EXPECT_EQ(Object().identity(), 0u);  // an empty handle stays empty
    EXPECT_EQ(Object().class_name(), "");
}

// The file is read into buffers of the process, never mapped: what the
// process holds of it does not depend on what the page cache holds.
TEST(WrittenFiles, OpenFileIsReadNotMapped) {
    // Declared before the File, so it is destroyed after it, and the folder goes only once the
    // file is closed.
    const test::TempDir dir;
    Built b = small_document();
    const std::filesystem::path path = dir / "read-not-mapped.aaf";
    aw::write_aaf(b.doc, path);
    File f = File::open(path);
    ASSERT_FALSE(f.mobs().empty());
    const auto essences = f.essence_data();
    ASSERT_FALSE(essences.empty());
    // Essence is read before the check, so that a mapping made only on first use would show up as
    // well.
    EXPECT_FALSE(essences[0].read().empty());
    // On Linux this lists the process's memory mappings with the path of each mapped file. The
    // file's name is unusual enough not to occur there by chance.
    const std::string text = test::read_text("/proc/self/maps");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(path.filename().string()), std::string::npos) << text;
}

TEST(RealExports, LinkedSourcesAreTheFileMobsWithLocators) {
    REQUIRE_CORPUS();
    // Premiere: the import mob names the same file but is not file essence.
    File pr = open_real("PR_WAV_External_sub_sub_directory_UTF8.aaf");
    const auto pr_linked = pr.linked_sources();
    ASSERT_EQ(pr_linked.size(), 1u);
    EXPECT_EQ(pr_linked[0].descriptor.class_name(), "WAVEDescriptor");
    EXPECT_EQ(pr_linked[0].mob_id, pr_linked[0].mob.mob_id());
    // The locator comes back as written in the file, with its percent escapes left in place;
    // decoding them is up to the caller.
    EXPECT_EQ(pr_linked[0].locators,
              std::vector<std::string>{"file:///G%3a/subdir1/M%c3%a9dia%20AAF/%e8%8a%b1/"
                                       "bb6deb92-04b8-4b2a-9d6f-cd840000007c.wav"});
    // Media Composer: two MXF file mobs; their import mobs point at the originals.
    File mc = open_real("MC_Audio_Levels.aaf");
    const auto mc_linked = mc.linked_sources();
    ASSERT_EQ(mc_linked.size(), 2u);
    for (const LinkedSource& s : mc_linked) {
        EXPECT_EQ(s.descriptor.class_name(), "PCMDescriptor");
        // The first locator is indexed on the next line, hence the assertion.
        ASSERT_EQ(s.locators.size(), 1u);
        EXPECT_TRUE(s.locators[0].ends_with(".mxf")) << s.locators[0];
    }
    // Embedded audio is not linked.
    EXPECT_TRUE(open_real("PR_WAV_Internal.aaf").linked_sources().empty());
}

TEST(WrittenFiles, LinkedSourcesNeedLocatorsAndNoEssenceData) {
    aw::Document doc;
    using L = aw::Locator;
    const std::vector<L> both = {{L::Kind::network, "file:///media/a.wav"},
                                 {L::Kind::text, "C:\\media\\a.wav"}};
    // Has locators, but its audio is in the file, so it must not be listed.
    doc.add_embedded_audio({.name = "embedded", .pcm = aw::ramp_pcm(48, 1, 16), .locators = both});
    // Locators and no embedded audio: the only one of the four sources that counts as linked.
    const aw::AudioChain linked = doc.add_embedded_audio(
        {.name = "linked", .pcm = aw::ramp_pcm(48, 1, 16), .embed = false, .locators = both});
    // Neither embedded nor located: there is nowhere to point to.
    doc.add_embedded_audio({.name = "nowhere", .pcm = aw::ramp_pcm(48, 1, 16), .embed = false});
    aw::Mob tape;
    tape.kind = aw::Mob::Kind::source;
    tape.id = doc.new_mob_id();
    // Has the same locators, but an import descriptor does not describe a file with essence, so
    // this mob is left out too.
    tape.descriptor = aw::Descriptor{.kind = aw::Descriptor::Kind::import, .locators = both};
    doc.mobs.push_back(tape);
    doc.add_composition("Timeline");

    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    const auto sources = f.linked_sources();
    ASSERT_EQ(sources.size(), 1u);
    // The expected text is made from the raw bytes of the writer's id, so the two forms of the id
    // are compared as well.
    EXPECT_EQ(sources[0].mob_id, detail::mob_id_text(linked.source.bytes.data()));
    // Network and text locators are both returned, in the order in which they were written.
    EXPECT_EQ(sources[0].locators,
              (std::vector<std::string>{"file:///media/a.wav", "C:\\media\\a.wav"}));
}

TEST(Auids, TextRoundTrip) {
    const std::string text = "0d010101-0101-1100-060e-2b3402060101";
    const auto a = Auid::parse(text).value();
    // The first group of the text is a 32-bit number stored little-endian: 0d010101 becomes 01 01
    // 01 0d. The last two groups are plain bytes in reading order, so byte 8 is 06.
    EXPECT_EQ(a.bytes[0], 0x01);
    EXPECT_EQ(a.bytes[3], 0x0d);
    EXPECT_EQ(a.bytes[8], 0x06);
    EXPECT_EQ(a.text(), text);
    // The three refusals are a text one digit short, a wrong character where a dash belongs, and
    // characters that are not hex digits.
    EXPECT_FALSE(Auid::parse("0d010101-0101-1100-060e-2b340206010").has_value());
    EXPECT_FALSE(Auid::parse("0d010101x0101-1100-060e-2b3402060101").has_value());
    EXPECT_FALSE(Auid::parse("0d010101-0101-1100-060e-2b34020601zz").has_value());
}

}  // namespace
}  // namespace zembrix::aaf
