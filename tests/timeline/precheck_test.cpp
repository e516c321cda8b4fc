// The essence-reference pre-check on built compositions.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
namespace aw = zembrix::aaf_writer;

using Result = std::pair<bool, std::string>;

// One source clip to build, reduced to what tells references apart: two Refs stand for the same
// audio only when mob, start and slot all agree. With the slot left out, {0, 7} is slot 1 of mob 0
// at start 7.
struct Ref {
    int mob;  // index of the referenced mob; -1: a reference that does not resolve
    std::int32_t start;
    std::uint32_t slot = 1;  // the slot of the mob it names
};

// The expected pair is compared whole, so the wording and the counts in a message matter as much
// as the flag.
struct PrecheckCase {
    std::string name;
    std::vector<Ref> refs;
    Result expected;
};

std::vector<Ref> repeat(int count, Ref ref) {
    return std::vector<Ref>(static_cast<std::size_t>(count), ref);
}

// Keeps the parts in order. A part can also be a braced list: {{1, 3}} adds a single Ref to mob 1
// at start 3.
std::vector<Ref> join(std::vector<std::vector<Ref>> parts) {
    std::vector<Ref> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each Ref names another mob, so none are identical even though they share a start. distinct(1,
// 40, 9) uses mobs 1 to 40 and leaves mob 0 free for the repeated references of the same case.
std::vector<Ref> distinct(int first_mob, int count, std::int32_t start) {
    std::vector<Ref> refs;
    for (int i = 0; i < count; ++i) refs.push_back({first_mob + i, start});
    return refs;
}

// The channels of one multichannel clip: slots 1..count of one mob at one start.
std::vector<Ref> channels(int mob, int count, std::int32_t start) {
    std::vector<Ref> refs;
    // Slots count from 1, so channels(0, 1, 7) gives the same reference as a plain {0, 7}.
    for (int i = 1; i <= count; ++i) refs.push_back({mob, start, static_cast<std::uint32_t>(i)});
    return refs;
}

class Precheck : public AafFixture, public ::testing::TestWithParam<PrecheckCase> {};

// Each Ref becomes a source clip of length 10 in one sequence, so the totals in the messages are
// the number of Refs in the case.
TEST_P(Precheck, FlagsTheReferencePatternsOfBadExports) {
    std::vector<aw::MobId> mobs;
    // A Ref's mob is an index into this list and is not range-checked below. The highest index in
    // the cases is 40; one of 60 or more would read past the end.
    for (int i = 0; i < 60; ++i) {
        mobs.push_back(doc.add_master("m" + std::to_string(i), {}, aw::Rational{25, 1}, 10));
    }
    std::vector<aw::Component> clips;
    for (const Ref& ref : GetParam().refs) {
        // A default MobId belongs to none of the masters, which makes the reference unresolvable.
        clips.push_back(
            aw::source_clip(ref.mob < 0 ? aw::MobId{} : mobs[static_cast<std::size_t>(ref.mob)],
                            ref.slot, 10, ref.start));
    }
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1}, aw::sequence(clips))});
    EXPECT_EQ(verify_aaf_essence_references(write()), GetParam().expected);
}

const Result kOk{true, "OK"};

