/*
 * Turns a flat clip list into typed track groups and names the files they are written to. Folding
 * first sorts each clip into its group's left, right or mono list. Only after the last clip does
 * it settle the group's layout, because the widest combiner and the match between slots depend on
 * all of the group's clips. Folding leaves the track type empty, so classification has to follow
 * it. Suffixes and type words are matched in lower case, while group names keep their case and are
 * compared exactly.
 */
#include "timeline/tracks.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.hpp"
#include "timeline/text.hpp"

namespace zembrix::timeline {

namespace {

// Compares exactly two characters, so `suffix` must be two long.
bool ends_with(const std::string& text, const char* suffix) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, suffix) == 0;
}

Channel channel_of_name(const std::string& track) {
    const std::string lowered = lower_ascii(track);
    if (ends_with(lowered, "_l") || ends_with(lowered, " l")) return Channel::L;
    if (ends_with(lowered, "_r") || ends_with(lowered, " r")) return Channel::R;
    return Channel::mono;
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// The order of the tests is the precedence: a group with both "voice" and "music" among its names
// is voice. Each name is set off by a space, which also lets "vo " match a source name ending in
// "VO", since the group name follows it.
std::string classify(const TrackGroup& group) {
    std::string search;
    auto add_names = [&search](const std::vector<TimelineClip>& clips) {
        for (const TimelineClip& clip : clips) {
            if (clip.source_name.empty()) continue;
            if (!search.empty()) search += ' ';
            search += lower_ascii(clip.source_name);
        }
    };
    for (const std::vector<TimelineClip>* list : group.lists()) add_names(*list);
    const std::string name = lower_ascii(group.group_name);
    search += ' ';
    search += name;

    if (contains(search, "voice") || contains(search, "dialog") || contains(search, "narr") ||
        contains(search, "vo ")) {
        return "voice";
    }
    if (contains(search, "sfx") || contains(search, "sound effect")) return "sfx";
    if (contains(search, "music")) return "music";
    // Tests the group name alone; a source called "audio 1" has no say here.
    if (contains(name, "audio 1")) return "voice";
    return "music";
}

// The widest combiner decides a group's channels; clips of narrower ones, and
// clips under none, fill their channels from the first.
void spread_channels(TrackGroup& group, std::uint32_t width,
                     const std::vector<const TimelineClip*>& members) {
    // The fold has already put these clips in the side and mono lists; without the reset they
    // would be held twice. `members` points at the caller's clips, so nothing it refers to is
    // lost.
    group.channels = {};
    group.multichannel.assign(width, {});
    for (const TimelineClip* clip : members) {
        std::uint32_t channel = 0;
        if (clip->combiner_inputs > 0) {
            // Relies on combiner_input being below combiner_inputs, which is at most `width`;
            // otherwise the index below runs past the lists.
            channel = clip->combiner_input;
        } else if (clip->channel.value_or(channel_of_name(clip->track)) == Channel::R) {
            channel = 1;
        }
        group.multichannel[channel].push_back(*clip);
    }
}

// Same-named mono slots that carry one clip's channels: the same number of
// clips in each, the i-th clips at one position with one length, each slot's
// from a different mob. Their clips are split by slot, in slot order.
std::optional<std::vector<std::vector<TimelineClip>>> channels_by_slot(
    const std::vector<TimelineClip>& mono) {
    std::vector<std::vector<TimelineClip>> slots;
    std::unordered_map<std::size_t, std::size_t> slot_of;
    for (const TimelineClip& clip : mono) {
        // slots.size() is the index the new list gets, as it is read before emplace_back.
        auto [it, inserted] = slot_of.try_emplace(clip.slot_index, slots.size());
        if (inserted) slots.emplace_back();
        slots[it->second].push_back(clip);
    }
    if (slots.size() < 2) return std::nullopt;
    // Makes the order independent of which slot's clip came first. The indices in slot_of no
    // longer hold after this. front() is valid because a list is created only together with its
    // first clip.
    std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
        return a.front().slot_index < b.front().slot_index;
    });
    for (const std::vector<TimelineClip>& slot : slots) {
        // Equal sizes also keep slot[i] in range in the loop below.
        if (slot.size() != slots.front().size()) return std::nullopt;
    }
    for (std::size_t i = 0; i < slots.front().size(); ++i) {
        const TimelineClip& first = slots.front()[i];
        // A fresh set for each i: one mob may recur along a slot, but two slots sharing it at the
        // same i are not taken as separate channels.
        std::unordered_set<std::string> mobs;
        for (const std::vector<TimelineClip>& slot : slots) {
            const TimelineClip& clip = slot[i];
            if (clip.position != first.position || clip.length != first.length ||
                clip.edit_rate != first.edit_rate || clip.source_mob_id.empty() ||
                !mobs.insert(clip.source_mob_id).second) {
                return std::nullopt;
            }
        }
    }
    return slots;
}

}  // namespace

