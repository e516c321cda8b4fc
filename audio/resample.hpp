#pragma once

// Sample-rate conversion of one channel of PCM with libsoxr.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrix::audio {

// The frames a resampled clip of `frames` frames holds: floor(frames * out_rate
// / in_rate), exact. Throws Error for a rate of 0.
std::int64_t resampled_frames(std::int64_t frames, std::uint32_t in_rate, std::uint32_t out_rate);

// One channel of little-endian signed PCM (`sample_width` 2, 3 or 4 bytes) from
// `in_rate` to `out_rate` Hz, with soxr's very high quality filter in double
// precision: samples scaled to +-1.0 by 2^(8w-1), resampled as one signal (a
// block at a time, the same samples as soxr_oneshot on the whole), and
// scaled back, truncated toward zero and clamped into the width's range. The
// result holds resampled_frames(...) samples. A trailing partial sample is
// dropped. Equal rates give the samples unchanged. Throws Error for other
// widths, a rate of 0, or a failure of the resampler.
std::vector<std::byte> resample_pcm(std::span<const std::byte> pcm, int sample_width,
                                    std::uint32_t in_rate, std::uint32_t out_rate);

}  // namespace zembrix::audio
