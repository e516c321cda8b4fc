#pragma once

// The records the timeline stage passes from step to step: the cache of
// essences (timeline/essence_cache.hpp), the clips found on the timeline and
// the track groups they are folded into.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aaf/model.hpp"
#include "audio/gain.hpp"
#include "audio/wav.hpp"
#include "timeline/essence_cache.hpp"

namespace zembrix::timeline {

using audio::GainCurve;
using audio::GainPoint;

// An exact time in seconds: numerator ÷ denominator, the denominator above 0.
struct Seconds {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    bool operator==(const Seconds&) const = default;
};

// Channel tags of a track group.
enum class Channel { L, R, mono };

// Where an "Audio Warp" group puts the clips under it: they count in `rate`
// (their StartTime too), and play at normal speed from the group's `position`
// for its `length` (edit units of the slot).
struct Warp {
    aaf::Rational rate{};
    std::int64_t position = 0;
    std::int64_t length = 0;
};

// What the editor set for a clip: its place on the slot, its gain, its fades
// and the channel a combiner gave it. The walk finds it (FoundClip) and the
// timeline keeps it (TimelineClip).
struct ClipEdit {
    // Edit units of the clip's slot (a FoundClip under a warp: see its `warp`);
    // the position may be negative.
    std::int64_t position = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    // The product of every gain constant of the enclosing OperationGroups
    // (innermost group first, parameters in order), and their curves in the
    // same order; a sample's gain is the constant times each curve's value.
    std::optional<double> gain_constant;
    std::vector<GainCurve> gain_automation;
    // The Transitions beside it: their lengths (edit units, as `length`) and
    // their curves.
    std::int64_t fade_in_frames = 0;
    std::int64_t fade_out_frames = 0;
    audio::FadeCurve fade_in_curve = audio::FadeCurve::linear;
    audio::FadeCurve fade_out_curve = audio::FadeCurve::linear;
    // Set under an "Audio Channel Combiner" of one or two inputs: its first
    // input is the left channel, its second the right one; absent: the track
    // name decides.
    std::optional<Channel> channel;
    // Under a combiner: its input the clip is under (0-based) and its number
    // of inputs; 0 inputs: under none.
    std::uint32_t combiner_input = 0;
    std::uint32_t combiner_inputs = 0;
};

// One SourceClip found by the segment walk; `component` is valid while the file is open.
struct FoundClip : ClipEdit {
    aaf::Component component;
    // The names of the fade curves beside it that it plays linear for want of
    // the curve they describe.
    std::vector<std::string> unplayed_curves;
    // Set under an "Audio Warp" group: its position and length (and fades) are
    // then edit units of the warp's rate, counted from the group's position.
    std::optional<Warp> warp;
};

// One source clip placed on the timeline, plain values only.
struct TimelineClip : ClipEdit {
    std::string track;
    std::string essence_mob_id;
    // The channel (1-based) it plays of a multichannel essence, as the
    // essence search found it; absent: not known.
    std::optional<std::uint32_t> essence_channel;
    // Where the mobs between the clip and its essence start playing (subclips):
    // the sum of their inner StartTimes, each in its own slot's edit rate. The
    // clip's first sample is start_samples (walk.hpp).
    Seconds inner_start;
    std::string source_name;
    // The edit rate of the clip's slot (the unit of position, start, length and
    // fades) and the audio rate they are converted to (to_samples in walk.hpp).
    aaf::Rational edit_rate{60, 1};
    std::uint32_t audio_rate = 48000;
    // The rate `start` counts in when it is not the slot's (a clip under an
    // "Audio Warp" group).
    std::optional<aaf::Rational> start_rate;
    // The composition slot the clip lies on (its place in slot order), and the
    // MobID text of the mob its SourceClip references.
    std::size_t slot_index = 0;
    std::string source_mob_id;
};

// One track after left/right folding.
struct TrackGroup {
    std::string group_name;
    std::string track_type;  // "voice", "music" or "sfx"
    struct Channels {
        std::vector<TimelineClip> L;
        std::vector<TimelineClip> R;
        std::vector<TimelineClip> mono;
    } channels;
    // A group of three or more channels: the clips of each, in channel order
    // (L, R and mono are empty then). Empty for mono and stereo groups.
    std::vector<std::vector<TimelineClip>> multichannel;

    // Every clip list: L, R, mono, then the channels of a multichannel group.
    std::vector<const std::vector<TimelineClip>*> lists() const {
        std::vector<const std::vector<TimelineClip>*> all = {&channels.L, &channels.R,
                                                             &channels.mono};
        for (const std::vector<TimelineClip>& channel : multichannel) all.push_back(&channel);
        return all;
    }
    std::vector<std::vector<TimelineClip>*> lists() {
        std::vector<std::vector<TimelineClip>*> all = {&channels.L, &channels.R, &channels.mono};
        for (std::vector<TimelineClip>& channel : multichannel) all.push_back(&channel);
        return all;
    }
    std::size_t clip_count() const {
        std::size_t count = 0;
        for (const std::vector<TimelineClip>* list : lists()) count += list->size();
        return count;
    }
    bool has_sides() const { return !channels.L.empty() || !channels.R.empty(); }
};

// A file a stage wrote into the output folder, as its header describes it.
struct WrittenFile {
    std::string name;  // file name, without the folder
    unsigned channels = 0;
    std::uint32_t sample_rate = 0;
    unsigned bits_per_sample = 0;
    std::uint64_t frames = 0;                     // sample frames of its data
    std::uint64_t bytes = 0;                      // the whole file
    std::optional<std::uint64_t> time_reference;  // Broadcast WAV files: the bext TimeReference
    // The track group a timeline stem renders; absent for the raw path's streams.
    struct Group {
        std::string name;
        std::string type;  // "voice", "music" or "sfx"
        bool operator==(const Group&) const = default;
    };
    std::optional<Group> group = {};
    bool operator==(const WrittenFile&) const = default;
};

// A linked media file that was not found, or found and not readable.
struct MissingMedia {
    std::string path;    // the decoded path of the source's first locator
    std::string reason;  // why it could not be read; empty when it was not found
    bool operator==(const MissingMedia&) const = default;
};

// One reference from a composition to a mob, as the pre-check collects them:
// the mob, the slot of it the reference names (the channels of one source are
// its slots), and the start.
struct EssenceRef {
    std::string mob_id;
    std::optional<std::uint32_t> slot_id;
    std::int64_t start_offset = 0;
    bool operator==(const EssenceRef&) const = default;
};

}  // namespace zembrix::timeline