std::vector<TrackGroup> fold_track_groups(const std::vector<TimelineClip>& clips) {
    std::vector<TrackGroup> groups;
    std::vector<std::uint32_t> widths;
    std::vector<std::vector<const TimelineClip*>> members;
    std::unordered_map<std::string, std::size_t> index;
    for (const TimelineClip& clip : clips) {
        const Channel by_name = channel_of_name(clip.track);
        std::string name =
            by_name == Channel::mono ? clip.track : clip.track.substr(0, clip.track.size() - 2);
        // groups, widths and members grow together, so one index serves all three.
        auto [it, inserted] = index.try_emplace(name, groups.size());
        if (inserted) {
            groups.push_back(TrackGroup{
                .group_name = name, .track_type = "", .channels = {}, .multichannel = {}});
            widths.push_back(0);
            members.emplace_back();
        }
        widths[it->second] = std::max(widths[it->second], clip.combiner_inputs);
        // The pointers stay valid because `clips` is not changed during the call.
        members[it->second].push_back(&clip);
        TrackGroup::Channels& channels = groups[it->second].channels;
        // The clip's own channel wins over the name: a clip on "Music_L" with channel R goes to
        // the right side of "Music".
        switch (clip.channel.value_or(by_name)) {
            case Channel::L:
                channels.L.push_back(clip);
                break;
            case Channel::R:
                channels.R.push_back(clip);
                break;
            case Channel::mono:
                channels.mono.push_back(clip);
                break;
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        TrackGroup& group = groups[g];
        // Combiners of one or two inputs keep the side and mono lists; from three on, those lists
        // cannot hold the channels.
        if (widths[g] >= 3) {
            spread_channels(group, widths[g], members[g]);
            continue;
        }
        // Slots are compared only when neither a side nor a combiner has given a channel.
        if (group.has_sides() || widths[g] > 0) continue;
        auto slots = channels_by_slot(group.channels.mono);
        if (!slots) continue;
        // The clips in `slots` are copies, so clearing the list does not lose them.
        group.channels.mono.clear();
        // With slots 5 and 7, the clips of 5 become left and those of 7 right; three or more slots
        // become channels in slot order.
        if (slots->size() == 2) {
            group.channels.L = std::move((*slots)[0]);
            group.channels.R = std::move((*slots)[1]);
        } else {
            group.multichannel = std::move(*slots);
        }
    }
    return groups;
}

void classify_track_groups(std::vector<TrackGroup>& groups) {
    bool any_voice = false;
    for (TrackGroup& group : groups) {
        group.track_type = classify(group);
        any_voice = any_voice || group.track_type == "voice";
    }
    // Replaces whatever type the first group got: music, sfx becomes voice, sfx.
    if (!any_voice && !groups.empty()) groups.front().track_type = "voice";
}

std::string type_word(const std::string& track_type) {
    std::string word = lower_ascii(track_type);
    // A first character outside a to z is left alone; "SFX" gives "Sfx".
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Looks up without counting, so the same name comes back until commit is called, and a track that
// is never committed leaves no gap in the numbers. With base "show", music gives "show_music.wav",
// then after one commit "show_music_2.wav".
std::string TrackNamer::next(const std::string& track_type) const {
    auto it = written_.find(track_type);
    const int earlier = it == written_.end() ? 0 : it->second;
    std::string name = base_name_ + "_" + track_type;
    if (earlier > 0) name += "_" + std::to_string(earlier + 1);
    return name + ".wav";
}

}  // namespace zembrix::timeline
