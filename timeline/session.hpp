#pragma once

// The one format every track of a composition is written in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/source.hpp"
#include "audio/wav.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// The channel (1-based) a clip plays of an essence of this format: 1 of a
// mono essence, else the one its essence search ended at; 0 when that is not
// known or not one of the essence's channels (the clip cannot play).
std::uint32_t played_channel(const TimelineClip& clip, const audio::SourceFormat& format);

// The clip lists a group's file is made of: every channel of a multichannel
// group, L and R of a stereo one, else its mono list, or its one side.
std::vector<const std::vector<TimelineClip>*> rendered_lists(const TrackGroup& group);

struct SessionFormat {
    audio::WavFormat format;
    // Why no track can be made from the played sources ("unsupported sample
    // format: ..."); empty when they can.
    std::string unsupported;
};

// The tracks' rate: `rate` when given, else the highest rate of the sources
// the groups' rendered clips play (so nothing is downsampled; 48000 without
// any). The width likewise: `bits_per_sample` ÷ 8, else the widest source.
// Sources of other than 2, 3 or 4 bytes a sample set nothing (their clips
// fail when prepared) unless nothing else plays; then, as with any played
// float source, the format is unsupported.
SessionFormat session_format(const std::vector<TrackGroup>& groups, const EssenceCache& cache,
                             std::optional<std::uint32_t> rate,
                             std::optional<unsigned> bits_per_sample);

}  // namespace zembrix::timeline
