#pragma once

// AIFF and AIFF-C containers: where their samples lie and how they are coded,
// and their PCM read by range as frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "audio/source.hpp"

namespace zembrix::audio {

// Reads `count` bytes at `offset` of a container into `out`; throws when they
// cannot all be read.
using ReadAt = std::function<void(std::uint64_t offset, std::size_t count, std::byte* out)>;

// Where the samples of a WAV or AIFF container lie and how they are coded.
struct PcmLayout {
    SourceFormat format;  // `frames`: the whole frames the data holds
    std::uint64_t data_offset = 0;
    bool big_endian = false;
    // 8-bit samples stored signed (AIFF); they are delivered unsigned, as WAV
    // stores them.
    bool signed_8bit = false;
};

// The layout of a FORM/AIFF or FORM/AIFC container of `size` bytes
// (compression NONE, twos or sowt). Nullopt when it is neither, or its samples
// are compressed; throws Error for a damaged one.
std::optional<PcmLayout> aiff_layout(std::uint64_t size, const ReadAt& read);

// The 80-bit IEEE extended value of an AIFF COMM chunk, truncated to a whole
// number; nullopt for negative values and values above 2^32 - 1.
std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p);

// AIFF samples as WAV stores them, in place: `samples` holds whole samples of
// the layout's width (8-bit ones may start and end anywhere). Big-endian
// samples are reversed, signed 8-bit ones made unsigned.
void aiff_samples_to_wav(const PcmLayout& layout, std::span<std::byte> samples);

// The PCM of an AIFF file laid out as `layout` says, read by range from
// `file` and delivered as WAV stores it: little-endian, 8-bit samples unsigned.
std::shared_ptr<const FrameSource> aiff_frames(std::shared_ptr<const ByteSource> file,
                                               const PcmLayout& layout);

}  // namespace zembrix::audio
