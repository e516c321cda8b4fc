// Clips that reach far outside their track cost nothing: only the part that
// lands in the track is made. Each stage runs in a child process whose
// address space may grow by 64 MiB at most; making any of these clips whole
// would take gigabytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "tests/support/process.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

namespace aw = zembrix::aaf_writer;
using testing::AafFixture;
using testing::to_bytes;

constexpr std::int64_t kSecond = 48000;

// The process's address space now, in bytes.
rlim_t address_space() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Runs `stage` in a child whose address space may grow by 64 MiB; true when
// it returned true there.
template <class F>
bool within_64_mib(F&& stage) {
    return zembrix::test::run_forked([&] {
               const rlim_t limit = address_space() + (rlim_t{64} << 20);
               const rlimit r{limit, limit};
               if (setrlimit(RLIMIT_AS, &r) != 0) return 2;
               return stage() ? 0 : 1;
           }).exit_code == 0;
}

// Channel `c` of `channels` interleaved samples of `width` bytes.
std::vector<std::byte> channel_bytes(const std::vector<std::byte>& pcm, int c, int channels,
                                     int width) {
    std::vector<std::byte> out;
    for (std::size_t at = static_cast<std::size_t>(c * width); at < pcm.size();
         at += static_cast<std::size_t>(channels * width)) {
        out.insert(out.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at),
                   pcm.begin() + static_cast<std::ptrdiff_t>(at) + width);
    }
    return out;
}

class FarClips : public AafFixture, public ::testing::Test {};

// A one-second track whose clip plays channel 3 of an 8-channel essence from
// 10^9 samples before the essence's start; a leading transition places it so
// that its last half second, the essence's first, lands in the track.
TEST_F(FarClips, ChannelFromFarBeforeItsSource) {
    const aw::AudioChain eight = tone("7.1 take", kSecond, 1, 8);
    aw::Mob* source = doc.find(eight.source);
    aw::Mob* master = doc.find(eight.master);
    const aw::Slot file_slot = source->slots.front();
    source->slots.clear();
    master->slots.clear();
    for (std::uint32_t k = 1; k <= 8; ++k) {
        aw::Slot slot = file_slot;
        slot.id = k;
        slot.physical_track_number = k;
        source->slots.push_back(slot);
        master->slots.push_back(aw::timeline_slot(k, std::nullopt, aw::Rational{kSecond, 1},
                                                  aw::source_clip(eight.source, k, kSecond)));
    }
    constexpr std::int64_t kBefore = 1'000'000'000;
    aw::Component sequence =
        aw::sequence({aw::transition(kBefore - kSecond / 2),
                      aw::source_clip(eight.master, 3, kBefore + kSecond, -kBefore)});
    sequence.length = kSecond;
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{kSecond, 1}, sequence)});
    const std::filesystem::path input = write();

    EXPECT_TRUE(within_64_mib([&] { return extract(input) == 1; }));
    std::vector<std::byte> expected(kSecond / 2 * 2);
    const std::vector<std::byte> third =
        channel_bytes(to_bytes(aw::ramp_pcm(kSecond / 2, 8, 16, 1)), 2, 8, 2);
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(track_pcm("take_voice.wav"), expected);
}

// A one-second track whose clip of a linked 20 GB stereo file (RF64, sparse:
// a second of audio 10 hours in, silence elsewhere) runs 5 hours past the
// track's end.
TEST_F(FarClips, LinkedClipRunningHoursPastTheEnd) {
    constexpr std::int64_t kFrames = 20'000'000'000 / 6;
    constexpr std::int64_t kAt = 10 * 3600 * kSecond;
    const std::vector<std::byte> second = to_bytes(aw::ramp_pcm(kSecond, 2, 24, 5));
    {
        const std::vector<std::byte> header = audio::wav_header(2, kSecond, 24, kFrames);
        const int fd = ::open((dir.path() / "far.wav").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const auto data = static_cast<off_t>(header.size());
        ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0),
                  static_cast<ssize_t>(header.size()));
        ASSERT_EQ(::pwrite(fd, second.data(), second.size(), data + kAt * 6),
                  static_cast<ssize_t>(second.size()));
        ASSERT_EQ(::ftruncate(fd, data + kFrames * 6), 0);
        ::close(fd);
    }
    aw::EmbeddedAudio audio{.name = "far",
                            .channels = 2,
                            .bits = 24,
                            .pcm = aw::ramp_pcm(480, 2, 24, 5),
                            .edit_rate = std::nullopt};
    audio.embed = false;
    audio.locators = {{aw::Locator::Kind::network, "file:///Volumes/Show/far.wav"}};
    const aw::AudioChain far = doc.add_embedded_audio(audio);
    aw::Component sequence =
        aw::sequence({aw::source_clip(far.master, 1, 5 * 3600 * kSecond + kSecond, kAt)});
    sequence.length = kSecond;
    composition({aw::timeline_slot(1, "Audio 1", aw::Rational{kSecond, 1}, sequence)});
    const std::filesystem::path input = write();

    EXPECT_TRUE(within_64_mib([&] { return extract(input) == 1; }));
    EXPECT_EQ(track_pcm("take_voice.wav"), channel_bytes(second, 0, 2, 3));
}

}  // namespace
}  // namespace zembrix::timeline
