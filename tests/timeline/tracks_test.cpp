/*
 * Checks how timeline clips are gathered into track groups, how each group gets a type and how its
 * output file is named. Clips built with a fixed range go through fold_track_groups, which splits
 * a channel suffix from the track name; the parameterized suite hands the result to
 * classify_track_groups, which writes the types into the same groups. Expected types are listed in
 * group order, so they depend on the order in which the clips are given.
 */
#include "timeline/tracks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::clip_on;

TimelineClip named(std::string track, std::string source = "") {
    TimelineClip clip = clip_on(std::move(track), 0, 10);
    clip.source_name = std::move(source);
    return clip;
}

TEST(FoldTrackGroups, SuffixesFoldIntoOneGroupCaseKept) {
    std::vector<TrackGroup> groups =
        fold_track_groups({named("Dialog_L"), named("Dialog_R"), named("Dialog L"), named("Dialog"),
                           named("Music_L"), named("music_R"), named("FX r")});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].group_name, "Dialog");
    EXPECT_EQ(groups[0].channels.L.size(), 2u);
    EXPECT_EQ(groups[0].channels.R.size(), 1u);
    EXPECT_EQ(groups[0].channels.mono.size(), 1u);
    EXPECT_EQ(groups[1].group_name, "Music");
    EXPECT_EQ(groups[1].channels.L.size(), 1u);
    // The name left after the suffix is compared with case, so "music_R" does not join "Music";
    // the suffix itself is not, since "FX r" lands in FX as R.
    EXPECT_EQ(groups[2].group_name, "music");
    EXPECT_EQ(groups[2].channels.R.size(), 1u);
    EXPECT_EQ(groups[3].group_name, "FX");
    EXPECT_EQ(groups[3].channels.R.size(), 1u);
}

TEST(FoldTrackGroups, CombinerChannelOverridesTheName) {
    TimelineClip left = named("Audio 1");
    left.channel = Channel::L;
    TimelineClip right = named("Audio 1");
    right.channel = Channel::R;
    // Name and channel disagree here: the channel R decides the side, while "_L" is still cut off,
    // leaving the group name Dialog.
    TimelineClip suffixed = named("Dialog_L");
    suffixed.channel = Channel::R;
    std::vector<TrackGroup> groups = fold_track_groups({left, right, named("Audio 1"), suffixed});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].group_name, "Audio 1");
    EXPECT_EQ(groups[0].channels.L.size(), 1u);
    EXPECT_EQ(groups[0].channels.R.size(), 1u);
    EXPECT_EQ(groups[0].channels.mono.size(), 1u);
    EXPECT_EQ(groups[1].group_name, "Dialog");
    EXPECT_TRUE(groups[1].channels.L.empty());
    EXPECT_EQ(groups[1].channels.R.size(), 1u);
}

struct TypeCase {
    std::vector<std::pair<std::string, std::string>> tracks;  // (track, source name)
    std::vector<std::string> types;
};

class Classification : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Classification, TypesGroupsInRuleOrder) {
    std::vector<TimelineClip> clips;
    for (const auto& [track, source] : GetParam().tracks) clips.push_back(named(track, source));
    std::vector<TrackGroup> groups = fold_track_groups(clips);
    classify_track_groups(groups);
    std::vector<std::string> types;
    for (const TrackGroup& g : groups) types.push_back(g.track_type);
    EXPECT_EQ(types, GetParam().types);
}

// The source name can decide a type: "Sound Effect 3" makes Bed sfx, while "big SFX" leaves Hits
// to become voice. A lone group still gets a type.
INSTANTIATE_TEST_SUITE_P(
    Rules, Classification,
    ::testing::Values(TypeCase{{{"Dialog_L", ""}, {"Dialog_R", ""}}, {"voice"}},
                      TypeCase{{{"Audio 1", ""}, {"Audio 2", ""}, {"Audio 10", ""}},
                               {"voice", "music", "voice"}},
                      TypeCase{{{"A", "Bravo take"}, {"B", ""}}, {"voice", "music"}},
                      // " vo" has no space after the letters: music, then the voice fall-back.
                      TypeCase{{{"VO", ""}}, {"voice"}},
                      TypeCase{{{"Hits", "big SFX"}, {"Score", ""}}, {"voice", "music"}},
                      TypeCase{{{"Bed", "Sound Effect 3"}, {"Narration", ""}}, {"sfx", "voice"}},
                      TypeCase{{{"Audio 1", "music cue"}, {"Dialog", ""}}, {"music", "voice"}}));

TEST(TrackNamer, LaterGroupsOfOneTypeGetNumbers) {
    TrackNamer namer("take");
    EXPECT_EQ(namer.next("music"), "take_music.wav");
    namer.commit("music");
    EXPECT_EQ(namer.next("voice"), "take_voice.wav");
    // Only commit moves a type's count, so one commit gives _2 here; the voice name asked for in
    // between leaves music alone.
    EXPECT_EQ(namer.next("music"), "take_music_2.wav");
    namer.commit("music");
    EXPECT_EQ(namer.next("music"), "take_music_3.wav");
    EXPECT_EQ(type_word("sfx"), "Sfx");
    EXPECT_EQ(type_word("voice"), "Voice");
}

}  // namespace
}  // namespace zembrix::timeline
