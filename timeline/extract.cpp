#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/track.hpp"
#include "audio/wav.hpp"
#include "common/atomic_file.hpp"
#include "common/printable.hpp"
#include "timeline/extractor.hpp"
#include "timeline/linked.hpp"
#include "timeline/session.hpp"
#include "timeline/text.hpp"
#include "timeline/tracks.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

namespace {

constexpr std::uint32_t kNominalAudioRate = 48000;

std::optional<aaf::Rational> rate_value(const std::optional<aaf::Rational>& rate) {
    if (!rate || rate->numerator == 0 || rate->denominator == 0) return std::nullopt;
    return rate;
}

EssenceCache read_essence_cache(const aaf::File& file) {
    EssenceCache cache;
    for (const aaf::EssenceData& essence : file.essence_data()) {
        try {
            std::optional<std::string> id = essence.mob_id();
            if (!id) continue;
            auto source = essence.frames();
            // Pictures and other streams that are not audio are not cached.
            if (source == nullptr) continue;
            cache.insert(std::move(*id), std::move(source));
        } catch (const std::exception&) {
            // An unreadable essence is left out of the cache.
        }
    }
    return cache;
}

// The first slot edit rate there is; absent: none has one (60 is taken then).
std::optional<aaf::Rational> first_slot_rate(const std::vector<aaf::Slot>& slots) {
    for (const aaf::Slot& slot : slots) {
        if (std::optional<aaf::Rational> rate = rate_value(slot.edit_rate())) return rate;
    }
    return std::nullopt;
}

// The timeline's frame rate and the rate its tracks are written at.
void log_timeline_rate(Log& log, const std::optional<aaf::Rational>& slot_rate,
                       std::uint32_t audio_rate) {
    const std::string fps = slot_rate ? format_rate(static_cast<double>(slot_rate->numerator) /
                                                    static_cast<double>(slot_rate->denominator))
                                      : std::string("60");
    log.log("  Timeline: " + fps + " fps, Audio: " + std::to_string(audio_rate) + " Hz");
}

// The slot's name, or "Track_{SlotID}" when it has none.
std::string track_name(const aaf::Slot& slot) {
    std::optional<std::string> name = slot.name();
    return name && !name->empty() ? *name : "Track_" + std::to_string(slot.slot_id().value_or(0));
}

// A clip under an "Audio Warp" group in edit units of its slot (`rate`): its
// place, length and fades, counted in the warp's rate from the group's
// position, converted; it plays no longer than the group.
void place_warped(FoundClip& found, aaf::Rational rate) {
    const Warp& warp = *found.warp;
    __extension__ using Int128 = __int128;
    const auto in_slot = [&](std::int64_t units) {
        const Int128 v = Int128{units} * rate.numerator * warp.rate.denominator /
                         (Int128{rate.denominator} * warp.rate.numerator);
        if (v > INT64_MAX || v < INT64_MIN) throw aaf::Error("timeline value out of range");
        return static_cast<std::int64_t>(v);
    };
    if (rate.numerator == 0 || rate.denominator == 0) return;
    const std::int64_t offset = in_slot(found.position - warp.position);
    found.position = warp.position + offset;
    found.length = std::clamp<std::int64_t>(in_slot(found.length), 0,
                                            std::max<std::int64_t>(0, warp.length - offset));
    found.fade_in_frames = in_slot(found.fade_in_frames);
    found.fade_out_frames = in_slot(found.fade_out_frames);
}

// The clips of one sound slot's segment whose essence the cache holds, in
// the order the walk finds them.
// The names of fade curves played linear are added to `unplayed`, each once.
// Returns how many clips the segment holds, whether or not their essence is there.
std::size_t append_slot_clips(const aaf::Component& segment, const std::string& track,
                              std::size_t slot_index, aaf::Rational rate, const EssenceCache& cache,
                              std::vector<TimelineClip>& clips,
                              std::vector<std::string>& unplayed) {
    std::vector<FoundClip> all = _find_source_clips(segment, 0);
    for (FoundClip& found : all) {
        if (found.warp) place_warped(found, rate);
        std::optional<aaf::Mob> mob = found.component.referenced_mob();
        if (!mob) continue;
        std::optional<EssenceMatch> essence =
            _find_essence_mob_id(*mob, cache, found.component.source_mob_slot_id());
        if (!essence) continue;
        for (std::string& name : found.unplayed_curves) {
            if (std::find(unplayed.begin(), unplayed.end(), name) == unplayed.end())
                unplayed.push_back(std::move(name));
        }
        TimelineClip clip;
        static_cast<ClipEdit&>(clip) = std::move(found);
        clip.track = track;
        clip.essence_mob_id = std::move(essence->mob_id);
        clip.essence_channel = essence->channel;
        clip.inner_start = essence->inner_start;
        clip.source_name = mob->name().value_or("");
        clip.edit_rate = rate;
        clip.audio_rate = kNominalAudioRate;
        clip.start_rate = found.warp ? std::optional(found.warp->rate) : std::nullopt;
        clip.slot_index = slot_index;
        clip.source_mob_id = mob->mob_id().value_or("");
        clips.push_back(std::move(clip));
    }
    return all.size();
}

// The clips of a composition's sound slots: those that play, and those the
// editor muted (a track's clips count as muted when the track is, unless
// `all_tracks`).
struct ClipCounts {
    std::size_t playing = 0;
    std::size_t muted = 0;
    // Some clips, every one muted in the editor.
    bool all_muted() const { return playing == 0 && muted > 0; }
};
void count_slot_clips(const aaf::Slot& slot, const aaf::Component& segment, bool all_tracks,
                      std::size_t playing, ClipCounts& counts) {
    if (mixer_state(slot).muted && !all_tracks) {
        counts.muted += playing;
    } else {
        counts.playing += playing;
    }
    counts.muted += _count_muted_clips(segment);
}

// The clips of every sound slot, counted without their essence.
ClipCounts count_composition_clips(const std::vector<aaf::Slot>& slots, bool all_tracks) {
    ClipCounts counts;
    for (const aaf::Slot& slot : slots) {
        std::optional<aaf::Component> segment = slot.segment();
        if (!segment || !plays_sound(*segment)) continue;
        count_slot_clips(slot, *segment, all_tracks, _find_source_clips(*segment).size(), counts);
    }
    return counts;
}

// The segment length and edit rate of a slot that sets the timeline's length.
struct SlotSpan {
    std::int64_t length = 0;
    aaf::Rational edit_rate{60, 1};
};

// What a composition's slots give, slot by slot.
struct SlotScan {
    // Every slot with a segment length but timecode slots.
    std::vector<SlotSpan> spans;
    std::vector<TimelineClip> clips;
    std::vector<std::string> unplayed_curves;  // each once
    // One line for each track with clips that the editor muted or soloed.
    std::vector<std::string> mixer_lines;
    ClipCounts counts;
};

// A slot that plays sound, as its clips are gathered.
struct SoundSlot {
    const aaf::Slot& slot;
    const aaf::Component& segment;
    const std::string& track;
    std::size_t index;  // among the composition's slots
    aaf::Rational rate;
};

// A track muted in the editor gives no clips unless `all_tracks`; its clips
// count as muted then.
void scan_sound_slot(const SoundSlot& sound, const EssenceCache& cache, bool all_tracks,
                     SlotScan& scan) {
    const MixerState mixer = mixer_state(sound.slot);
    if (mixer.muted && !all_tracks) {
        const std::size_t on_track = _find_source_clips(sound.segment).size();
        count_slot_clips(sound.slot, sound.segment, false, on_track, scan.counts);
        if (on_track > 0) {
            scan.mixer_lines.push_back("    [i] Track '" + printable(sound.track) +
                                       "' is muted in the editor: not rendered");
        }
        return;
    }
    const std::size_t on_track =
        append_slot_clips(sound.segment, sound.track, sound.index, sound.rate, cache, scan.clips,
                          scan.unplayed_curves);
    count_slot_clips(sound.slot, sound.segment, true, on_track, scan.counts);
    if (on_track > 0 && (mixer.soloed || mixer.muted)) {
        scan.mixer_lines.push_back(
            "    [i] Track '" + printable(sound.track) +
            (mixer.muted ? "' is muted in the editor: rendered (--all-tracks)"
                         : "' is soloed in the editor (stems hold every unmuted track)"));
    }
}

// `edit_rate`: the rate of a slot that states none.
SlotScan scan_slots(const std::vector<aaf::Slot>& slots, aaf::Rational edit_rate,
                    const EssenceCache& cache, bool all_tracks) {
    SlotScan scan;
    for (std::size_t slot_index = 0; slot_index < slots.size(); ++slot_index) {
        const aaf::Slot& slot = slots[slot_index];
        const std::string track = track_name(slot);
        std::optional<aaf::Component> segment = slot.segment();
        if (!segment) continue;
        const aaf::Rational rate = rate_value(slot.edit_rate()).value_or(edit_rate);
        if (std::optional<std::int64_t> length = segment->length();
            length && !is_timecode_segment(*segment)) {
            scan.spans.push_back({*length, rate});
        }
        if (!plays_sound(*segment)) continue;
        scan_sound_slot({slot, *segment, track, slot_index, rate}, cache, all_tracks, scan);
    }
    return scan;
}

// The counts of clips, gains and fades found.
void log_clip_summary(Log& log, const std::vector<TimelineClip>& clips) {
    log.log("  Found " + std::to_string(clips.size()) + " clips in timeline");
    const auto count_if = [&clips](auto predicate) {
        return std::count_if(clips.begin(), clips.end(), predicate);
    };
    const auto constant =
        count_if([](const TimelineClip& c) { return c.gain_constant.has_value(); });
    const auto automated =
        count_if([](const TimelineClip& c) { return !c.gain_automation.empty(); });
    if (constant > 0 || automated > 0) {
        log.log("  Gain detected: " + std::to_string(constant) + " constant, " +
                std::to_string(automated) + " automated");
    }
    const auto fade_in = count_if([](const TimelineClip& c) { return c.fade_in_frames > 0; });
    const auto fade_out = count_if([](const TimelineClip& c) { return c.fade_out_frames > 0; });
    if (fade_in > 0 || fade_out > 0) {
        log.log("  Fades detected: " + std::to_string(fade_in) + " fade-in, " +
                std::to_string(fade_out) + " fade-out");
    }
}

// The timeline's rates, then what its clips hold and what was said of its slots.
void log_slot_scan(Log& log, const std::optional<aaf::Rational>& slot_rate,
                   std::uint32_t audio_rate, const SlotScan& scan) {
    log_timeline_rate(log, slot_rate, audio_rate);
    log_clip_summary(log, scan.clips);
    for (const std::string& name : scan.unplayed_curves) {
        log.log("    [i] Fade curve " + printable(name) + " played as linear");
    }
    for (const std::string& line : scan.mixer_lines) log.log(line);
}

// A failure while a track group was being written: the cause's message, the
// group and the number of groups after it, which are not written either.
class GroupFailure : public std::runtime_error {
  public:
    GroupFailure(std::string group, std::size_t later, const std::string& message)
        : std::runtime_error(message), group_(std::move(group)), later_(later) {}
    const std::string& group() const { return group_; }
    std::size_t later() const { return later_; }

