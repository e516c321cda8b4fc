#pragma once

// Bringing a clip's PCM to the track's sample width.

#include <cstddef>
#include <span>
#include <vector>

namespace zembrix::timeline {

// PCM of `from_width` bytes per sample as `to_width` bytes per sample: wider by
// shifting left, narrower by shifting right arithmetically. 8-bit data is
// unsigned (offset 128), as WAV stores it. Widths 1 to 4.
std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width);

}  // namespace zembrix::timeline
