/*
 * Checks that inserting under an existing key swaps the WAV data without changing entry order, and
 * that reads stop at the end.
 */
#include <gtest/gtest.h>

#include "tests/timeline/timeline_support.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {
namespace {

TEST(EssenceCache, ReplacingKeepsThePlaceAndViewsReadByRange) {
    EssenceCache cache;
    cache.insert("a", testing::wav_bytes(1000, 3, 44100));
    cache.insert("b", testing::wav_bytes(1000));
    cache.insert("a", testing::wav_bytes(2000, 3, 44100, 1, std::byte{7}));  // keeps the place
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.first()->first, "a");
    const auto* a = dynamic_cast<const audio::WavSource*>(cache.find("a"));
    ASSERT_NE(a, nullptr);
    // A 44-byte header plus 2000 mono frames of 3 bytes, so the second insert's data won.
    EXPECT_EQ(a->bytes().size(), 44u + 6000);
    EXPECT_EQ(a->format().sample_rate, 44100u);
    EXPECT_EQ(a->format().sample_width, 3u);
    EXPECT_EQ(a->format().frames, 2000);
    std::vector<std::byte> frames(3 * 4);
    // Only frames 1998 and 1999 exist; frames[5] is the last byte of the second.
    EXPECT_EQ(a->read_frames(1998, 4, frames), 2);
    EXPECT_EQ(frames[5], std::byte{7});
    EXPECT_FALSE(cache.contains("c"));
    EXPECT_EQ(cache.find("c"), nullptr);
}

}  // namespace
}  // namespace zembrix::timeline
