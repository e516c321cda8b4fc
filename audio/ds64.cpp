/*
 * Writes and reads the RF64 sizes; both functions must keep the same order, at payload offsets 0,
 * 8 and 16.
 */
#include "audio/ds64.hpp"

#include "common/endian.hpp"

namespace zembrix::audio {

void put_ds64_chunk(LeFieldWriter& out, const Ds64Sizes& sizes) {
    // The size field leaves out the 8 header bytes: 28 is three 8-byte sizes and the 4-byte table
    // length.
    out.id("ds64")
        .u32(kDs64ChunkSize - 8)
        .u64(sizes.riff_size)
        .u64(sizes.data_size)
        .u64(sizes.sample_count)
        .u32(0);  // table length: no other chunk's size
}

Ds64Sizes read_ds64_sizes(std::span<const std::byte, kDs64SizesBytes> payload) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
    return Ds64Sizes{le64(p), le64(p + 8), le64(p + 16)};
}

}  // namespace zembrix::audio
