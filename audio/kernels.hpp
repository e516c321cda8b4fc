#pragma once

// Per-width sample loops shared by the mixer, the gain and fade operations and
// the writers. Internal to audio/: no bounds checks; callers check ranges.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "audio/pcm.hpp"

namespace zembrix::audio::detail {

template <int W>
inline std::int32_t load(const std::byte* p) {
    if constexpr (W == 2) {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (W == 3) {
        const auto u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                       static_cast<std::uint32_t>(p[2]) << 16;
        // Sign-extend bit 23.
        return static_cast<std::int32_t>(u << 8) >> 8;
    } else {
        static_assert(W == 4);
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int W>
inline void store(std::byte* p, std::int64_t value) {
    if constexpr (W == 2) {
        const auto v = static_cast<std::int16_t>(value);
        std::memcpy(p, &v, 2);
    } else if constexpr (W == 3) {
        const auto u = static_cast<std::uint32_t>(value);
        p[0] = static_cast<std::byte>(u);
        p[1] = static_cast<std::byte>(u >> 8);
        p[2] = static_cast<std::byte>(u >> 16);
    } else {
        static_assert(W == 4);
        const auto v = static_cast<std::int32_t>(value);
        std::memcpy(p, &v, 4);
    }
}

// Four 24-bit samples (12 bytes) at once: three 32-bit loads or stores
// instead of twelve byte accesses.
inline void load4_24(const std::byte* p, std::int32_t (&s)[4]) {
    std::uint32_t a, b, c;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    std::memcpy(&c, p + 8, 4);
    s[0] = static_cast<std::int32_t>(a << 8) >> 8;
    s[1] = static_cast<std::int32_t>(((a >> 24) | (b << 8)) << 8) >> 8;
    s[2] = static_cast<std::int32_t>(((b >> 16) | (c << 16)) << 8) >> 8;
    s[3] = static_cast<std::int32_t>(c) >> 8;
}

inline void store4_24(std::byte* p, const std::int32_t (&s)[4]) {
    const auto u0 = static_cast<std::uint32_t>(s[0]), u1 = static_cast<std::uint32_t>(s[1]),
               u2 = static_cast<std::uint32_t>(s[2]), u3 = static_cast<std::uint32_t>(s[3]);
    const std::uint32_t a = (u0 & 0xFFFFFFu) | (u1 << 24);
    const std::uint32_t b = ((u1 >> 8) & 0xFFFFu) | (u2 << 16);
    const std::uint32_t c = ((u2 >> 16) & 0xFFu) | (u3 << 8);
    std::memcpy(p, &a, 4);
    std::memcpy(p + 4, &b, 4);
    std::memcpy(p + 8, &c, 4);
}

inline constexpr bool kGrouped24 = std::endian::native == std::endian::little;

// Loops over plain arrays are built twice on x86-64, with and without AVX2,
// and the better one is chosen when the program starts. Both give the same
// results: IEEE arithmetic is exact to the last bit either way, and no fused
// multiply-add is used.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEMBRIX_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEMBRIX_SIMD_CLONES
#endif

// 24-bit samples to and from plain 32-bit values, and 24-bit channels
// interleaved, on little-endian machines: vector loops where the processor
// has them (chosen when the program starts), else four samples at a time.
void unpack24(const std::byte* p, std::int32_t* v, std::size_t m);
void pack24(std::byte* p, const std::int32_t* v, std::size_t m);
void interleave24_pair(const std::byte* left, const std::byte* right, std::byte* out,
                       std::size_t frames);
void interleave24(const std::byte* const* channels, std::size_t count, std::byte* out,
                  std::size_t frames);

// Samples to and from plain 32-bit values, `m` of them.
template <int W>
inline void unpack(const std::byte* p, std::int32_t* v, std::size_t m) {
    if constexpr (W == 3 && kGrouped24) {
        unpack24(p, v, m);
    } else {
        for (std::size_t j = 0; j < m; ++j) v[j] = load<W>(p + W * j);
    }
}

template <int W>
inline void pack(std::byte* p, const std::int32_t* v, std::size_t m) {
    if constexpr (W == 3 && kGrouped24) {
        pack24(p, v, m);
    } else {
        for (std::size_t j = 0; j < m; ++j) store<W>(p + W * j, v[j]);
    }
}

template <int W>
inline constexpr std::int64_t kMaxVal = (std::int64_t{1} << (8 * W - 1)) - 1;
template <int W>
inline constexpr std::int64_t kMinVal = -(std::int64_t{1} << (8 * W - 1));

// Calls f(std::integral_constant<int, W>{}) for width 2, 3 or 4; throws Error otherwise.
template <typename F>
decltype(auto) with_width(std::int64_t width, F&& f) {
    switch (width) {
        case 2:
            return f(std::integral_constant<int, 2>{});
        case 3:
            return f(std::integral_constant<int, 3>{});
        case 4:
            return f(std::integral_constant<int, 4>{});
        default:
            check_sample_width(width);  // throws
            return f(std::integral_constant<int, 2>{});
    }
}

// The same, and width 1 besides: for loops that copy or convert 8-bit data
// without decoding it as a signed sample.
template <typename F>
decltype(auto) with_byte_width(std::int64_t width, F&& f) {
    if (width == 1) return f(std::integral_constant<int, 1>{});
    return with_width(width, f);
}

// Joins two channels of `frames` samples each: frame i of `out` is the bytes
// of left sample i, then those of right sample i (copied, not decoded).
template <int W>
inline void interleave_pair(const std::byte* left, const std::byte* right, std::byte* out,
                            std::size_t frames) {
    if constexpr (W == 3 && kGrouped24) {
        interleave24_pair(left, right, out, frames);
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(out + 2 * W * i, left + W * i, W);
        std::memcpy(out + 2 * W * i + W, right + W * i, W);
    }
}

// Joins `count` channels of `frames` samples each: frame i of `out` is sample
// i of every channel in channel order (copied, not decoded).
template <int W>
inline void interleave_channels(const std::byte* const* channels, std::size_t count, std::byte* out,
                                std::size_t frames) {
    if (count == 2) {
        interleave_pair<W>(channels[0], channels[1], out, frames);
        return;
    }
    if constexpr (W == 3 && kGrouped24) {
        interleave24(channels, count, out, frames);
        return;
    }
    const std::size_t stride = count * W;
    for (std::size_t c = 0; c < count; ++c) {
        const std::byte* in = channels[c];
        std::byte* to = out + c * W;
        for (std::size_t i = 0; i < frames; ++i) std::memcpy(to + i * stride, in + i * W, W);
    }
}

// Scales one value by g: clamp the real product into [lo, hi], then truncate
// toward zero. g must be finite.
inline std::int32_t scale_value(std::int32_t v, double g, double lo, double hi) {
    double p = static_cast<double>(v) * g;
    p = p < lo ? lo : p;
    p = p > hi ? hi : p;
    return static_cast<std::int32_t>(p);
}

// 24-bit samples scaled as scale_value scales them (the clamp at the width's
// range), `m` of them from `in` into `out` (may be the same bytes): by one
// gain, or by g[j]; with `keep_near_unity`, a sample whose gain lies within
// 0.001 of 1 keeps its value. Vector loops as unpack24's. Gains must be finite.
void scale24(const std::byte* in, std::byte* out, std::size_t m, double g);
void scale24(const std::byte* in, std::byte* out, std::size_t m, const double* g,
             bool keep_near_unity);

// True when every byte of [p, p + n) is zero; stops at the first non-zero block.
bool all_zero(const std::byte* p, std::size_t n);

}  // namespace zembrix::audio::detail
