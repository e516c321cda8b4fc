/*
 * Settles the sample rate and width of a session from the sources its track groups play. The
 * format search walks the lists that rendered_lists picks from each group, looks up each clip's
 * essence in the cache and passes over clips for which played_channel gives 0. A rate or bit depth
 * given by the caller wins over what the sources suggest.
 */
#include "timeline/session.hpp"

#include <algorithm>

namespace zembrix::timeline {

// Returns a 1-based channel, or 0 when it is unknown or beyond the source's count, as channel 3 of
// a stereo source is. A mono source gives 1 whatever the clip states.
std::uint32_t played_channel(const TimelineClip& clip, const audio::SourceFormat& format) {
    const std::uint32_t channel = format.channels == 1 ? 1 : clip.essence_channel.value_or(0);
    return channel <= format.channels ? channel : 0;
}

// The pointers lead into `group`, which must outlive them unchanged. Mono clips are left out when
// both sides have clips; a lone side is used only when mono is empty.
std::vector<const std::vector<TimelineClip>*> rendered_lists(const TrackGroup& group) {
    std::vector<const std::vector<TimelineClip>*> lists;
    const TrackGroup::Channels& ch = group.channels;
    if (!group.multichannel.empty()) {
        for (const std::vector<TimelineClip>& list : group.multichannel) lists.push_back(&list);
    } else if (!ch.L.empty() && !ch.R.empty()) {
        lists = {&ch.L, &ch.R};
    } else {
        lists = {!ch.mono.empty() ? &ch.mono : (!ch.L.empty() ? &ch.L : &ch.R)};
    }
    return lists;
}

namespace {

std::string unsupported_text(const audio::SourceFormat& format) {
    return "unsupported sample format: " + std::to_string(format.bits_per_sample) + "-bit " +
           (format.is_float ? "float" : "integer") + " PCM";
}

}  // namespace

SessionFormat session_format(const std::vector<TrackGroup>& groups, const EssenceCache& cache,
                             std::optional<std::uint32_t> rate,
                             std::optional<unsigned> bits_per_sample) {
    std::uint32_t highest = 0;
    std::optional<audio::SourceFormat> widest;
    std::string unsupported;
    // The first played source of a width no track can have: its clips fail
    // when they are prepared, and it sets the format only when nothing else plays.
    std::optional<audio::SourceFormat> unusable;
    for (const TrackGroup& group : groups) {
        for (const std::vector<TimelineClip>* list : rendered_lists(group)) {
            for (const TimelineClip& clip : *list) {
                const audio::FrameSource* essence = cache.find(clip.essence_mob_id);
                // Clips that cannot play, and essences whose format cannot be
                // read (their clips fail when they are prepared), set nothing.
                if (essence == nullptr) continue;
                const audio::SourceTerms terms = essence->terms();
                if (terms.empty || !terms.problem.empty()) continue;
                const audio::SourceFormat& format = essence->format();
                if (played_channel(clip, format) == 0) continue;
                // The first float source is noted but not skipped, so it can still set rate and
                // width.
                if (format.is_float && unsupported.empty()) unsupported = unsupported_text(format);
                const unsigned width = format.sample_width;
                // Widths are in bytes. Skipping here also keeps such a source from raising the
                // rate.
                if (width < 2 || width > 4) {
                    if (!unusable) unusable = format;
                    continue;
                }
                highest = std::max(highest, format.sample_rate);
                if (!widest || width > widest->sample_width) widest = format;
            }
        }
    }
    SessionFormat session;
    // Sources at 44100 and 48000 give 48000, which is also the fallback when none counts.
    session.format.sample_rate = rate.value_or(highest > 0 ? highest : 48000);
    if (bits_per_sample) {
        session.format.sample_width = *bits_per_sample / 8;
    } else if (widest) {
        session.format.sample_width = widest->sample_width;
    }
    // An unusable width is reported only if no usable source was found and no float source was
    // noted.
    if (!widest && unusable && unsupported.empty()) unsupported = unsupported_text(*unusable);
    session.unsupported = unsupported;
    return session;
}

}  // namespace zembrix::timeline