  private:
    std::string group_;
    std::size_t later_;
};

}  // namespace

// What the assembly needs of the composition once its clips are collected.
struct Extractor::Timeline {
    std::uint32_t audio_rate = kNominalAudioRate;
    // The format every track is written in.
    SessionFormat session;
    std::string name;  // the composition's
    std::optional<TimecodeStart> timecode;
    // The slots that set the timeline's length.
    std::vector<SlotSpan> spans;

    std::int64_t duration_samples() const {
        std::int64_t longest = 0;
        for (const SlotSpan& span : spans) {
            longest = std::max(longest, to_samples(span.length, audio_rate, span.edit_rate));
        }
        return longest;
    }
};

// One input's pass through the timeline stage: where its tracks go, and what
// is known of it when the stage ends.
struct Extractor::TimelineRun {
    TimelineRun(const std::filesystem::path& output_dir, const std::string& base_name)
        : output_dir(output_dir), base_name(base_name) {}

    const std::filesystem::path& output_dir;
    const std::string& base_name;
    int track_count = 0;
    // A file whose audio lies only in linked media, some of it missing, fails
    // with what is missing when no track could be written.
    bool embedded = false;
    std::string missing_media;

    // The number of tracks written; none: 0, or FileFailure (linked_media_missing).
    int tracks_written() const {
        if (track_count > 0) return track_count;
        if (!embedded && !missing_media.empty()) {
            throw FileFailure(FileFailure::Cause::linked_media_missing, missing_media);
        }
        return 0;
    }
};

