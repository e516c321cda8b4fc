/*
 * Checks that releasing entries drops their audio but leaves them findable, with the first entry
 * still able to report its format.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "timeline/records.hpp"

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
    // Only the 44 header bytes remain of 6044, enough to detect the format; "b", not being first,
    // is emptied.
    EXPECT_EQ(cache.find("a")->size(), 44u);
    EXPECT_EQ(audio::detect_wav_format(*cache.find("a")), (audio::WavFormat{3, 44100}));
    EXPECT_TRUE(cache.find("b")->empty());
    EXPECT_EQ(cache.find("c"), nullptr);
}

}  // namespace
}  // namespace zembrix::timeline
