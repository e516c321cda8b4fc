#pragma once

// One channel of a source's frames, cut as a clip plays it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/source.hpp"

namespace zembrix::audio {

// Channel `channel` (0-based, below the source's channels) of frames
// [first, first + count) of `source`, as PCM of one channel at the source's
// width: frames before 0 are silence, the range is cut at the source's end
// (a range wholly past it gives nothing). Read a block of frames at a time,
// so no more than the result and one block are held. Throws Error for a
// channel the source does not have, and what the source throws on a read.
std::vector<std::byte> read_channel(const FrameSource& source, unsigned channel, std::int64_t first,
                                    std::int64_t count);

}  // namespace zembrix::audio