int Extractor::_extract_timeline_clips(const std::filesystem::path& input_file,
                                       const std::filesystem::path& output_dir,
                                       const std::string& base_name) {
    InputFile input(input_file);
    return _extract_timeline_clips(input, output_dir, base_name);
}

int Extractor::_extract_timeline_clips(InputFile& input, const std::filesystem::path& output_dir,
                                       const std::string& base_name) {
    TimelineRun run(output_dir, base_name);
    try {
        extract_first_composition(input, run);
    } catch (const FileFailure&) {
        throw;
    } catch (const NothingPlays&) {
        throw;
    } catch (const zembrix::WriteError& e) {
        log_.log("  [!] Timeline error: " + printable(e.what()));
        throw FileFailure(FileFailure::Cause::output_not_written, e.what());
    } catch (const std::exception& e) {
        timeline_failed(e.what(), &e, run.track_count);
    } catch (...) {
        timeline_failed("unknown failure", nullptr, run.track_count);
    }
    return run.tracks_written();
}

void Extractor::extract_first_composition(InputFile& input, TimelineRun& run) {
    const aaf::File& file = input.file();
    EssenceCache cache = read_essence_cache(file);
    run.embedded = !cache.empty();
    if (run.embedded) log_.log("  Found " + std::to_string(cache.size()) + " essence objects");
    const std::vector<aaf::Mob> compositions = file.top_level_compositions();
    if (compositions.empty()) return;
    const LinkedMediaScan linked =
        add_linked_media(file, compositions.front(), input.path(), cache, run.missing_media);
    const std::vector<aaf::Slot> slots = compositions.front().slots();
    if (!cache.empty()) {
        write_composition(compositions.front(), slots, cache, linked, run);
        return;
    }
    // Without audio to play, a composition whose every clip is muted
    // still plays nothing by the editor's choice.
    const ClipCounts counts = count_composition_clips(slots, output_.all_tracks);
    if (counts.all_muted()) nothing_plays(counts.muted);
}

