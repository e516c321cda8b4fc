#include "timeline/tracks.hpp"

#include <unordered_map>

#include "timeline/text.hpp"

namespace zembrix::timeline {

namespace {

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

std::string classify(const TrackGroup& group) {
    std::string search;
    auto add_names = [&search](const std::vector<TimelineClip>& clips) {
        for (const TimelineClip& clip : clips) {
            if (clip.source_name.empty()) continue;
            if (!search.empty()) search += ' ';
            search += lower_ascii(clip.source_name);
        }
    };
    add_names(group.channels.L);
    add_names(group.channels.R);
    add_names(group.channels.mono);
    const std::string name = lower_ascii(group.group_name);
    search += ' ';
    search += name;

    if (contains(search, "voice") || contains(search, "dialog") || contains(search, "narr") ||
        contains(search, "vo ")) {
        return "voice";
    }
    if (contains(search, "sfx") || contains(search, "sound effect")) return "sfx";
    if (contains(search, "music")) return "music";
    if (contains(name, "audio 1")) return "voice";
    return "music";
}

}  // namespace

std::vector<TrackGroup> fold_track_groups(const std::vector<TimelineClip>& clips) {
    std::vector<TrackGroup> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const TimelineClip& clip : clips) {
        const Channel by_name = channel_of_name(clip.track);
        std::string name =
            by_name == Channel::mono ? clip.track : clip.track.substr(0, clip.track.size() - 2);
        auto [it, inserted] = index.try_emplace(name, groups.size());
        if (inserted)
            groups.push_back(TrackGroup{.group_name = name, .track_type = "", .channels = {}});
        TrackGroup::Channels& channels = groups[it->second].channels;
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
    return groups;
}

void classify_track_groups(std::vector<TrackGroup>& groups) {
    bool any_voice = false;
    for (TrackGroup& group : groups) {
        group.track_type = classify(group);
        any_voice = any_voice || group.track_type == "voice";
    }
    if (!any_voice && !groups.empty()) groups.front().track_type = "voice";
}

std::string type_word(const std::string& track_type) {
    std::string word = lower_ascii(track_type);
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

std::string TrackNamer::next(const std::string& track_type) const {
    auto it = written_.find(track_type);
    const int earlier = it == written_.end() ? 0 : it->second;
    std::string name = base_name_ + "_" + track_type;
    if (earlier > 0) name += "_" + std::to_string(earlier + 1);
    return name + ".wav";
}

}  // namespace zembrix::timeline
