// A stereo stem of more than 4 GiB of samples: written as RF64 and read back
// by our own reader, ffprobe and sox. It writes about 4.3 GB (removed after).

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "audio/media.hpp"
#include "audio/track.hpp"
#include "audio/wav.hpp"
#include "tests/audio/audio_support.hpp"
#include "tests/support/commands.hpp"

namespace zembrix::audio {
namespace {

using namespace test;
using zembrix::test::command_output;
using zembrix::test::quoted;

PreparedClip clip(std::int64_t position, const std::vector<std::int64_t>& s) {
    return PreparedClip{position, Bytes(pcm(s, 2)), static_cast<std::int64_t>(s.size())};
}

// Sample i of a channel's noise (16 bits).
std::int64_t noise(std::uint64_t i, std::uint64_t seed) {
    return static_cast<std::int16_t>(((i + seed) * 0x9E37'79B9'7F4A'7C15ULL) >> 48);
}

// A clip of `frames` frames of noise, made as it is laid in.
PreparedClip noise_clip(std::int64_t position, std::int64_t frames, std::uint64_t seed) {
    PreparedClip c;
    c.position_samples = position;
    c.length_samples = frames;
    c.rendered_size = 2 * static_cast<std::uint64_t>(frames);
    c.render = [seed](std::int64_t first, std::span<std::byte> out) {
        for (std::size_t k = 0; k + 1 < out.size(); k += 2) {
            const auto v =
                static_cast<std::uint16_t>(noise(static_cast<std::uint64_t>(first) + k / 2, seed));
            out[k] = static_cast<std::byte>(v);
            out[k + 1] = static_cast<std::byte>(v >> 8);
        }
    };
    return c;
}

TEST(LargeWav, StemPastFourGibIsRf64ForEveryReader) {
    const TempDir dir;
    if (std::filesystem::space(dir.path()).available < (10ull << 30)) {
        GTEST_SKIP() << "less than 10 GiB free in " << dir.path() << "; large-file test skipped";
    }
    // 4 GiB and 49,380 bytes of 16-bit stereo: beyond what a RIFF header holds.
    constexpr std::int64_t kFrames = (std::int64_t{1} << 30) + 12345;
    const std::filesystem::path path = dir / "wide.wav";
    // Noise between the ends (sox walks the data chunk by chunk past 4 GiB,
    // and over noise that takes few steps), a few known samples at both ends.
    const std::vector<PreparedClip> left = {
        clip(0, {100, -200, 300}), noise_clip(3, kFrames - 6, 1), clip(kFrames - 2, {-5, 6})};
    const std::vector<PreparedClip> right = {clip(1, {7}), noise_clip(3, kFrames - 6, 2),
                                             clip(kFrames - 3, {8, 9, 10, 11})};
    ASSERT_TRUE(create_consolidated_stereo_track(left, right, kFrames, 48000, 16, path));
    const std::vector<std::byte> header = wav_header(2, 48000, 16, kFrames);
    ASSERT_EQ(std::filesystem::file_size(path), header.size() + 4 * std::uint64_t{kFrames});
    {
        Buf head(header.size());
        std::ifstream(path, std::ios::binary)
            .read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, Buf(header.begin(), header.end()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), 4), "RF64");
    }

    // Our reader, as it reads linked media: the length, and samples at both ends.
    const std::shared_ptr<const FrameSource> wav = open_media_file(path);
    EXPECT_EQ(wav->format().channels, 2u);
    EXPECT_EQ(wav->format().sample_rate, 48000u);
    EXPECT_EQ(wav->format().sample_width, 2u);
    ASSERT_EQ(wav->format().frames, kFrames);
    const auto frames_at = [&](std::int64_t first) {
        Buf got(12);
        EXPECT_EQ(wav->read_frames(first, 3, got), 3);
        return samples_of(got, 2);
    };
    EXPECT_EQ(frames_at(0), (std::vector<std::int64_t>{100, 0, -200, 7, 300, 0}));
    EXPECT_EQ(frames_at(kFrames - 3), (std::vector<std::int64_t>{0, 8, -5, 9, 6, 10}));
    // Across the 4 GiB mark of the file (frame 2^30 - 20 ends at byte 2^32 + 4).
    constexpr std::int64_t kMark = (std::int64_t{1} << 30) - 21;
    const std::vector<std::int64_t> mark = frames_at(kMark);
    for (std::int64_t i = 0; i < 3; ++i) {
        const auto at = static_cast<std::uint64_t>(kMark + i - 3);
        EXPECT_EQ(mark[2 * i], noise(at, 1)) << "frame " << kMark + i;
        EXPECT_EQ(mark[2 * i + 1], noise(at, 2)) << "frame " << kMark + i;
    }

    // ffprobe and sox read its length and format.
    EXPECT_EQ(command_output("ffprobe -v error -show_entries "
                             "stream=channels,sample_rate,bits_per_sample,duration_ts "
                             "-of default=noprint_wrappers=1 " +
                             quoted(path)),
              "sample_rate=48000\nchannels=2\nbits_per_sample=16\nduration_ts=" +
                  std::to_string(kFrames));
    // One pass of sox over the file.
    const std::string sox = command_output("sox --i " + quoted(path));
    EXPECT_NE(sox.find("Channels       : 2\n"), std::string::npos) << sox;
    EXPECT_NE(sox.find("Sample Rate    : 48000\n"), std::string::npos) << sox;
    EXPECT_NE(sox.find("Precision      : 16-bit\n"), std::string::npos) << sox;
    EXPECT_NE(sox.find(" = " + std::to_string(kFrames) + " samples"), std::string::npos) << sox;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace zembrix::audio
