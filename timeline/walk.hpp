#pragma once

// Walking a composition: from a slot's segment down to its SourceClips, and
// from a clip's mob through the mob chain to an embedded essence.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/model.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// Nesting deeper than this (components inside components) is taken as a damaged file.
inline constexpr int kMaxNesting = 200;
// Throws aaf::Error when `depth` is deeper than kMaxNesting.
void check_nesting(int depth);

// The SourceClips under `component` with their timeline positions (edit units of
// the slot, starting at `position`), gains of the enclosing OperationGroups,
// fades of neighbouring Transitions and the channel of an enclosing combiner.
// A Selector plays its selected segment; its alternates are not walked.
std::vector<FoundClip> _find_source_clips(const aaf::Component& component,
                                          std::int64_t position = 0);

// What the editor's mixer does with a track: Media Composer's slot
// attributes "AudioMixerCompMute" and "AudioMixerCompSolo" (1: on).
struct MixerState {
    bool muted = false;
    bool soloed = false;
};
MixerState mixer_state(const aaf::Slot& slot);

// The SourceClips under `component` that the editor has muted: those under
// the alternates of a Selector whose attribute "_DISABLE_CLIP_FLAG" is 1 (its
// selected segment, a Filler, is what plays).
std::size_t _count_muted_clips(const aaf::Component& component);

// The essence a clip plays and the inner start on the way to it.
struct EssenceMatch {
    std::string mob_id;  // the MobID text of the cached essence
    // The StartTimes of the SourceClips on the search's path that are a slot's
    // segment or an OperationGroup's input, each in its slot's edit rate.
    Seconds inner_start;
    // The channel (1-based) of the essence that the slot the search ended at
    // carries: the PhysicalTrackNumber of the slot of the essence's mob that
    // the last SourceClip on the path names, else that slot's place among the
    // mob's sound slots. Absent when no slot is named or the mob has none of
    // that id.
    std::optional<std::uint32_t> channel;
};

// The first cached essence reachable from `source_mob`, breadth first, through
// the mobs' sound slots only. The slot `slot_id` (the one the referencing
// SourceClip names) is looked at before the mob's other slots.
std::optional<EssenceMatch> _find_essence_mob_id(
    const aaf::Mob& source_mob, const EssenceCache& essence_cache,
    std::optional<std::uint32_t> slot_id = std::nullopt);
// The same search ending at the first mob whose MobID text `is_essence` accepts.
std::optional<EssenceMatch> _find_essence_mob_id(
    const aaf::Mob& source_mob, const std::function<bool(std::string_view)>& is_essence,
    std::optional<std::uint32_t> slot_id = std::nullopt);

// A segment whose data definition is Sound or LegacySound, or that names none:
// the slots that make stems and that the essence search follows.
bool plays_sound(const aaf::Component& segment);

// A slot whose segment is a Timecode or EdgeCode component.
bool is_timecode_segment(const aaf::Component& segment);

// Where a composition's timecode starts: the Start of its first Timecode
// segment (a slot's segment, or the first Timecode of a slot's Sequence), in
// frames of the edit rate of the slot that holds it.
struct TimecodeStart {
    std::int64_t start = 0;
    aaf::Rational edit_rate{};
};
std::optional<TimecodeStart> first_timecode(const std::vector<aaf::Slot>& slots);

// That start in samples of `sample_rate`, exactly: start x rate x denominator /
// numerator, truncated. 0 without a timecode, for a start below 0, a rate that
// is not above 0, a sample rate beyond 32 bits, or a result beyond 64 bits.
std::uint64_t timecode_samples(const std::optional<TimecodeStart>& timecode,
                               std::int64_t sample_rate);

// An "Audio Channel Combiner" OperationGroup: its inputs are a clip's channels.
bool is_channel_combiner(const aaf::Component& component);

// A count of edit units of `edit_rate` in samples at `audio_rate`, exactly:
// units × audio_rate × denominator ÷ numerator, truncated toward zero. Throws
// aaf::Error for a rate with a zero part and when the result does not fit 64 bits.
std::int64_t to_samples(std::int64_t units, std::uint32_t audio_rate, aaf::Rational edit_rate);

// The clip's first sample in its essence: its start in its slot's edit rate
// plus its inner start, summed exactly and truncated toward zero once. Throws
// aaf::Error when a value is out of range.
std::int64_t start_samples(const TimelineClip& clip);

// `time` plus `units` edit units of `edit_rate`, exactly (reduced). Throws
// aaf::Error for a rate with a zero part or a sum out of range.
Seconds add_units(Seconds time, std::int64_t units, aaf::Rational edit_rate);

}  // namespace zembrix::timeline
