#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "support.hpp"
#include "timeline/essence_format.hpp"

namespace zembrix::timeline {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(SampleWidth, WidensByShiftingLeftAndNarrowsArithmetically) {
    // 16-bit -1 and 0x1234 to 24-bit.
    EXPECT_EQ(convert_sample_width(bytes({0xFF, 0xFF, 0x34, 0x12}), 2, 3),
              bytes({0x00, 0xFF, 0xFF, 0x00, 0x34, 0x12}));
    // 24-bit 0x800001 (negative) and 0x7FFFFF to 16-bit.
    EXPECT_EQ(convert_sample_width(bytes({0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F}), 3, 2),
              bytes({0x00, 0x80, 0xFF, 0x7F}));
    // 32-bit -2 to 16-bit: an arithmetic shift keeps it at -1.
    EXPECT_EQ(convert_sample_width(bytes({0xFE, 0xFF, 0xFF, 0xFF}), 4, 2), bytes({0xFF, 0xFF}));
    // 8-bit is unsigned around 128; a trailing partial sample is dropped.
    EXPECT_EQ(convert_sample_width(bytes({0x80, 0x00, 0xFF}), 1, 2),
              bytes({0x00, 0x00, 0x00, 0x80, 0x00, 0x7F}));
    EXPECT_EQ(convert_sample_width(bytes({1, 2, 3}), 2, 4), bytes({0, 0, 1, 2}));
}

}  // namespace
}  // namespace zembrix::timeline

namespace zembrix::timeline {
namespace {

TEST(EssenceCacheRelease, FreesBytesButTheFirstEntryKeepsItsFormat) {
    EssenceCache cache;
    cache.insert("a", testing::wav_bytes(1000, 3, 44100));
    cache.insert("b", testing::wav_bytes(1000));
    cache.insert("a", testing::wav_bytes(2000, 3, 44100));  // replaces, keeps the place
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.first()->first, "a");
    EXPECT_EQ(cache.find("a")->size(), 44u + 6000);
    cache.release("a");
    cache.release("b");
    EXPECT_EQ(cache.find("a")->size(), 44u);
    EXPECT_EQ(audio::detect_wav_format(*cache.find("a")), (audio::WavFormat{3, 44100}));
    EXPECT_TRUE(cache.find("b")->empty());
    EXPECT_EQ(cache.find("c"), nullptr);
}

}  // namespace
}  // namespace zembrix::timeline
