#pragma once

// Per-width sample loops shared by the mixer, the gain and fade operations and
// the writers. Internal to audio/: no bounds checks; callers check ranges.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Scales one value by g: clamp the real product into [lo, hi], then truncate
// toward zero. g must be finite.
inline std::int32_t scale_value(std::int32_t v, double g, double lo, double hi) {
    double p = static_cast<double>(v) * g;
    p = p < lo ? lo : p;
    p = p > hi ? hi : p;
    return static_cast<std::int32_t>(p);
}

// True when every byte of [p, p + n) is zero; stops at the first non-zero block.
bool all_zero(const std::byte* p, std::size_t n);

}  // namespace zembrix::audio::detail
