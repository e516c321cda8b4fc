#include "audio/track.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <tuple>

#include "audio/pcm.hpp"
#include "audio/wav.hpp"
#include "tests/audio/audio_support.hpp"
#include "tests/support/commands.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

using Samples = std::vector<std::int64_t>;

PreparedClip clip(std::int64_t position, const Samples& s, int width = 2) {
    return PreparedClip{position, Bytes(pcm(s, width)), static_cast<std::int64_t>(s.size())};
}

struct LayCase {
    const char* name;
    std::int64_t total;
    std::vector<std::pair<std::int64_t, Samples>> clips;
    Samples track;
};

// Every case runs through both writers: the mono track, and the same clips on
// the right channel of a stereo track whose left channel holds other clips.
class TrackWriters : public ::testing::TestWithParam<LayCase> {};

TEST_P(TrackWriters, LayClipsAtTheirPositions) {
    const LayCase& c = GetParam();
    TempDir dir;
    std::vector<PreparedClip> clips;
    for (const auto& [pos, s] : c.clips) clips.push_back(clip(pos, s));

    ASSERT_TRUE(create_consolidated_track(clips, c.total, 44100, 1, 16, dir / "m.wav"));
    const Buf mono = read_bytes(dir / "m.wav");
    const Header h = header_of(mono);
    EXPECT_EQ(h.channels, 1u);
    EXPECT_EQ(h.block_align, 2u);
    EXPECT_EQ(h.byte_rate, 88200u);
    EXPECT_EQ(h.data_size, 2u * c.total);
    EXPECT_EQ(samples_of(strip_wav_header(mono), 2), c.track);

    const std::vector<PreparedClip> left{clip(0, Samples(c.total, -5))};
    ASSERT_TRUE(create_consolidated_stereo_track(left, clips, c.total, 44100, 16, dir / "s.wav"));
    const Buf stereo = read_bytes(dir / "s.wav");
    const Header hs = header_of(stereo);
    EXPECT_EQ(hs.channels, 2u);
    EXPECT_EQ(hs.block_align, 4u);
    EXPECT_EQ(hs.byte_rate, 176400u);
    EXPECT_EQ(hs.data_size, 4u * c.total);
    const Samples frames = samples_of(strip_wav_header(stereo), 2);
    ASSERT_EQ(frames.size(), 2 * c.track.size());
    for (std::size_t i = 0; i < c.track.size(); ++i) {
        EXPECT_EQ(frames[2 * i], -5) << i;
        EXPECT_EQ(frames[2 * i + 1], c.track[i]) << i;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.wav", "s.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TrackWriters,
    ::testing::Values(
        LayCase{"empty_track", 0, {{0, {1, 2}}}, {}}, LayCase{"no_clips", 4, {}, {0, 0, 0, 0}},
        LayCase{"placed", 6, {{1, {1, 2}}, {4, {3}}}, {0, 1, 2, 0, 3, 0}},
        LayCase{"longer_than_the_track", 3, {{0, {1, 2, 3, 4, 5}}}, {1, 2, 3}},
        LayCase{"running_past_the_end", 4, {{2, {1, 2, 3, 4, 5}}}, {0, 0, 1, 2}},
        LayCase{"at_or_after_the_end", 3, {{3, {1}}, {9, {2}}}, {0, 0, 0}},
        LayCase{"overlap_mixed_and_clamped",
                4,
                {{0, {30000, 30000, 1}}, {1, {10000, 5, 7}}},
                {30000, 32767, 6, 7}},
        // Before the track's start: the part before 0 is dropped, the rest laid at 0.
        LayCase{"before_the_start", 4, {{-2, {1, 2, 3, 4, 5}}}, {3, 4, 5, 0}},
        LayCase{"wholly_before_the_start", 3, {{-3, {1, 2, 3}}, {-9, {4}}}, {0, 0, 0}},
        LayCase{"far_before_the_start",
                3,
                {{std::numeric_limits<std::int64_t>::min(), {4}}, {-1, {7, 8}}},
                {8, 0, 0}},
        LayCase{
            "far_after_the_end", 3, {{std::numeric_limits<std::int64_t>::max(), {4}}}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackWriterFormats, TwentyFourBitMonoAndInterleavedClips) {
    TempDir dir;
    ASSERT_TRUE(create_consolidated_track({clip(1, {-8388608, 8388607}, 3)}, 4, 48000, 1, 24,
                                          dir / "m.wav"));
    const Buf m = read_bytes(dir / "m.wav");
    const Header h = header_of(m);
    EXPECT_EQ(h.block_align, 3u);
    EXPECT_EQ(h.byte_rate, 144000u);
    EXPECT_EQ(h.bits, 24u);
    EXPECT_EQ(samples_of(strip_wav_header(m), 3), (Samples{0, -8388608, 8388607, 0}));

    // With two channels the mono writer takes each clip as interleaved frames.
    ASSERT_TRUE(create_consolidated_track({clip(1, {1, 2, 3, 4}, 4), clip(-1, {5, 6, 7, 8}, 4)}, 3,
                                          8000, 2, 32, dir / "two.wav"));
    const Buf t = read_bytes(dir / "two.wav");
    EXPECT_EQ(header_of(t).block_align, 8u);
    EXPECT_EQ(samples_of(strip_wav_header(t), 4), (Samples{7, 8, 1, 2, 3, 4}));
}

TEST(TrackWriterFormats, TrailingPartialSampleBeforeTheStartIsLeftOut) {
    TempDir dir;
    PreparedClip c = clip(-2, {1, 2});
    Buf bytes = pcm({1, 2}, 2);
    bytes.push_back(std::byte{0x7F});
    c.pcm_data = Bytes(bytes);
    ASSERT_TRUE(create_consolidated_track({c}, 2, 48000, 1, 16, dir / "m.wav"));
    EXPECT_EQ(samples_of(strip_wav_header(read_bytes(dir / "m.wav")), 2), (Samples{0, 0}));
}

TEST(TrackWriterFormats, StereoChannelsAreFilledIndependently) {
    TempDir dir;
    ASSERT_TRUE(create_consolidated_stereo_track({}, {clip(1, {100, 200}, 3)}, 4, 96000, 24,
                                                 dir / "s.wav"));
    const Buf s = read_bytes(dir / "s.wav");
    EXPECT_EQ(header_of(s).byte_rate, 576000u);
    EXPECT_EQ(samples_of(strip_wav_header(s), 3), (Samples{0, 0, 0, 100, 0, 200, 0, 0}));
}

// Six channels (5.1) at every width: the header's block align is six samples,
// frame i holds sample i of each channel in list order, and a silent channel
// stays silent for the whole length. 24-bit runs past the four-frame groups.
TEST(TrackWriterFormats, MultichannelInterleavesInChannelOrder) {
    for (int width : {2, 3, 4}) {
        SCOPED_TRACE(width);
        TempDir dir;
        std::vector<std::vector<PreparedClip>> channels(6);
        for (int c = 0; c < 6; ++c) {
            if (c == 4) continue;  // Rs silent
            channels[c].push_back(clip(c, Samples(3, 10 * (c + 1)), width));
        }
        channels[0].push_back(clip(7, {-1, -2, -3}, width));  // cut at the end
        ASSERT_TRUE(
            create_consolidated_multichannel_track(channels, 9, 48000, 8 * width, dir / "six.wav"));
        const Buf f = read_bytes(dir / "six.wav");
        // The extensible header of six channels (5.1).
        const std::vector<std::byte> header = wav_header(6, 48000, 8 * width, 9);
        ASSERT_EQ(header.size(), 68u);
        EXPECT_EQ(Buf(f.begin(), f.begin() + 68), Buf(header.begin(), header.end()));
        EXPECT_EQ(get_le(f, 20, 2), 0xFFFEu);
        EXPECT_EQ(get_le(f, 22, 2), 6u);
        EXPECT_EQ(get_le(f, 32, 2), 6u * width);
        EXPECT_EQ(get_le(f, 40, 4), 0x3Fu);
        EXPECT_EQ(get_le(f, 64, 4), 9u * 6 * width);
        const Samples s = samples_of(strip_wav_header(f), width);
        ASSERT_EQ(s.size(), 54u);
        for (int i = 0; i < 9; ++i) {
            for (int c = 0; c < 6; ++c) {
                std::int64_t expected = c != 4 && i >= c && i < c + 3 ? 10 * (c + 1) : 0;
                if (c == 0 && i >= 7) expected = -(i - 6);
                EXPECT_EQ(s[6 * i + c], expected) << "frame " << i << " channel " << c;
            }
        }
    }
}

// The mixer's rules hold across the writers' blocks of 65,536 frames: each
// case lays clips (some made only as they are laid in, some held whole) whose
// ranges cross block boundaries, and the track must equal the clips laid into
// one whole buffer by mix_pcm_into_buffer in list order; `at` and `expected`
// pin the sample that shows the rule.
struct BlockRuleCase {
    const char* name;
    // (position, length, value pattern seed) of each clip, in list order.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> clips;
    std::size_t at;
    std::int64_t expected;
};

class AcrossBlocks : public ::testing::TestWithParam<BlockRuleCase> {};

// Sample i of clip `seed`: loud (sums clamp), never zero.
std::int64_t clip_value(std::int64_t seed, std::int64_t i) {
    return (seed * 7919 + i * 13) % 20000 + 12000;
}

TEST_P(AcrossBlocks, MixerRulesHoldAcrossBlockBoundaries) {
    const BlockRuleCase& c = GetParam();
    constexpr std::int64_t kTotal = 200'000;
    constexpr int kWidth = 2;
    std::vector<PreparedClip> clips;
    Buf reference(static_cast<std::size_t>(kTotal) * kWidth);
    for (std::size_t k = 0; k < c.clips.size(); ++k) {
        const auto [position, length, seed] = c.clips[k];
        Samples values(static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) values[i] = clip_value(seed, i);
        PreparedClip made = clip(position, values, kWidth);
        mix_pcm_into_buffer(reference, position * kWidth, made.pcm_data, kWidth);
        if (k % 2 == 1) {
            // Made by range, as the clip path makes clips.
            auto bytes = std::make_shared<Buf>(pcm(values, kWidth));
            made.pcm_data = Bytes();
            made.rendered_size = bytes->size();
            made.render = [bytes](std::int64_t first, std::span<std::byte> out) {
                std::memcpy(out.data(), bytes->data() + first * kWidth, out.size());
            };
        }
        clips.push_back(std::move(made));
    }
    TempDir dir;
    ASSERT_TRUE(create_consolidated_track(clips, kTotal, 48000, 1, 16, dir / "m.wav"));
    const Buf track = read_bytes(dir / "m.wav");
    const Samples got = samples_of(strip_wav_header(track), kWidth);
    EXPECT_EQ(got, samples_of(reference, kWidth));
    ASSERT_LT(c.at, got.size());
    EXPECT_EQ(got[c.at], c.expected);

    // The same clips on the right side of a stereo track.
    ASSERT_TRUE(create_consolidated_stereo_track({}, clips, kTotal, 48000, 16, dir / "s.wav"));
    const Samples stereo = samples_of(strip_wav_header(read_bytes(dir / "s.wav")), kWidth);
    for (std::size_t i = 0; i < got.size(); i += 997) ASSERT_EQ(stereo[2 * i + 1], got[i]) << i;
    EXPECT_EQ(stereo[2 * c.at + 1], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AcrossBlocks,
    ::testing::Values(
        // Laid into silence across 65,536: copied.
        BlockRuleCase{"copied", {{60'000, 20'000, 1}}, 65'536, clip_value(1, 5'536)},
        // Laid over audio that fills its range: mixed whole (clamped) across 65,536.
        BlockRuleCase{"head_mixed_and_clamped",
                      {{50'000, 40'000, 1}, {60'000, 20'000, 2}},
                      65'536,
                      std::min<std::int64_t>(32'767, clip_value(1, 15'536) + clip_value(2, 5'536))},
        // Audio under its end only: the tail is mixed, back from its end across 131,072.
        BlockRuleCase{"tail_mixed",
                      {{128'000, 30'000, 1}, {100'000, 40'000, 2}},
                      131'000,
                      std::min<std::int64_t>(32'767, clip_value(1, 3'000) + clip_value(2, 31'000))},
        // Audio in the middle only, with silence at both of its ends: replaced.
        BlockRuleCase{"middle_overwritten",
                      {{130'000, 3'000, 1}, {100'000, 60'000, 2}},
                      131'072,
                      clip_value(2, 31'072)},
        // Head, middle and tail in one clip, the middle across 65,536.
        BlockRuleCase{
            "head_middle_tail",
            {{40'000, 12'000, 1}, {64'000, 5'000, 3}, {90'000, 20'000, 4}, {50'000, 45'000, 2}},
            65'000,
            clip_value(2, 15'000)},
        // Three clips over one spot: clamp(clamp(a + b) + c), across 196,608.
        BlockRuleCase{"clamped_in_list_order",
                      {{190'000, 10'000, 1}, {195'000, 5'000, 2}, {196'000, 4'000, 3}},
                      196'608,
                      32'767},
        // Before the start and past the end: cut, the rest laid across blocks.
        BlockRuleCase{"cut_at_both_ends",
                      {{-70'000, 140'000, 1}, {150'000, 80'000, 2}},
                      199'999,
                      clip_value(2, 49'999)}),
    [](const auto& info) { return std::string(info.param.name); });

// Players and editors assign the speakers of a multichannel stem from its
// channel mask: six channels are 5.1, eight 7.1, other counts unassigned.
TEST(TrackWriterFormats, MultichannelStemsCarryTheirLayout) {
    const struct {
        std::size_t channels;
        const char* layout;
    } cases[] = {{3, "unknown"}, {6, "5.1"}, {8, "7.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        TempDir dir;
        std::vector<std::vector<PreparedClip>> channels(c.channels);
        for (std::size_t k = 0; k < c.channels; ++k) {
            channels[k].push_back(clip(0, {static_cast<std::int64_t>(k + 1)}, 3));
        }
        const std::filesystem::path path = dir / "surround.wav";
        ASSERT_TRUE(create_consolidated_multichannel_track(channels, 4, 48000, 24, path));
        EXPECT_EQ(zembrix::test::command_output(
                      "ffprobe -v error -show_entries stream=channels,channel_layout "
                      "-of default=noprint_wrappers=1 " +
                      zembrix::test::quoted(path)),
                  "channels=" + std::to_string(c.channels) + "\nchannel_layout=" + c.layout);
        EXPECT_EQ(zembrix::test::command_output("sox --i -c " + zembrix::test::quoted(path)),
                  std::to_string(c.channels));
        const Samples s = samples_of(strip_wav_header(read_bytes(path)), 3);
        ASSERT_EQ(s.size(), 4 * c.channels);
        for (std::size_t k = 0; k < c.channels; ++k) EXPECT_EQ(s[k], std::int64_t(k + 1));
    }
}

struct Refusal {
    const char* name;
    std::int64_t total, rate, channels, bits;
    const char* message;  // nullptr: any Error
};

class TrackWritersRefuse : public ::testing::TestWithParam<Refusal> {};

TEST_P(TrackWritersRefuse, BeforeTheFileIsTouched) {
    const Refusal& r = GetParam();
    TempDir dir;
    write_text_file(dir / "t.wav", "older");
    const auto check = [&](auto&& write) {
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            if (r.message) {
                EXPECT_STREQ(e.what(), r.message);
            }
        }
        EXPECT_EQ(read_bytes(dir / "t.wav"), text("older"));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.wav"});
    };
    check(
        [&] { create_consolidated_track({}, r.total, r.rate, r.channels, r.bits, dir / "t.wav"); });
    if (r.channels == 2) {
        check([&] {
            create_consolidated_stereo_track({}, {}, r.total, r.rate, r.bits, dir / "t.wav");
        });
    }
    if (r.channels >= 0 && r.channels < 100) {
        check([&] {
            create_consolidated_multichannel_track(
                std::vector<std::vector<PreparedClip>>(static_cast<std::size_t>(r.channels)),
                r.total, r.rate, r.bits, dir / "t.wav");
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrackWritersRefuse,
    ::testing::Values(Refusal{"eight_bit", 10, 48000, 2, 8, "unsupported sample width: 1 byte"},
                      Refusal{"forty_bit", 10, 48000, 2, 40, "unsupported sample width: 5 bytes"},
                      Refusal{"four_bit", 10, 48000, 2, 4, "unsupported sample width: 0 bytes"},
                      Refusal{"overflowing_length", std::numeric_limits<std::int64_t>::max(), 48000,
                              2, 32, nullptr},
                      Refusal{"byte_rate", 10, 0x8000'0000, 2, 24, nullptr},
                      // More than the output's file system has free.
                      Refusal{"more_than_the_disk_holds", 1'000'000'000'000'000, 48000, 2, 16,
                              nullptr},
                      Refusal{"negative_length", -1, 48000, 2, 16, nullptr},
                      Refusal{"no_channels", 10, 48000, 0, 16, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With extras every writer puts the bext chunk after "WAVE" and leaves the rest
// of the file as the default writes it.
TEST(TrackWriterFiles, ExtrasInsertTheBextChunkAndNothingElse) {
    TempDir dir;
    WavExtras extras;
    extras.bext.emplace();
    extras.bext->description = "Timeline";
    extras.bext->time_reference = 172'972'800;
    const Buf chunk = [&] {
        const auto c = bext_chunk(*extras.bext);
        return Buf(c.begin(), c.end());
    }();
    const std::vector<PreparedClip> a = {clip(1, {100, -200, 300})};
    const std::vector<PreparedClip> b = {clip(0, {7, 8})};
    const std::function<void(const std::filesystem::path&, const WavExtras&)> writers[] = {
        [&](const auto& path, const auto& x) {
            create_consolidated_track(a, 5, 48000, 1, 16, path, x);
        },
        [&](const auto& path, const auto& x) {
            create_consolidated_stereo_track(a, b, 5, 44100, 24, path, x);
        },
        [&](const auto& path, const auto& x) {
            create_consolidated_multichannel_track({a, b, {}}, 5, 48000, 32, path, x);
        },
    };
    for (const auto& write : writers) {
        write(dir / "plain.wav", {});
        write(dir / "bwf.wav", extras);
        const Buf plain = read_bytes(dir / "plain.wav");
        const Buf bwf = read_bytes(dir / "bwf.wav");
        ASSERT_EQ(bwf.size(), plain.size() + chunk.size());
        EXPECT_EQ(Buf(bwf.begin() + 12, bwf.begin() + 12 + chunk.size()), chunk);
        Buf without = cat(
            {Buf(bwf.begin(), bwf.begin() + 12), Buf(bwf.begin() + 12 + chunk.size(), bwf.end())});
        EXPECT_EQ(get_le(without, 4, 4), get_le(plain, 4, 4) + chunk.size());
        std::copy(plain.begin() + 4, plain.begin() + 8, without.begin() + 4);
        EXPECT_EQ(without, plain);
    }
}

// A write that fails half-way (the file-size limit) leaves the older file.
TEST(TrackWriterFiles, FailedWriteKeepsTheOlderFile) {
    TempDir dir;
    write_text_file(dir / "t.wav", "older");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto restore = [&] { setrlimit(RLIMIT_FSIZE, &old); };
    EXPECT_THROW(
        create_consolidated_track({clip(0, Samples(100, 1))}, 100'000, 48000, 1, 16, dir / "t.wav"),
        std::system_error);
    EXPECT_THROW(create_consolidated_stereo_track({}, {}, 100'000, 48000, 16, dir / "t.wav"),
                 std::system_error);
    restore();
    EXPECT_EQ(read_bytes(dir / "t.wav"), text("older"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.wav"});
}

// A clip that fails while one of the later stretches is made fails the
// write (the makers stop) and leaves the older file.
TEST(TrackWriterFiles, AClipFailingWhileMadeKeepsTheOlderFile) {
    TempDir dir;
    write_text_file(dir / "t.wav", "older");
    constexpr std::int64_t kFrames = 3'000'000;
    PreparedClip failing;
    failing.rendered_size = kFrames * 2;
    failing.render = [](std::int64_t first, std::span<std::byte> out) {
        if (first >= 2'000'000) throw std::runtime_error("source unreadable");
        std::fill(out.begin(), out.end(), std::byte{1});
    };
    try {
        create_consolidated_track({failing}, kFrames, 48000, 1, 16, dir / "t.wav");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "source unreadable");
    }
    EXPECT_EQ(read_bytes(dir / "t.wav"), text("older"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.wav"});
}

}  // namespace
}  // namespace zembrix::audio
