#include "timeline/essence_format.hpp"

#include <cstring>
#include <stdexcept>

namespace zembrix::timeline {

namespace {

std::uint32_t u32_at(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint32_t>(data[offset]) |
           static_cast<std::uint32_t>(data[offset + 1]) << 8 |
           static_cast<std::uint32_t>(data[offset + 2]) << 16 |
           static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

std::uint16_t u16_at(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(data[offset]) |
                                      static_cast<unsigned>(data[offset + 1]) << 8);
}

bool id_at(std::span<const std::byte> data, std::size_t offset, const char* id) {
    return std::memcmp(data.data() + offset, id, 4) == 0;
}

constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

EssenceLayout read_essence_layout(std::span<const std::byte> wav_data) {
    EssenceLayout layout;
    if (wav_data.size() < 44 || !id_at(wav_data, 0, "RIFF") || !id_at(wav_data, 8, "WAVE")) {
        return layout;
    }
    std::uint64_t offset = 12;
    while (offset + 8 <= wav_data.size()) {
        const std::uint32_t size = u32_at(wav_data, offset + 4);
        if (id_at(wav_data, offset, "fmt ")) {
            const std::size_t chunk = static_cast<std::size_t>(offset);
            if (chunk + 24 > wav_data.size()) return layout;
            const std::uint16_t tag = u16_at(wav_data, chunk + 8);
            layout.channels = u16_at(wav_data, chunk + 10);
            layout.sample_rate = u32_at(wav_data, chunk + 12);
            layout.bits_per_sample = u16_at(wav_data, chunk + 22);
            layout.is_float = tag == kFormatFloat;
            // The extensible format names its sample coding in the sub-format
            // GUID, whose first two bytes are the plain format tag.
            if (tag == kFormatExtensible && size >= 40 && chunk + 8 + 26 <= wav_data.size()) {
                layout.is_float = u16_at(wav_data, chunk + 8 + 24) == kFormatFloat;
            }
            return layout;
        }
        offset += 8 + static_cast<std::uint64_t>(size) + (size & 1U);
    }
    return layout;
}

std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width) {
    if (from_width < 1 || from_width > 4 || to_width < 1 || to_width > 4) {
        throw std::invalid_argument("unsupported sample width");
    }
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
            const int unused = 32 - 8 * from_width;
            value = static_cast<std::int32_t>(raw << unused) >> unused;
        }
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
