// Every fact of the real corpus's manifest, checked for every file.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aaf/model.hpp"
#include "tests/aaf/aaf_support.hpp"

namespace zembrix::aaf {
namespace {

using Json = nlohmann::json;

// Parsed on the first successful call and held until the process ends, so references into it stay
// valid in every test. Null when the file cannot be opened; one that opens but is not valid JSON
// throws from the parse instead.
const Json* manifest() {
    static const Json* m = []() -> const Json* {
        const std::filesystem::path path = test::corpus_dir() / "manifest.json";
        if (!std::ifstream(path)) return nullptr;
        return new Json(Json::parse(test::read_text(path)));
    }();
    return m;
}

// Empty when there is no manifest, which leaves the parameterized suite without cases instead of
// failing while the tests are being registered.
std::vector<std::string> manifest_files() {
    std::vector<std::string> names;
    if (const Json* m = manifest()) {
        for (const Json& f : m->get_ref<const Json::array_t&>())
            names.push_back(f.at("file").get<std::string>());
    }
    return names;
}

// Uses the manifest without a null check, so the manifest must have loaded; a name taken from
// manifest_files() guarantees that.
const Json& facts_for(const std::string& file) {
    for (const Json& f : manifest()->get_ref<const Json::array_t&>()) {
        if (f.at("file").get<std::string>() == file) return f;
    }
    throw std::runtime_error("not in manifest: " + file);
}

// Tells the container by the four-byte tags at 0 and 8; the size field between them is not looked
// at. The bounds check in tag lets short data through: 10 bytes starting with RIFF fail the second
// tag and count as raw.
std::string kind_of(const std::vector<std::byte>& s) {
    auto tag = [&](std::size_t at, const char* t) {
        return s.size() >= at + 4 && std::memcmp(s.data() + at, t, 4) == 0;
    };
    if (s.empty()) return "empty";
    if (tag(0, "RIFF") && tag(8, "WAVE")) return "RIFF/WAVE";
    if (tag(0, "FORM") && tag(8, "AIFC")) return "FORM/AIFC";
    if (tag(0, "FORM") && tag(8, "AIFF")) return "FORM/AIFF";
    return "raw";
}

// Adds to the caller's counters, which must start at 0. Parts and inputs are both walked, but a
// referenced mob is only looked up, not entered, so clips inside it are not counted. The depth
// limit turns runaway nesting into a test failure; being fatal, that check needs a void function
// and returns from this call only.
void count_clips(const Component& c, int& clips, int& resolved, int depth = 0) {
    ASSERT_LT(depth, 200);
    if (c.is("SourceClip")) {
        ++clips;
        if (c.referenced_mob()) ++resolved;
    }
    if (auto parts = c.components()) {
        for (const Component& p : *parts) count_clips(p, clips, resolved, depth + 1);
    }
    if (auto inputs = c.input_segments()) {
        for (const Component& p : *inputs) count_clips(p, clips, resolved, depth + 1);
    }
}

// Compares the two numbers as stored, without reducing them: 50/2 does not match a fact of [25,
// 1].
void expect_rational(const Json& fact, const std::optional<Rational>& r, const std::string& what) {
    ASSERT_TRUE(r.has_value()) << what;
    EXPECT_EQ(r->numerator, fact.at(0).get<std::int64_t>()) << what;
    EXPECT_EQ(r->denominator, fact.at(1).get<std::int64_t>()) << what;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, MatchesManifest) {
    const Json& facts = facts_for(GetParam());
    File file = File::open(test::corpus_dir() / GetParam());

    EXPECT_EQ(file.sector_size(), facts.at("sector_size").get<std::int64_t>());

    std::map<std::string, std::int64_t> mobs_by_class;
    for (const Mob& m : file.mobs()) ++mobs_by_class[m.class_name()];
    std::map<std::string, std::int64_t> expected_mobs;
    for (const auto& [cls, n] : facts.at("mobs").items())
        expected_mobs[cls] = n.get<std::int64_t>();
    // Comparing whole maps also catches a class that the manifest does not list, not just wrong
    // counts.
    EXPECT_EQ(mobs_by_class, expected_mobs);

    const auto essences = file.essence_data();
    const auto& expected_essences = facts.at("essence_data").get_ref<const Json::array_t&>();
    // Fatal, since the loop indexes both lists with i. The manifest must therefore list essences
    // in the order essence_data() returns them.
    ASSERT_EQ(essences.size(), expected_essences.size());
    for (std::size_t i = 0; i < essences.size(); ++i) {
        const Json& e = expected_essences[i];
        SCOPED_TRACE("essence " + std::to_string(i));
        EXPECT_EQ(essences[i].mob_id(), e.at("mob_id").get<std::string>());
        const auto stored = essences[i].read_stored();
        EXPECT_EQ(stored.size(), static_cast<std::size_t>(e.at("bytes").get<std::int64_t>()));
        // The reported size and the number of bytes really read are each held against the same
        // fact, so a disagreement between them shows up.
        EXPECT_EQ(essences[i].stored_size(),
                  static_cast<std::uint64_t>(e.at("bytes").get<std::int64_t>()));
        EXPECT_EQ(test::sha256_hex(stored), e["sha256"].get<std::string>());
        EXPECT_EQ(kind_of(stored), e.at("kind").get<std::string>());

        const auto mob = file.find_mob(e.at("mob_id").get<std::string>());
        ASSERT_TRUE(mob.has_value());
        const auto d = mob->essence_descriptor();
        ASSERT_TRUE(d.has_value());
        const Json& df = e.at("descriptor");
        EXPECT_EQ(d->class_name(), df.at("class").get<std::string>());
        // Descriptor facts are checked only where the manifest records them; a missing key leaves
        // that property untested.
        if (df.contains("Length")) {
            EXPECT_EQ(d->essence_length(), df.at("Length").get<std::int64_t>());
        }
        if (df.contains("Channels")) {
            EXPECT_EQ(d->channels(), df.at("Channels").get<std::int64_t>());
        }
        if (df.contains("QuantizationBits")) {
            EXPECT_EQ(d->quantization_bits(), df.at("QuantizationBits").get<std::int64_t>());
        }
        if (df.contains("BlockAlign")) {
            EXPECT_EQ(d->block_align(), df.at("BlockAlign").get<std::int64_t>());
        }
        if (df.contains("AudioSamplingRate")) {
            expect_rational(df.at("AudioSamplingRate"), d->audio_sampling_rate(),
                            "AudioSamplingRate");
        }
        if (df.contains("SampleRate"))
            expect_rational(df.at("SampleRate"), d->sample_rate(), "SampleRate");
    }

    const auto tops = file.top_level_compositions();
    EXPECT_EQ(tops.size(),
              static_cast<std::size_t>(facts.at("toplevel_compositions").get<std::int64_t>()));
    // A file without a first composition is done here, after its composition count has been
    // checked.
    if (facts.at("first_toplevel").is_null()) return;
    ASSERT_FALSE(tops.empty());
    const Json& ft = facts.at("first_toplevel");
    EXPECT_EQ(tops[0].name(), ft.at("name").get<std::string>());
    const auto slots = tops[0].slots();
    const auto& expected_slots = ft.at("slots").get_ref<const Json::array_t&>();
    ASSERT_EQ(slots.size(), expected_slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Json& s = expected_slots[i];
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(slots[i].slot_id(), s.at("slot_id").get<std::int64_t>());
        // Null here is a fact of its own: the name must be absent. An empty string would fail.
        if (s.at("name").is_null()) {
            EXPECT_FALSE(slots[i].name().has_value());
        } else {
            // An empty optional compares unequal to any string, so a missing name fails here
            // without a separate check.
            EXPECT_EQ(slots[i].name(), s.at("name").get<std::string>());
        }
        expect_rational(s.at("edit_rate"), slots[i].edit_rate(), "edit rate");
        const auto seg = slots[i].segment();
        ASSERT_TRUE(seg.has_value());
        EXPECT_EQ(seg->class_name(), s.at("segment").get<std::string>());
        if (s.at("length").is_null()) {
            EXPECT_FALSE(seg->length().has_value());
        } else {
            EXPECT_EQ(seg->length(), s.at("length").get<std::int64_t>());
        }
        int clips = 0, resolved = 0;
        // A clip whose mob is not in the file raises clips but not resolved, so the two facts may
        // differ.
        count_clips(*seg, clips, resolved);
        EXPECT_EQ(clips, s.at("source_clips").get<std::int64_t>());
        EXPECT_EQ(resolved, s.at("resolved_clips").get<std::int64_t>());
    }
}

// Without the corpus the suite has no cases, which GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);
INSTANTIATE_TEST_SUITE_P(RealExports, Conformance, ::testing::ValuesIn(manifest_files()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // take-1.aaf becomes take_1_aaf. Names that differ only in replaced
                             // characters would collide, and duplicate test names are refused.
                             std::string n = info.param;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// Makes a missing corpus visible as a skipped test, since the suite above then shows nothing. When
// the corpus is there, the fixed count catches a manifest that lost entries, which would otherwise
// just run fewer cases; adding files means raising it.
TEST(ConformanceCorpus, Present) {
    if (!manifest())
        GTEST_SKIP() << "real corpus not found at " << test::corpus_dir()
                     << "; conformance skipped";
    EXPECT_EQ(manifest_files().size(), 65u);
}

}  // namespace
}  // namespace zembrix::aaf
