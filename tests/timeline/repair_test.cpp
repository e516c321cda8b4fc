/*
 * Checks how clips that all claim start 0 in one essence are given consecutive starts instead, and
 * when they keep the starts they have. The tests build clip lists by hand, pass them with a cache
 * of essence bytes straight to the extractor's workaround, then read the same list back along with
 * the recorded log. No AAF file is written or parsed. Exact log lines matter as much as the
 * starts, since they tell which decision was taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"
#include "timeline/extractor.hpp"

namespace zembrix::timeline {
namespace {

using testing::clip_on;
using testing::RecordingLog;
using testing::wav_bytes;

const std::string kDetected =
    "  [!] WORKAROUND: Detected all start=0, inferring sequential offsets...";

// 60 s at 48000 Hz, 16-bit mono: 2,880,000 samples; clips on a 25/1 timeline.
class OffsetRepair : public ::testing::Test {
  protected:
    // At 25/1 a unit is 48000 / 25 = 1920 samples, so this essence holds 2,880,000 / 1920 = 1500
    // units, the limit the lengths below are chosen around.
    OffsetRepair() { cache.insert("e1", wav_bytes(2'880'000)); }

    TimelineClip dialog(std::int64_t position, std::int64_t length, std::string essence = "e1") {
        TimelineClip clip = clip_on("Dialog", position, length, std::move(essence));
        clip.edit_rate = {25, 1};
        return clip;
    }

    // The tests ignore the returned reference and inspect their own vector, so they depend on the
    // repair changing the clips in place.
    std::vector<TimelineClip>& repair(std::vector<TimelineClip>& clips) {
        return extractor._apply_sequential_offset_workaround(clips, cache);
    }

    EssenceCache cache;
    // Must stay declared before the extractor, which is constructed from it.
    RecordingLog log;
    Extractor extractor{log};
};

TEST_F(OffsetRepair, SuccessiveCutsGetSummedStartsInTimelineOrder) {
    std::vector<TimelineClip> clips = {dialog(200, 10), dialog(0, 20), dialog(100, 30)};
    repair(clips);
    // Starts add up the lengths of clips earlier on the timeline: position 0 gets 0, position 100
    // gets 20, position 200 gets 20 + 30 = 50.
    EXPECT_EQ(clips[0].start, 50);
    EXPECT_EQ(clips[1].start, 0);
    EXPECT_EQ(clips[2].start, 20);
    EXPECT_EQ(clips[0].position, 200);  // list order kept
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{kDetected,
                                        "  [!] WORKAROUND: Fixed 3 clips with inferred offsets "
                                        "(--no-repair to keep the starts as exported)"}));
}

TEST_F(OffsetRepair, ClipsPlayingTheWholeEssenceAreLeftAlone) {
    std::vector<TimelineClip> clips = {dialog(0, 1500), dialog(2000, 1490)};
    repair(clips);
    EXPECT_EQ(clips[1].start, 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "  [i] Clips use full essence for 'Dialog' - start=0 is correct, "
                                  "skipping workaround"}));
}

TEST_F(OffsetRepair, GroupTooLongForTheEssenceIsLeftAlone) {
    // 500 + 500 + 501 = 1501 units, or 2,881,920 samples: one unit more than the essence holds.
    std::vector<TimelineClip> clips = {dialog(0, 500), dialog(600, 500), dialog(1200, 501)};
    repair(clips);
    EXPECT_EQ(clips[2].start, 0);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "  [i] Embedded audio too short for sequential offsets on 'Dialog' "
                  "(2880000 samples available, 2881920 needed) - skipping workaround"}));
}

TEST_F(OffsetRepair, NothingToDoLogsNothing) {
    std::vector<TimelineClip> none;
    repair(none);
    std::vector<TimelineClip> clips = {dialog(0, 10), dialog(10, 10)};
    // One non-zero start is enough to keep the group as exported.
    clips[1].start = 5;
    std::vector<TimelineClip> single = {dialog(0, 10)};
    repair(clips);
    repair(single);
    EXPECT_EQ(clips[1].start, 5);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(OffsetRepair, LinesOfGroupsLeftAloneComeBeforeTheRepairOnly) {
    cache.insert("e2", wav_bytes(2'880'000));
    cache.insert("e3", wav_bytes(2'880'000));
    std::vector<TimelineClip> clips = {dialog(0, 1500, "e1"), dialog(2000, 1490, "e1"),
                                       dialog(0, 10, "e2"),   dialog(10, 10, "e2"),
                                       dialog(0, 1500, "e3"), dialog(2000, 1500, "e3")};
    repair(clips);
    EXPECT_EQ(clips[3].start, 10);
    // The e3 group is also left alone, but coming after the e2 repair it adds no line, hence three
    // messages rather than four.
    EXPECT_EQ(clips[5].start, 0);
    ASSERT_EQ(log.messages().size(), 3u);
    EXPECT_EQ(log.messages()[1], kDetected);
    EXPECT_EQ(log.messages()[2],
              "  [!] WORKAROUND: Fixed 2 clips with inferred offsets "
              "(--no-repair to keep the starts as exported)");
}

// A slot at 48000/1 (one sample per edit unit) next to a 25/1 slot: each group
// is measured at its own slot's rate.
TEST_F(OffsetRepair, EachGroupIsMeasuredAtItsOwnSlotRate) {
    TimelineClip a = clip_on("Audio", 0, 1'440'000);
    TimelineClip b = clip_on("Audio", 1'440'000, 1'440'000);
    // Read at 25/1 these lengths would be 1920 times longer in samples and the group would be
    // refused as too long.
    for (TimelineClip* c : {&a, &b}) c->edit_rate = {48000, 1};
    std::vector<TimelineClip> clips = {a, b};
    repair(clips);
    // Half the essence each, 2,880,000 samples together: they fit exactly.
    EXPECT_EQ(clips[1].start, 1'440'000);
    EXPECT_TRUE(
        log.has("  [!] WORKAROUND: Fixed 2 clips with inferred offsets "
                "(--no-repair to keep the starts as exported)"));
}

TEST_F(OffsetRepair, MissingEssenceCountsAsNeedingRepair) {
    // No cached bytes means no length to compare with, yet the starts are still summed.
    std::vector<TimelineClip> clips = {dialog(0, 10, "gone"), dialog(10, 10, "gone")};
    repair(clips);
    EXPECT_EQ(clips[1].start, 10);
}

}  // namespace
}  // namespace zembrix::timeline
