// A stereo file of more than 4 GiB of samples: written as RF64 and read back
// by our own reader, ffprobe and sox. It writes about 4.3 GB (removed after).

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio/media.hpp"
#include "audio/wav.hpp"
#include "tests/audio/audio_fixtures.hpp"
#include "tests/support/commands.hpp"

namespace zembrix::audio {
namespace {

using namespace test;
using zembrix::test::command_output;
using zembrix::test::quoted;

// Sample i of channel `seed`'s pattern (16 bits).
std::uint16_t pattern(std::uint64_t i, std::uint64_t seed) {
    return static_cast<std::uint16_t>(i * 40503u + seed * 7919u);
}

// A mono 16-bit WAV file of `frames` pattern samples, made as it is read.
class PatternWav final : public ByteSource {
  public:
    PatternWav(std::uint64_t frames, std::uint64_t seed)
        : header_(canonical_wav_header(1, 48000, 16, 2 * frames)), frames_(frames), seed_(seed) {}

    std::uint64_t size() const override { return kWavHeaderSize + 2 * frames_; }

    void read(std::uint64_t offset, std::span<std::byte> out) const override {
        std::size_t k = 0;
        for (; k < out.size() && offset + k < kWavHeaderSize; ++k) out[k] = header_[offset + k];
        for (; k < out.size(); ++k) {
            const std::uint64_t at = offset + k - kWavHeaderSize;
            if (at % 2 == 0 && k + 2 <= out.size()) {
                const std::uint16_t s = pattern(at / 2, seed_);
                out[k] = static_cast<std::byte>(s);
                out[++k] = static_cast<std::byte>(s >> 8);
            } else {
                out[k] = static_cast<std::byte>(pattern(at / 2, seed_) >> (8 * (at % 2)));
            }
        }
    }

  private:
    std::array<std::byte, kWavHeaderSize> header_;
    std::uint64_t frames_;
    std::uint64_t seed_;
};

TEST(LargeWav, StereoPastFourGibIsRf64ForEveryReader) {
    const TempDir dir;
    if (std::filesystem::space(dir.path()).available < (10ull << 30)) {
        GTEST_SKIP() << "less than 10 GiB free in " << dir.path() << "; large-file test skipped";
    }
    // 4 GiB and 49,380 bytes of 16-bit stereo: beyond what a RIFF header holds.
    constexpr std::uint64_t kFrames = (std::uint64_t{1} << 30) + 12345;
    const std::filesystem::path path = dir / "wide.wav";
    ASSERT_TRUE(create_stereo_wav(WavSource(std::make_shared<const PatternWav>(kFrames, 1)),
                                  WavSource(std::make_shared<const PatternWav>(kFrames, 2)), path));
    const std::vector<std::byte> header = wav_header(2, 48000, 16, kFrames);
    ASSERT_EQ(std::filesystem::file_size(path), header.size() + 4 * kFrames);
    {
        const Buf head = [&] {
            Buf b(header.size());
            std::ifstream(path, std::ios::binary)
                .read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
            return b;
        }();
        EXPECT_EQ(head, Buf(header.begin(), header.end()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), 4), "RF64");
    }

    // Our reader, as it reads linked media: the length, and samples at both ends.
    const std::shared_ptr<const WavSource> wav = open_media_file(path);
    EXPECT_EQ(wav->format().channels, 2u);
    EXPECT_EQ(wav->format().sample_rate, 48000u);
    EXPECT_EQ(wav->format().sample_width, 2u);
    ASSERT_EQ(wav->format().frames, static_cast<std::int64_t>(kFrames));
    for (const std::uint64_t first : {std::uint64_t{0}, kFrames - 3}) {
        std::array<std::byte, 12> got{};
        ASSERT_EQ(wav->read_frames(static_cast<std::int64_t>(first), 3, got), 3);
        for (std::uint64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(get_le(got, 4 * i, 2), pattern(first + i, 1)) << "frame " << first + i;
            EXPECT_EQ(get_le(got, 4 * i + 2, 2), pattern(first + i, 2)) << "frame " << first + i;
        }
    }

    // ffprobe and sox read its length and format.
    EXPECT_EQ(command_output("ffprobe -v error -show_entries "
                             "stream=channels,sample_rate,bits_per_sample,duration_ts "
                             "-of default=noprint_wrappers=1 " +
                             quoted(path)),
              "sample_rate=48000\nchannels=2\nbits_per_sample=16\nduration_ts=" +
                  std::to_string(kFrames));
    EXPECT_EQ(command_output("sox --i -s " + quoted(path)), std::to_string(kFrames));
    EXPECT_EQ(command_output("sox --i -c " + quoted(path)), "2");
    EXPECT_EQ(command_output("sox --i -r " + quoted(path)), "48000");
    EXPECT_EQ(command_output("sox --i -b " + quoted(path)), "16");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace zembrix::audio
