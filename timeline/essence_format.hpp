#pragma once

// What an essence stream holds beyond width and rate: its channel count and
// whether its samples are integers or floating point. Read from the first
// "fmt " chunk of a WAV file, the same chunk that sets the width and rate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrix::timeline {

struct EssenceLayout {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 16;
    bool is_float = false;  // format tag 3, or 0xFFFE with a float sub-format
};

// The layout of a WAV file; the defaults (1 channel, 48000 Hz, 16-bit integer)
// when the data is no WAV file or has no complete "fmt " chunk.
EssenceLayout read_essence_layout(std::span<const std::byte> wav_data);

// PCM of `from_width` bytes per sample as `to_width` bytes per sample: wider by
// shifting left, narrower by shifting right arithmetically. 8-bit data is
// unsigned (offset 128), as WAV stores it. Widths 1 to 4.
std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width);

}  // namespace zembrix::timeline