void Extractor::write_composition(const aaf::Mob& composition, const std::vector<aaf::Slot>& slots,
                                  EssenceCache& cache, const LinkedMediaScan& linked,
                                  TimelineRun& run) {
    const std::optional<aaf::Rational> slot_rate = first_slot_rate(slots);
    Timeline timeline;
    timeline.name = composition.name().value_or("");
    timeline.timecode = first_timecode(slots);
    SlotScan scan =
        scan_slots(slots, slot_rate.value_or(aaf::Rational{60, 1}), cache, output_.all_tracks);
    timeline.spans = std::move(scan.spans);
    timeline.session = session_format(fold_track_groups(scan.clips), cache, output_.sample_rate,
                                      output_.bits_per_sample);
    log_slot_scan(log_, slot_rate, timeline.session.format.sample_rate, scan);
    if (scan.clips.empty()) {
        if (scan.counts.all_muted()) nothing_plays(scan.counts.muted);
        return;
    }
    const std::vector<std::string> short_media = short_media_warnings(scan.clips, linked);
    assemble_tracks(timeline, scan.clips, cache, run);
    if (run.track_count > 0) warn_partial_media(short_media, linked);
}

void Extractor::nothing_plays(std::size_t muted) const {
    const std::string text =
        "All " + std::to_string(muted) + " clip(s) are muted in the editor: nothing plays";
    log_.log("  [!] " + text);
    warn(text);
    throw NothingPlays(text);
}

void Extractor::warn_partial_media(std::vector<std::string> short_media,
                                   const LinkedMediaScan& linked) const {
    if (std::string missing = partial_media_warning(linked); !missing.empty())
        short_media.insert(short_media.begin(), std::move(missing));
    for (const std::string& text : short_media) {
        log_.log("  [!] " + printable(text));
        warn(text);
    }
}

void Extractor::timeline_failed(const std::string& message, const std::exception* cause,
                                int track_count) const {
    const auto* group = dynamic_cast<const GroupFailure*>(cause);
    log_.log("  [!] Timeline error: " + printable(message));
    if (track_count == 0) {
        if (output_.on_timeline_error) output_.on_timeline_error(message);
    } else if (group != nullptr) {
        warn("Track '" + group->group() + "' not written: " + message +
             (group->later() > 0
                  ? "; " + std::to_string(group->later()) + " later track(s) not written"
                  : std::string()));
    } else {
        warn("Timeline error: " + message);
    }
}

