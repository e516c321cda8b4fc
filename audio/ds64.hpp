#pragma once

// RF64: the "ds64" chunk that carries the 64-bit sizes of a WAV file too
// large for RIFF's 32-bit ones (whose fields then say 0xFFFFFFFF).

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/le_fields.hpp"

namespace zembrix::audio {

// The sizes a "ds64" chunk states.
struct Ds64Sizes {
    std::uint64_t riff_size = 0;     // of the file less its first 8 bytes
    std::uint64_t data_size = 0;     // of the "data" chunk's payload
    std::uint64_t sample_count = 0;  // whole frames of the data
};

// The chunk as we write it: ID, size, the three sizes, no table of other chunk sizes.
inline constexpr std::uint64_t kDs64ChunkSize = 8 + 28;

// Appends the chunk, kDs64ChunkSize bytes.
void put_ds64_chunk(LeFieldWriter& out, const Ds64Sizes& sizes);

// The three sizes from the first bytes of a "ds64" chunk's payload.
inline constexpr std::size_t kDs64SizesBytes = 24;
Ds64Sizes read_ds64_sizes(std::span<const std::byte, kDs64SizesBytes> payload);

}  // namespace zembrix::audio
