// Speed of the audio hot paths, each beside memcpy of the same bytes in the
// same run:
//   - laying a 10-minute 24-bit mono clip into silence, and over audio;
//   - constant gain, a 100-point gain curve and fades on 10 minutes of 24-bit audio;
//   - writing a 1-hour 24-bit 48 kHz stereo track of 500 clips (time and peak
//     memory against two channel buffers plus one interleaved buffer).
// Usage: audio_bench [output folder for the track file]   (default: /tmp)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/atomic_file.hpp"
#include "audio/gain.hpp"
#include "audio/pcm.hpp"
#include "audio/track.hpp"
#include "audio/wav.hpp"

using namespace zembrix::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kRate = 48000;
constexpr int kWidth = 3;

// Best of `runs` timings of `body`; `prepare` runs untimed before each.
double best_seconds(int runs, const std::function<void()>& prepare,
                    const std::function<void()>& body) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        prepare();
        const auto t0 = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

std::vector<std::byte> noise(std::size_t bytes, unsigned seed) {
    std::vector<std::byte> b(bytes);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(b.data() + i, &v, 8);
    }
    return b;
}

volatile std::uint8_t sink_byte;

double memcpy_seconds(std::vector<std::byte>& dst, const std::vector<std::byte>& src) {
    return best_seconds(
        5, [] {},
        [&] {
            std::memcpy(dst.data(), src.data(), src.size());
            sink_byte = static_cast<std::uint8_t>(dst[dst.size() / 2]);
        });
}