// The cases sit on both sides of each limit. Five identical clips are flagged at 5 of 6 (83%) but
// not at 5 of 7 (71%), and four are accepted even at 4 of 4. Ten identical clips are flagged at
// only 10 of 50, with another message. Starts at 0 are flagged at 9 of 10 when a source repeats,
// but not when all ten sources differ. Five identical clips at start 0 get the message about
// identical audio.
INSTANTIATE_TEST_SUITE_P(
    Cases, Precheck,
    ::testing::Values(
        PrecheckCase{"three_identical", repeat(3, {0, 7}), kOk},
        PrecheckCase{"four_identical", repeat(4, {0, 7}), kOk},
        PrecheckCase{"five_identical",
                     repeat(5, {0, 7}),
                     {false, "WARNING: 5/5 clips reference identical audio - likely bad export!"}},
        PrecheckCase{"five_of_six",
                     join({repeat(5, {0, 7}), {{1, 3}}}),
                     {false, "WARNING: 5/6 clips reference identical audio - likely bad export!"}},
        PrecheckCase{"five_of_seven", join({repeat(5, {0, 7}), {{1, 3}, {2, 3}}}), kOk},
        PrecheckCase{"ten_of_fifty",
                     join({repeat(10, {0, 7}), distinct(1, 40, 9)}),
                     {false, "WARNING: 10 clips use identical source - verify audio!"}},
        PrecheckCase{"zero_starts_with_a_repeated_source",
                     join({repeat(3, {0, 0}), distinct(1, 7, 0)}),
                     {false, "WARNING: 10/10 clips start at offset 0 - audio may repeat!"}},
        PrecheckCase{"zero_starts_all_distinct", distinct(0, 10, 0), kOk},
        PrecheckCase{"five_identical_zero_starts",
                     repeat(5, {0, 0}),
                     {false, "WARNING: 5/5 clips reference identical audio - likely bad export!"}},
        PrecheckCase{"nine_of_ten_zero_starts",
                     join({repeat(3, {0, 0}), distinct(1, 6, 0), {{7, 4}}}),
                     {false, "WARNING: 9/10 clips start at offset 0 - audio may repeat!"}},
        // The six channels of a 5.1 clip name six slots of one source.
        PrecheckCase{"channels_of_one_source", channels(0, 6, 7), kOk},
        PrecheckCase{"channels_of_one_source_from_its_start",
                     join({channels(0, 6, 0), channels(1, 6, 0)}), kOk},
        PrecheckCase{"one_channel_five_times",
                     join({repeat(5, {0, 7, 3}), channels(0, 1, 7)}),
                     {false, "WARNING: 5/6 clips reference identical audio - likely bad export!"}},
        PrecheckCase{"one_channel_from_its_start_three_times",
                     join({repeat(3, {0, 0, 2}), channels(1, 7, 0)}),
                     {false, "WARNING: 10/10 clips start at offset 0 - audio may repeat!"}},
        PrecheckCase{"unresolved_references_do_not_count",
                     join({repeat(4, {0, 7}), repeat(3, {-1, 7})}), kOk}),
    [](const auto& info) { return info.param.name; });

// References count in every composition, under gain groups too.
TEST(PrecheckWalk, CollectsFromEveryCompositionAndGroupInput) {
    // This suite has no fixture class, so the test holds its own AafFixture.
    AafFixture f;
    aw::MobId master = f.doc.add_master("m", {}, aw::Rational{25, 1}, 10);
    aw::Mob& sub = f.doc.add_composition("sub", aw::ids::usage_sub_clip());
    sub.slots.push_back(aw::timeline_slot(
        1, std::nullopt, aw::Rational{25, 1},
        aw::sequence({aw::source_clip(master, 1, 10, 2), aw::source_clip(master, 1, 10, 2)})));
    // Three inputs here and two clips in the subclip make the five identical references that the
    // warning needs. Neither group reaches five alone, so the test fails if either is left out of
    // the walk.
    std::vector<aw::Component> inputs(3, aw::source_clip(master, 1, 10, 2));
    f.composition(
        {aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                           aw::operation_group(aw::ids::op_audio_channel_combiner(), inputs))});
    EXPECT_EQ(verify_aaf_essence_references(f.write()),
              (Result{false, "WARNING: 5/5 clips reference identical audio - likely bad export!"}));
}

TEST(PrecheckWalk, UnreadableFileIsOk) {
    testing::TempDir dir;
    // The directory exists but the file does not. The result must be the plain OK pair, with no
    // exception and no warning.
    EXPECT_EQ(verify_aaf_essence_references(dir.path() / "missing.aaf"), kOk);
}

}  // namespace
}  // namespace zembrix::timeline
