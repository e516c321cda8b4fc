#include "audio/kernels.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace zembrix::audio {
namespace {

using Buf = std::vector<std::byte>;

Buf random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Buf b(n);
    for (std::byte& x : b) x = static_cast<std::byte>(rng());
    return b;
}

// Sample i of 24-bit data, sign-extended byte by byte.
std::int32_t sample24(const Buf& b, std::size_t i) {
    const auto u = std::to_integer<std::uint32_t>(b[3 * i]) |
                   std::to_integer<std::uint32_t>(b[3 * i + 1]) << 8 |
                   std::to_integer<std::uint32_t>(b[3 * i + 2]) << 16;
    return (u & 0x800000u) ? static_cast<std::int32_t>(u) - 0x1000000
                           : static_cast<std::int32_t>(u);
}

// Every count around the vector loops' widths and their tails; the buffers are
// exactly as long as the samples, so that a read or write past them shows
// under the address sanitizer.
class TwentyFourBit : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TwentyFourBit, UnpackAndPackEveryCount) {
    const std::size_t m = GetParam();
    const Buf in = random_bytes(3 * m, static_cast<std::uint32_t>(m));
    std::vector<std::int32_t> v(m);
    detail::unpack<3>(in.data(), v.data(), m);
    for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(v[i], sample24(in, i)) << "sample " << i;

    // Packed back in place, after the values were changed: only their low
    // three bytes are kept.
    Buf out = in;
    for (std::size_t i = 0; i < m; ++i) v[i] = v[i] * 3 + static_cast<std::int32_t>(i);
    detail::pack<3>(out.data(), v.data(), m);
    for (std::size_t i = 0; i < m; ++i) {
        const auto u = static_cast<std::uint32_t>(v[i]);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(std::to_integer<std::uint32_t>(out[3 * i + k]), (u >> (8 * k)) & 0xFF)
                << "sample " << i;
        }
    }
}

TEST_P(TwentyFourBit, InterleaveEveryChannelCount) {
    const std::size_t frames = GetParam();
    for (std::size_t count = 1; count <= 8; ++count) {
        std::vector<Buf> channels;
        std::vector<const std::byte*> at;
        for (std::size_t c = 0; c < count; ++c) {
            channels.push_back(
                random_bytes(3 * frames, static_cast<std::uint32_t>(97 * c + frames)));
        }
        for (const Buf& c : channels) at.push_back(c.data());
        Buf out(3 * count * frames);
        detail::interleave_channels<3>(at.data(), count, out.data(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < count; ++c) {
                ASSERT_EQ(
                    std::memcmp(out.data() + 3 * (i * count + c), channels[c].data() + 3 * i, 3), 0)
                    << "frame " << i << " channel " << c << " of " << count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, TwentyFourBit,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 15, 16, 17, 23, 24,
                                           25, 31, 33, 100, 513));

}  // namespace
}  // namespace zembrix::audio
