#include "audio/source.hpp"

#include <cstring>

namespace zembrix::audio {

void MemoryByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

void SpanByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

}  // namespace zembrix::audio
