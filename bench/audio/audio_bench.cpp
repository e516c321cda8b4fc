// Speed of the audio hot paths (Google Benchmark), each beside memcpy of the
// same bytes measured in the same run:
//   - laying a 10-minute 24-bit mono clip into silence (target: at most 2x
//     memcpy), and over audio that is already there;
//   - a new zeroed buffer of that size, and a clip's slice out of its essence;
//   - constant gain, a 100-point gain curve and fades on 10 minutes of 24-bit
//     audio, into a new buffer and in place (target: at least 200 M samples/s);
//   - writing a 1-hour 24-bit 48 kHz stereo track of 500 clips, in a child
//     process so that its peak memory is its own (time, and peak memory against
//     two channel buffers plus one interleaved buffer).
// The memcpy baseline runs first, always; its time per iteration is what the
// "x_memcpy" counters and the closing summary divide by.
//
// Usage: audio_bench [Google Benchmark flags] [output folder for the track file]
//   audio_bench                                  everything; the track file goes to /tmp
//   audio_bench --benchmark_filter=gain          only the gain rows (plus the baseline)
//   audio_bench --benchmark_filter=-stereo       all but the 1-hour track
//   audio_bench --benchmark_min_time=2 /scratch  longer runs, track file in /scratch

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/gain.hpp"
#include "audio/pcm.hpp"
#include "audio/track.hpp"
#include "audio/wav.hpp"
#include "bench/child_run.hpp"
#include "common/atomic_file.hpp"

using namespace zembrix::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kRate = 48000;
constexpr int kWidth = 3;
constexpr std::size_t kSamples = 10 * 60 * kRate;  // 10 minutes of mono
constexpr std::size_t kBytes = kSamples * kWidth;
constexpr double kMinSamplesPerSecond = 200e6;

std::filesystem::path g_output_dir;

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

void sink(const Bytes& b) {
    sink_byte = static_cast<std::uint8_t>(b.data()[9]);
}

// The 10 minutes of audio every row works on, built once.
struct TenMinutes {
    std::vector<std::byte> clip = noise(kBytes, 1);
    std::vector<std::byte> existing = noise(kBytes, 2);
    std::vector<std::byte> track = std::vector<std::byte>(kBytes);
    std::vector<std::byte> essence;  // a WAV file holding `clip`
    std::vector<GainCurve> curve;    // one curve

    TenMinutes() {
        essence.resize(kWavHeaderSize + kBytes);
        const auto header = canonical_wav_header(1, kRate, 8 * kWidth, kBytes);
        std::memcpy(essence.data(), header.data(), header.size());
        std::memcpy(essence.data() + kWavHeaderSize, clip.data(), kBytes);
        GainCurve points;
        for (int k = 0; k < 100; ++k)
            points.push_back({k / 99.0, 0.2 + 0.8 * ((k * 37) % 100) / 100.0});
        curve.push_back(std::move(points));
    }
};

std::unique_ptr<TenMinutes> g_data;

TenMinutes& data() {
    if (!g_data) g_data = std::make_unique<TenMinutes>();
    return *g_data;
}

// Runs `prepare` untimed and `body` timed once per iteration; the benchmark's
// time is the body's alone (UseManualTime). Returns the mean seconds per run.
template <class Prepare, class Body>
double timed(benchmark::State& state, Prepare prepare, Body body) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();  // keeps the CPU column to the body as well
        prepare();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        body();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    return total / static_cast<double>(state.iterations());
}

void nothing() {}

double g_memcpy_seconds = 0;  // mean per iteration of the baseline, this run

struct Row {
    std::string name;
    double seconds = 0;
    double target_ratio = 0;    // at most this many times memcpy, if > 0
    double target_samples = 0;  // at least this many samples per second, if > 0
};
std::vector<Row> g_rows;  // in the order run; a later run of a row replaces it

void record(benchmark::State& state, Row row) {
    state.counters["x_memcpy"] = row.seconds / g_memcpy_seconds;
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(kSamples),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    auto same = std::find_if(g_rows.begin(), g_rows.end(),
                             [&](const Row& r) { return r.name == row.name; });
    if (same != g_rows.end())
        *same = std::move(row);
    else
        g_rows.push_back(std::move(row));
}