void Extractor::warn(const std::string& text) const {
    if (output_.on_warning) output_.on_warning(text);
}

LinkedMediaScan Extractor::add_linked_media(const aaf::File& file, const aaf::Mob& composition,
                                            const std::filesystem::path& input_file,
                                            EssenceCache& cache, std::string& missing_media) {
    const std::vector<aaf::LinkedSource> linked =
        played_linked_sources(composition, file.linked_sources(), cache);
    if (linked.empty()) return {};
    // Compressed media are decoded to the width of the first embedded essence.
    std::optional<unsigned> width;
    if (!cache.empty() && cache.first()->second->format().sample_width >= 2) {
        width = cache.first()->second->format().sample_width;
    }
    LinkedMediaScan scan =
        open_linked_media(linked, input_file.parent_path(), media_dirs_, width, mxf_index_.get());
    log_linked_media(log_, scan);
    missing_media = missing_media_error(scan);
    if (output_.on_missing) {
        for (const MissingMedia& m : scan.missing) output_.on_missing(m);
    }
    for (const LinkedMedia& media : scan.found) cache.insert(media.mob_id, media.source);
    return scan;
}

void Extractor::written(const std::filesystem::path& path, unsigned channels,
                        std::uint32_t sample_rate, unsigned bits_per_sample, std::uint64_t frames,
                        std::optional<std::uint64_t> time_reference,
                        std::optional<WrittenFile::Group> group) const {
    if (!output_.on_written) return;
    output_.on_written(WrittenFile{
        .name = path.filename().string(),
        .channels = channels,
        .sample_rate = sample_rate,
        .bits_per_sample = bits_per_sample,
        .frames = frames,
        .bytes = std::filesystem::file_size(path),
        .time_reference = time_reference,
        .group = std::move(group),
    });
}

namespace {

// The clip lists of a group that its file plays: every channel of a
// multichannel group, both sides of a stereo one, else the one list a mono
// file is made of (mono, else L, else R).
std::vector<const std::vector<TimelineClip>*> played_lists(const TrackGroup& group) {
    const TrackGroup::Channels& ch = group.channels;
    if (!group.multichannel.empty()) {
        std::vector<const std::vector<TimelineClip>*> all;
        for (const std::vector<TimelineClip>& list : group.multichannel) all.push_back(&list);
        return all;
    }
    if (!ch.L.empty() && !ch.R.empty()) return {&ch.L, &ch.R};
    return {!ch.mono.empty() ? &ch.mono : (!ch.L.empty() ? &ch.L : &ch.R)};
}

// Takes no lines: for clips prepared only to be measured.
class QuietLog : public Log {
  public:
    void log(const std::string&) override {}
};

void log_track_groups(Log& log, const std::vector<TrackGroup>& groups) {
    for (const TrackGroup& group : groups) {
        const std::string layout = !group.multichannel.empty()
                                       ? std::to_string(group.multichannel.size()) + "-channel"
                                       : (group.has_sides() ? "stereo" : "mono");
        log.log("  Track group '" + printable(group.group_name) + "': " + group.track_type + " (" +
                std::to_string(group.clip_count()) + " clips, " + layout + ")");
    }
}

}  // namespace

audio::WavExtras Extractor::track_extras(const Timeline& timeline, std::int64_t sample_rate) const {
    audio::WavExtras extras;
    if (output_.bwf) {
        audio::BroadcastExtension& bext = extras.bext.emplace();
        bext.description = timeline.name;
        bext.originator = "Zembrix";
        bext.origination_date = output_.origination_date;
        bext.origination_time = output_.origination_time;
        bext.time_reference = timecode_samples(timeline.timecode, sample_rate);
    }
    return extras;
}

std::vector<audio::PreparedClip> Extractor::prepare_track_clips(
    const std::vector<TimelineClip>& list, const EssenceCache& cache, const TrackWrite& track) {
    std::vector<audio::PreparedClip> prepared = _prepare_clips_data(list, cache, track.format());
    for (audio::PreparedClip& clip : prepared) {
        // Far before the first sample: still wholly before it.
        if (__builtin_sub_overflow(clip.position_samples, track.first_sample,
                                   &clip.position_samples)) {
            clip.position_samples = INT64_MIN;
        }
    }
    return prepared;
}

