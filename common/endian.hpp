#pragma once

// Fixed-width unsigned integers in stored bytes: little-endian (RIFF, the
// compound file, AAF properties) and big-endian (AIFF) reads, little-endian
// writes. The caller checks that the bytes are there.

#include <cstddef>
#include <cstdint>

namespace zembrix {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint16_t le16(const std::byte* p) {
    return le16(reinterpret_cast<const std::uint8_t*>(p));
}
inline std::uint32_t le32(const std::byte* p) {
    return le32(reinterpret_cast<const std::uint8_t*>(p));
}

// The low 16 or 32 bits of `v`, least significant byte first.
inline void put_le16(std::byte* p, std::uint64_t v) {
    p[0] = static_cast<std::byte>(v);
    p[1] = static_cast<std::byte>(v >> 8);
}
inline void put_le32(std::byte* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

}  // namespace zembrix