Row plain(const char* name, double seconds) {
    return Row{name, seconds};
}
Row at_most_memcpy(const char* name, double seconds, double ratio) {
    return Row{name, seconds, ratio, 0};
}
Row at_least_samples(const char* name, double seconds) {
    return Row{name, seconds, 0, kMinSamplesPerSecond};
}

// ---- the baseline ----------------------------------------------------------

void BM_memcpy(benchmark::State& state) {
    TenMinutes& d = data();
    g_memcpy_seconds = timed(state, nothing, [&] {
        std::memcpy(d.track.data(), d.clip.data(), kBytes);
        sink_byte = static_cast<std::uint8_t>(d.track[kBytes / 2]);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// ---- the mixer -------------------------------------------------------------

void BM_mix_into_silence(benchmark::State& state) {
    TenMinutes& d = data();
    const double s = timed(
        state, [&] { std::memset(d.track.data(), 0, kBytes); },
        [&] { mix_pcm_into_buffer(d.track, 0, d.clip, kWidth); });
    record(state, at_most_memcpy("mix_pcm_into_buffer into silence", s, 2.0));
}

void BM_mix_over_audio(benchmark::State& state) {
    TenMinutes& d = data();
    const double s = timed(
        state, [&] { std::memcpy(d.track.data(), d.existing.data(), kBytes); },
        [&] { mix_pcm_into_buffer(d.track, 0, d.clip, kWidth); });
    record(state, plain("mix_pcm_into_buffer over audio everywhere", s));
}

// What a new result buffer of that size costs by itself (allocation and first
// touch of its pages), included in every copying operation below.
void BM_new_zeroed_buffer(benchmark::State& state) {
    const double s = timed(state, nothing, [&] {
        std::vector<std::byte> out(kBytes);
        sink_byte = static_cast<std::uint8_t>(out[kBytes / 2]);
    });
    record(state, plain("a new zeroed buffer of the same size", s));
}

// The one copy every clip's audio makes: its slice out of the cached essence.
void BM_slice(benchmark::State& state) {
    TenMinutes& d = data();
    const auto frames = static_cast<std::int64_t>(kSamples);
    const double s = timed(state, nothing, [&] { sink(slice_wav_data(d.essence, 1, frames - 2)); });
    record(state, plain("slice_wav_data of all but two frames", s));
}

// ---- gain and fades into a new buffer --------------------------------------

void BM_gain_constant(benchmark::State& state) {
    const std::span<const std::byte> in(data().clip);
    const double s = timed(state, nothing, [&] { sink(_apply_gain_to_pcm(in, kWidth, 0.7, {})); });
    record(state, at_least_samples("_apply_gain_to_pcm, constant", s));
}

void BM_gain_curve(benchmark::State& state) {
    TenMinutes& d = data();
    const std::span<const std::byte> in(d.clip);
    const double s =
        timed(state, nothing, [&] { sink(_apply_gain_to_pcm(in, kWidth, {}, d.curve)); });
    record(state, at_least_samples("_apply_gain_to_pcm, 100-point curve", s));
}

void BM_gain_constant_times_curve(benchmark::State& state) {
    TenMinutes& d = data();
    const std::span<const std::byte> in(d.clip);
    const double s =
        timed(state, nothing, [&] { sink(_apply_gain_to_pcm(in, kWidth, 0.7, d.curve)); });
    record(state, at_least_samples("_apply_gain_to_pcm, constant x 100-point curve", s));
}

void BM_fades_long(benchmark::State& state) {
    const std::span<const std::byte> in(data().clip);
    const auto n = static_cast<std::int64_t>(kSamples);
    const double s =
        timed(state, nothing, [&] { sink(_apply_fades_to_pcm(in, kWidth, n / 2, n / 2)); });
    record(state, at_least_samples("_apply_fades_to_pcm, 5 min in + 5 min out", s));
}

void BM_fades_short(benchmark::State& state) {
    const std::span<const std::byte> in(data().clip);
    const double s =
        timed(state, nothing, [&] { sink(_apply_fades_to_pcm(in, kWidth, kRate, kRate)); });
    record(state, at_least_samples("_apply_fades_to_pcm, 1 s in + 1 s out", s));
}

// ---- in place: the timeline hands its own slices over by value -------------

template <class Op>
double in_place(benchmark::State& state, Op op) {
    TenMinutes& d = data();
    Bytes owned;
    return timed(
        state, [&] { owned = Bytes(std::vector<std::byte>(d.clip)); },
        [&] { owned = op(std::move(owned)); });
}

void BM_gain_constant_in_place(benchmark::State& state) {
    const double s = in_place(
        state, [](Bytes&& b) { return _apply_gain_to_pcm(std::move(b), kWidth, 0.7, {}); });
    record(state, at_least_samples("_apply_gain_to_pcm, constant, in place", s));
}

void BM_gain_curve_in_place(benchmark::State& state) {
    const std::vector<GainCurve>& curve = data().curve;
    const double s = in_place(
        state, [&](Bytes&& b) { return _apply_gain_to_pcm(std::move(b), kWidth, {}, curve); });
    record(state, at_least_samples("_apply_gain_to_pcm, curve, in place", s));
}

void BM_fades_long_in_place(benchmark::State& state) {
    const auto n = static_cast<std::int64_t>(kSamples);
    const double s = in_place(
        state, [&](Bytes&& b) { return _apply_fades_to_pcm(std::move(b), kWidth, n / 2, n / 2); });
    record(state, at_least_samples("_apply_fades_to_pcm, 5+5 min, in place", s));
}

// ---- the 1-hour stereo track, in a child process ---------------------------

struct StereoFigures {
    double clip_mb = 0;
    double seconds = 0;      // create_consolidated_stereo_track
    double file_mb = 0;      // the file's audio bytes
    double copy = 0;         // memcpy of the file's bytes
    double plain_write = 0;  // writing the same bytes to a file
    double peak_mb = 0;      // the call's peak memory
    double model_mb = 0;     // two channel buffers + one interleaved buffer
};
std::optional<StereoFigures> g_stereo;
bool g_stereo_failed = false;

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

double seconds_of(const auto& body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

StereoFigures stereo_track(const std::filesystem::path& dir) {
    StereoFigures f;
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
    f.clip_mb = clip_bytes / 1048576.0;

    const auto out = dir / "zembrix_bench_stereo.wav";
    const long before = current_rss_kib();
    f.seconds =
        seconds_of([&] { create_consolidated_stereo_track(left, right, total, kRate, 24, out); });
    // This process's peak so far is the call's (building the clips peaked lower).
    f.peak_mb = (peak_rss_kib() - before) / 1024.0;
    std::filesystem::remove(out);

    // Baselines in the same run: memcpy of the file's bytes, and writing them.
    const std::size_t file_bytes = 2 * channel_bytes;
    std::vector<std::byte> big(file_bytes, std::byte{1});
    {
        const std::vector<std::byte> src(file_bytes, std::byte{2});
        f.copy = 1e30;
        for (int r = 0; r < 5; ++r)
            f.copy = std::min(f.copy, seconds_of([&] {
                                  std::memcpy(big.data(), src.data(), file_bytes);
                                  sink_byte = static_cast<std::uint8_t>(big[file_bytes / 2]);
                              }));
    }
    f.plain_write =
        seconds_of([&] { zembrix::write_file_atomically(out, {std::span<const std::byte>(big)}); });
    std::filesystem::remove(out);
    f.file_mb = file_bytes / 1048576.0;
    f.model_mb = 2.0 * f.file_mb;
    return f;
}

// The child builds the clips, writes the track and hands its figures back.
std::optional<StereoFigures> stereo_track_in_child(const std::filesystem::path& dir) {
    return zembrix::bench::value_from_child<StereoFigures>([&] { return stereo_track(dir); });
}

void BM_stereo_track(benchmark::State& state) {
    g_data.reset();  // the 10-minute set would count against the child's memory
    for (auto _ : state) {
        g_stereo = stereo_track_in_child(g_output_dir);
        if (!g_stereo) {
            g_stereo_failed = true;
            state.SkipWithError("the child process writing the track failed");
            break;
        }
        state.SetIterationTime(g_stereo->seconds);
    }
    if (!g_stereo) return;
    state.counters["x_memcpy"] = g_stereo->seconds / g_stereo->copy;
    state.counters["x_write"] = g_stereo->seconds / g_stereo->plain_write;
    state.counters["peak_MB"] = g_stereo->peak_mb;
    state.counters["x_model"] = g_stereo->peak_mb / g_stereo->model_mb;
}

// ---- the summary -----------------------------------------------------------

void print_summary() {
    if (g_rows.empty() && !g_stereo) return;
    std::printf("\n10 min of 24-bit mono: %zu samples, %.1f MB; memcpy %.2f ms (%.2f GB/s)\n\n",
                kSamples, kBytes / 1e6, g_memcpy_seconds * 1e3, kBytes / g_memcpy_seconds / 1e9);
    for (const Row& r : g_rows) {
        const double ratio = r.seconds / g_memcpy_seconds;
        const double rate = static_cast<double>(kSamples) / r.seconds;
        std::printf("%-44s %9.2f ms  %7.2fx memcpy  %8.1f M samples/s", r.name.c_str(),
                    r.seconds * 1e3, ratio, rate / 1e6);
        if (r.target_ratio > 0)
            std::printf("  target <= %.0fx memcpy: %s", r.target_ratio,
                        ratio <= r.target_ratio ? "met" : "MISSED");
        else if (r.target_samples > 0)
            std::printf("  target >= %.0f M/s: %s", r.target_samples / 1e6,
                        rate >= r.target_samples ? "met" : "MISSED");
        std::printf("\n");
    }
    if (const auto& f = g_stereo) {
        std::printf(
            "\n1 h 24-bit 48 kHz stereo, 500 clips (%.0f MB of clip data held by the caller)\n",
            f->clip_mb);
        std::printf("  create_consolidated_stereo_track    %8.2f s\n", f->seconds);
        std::printf("  memcpy of the file's %.0f MB        %8.2f s   (track = %.1fx)\n", f->file_mb,
                    f->copy, f->seconds / f->copy);
        std::printf("  writing the same bytes to a file    %8.2f s   (track = %.2fx)\n",
                    f->plain_write, f->seconds / f->plain_write);
        std::printf(
            "  peak memory of the call             %8.0f MB  (model: 2 channel + 1 interleaved"
            " buffer = %.0f MB; %.2fx)\n",
            f->peak_mb, f->model_mb, f->peak_mb / f->model_mb);
    }
}

void register_operations() {
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        return benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(
            benchmark::kMillisecond);
    };
    add("mix/into_silence", BM_mix_into_silence);
    add("mix/over_audio", BM_mix_over_audio);
    add("new_zeroed_buffer", BM_new_zeroed_buffer);
    add("slice/all_but_two_frames", BM_slice);
    add("gain/constant", BM_gain_constant);
    add("gain/constant_times_curve", BM_gain_constant_times_curve);
    add("gain/curve_100", BM_gain_curve);
    add("fades/5min_5min", BM_fades_long);
    add("fades/1s_1s", BM_fades_short);
    add("gain/constant/in_place", BM_gain_constant_in_place);
    add("gain/curve_100/in_place", BM_gain_curve_in_place);
    add("fades/5min_5min/in_place", BM_fades_long_in_place);
    add("stereo_track/1h_500_clips", BM_stereo_track)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2 || (argc == 2 && std::strncmp(argv[1], "--", 2) == 0)) {
        std::fprintf(stderr, "usage: %s [Google Benchmark flags] [output folder]\n", argv[0]);
        return 2;
    }
    g_output_dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();

    // One console reporter for both runs (plain text unless stdout is a terminal).
    benchmark::ConsoleReporter console(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                             : benchmark::ConsoleReporter::OO_None);

    // The baseline first, whatever the filter: every ratio divides by it.
    benchmark::RegisterBenchmark("memcpy/10min_24bit_mono", BM_memcpy)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks(&console, "all");
    benchmark::ClearRegisteredBenchmarks();

    register_operations();
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    print_summary();
    return ran > 0 && !g_stereo_failed ? 0 : 1;
}