std::int64_t Extractor::first_played_sample(const std::vector<TrackGroup>& groups,
                                            const EssenceCache& cache,
                                            const TrackWrite& track) const {
    // The clips as the files will place them, prepared without their lines;
    // a group that cannot be prepared fails when it is written.
    QuietLog quiet;
    Extractor measuring(quiet, {}, output_);
    const auto width = static_cast<std::int64_t>(track.format().sample_width);
    if (width <= 0) return 0;
    std::optional<std::int64_t> first;
    for (const TrackGroup& group : groups) {
        try {
            for (const std::vector<TimelineClip>* list : played_lists(group)) {
                for (const audio::PreparedClip& clip :
                     measuring._prepare_clips_data(*list, cache, track.format())) {
                    const auto frames = static_cast<std::int64_t>(clip.size()) / width;
                    const std::int64_t at = clip.position_samples;
                    // As the writers place it: within the track, one frame at least.
                    if (frames == 0 || at >= track.total_samples || (at < 0 && at <= -frames)) {
                        continue;
                    }
                    first = std::min(first.value_or(INT64_MAX), std::max<std::int64_t>(at, 0));
                }
            }
        } catch (const std::exception&) {
        }
    }
    return first.value_or(0);
}

bool Extractor::write_track_group(const TrackGroup& group, const std::filesystem::path& path,
                                  const std::string& writing, const TrackWrite& track,
                                  EssenceCache& cache) {
    const std::string word = type_word(group.track_type);
    audio::WriteProgress progress;
    if (output_.on_progress) {
        output_.on_progress(writing, 0.0);
        const double total = static_cast<double>(std::max<std::int64_t>(track.total_samples, 1));
        progress = [this, &writing, total](std::uint64_t frames) {
            output_.on_progress(writing, static_cast<double>(frames) / total);
        };
    }
    const TrackGroup::Channels& ch = group.channels;
    const auto record = [&](unsigned channels) {
        written(path, channels, static_cast<std::uint32_t>(track.sample_rate),
                static_cast<unsigned>(track.bits_per_sample),
                static_cast<std::uint64_t>(track.total_samples),
                track.extras.bext ? std::optional(track.extras.bext->time_reference) : std::nullopt,
                WrittenFile::Group{group.group_name, group.track_type});
    };
    std::size_t used = 0;
    if (!group.multichannel.empty()) {
        std::vector<std::vector<audio::PreparedClip>> channels;
        bool any = false;
        for (const std::vector<TimelineClip>& list : group.multichannel) {
            channels.push_back(prepare_track_clips(list, cache, track));
            any = any || !channels.back().empty();
            used += list.size();
        }
        if (!any) return false;
        audio::create_consolidated_multichannel_track(channels, track.total_samples,
                                                      track.sample_rate, track.bits_per_sample,
                                                      path, track.extras, progress);
        record(static_cast<unsigned>(channels.size()));
        log_.log("  [OK] " + word + " " + std::to_string(channels.size()) + "-channel (" +
                 std::to_string(used) + " clips): " + format_mb(std::filesystem::file_size(path)) +
                 " MB");
        return true;
    }
    if (!ch.L.empty() && !ch.R.empty()) {
        std::vector<audio::PreparedClip> left = prepare_track_clips(ch.L, cache, track);
        std::vector<audio::PreparedClip> right = prepare_track_clips(ch.R, cache, track);
        if (left.empty() && right.empty()) return false;
        audio::create_consolidated_stereo_track(left, right, track.total_samples, track.sample_rate,
                                                track.bits_per_sample, path, track.extras,
                                                progress);
        record(2);
        used = ch.L.size() + ch.R.size();
        log_.log("  [OK] " + word + " stereo (" + std::to_string(used) +
                 " clips): " + format_mb(std::filesystem::file_size(path)) + " MB");
        return true;
    }
    const std::vector<TimelineClip>& list = *played_lists(group).front();
    std::vector<audio::PreparedClip> prepared = prepare_track_clips(list, cache, track);
    if (prepared.empty()) return false;
    audio::create_consolidated_track(prepared, track.total_samples, track.sample_rate, 1,
                                     track.bits_per_sample, path, track.extras, progress);
    record(1);
    used = list.size();
    log_.log("  [OK] " + word + " (" + std::to_string(used) +
             " clips): " + format_mb(std::filesystem::file_size(path)) + " MB");
    return true;
}

