#include "audio/channel.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "audio/wav.hpp"
#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;
using Samples = std::vector<std::int64_t>;

// The sample of frame f, channel c: different in every channel and frame of
// a block, within 24 bits.
std::int64_t value(std::int64_t f, int c) {
    return (f % 8000) * 1000 + (f / 8000) * 10 + c;
}

// A 3-channel 24-bit source long enough to take several blocks.
WavSource three_channels(std::size_t frames) {
    Samples s;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < 3; ++c) s.push_back(value(static_cast<std::int64_t>(f), c));
    }
    return WavSource(std::make_shared<MemoryByteSource>(wav(3, 48000, 24, pcm(s, 3))));
}

Samples channel(std::size_t frames, int c, std::int64_t first, std::int64_t count) {
    Samples out;
    for (std::int64_t f = first; f < first + count && f < static_cast<std::int64_t>(frames); ++f) {
        out.push_back(f < 0 ? 0 : value(f, c));
    }
    return out;
}

struct ReadCase {
    const char* name;
    unsigned channel;
    std::int64_t first, count;
};

class ReadChannel : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadChannel, CutsAsAClipPlays) {
    const ReadCase& c = GetParam();
    const std::size_t frames = 40000;
    const WavSource source = three_channels(frames);
    EXPECT_EQ(samples_of(read_channel(source, c.channel, c.first, c.count), 3),
              channel(frames, static_cast<int>(c.channel), c.first, c.count));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadChannel,
    ::testing::Values(ReadCase{"inside", 1, 5, 7}, ReadCase{"across_blocks", 2, 100, 39000},
                      // Before the start: silence first, then the source from frame 0.
                      ReadCase{"before_the_start", 0, -3, 6},
                      ReadCase{"past_the_end", 2, 39990, 50},
                      ReadCase{"wholly_past_the_end", 1, 40000, 5}, ReadCase{"nothing", 0, 5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadChannelErrors, AChannelTheSourceLacks) {
    EXPECT_THROW(read_channel(three_channels(4), 3, 0, 4), Error);
}

}  // namespace
}  // namespace zembrix::audio