void row(const char* what, double seconds, double baseline, std::size_t samples) {
    std::printf("%-44s %9.2f ms  %7.2fx memcpy  %8.1f M samples/s\n", what, seconds * 1e3,
                seconds / baseline, static_cast<double>(samples) / seconds / 1e6);
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long current_rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void mixer_and_gain() {
    const std::size_t samples = 10 * 60 * kRate;
    const std::size_t bytes = samples * kWidth;
    const std::vector<std::byte> clip = noise(bytes, 1);
    std::vector<std::byte> track(bytes);
    const double base = memcpy_seconds(track, clip);
    std::printf("10 min of 24-bit mono: %zu samples, %.1f MB; memcpy %.2f ms (%.2f GB/s)\n\n",
                samples, bytes / 1e6, base * 1e3, bytes / base / 1e9);

    const double into_silence = best_seconds(
        5, [&] { std::memset(track.data(), 0, track.size()); },
        [&] { mix_pcm_into_buffer(track, 0, clip, kWidth); });
    row("mix_pcm_into_buffer into silence", into_silence, base, samples);

    const std::vector<std::byte> existing = noise(bytes, 2);
    const double over_audio = best_seconds(
        5, [&] { std::memcpy(track.data(), existing.data(), bytes); },
        [&] { mix_pcm_into_buffer(track, 0, clip, kWidth); });
    row("mix_pcm_into_buffer over audio everywhere", over_audio, base, samples);

    // What a new result buffer of that size costs by itself (allocation and
    // first touch of its pages), included in every copying operation below.
    const double fresh = best_seconds(
        5, [] {},
        [&] {
            std::vector<std::byte> out(bytes);
            sink_byte = static_cast<std::uint8_t>(out[bytes / 2]);
        });
    row("a new zeroed buffer of the same size", fresh, base, samples);

    // The one copy every clip's audio makes: its slice out of the cached essence.
    std::vector<std::byte> essence(kWavHeaderSize + bytes);
    const auto header = canonical_wav_header(1, kRate, 8 * kWidth, bytes);
    std::memcpy(essence.data(), header.data(), header.size());
    std::memcpy(essence.data() + kWavHeaderSize, clip.data(), bytes);
    const auto frames = static_cast<std::int64_t>(samples);
    const double sliced = best_seconds(
        5, [] {},
        [&] {
            sink_byte =
                static_cast<std::uint8_t>(slice_wav_data(essence, 1, frames - 2).data()[99]);
        });
    row("slice_wav_data of all but two frames", sliced, base, samples);

    const std::span<const std::byte> in(clip);
    const double constant = best_seconds(
        5, [] {},
        [&] {
            sink_byte =
                static_cast<std::uint8_t>(_apply_gain_to_pcm(in, kWidth, 0.7, {}).data()[9]);
        });
    row("_apply_gain_to_pcm, constant", constant, base, samples);

    GainCurve curve;
    for (int k = 0; k < 100; ++k) curve.push_back({k / 99.0, 0.2 + 0.8 * ((k * 37) % 100) / 100.0});
    const std::optional<GainCurve> automation = curve;
    const double curved = best_seconds(
        5, [] {},
        [&] {
            sink_byte =
                static_cast<std::uint8_t>(_apply_gain_to_pcm(in, kWidth, {}, automation).data()[9]);
        });
    row("_apply_gain_to_pcm, 100-point curve", curved, base, samples);

    const auto n = static_cast<std::int64_t>(samples);
    const double fades_full = best_seconds(
        5, [] {},
        [&] {
            sink_byte =
                static_cast<std::uint8_t>(_apply_fades_to_pcm(in, kWidth, n / 2, n / 2).data()[9]);
        });
    row("_apply_fades_to_pcm, 5 min in + 5 min out", fades_full, base, samples);

    const double fades_short = best_seconds(
        5, [] {},
        [&] {
            sink_byte =
                static_cast<std::uint8_t>(_apply_fades_to_pcm(in, kWidth, kRate, kRate).data()[9]);
        });
    row("_apply_fades_to_pcm, 1 s in + 1 s out", fades_short, base, samples);

    // The timeline hands its own slices over by value: in place, no new buffer.
    Bytes owned;
    const double in_place_gain = best_seconds(
        5, [&] { owned = Bytes(std::vector<std::byte>(clip)); },
        [&] { owned = _apply_gain_to_pcm(std::move(owned), kWidth, 0.7, {}); });
    row("_apply_gain_to_pcm, constant, in place", in_place_gain, base, samples);
    const double in_place_curve = best_seconds(
        5, [&] { owned = Bytes(std::vector<std::byte>(clip)); },
        [&] { owned = _apply_gain_to_pcm(std::move(owned), kWidth, {}, automation); });
    row("_apply_gain_to_pcm, curve, in place", in_place_curve, base, samples);
    const double in_place_fades = best_seconds(
        5, [&] { owned = Bytes(std::vector<std::byte>(clip)); },
        [&] { owned = _apply_fades_to_pcm(std::move(owned), kWidth, n / 2, n / 2); });
    row("_apply_fades_to_pcm, 5+5 min, in place", in_place_fades, base, samples);
}

// Runs in a child process so that its peak memory is its own.
void stereo_track(const std::filesystem::path& dir) {
    const std::int64_t total = 60 * 60 * kRate;
    const std::size_t channel_bytes = static_cast<std::size_t>(total) * kWidth;
    constexpr int kClips = 500;
    // 250 clips per channel, each 1 s longer than its slot: neighbours overlap
    // by a second, as in a crossfade.
    const std::int64_t slot = total / (kClips / 2);
    std::vector<PreparedClip> left, right;
    for (int k = 0; k < kClips; ++k) {
        const std::int64_t pos = (k / 2) * slot - (k / 2 > 0 ? kRate / 2 : 0);
        const std::int64_t len = std::min<std::int64_t>(slot + kRate, total - pos);
        std::vector<std::byte> pcm = noise(static_cast<std::size_t>(len) * kWidth, 10 + k);
        (k % 2 ? right : left).push_back(PreparedClip{pos, Bytes(std::move(pcm)), len});
    }
    std::size_t clip_bytes = 0;
    for (const auto* list : {&left, &right})
        for (const auto& c : *list) clip_bytes += c.pcm_data.size();

    const auto out = dir / "zembrix_bench_stereo.wav";
    const long before = current_rss_kib();
    const double seconds = best_seconds(
        1, [] {}, [&] { create_consolidated_stereo_track(left, right, total, kRate, 24, out); });
    // This process's peak so far is the call's (building the clips peaked lower).
    const long used_kib = peak_rss_kib() - before;
    std::filesystem::remove(out);

    // Baselines in the same run: memcpy of the file's bytes, and writing them.
    const std::size_t file_bytes = 2 * channel_bytes;
    double copy = 0, plain_write = 0;
    {
        std::vector<std::byte> big(file_bytes, std::byte{1});
        {
            std::vector<std::byte> src(file_bytes, std::byte{2});
            copy = memcpy_seconds(big, src);
        }
        plain_write = best_seconds(
            1, [] {}, [&] { write_file_atomically(out, {std::span<const std::byte>(big)}); });
    }
    const double model_mb = 2.0 * file_bytes / 1048576.0;
    std::printf("\n1 h 24-bit 48 kHz stereo, 500 clips (%.0f MB of clip data held by the caller)\n",
                clip_bytes / 1048576.0);
    std::printf("  create_consolidated_stereo_track    %8.2f s\n", seconds);
    std::printf("  memcpy of the file's %.0f MB        %8.2f s   (track = %.1fx)\n",
                file_bytes / 1048576.0, copy, seconds / copy);
    std::printf("  writing the same bytes to a file    %8.2f s   (track = %.2fx)\n", plain_write,
                seconds / plain_write);
    std::printf(
        "  peak memory of the call             %8.0f MB  (model: 2 channel + 1 interleaved"
        " buffer = %.0f MB; %.2fx)\n",
        used_kib / 1024.0, model_mb, used_kib / 1024.0 / model_mb);
    std::filesystem::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    mixer_and_gain();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        stereo_track(dir);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
