/*
 * Converts integer PCM between byte widths one sample at a time: each is read into a signed 64-bit
 * value, scaled by whole bytes and written back little-endian.
 */
#include "timeline/essence_format.hpp"

#include <cstdint>
#include <stdexcept>

namespace zembrix::timeline {

std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width) {
    if (from_width < 1 || from_width > 4 || to_width < 1 || to_width > 4) {
        throw std::invalid_argument("unsupported sample width");
    }
    // A trailing partial sample is dropped, so 5 bytes of 16-bit data give 2 samples.
    const std::size_t count = pcm.size() / static_cast<std::size_t>(from_width);
    std::vector<std::byte> out(count * static_cast<std::size_t>(to_width));
    const int shift = 8 * (to_width - from_width);
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* in = pcm.data() + i * static_cast<std::size_t>(from_width);
        std::int64_t value = 0;
        if (from_width == 1) {
            value = static_cast<std::int64_t>(std::to_integer<unsigned>(in[0])) - 128;
        } else {
            std::uint32_t raw = 0;
            for (int b = 0; b < from_width; ++b) {
                raw |= std::to_integer<std::uint32_t>(in[b]) << (8 * b);
            }
            // Moves the sample's top bit to bit 31 so that the shift back copies its sign: 16-bit
            // 0xFF00 becomes 0xFF000000, then -256.
            const int unused = 32 - 8 * from_width;
            value = static_cast<std::int32_t>(raw << unused) >> unused;
        }
        // Narrowing rounds toward negative infinity: from 16 to 8 bits, -1 stays -1 and is stored
        // as 127.
        value = shift >= 0 ? value * (std::int64_t{1} << shift) : value >> -shift;
        std::byte* dst = out.data() + i * static_cast<std::size_t>(to_width);
        if (to_width == 1) {
            dst[0] = static_cast<std::byte>(value + 128);
        } else {
            for (int b = 0; b < to_width; ++b) {
                dst[b] =
                    static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * b)) & 0xFF);
            }
        }
    }
    return out;
}

}  // namespace zembrix::timeline
