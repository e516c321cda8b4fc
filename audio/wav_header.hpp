#pragma once

// The headers of the WAV files we write: the canonical 44-byte header, and the
// general form with Broadcast WAV's "bext", the extensible format and RF64.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/bext.hpp"

namespace zembrix::audio {

// Format tags of the "fmt " chunk.
inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

inline constexpr std::size_t kWavHeaderSize = 44;
// The largest data size the canonical header can carry (RIFF size = 36 + data size).
inline constexpr std::uint64_t kMaxWavDataSize = 4'294'967'259ULL;

// The canonical header: RIFF/WAVE, a 16-byte "fmt " chunk with format tag 1,
// then the "data" chunk header. Block align = channels * (bits_per_sample / 8),
// byte rate = sample_rate * block align. Throws Error when a value does not fit
// its field (negative values, channels/bits/block align above 65535, sample or
// byte rate above 4294967295), SizeError for a data size above kMaxWavDataSize.
std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::uint64_t data_size);
// The same with the block align given, for samples of a width that is not a
// whole number of bytes (20 bits in 3 bytes): byte rate = sample_rate * block_align.
std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::int64_t block_align,
                                                           std::uint64_t data_size);

// What a writer may put into a WAV file beyond the canonical header. Empty by
// default: the file is the canonical header and its data, byte for byte.
struct WavExtras {
    std::optional<BroadcastExtension> bext;  // before "fmt " (after "WAVE" or "ds64")
};

// What the "fmt " chunk of a file we write states.
struct WavHeaderFormat {
    std::int64_t channels = 1;
    std::int64_t sample_rate = 48000;
    std::int64_t bits_per_sample = 16;
    // Bytes per frame; 0 for channels * (bits_per_sample / 8).
    std::int64_t block_align = 0;
    // 1 integer PCM, 3 floating point.
    std::uint16_t format_tag = kWaveFormatPcm;
    // WAVE_FORMAT_EXTENSIBLE (cbSize 22, valid bits = bits_per_sample, the
    // format tag's sub-format GUID) with the channel mask of the count.
    bool extensible = false;
};

// The speaker mask of a multichannel file: 6 channels L R C LFE Ls Rs (0x3F),
// 8 channels L R C LFE Ls Rs Lss Rss (0x63F); 0 (no assignment) for any other count.
std::uint32_t channel_mask(std::int64_t channels);

// The header of a WAV file we write, `data_size` bytes of data following it:
// "RIFF"/"WAVE", the extras' chunks, "fmt ", the "data" chunk header. When the
// data does not fit a 32-bit RIFF size, the file is RF64 instead: "RF64" and
// sizes of 0xFFFFFFFF, the real sizes in a "ds64" chunk right after "WAVE"
// (RIFF size, data size, sample count = whole frames of the data, no table).
// A file that fits, without
// extensible format and extras, has exactly the canonical 44-byte header.
// Throws Error when a value does not fit its field, as canonical_wav_header
// does, or when the data size does not fit in 63 bits ("too large for one file").
std::vector<std::byte> wav_header(const WavHeaderFormat& format, std::uint64_t data_size,
                                  const WavExtras& extras = {});
// The header of a track file of `frames` frames: 1 or 2 channels in the plain
// PCM format, 3 or more in the extensible format with their channel mask.
std::vector<std::byte> wav_header(std::int64_t channels, std::int64_t sample_rate,
                                  std::int64_t bits_per_sample, std::int64_t frames,
                                  const WavExtras& extras = {});

}  // namespace zembrix::audio