namespace {

// Every clip of the groups played at `audio_rate`.
void set_audio_rate(std::vector<TrackGroup>& groups, std::uint32_t audio_rate) {
    for (TrackGroup& group : groups) {
        for (std::vector<TimelineClip>* side : group.lists()) {
            for (TimelineClip& clip : *side) clip.audio_rate = audio_rate;
        }
    }
}

// The time reference `samples` later; past 64 bits there is no place to
// give, as for the timecode itself.
void delay_time_reference(audio::BroadcastExtension& bext, std::int64_t samples) {
    if (__builtin_add_overflow(bext.time_reference, static_cast<std::uint64_t>(samples),
                               &bext.time_reference)) {
        bext.time_reference = 0;
    }
}

// Runs `write`; a failure in it becomes a GroupFailure that names `group`
// and the `later` groups, but for a file that failed or an output not written.
template <typename Write>
bool naming_group_on_failure(const TrackGroup& group, std::size_t later, Write write) {
    try {
        return write();
    } catch (const FileFailure&) {
        throw;
    } catch (const zembrix::WriteError&) {
        throw;
    } catch (const std::exception& e) {
        throw GroupFailure(group.group_name, later, e.what());
    } catch (...) {
        throw GroupFailure(group.group_name, later, "unknown failure");
    }
}

}  // namespace

void Extractor::assemble_tracks(Timeline& timeline, std::vector<TimelineClip>& clips,
                                EssenceCache& cache, TimelineRun& run) {
    if (output_.repair) _apply_sequential_offset_workaround(clips, cache);

    std::vector<TrackGroup> groups = fold_track_groups(clips);
    classify_track_groups(groups);
    log_track_groups(log_, groups);

    const std::int64_t duration = timeline.duration_samples();
    log_.log("  Duration: " + format_fixed2(static_cast<double>(duration) / kNominalAudioRate) +
             "s");

    if (!timeline.session.unsupported.empty()) {
        throw std::runtime_error(timeline.session.unsupported);
    }
    TrackWrite track = session_track_write(timeline, groups, duration);
    if (output_.start_at_first_clip) start_at_first_clip(groups, cache, track);
    write_track_groups(groups, cache, track, run);
    log_.log("  Total: " + std::to_string(run.track_count) + " track(s) extracted");
}

Extractor::TrackWrite Extractor::session_track_write(Timeline& timeline,
                                                     std::vector<TrackGroup>& groups,
                                                     std::int64_t duration) const {
    const audio::WavFormat format = timeline.session.format;
    const std::int64_t bits_per_sample = format.sample_width * 8;
    if (format.sample_rate != kNominalAudioRate) {
        timeline.audio_rate = format.sample_rate;
        set_audio_rate(groups, timeline.audio_rate);
        duration = timeline.duration_samples();
    }
    const auto sample_rate = static_cast<std::int64_t>(format.sample_rate);
    return TrackWrite{0, duration, sample_rate, bits_per_sample,
                      track_extras(timeline, sample_rate)};
}

void Extractor::start_at_first_clip(const std::vector<TrackGroup>& groups,
                                    const EssenceCache& cache, TrackWrite& track) const {
    track.first_sample = first_played_sample(groups, cache, track);
    track.total_samples -= track.first_sample;
    if (track.extras.bext) delay_time_reference(*track.extras.bext, track.first_sample);
    const auto seconds = [&track](std::int64_t samples) {
        return format_fixed2(static_cast<double>(samples) / static_cast<double>(track.sample_rate));
    };
    log_.log("  Stems start at the first clip: " + seconds(track.first_sample) + "s in, " +
             seconds(track.total_samples) + "s long");
}

void Extractor::write_track_groups(const std::vector<TrackGroup>& groups, EssenceCache& cache,
                                   const TrackWrite& track, TimelineRun& run) {
    TrackNamer namer(run.base_name);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const TrackGroup& group = groups[g];
        const std::string name = namer.next(group.track_type);
        const std::filesystem::path path = run.output_dir / name;
        const bool made = naming_group_on_failure(group, groups.size() - g - 1, [&] {
            return write_track_group(group, path, written_part(name, run.base_name), track, cache);
        });
        if (!made) continue;
        namer.commit(group.track_type);
        ++run.track_count;
    }
}

}  // namespace zembrix::timeline
