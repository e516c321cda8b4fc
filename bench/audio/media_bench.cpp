// Reading clips of a long compressed media file in reverse order against the
// same clips read forward, both measured in this run: ten 10-second clips
// spread evenly over the file, each order on a source opened afresh (its
// opening, which decodes the file once to learn its length, counted in both).
// Target: the reverse order takes at most 1.5x the forward order, and gives
// the same bytes.
//
// Usage: media_bench FILE
// The file the target is stated for, a 10-hour MP3 (576 MB):
//   ffmpeg -f lavfi -i sine=frequency=440:sample_rate=44100:duration=36000
//          -ac 1 -c:a libmp3lame -b:a 128k long.mp3     (one command line)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "audio/media.hpp"

using namespace zembrix::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClips = 10;
constexpr double kTarget = 1.5;

struct Pass {
    double seconds = 0;
    double open_seconds = 0;
    std::vector<std::vector<std::byte>> clips;  // in clip order, whatever the reading order
};

Pass read_clips(const std::filesystem::path& file, bool reverse) {
    Pass pass;
    const auto t0 = Clock::now();
    const auto source = open_media_file(file, 2);
    pass.open_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const SourceFormat& f = source->format();
    const std::int64_t length = 10 * static_cast<std::int64_t>(f.sample_rate);
    pass.clips.resize(kClips);
    for (int n = 0; n < kClips; ++n) {
        const int i = reverse ? kClips - 1 - n : n;
        const std::int64_t start = i * std::max<std::int64_t>(f.frames - length, 0) / (kClips - 1);
        std::vector<std::byte>& out = pass.clips[static_cast<std::size_t>(i)];
        out.resize(static_cast<std::size_t>(length * f.frame_bytes()));
        out.resize(
            static_cast<std::size_t>(source->read_frames(start, length, out) * f.frame_bytes()));
    }
    pass.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: media_bench FILE (see the source for the 10-hour MP3)\n");
        return 2;
    }
    try {
        // Forward, reverse, forward, reverse: the best of each order, the
        // file's pages cached for all but the first.
        Pass forward = read_clips(argv[1], false);
        Pass reverse = read_clips(argv[1], true);
        const Pass forward2 = read_clips(argv[1], false);
        const Pass reverse2 = read_clips(argv[1], true);
        const bool same = forward.clips == reverse.clips && forward.clips == forward2.clips &&
                          reverse.clips == reverse2.clips;
        if (forward2.seconds < forward.seconds) forward = forward2;
        if (reverse2.seconds < reverse.seconds) reverse = reverse2;
        const double ratio = reverse.seconds / forward.seconds;
        std::printf("%d clips of 10 s, forward order: %.2f s (opening %.2f s)\n", kClips,
                    forward.seconds, forward.open_seconds);
        std::printf("%d clips of 10 s, reverse order: %.2f s (opening %.2f s)\n", kClips,
                    reverse.seconds, reverse.open_seconds);
        std::printf("reverse / forward: %.2fx  target <= %.1fx: %s; same bytes: %s\n", ratio,
                    kTarget, ratio <= kTarget ? "met" : "MISSED", same ? "yes" : "NO");
        return ratio <= kTarget && same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media_bench: %s\n", e.what());
        return 2;
    }
}
