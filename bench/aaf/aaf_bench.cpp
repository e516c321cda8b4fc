// AAF reader benchmarks, each beside a baseline measured in the same run:
//  1. reading every essence of a 4.6 GB file (one 4.6 GB essence) against
//     `cat FILE > /dev/null` (target: at most 3x cat), with peak memory;
//  2. opening and walking a file of 10,000 clips.
// Usage: aaf_bench [--clips-only | --large-only] [folder for the temporary files]
// (default: the system temp folder)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aaf/model.hpp"
#include "bench/child_run.hpp"
#include "tests/support/aaf_writer.hpp"

namespace {

namespace aw = zembrix::aaf_writer;
namespace aaf = zembrix::aaf;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Above the 32-bit limit of 4,294,967,296, so sizes and offsets within the essence need 64 bits.
// It counts the 44 bytes ahead of the samples; what remains is a whole number of 4-byte stereo
// frames.
constexpr std::uint64_t kLargeEssence = 4'600'000'000ull;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each byte depends on its offset alone, so the reading child can recompute any stretch without
// the writer's data. Mixing in the offset shifted by 12 keeps the pattern from repeating every 256
// bytes: offset 0 gives 0, but offset 4096 gives 1. It repeats after 1 MiB, so data displaced by a
// multiple of that would still match.
void fill_pattern(std::uint64_t offset, std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        out[i] = std::byte((at ^ (at >> 12)) & 0xff);
    }
}

// Runs a program with arguments (no shell), its output to /dev/null; returns
// (seconds, child's peak resident set in KiB).
std::pair<double, long> run(const std::vector<std::string>& args) {
    const zembrix::bench::Run r = zembrix::bench::spawned(args);
    return {r.seconds, static_cast<long>(r.peak / 1024)};
}

// Child mode: read every essence of `path` whole, one at a time, and check
// samples across the large one.
int read_essences(const char* path) {
    aaf::File f = aaf::File::open(path);
    std::uint64_t total = 0;
    for (const aaf::EssenceData& e : f.essence_data()) {
        // Declared inside the loop, so one essence is released before the next is read and the
        // peak reflects the largest one, not their sum.
        const std::vector<std::byte> bytes = e.read();
        total += bytes.size();
        // Starts past the 44 header bytes and compares 8 bytes per step, so checking adds little
        // to the measured time. For the 4.6 GB essence that makes 47 samples, the last at
        // 4,599,999,538. An essence under 52 bytes is counted but not compared.
        for (std::uint64_t at = 44; at + 8 <= bytes.size(); at += 99'999'989) {
            std::byte want[8];
            fill_pattern(at - 44, want);
            if (std::memcmp(bytes.data() + at, want, 8) != 0) {
                std::fprintf(stderr, "wrong bytes at %llu\n", static_cast<unsigned long long>(at));
                return 1;
            }
        }
    }
    // A file that yields no essence bytes counts as a failure, as there was nothing to measure.
    return total > 0 ? 0 : 1;
}

// Child mode: only allocate and fill a buffer of the essence's size, the floor
// for any reader that hands out the essence in memory.
int allocate_only() {
    // The vector's constructor zeroes every byte, so the memory is really written, not just
    // reserved.
    std::vector<std::byte> v(kLargeEssence);
    return v[kLargeEssence / 2] == std::byte{0} ? 0 : 1;
}

void bench_large(const fs::path& dir, const std::string& self) {
    // The file takes a little over 4.6 GB; with less than 10 GiB available the benchmark is
    // skipped without making the program fail.
    if (fs::space(dir).available < (10ull << 30)) {
        std::printf("large file: skipped, less than 10 GiB free in %s\n", dir.c_str());
        return;
    }
    const fs::path path = dir / ("zembrix-bench-large-" + std::to_string(::getpid()) + ".aaf");
    aw::Document doc;
    // The pattern's offset 0 is the first byte after the header, which is why read_essences
    // subtracts 44 before comparing.
    const aw::AudioChain chain = doc.add_generated_audio(
        {.name = "large", .format = aw::EssenceFormat::wav, .channels = 2, .bits = 16},
        kLargeEssence - 44, fill_pattern);
    aw::Mob& comp = doc.add_composition("Large");
    comp.slots.push_back(aw::timeline_slot(1, "Audio 1", aw::Rational{48000, 1},
                                           aw::source_clip(chain.master, 1, 48000)));
    auto t = Clock::now();
    aw::write_aaf(doc, path, {.sector_size = 4096});
    std::printf("large file: %.2f GB written in %.1f s\n", fs::file_size(path) / 1e9,
                seconds_since(t));

    run({"cat", path.string()});  // warms the page cache for both contenders
    double cat_best = 1e9, read_best = 1e9, alloc_best = 1e9;
    long peak_kib = 0;
    // The contenders take turns, so a slow spell of the machine is less likely to hit just one of
    // them. Times keep the best of three rounds, while memory keeps the worst.
    for (int i = 0; i < 3; ++i) {
        cat_best = std::min(cat_best, run({"cat", path.string()}).first);
        alloc_best = std::min(alloc_best, run({self, "--allocate"}).first);
        // A fresh process keeps the memory used here for building and writing the file out of the
        // reader's peak.
        const auto [secs, rss] = run({self, "--read", path.string()});
        read_best = std::min(read_best, secs);
        peak_kib = std::max(peak_kib, rss);
    }
    // 4.6 GB is about 4387 MiB; subtracting it from the peak leaves what the reader needs beyond
    // the essence itself.
    const double essence_mib = kLargeEssence / 1048576.0;
    const double peak_mib = peak_kib / 1024.0;
    std::printf(
        "large file: cat %.2f s, reader %.2f s (open + read every essence), ratio %.2fx (target <= "
        "3x)\n",
        cat_best, read_best, read_best / cat_best);
    std::printf(
        "large file: for scale, allocating %.1f GB of memory alone takes %.2f s here (%.2fx cat)\n",
        kLargeEssence / 1e9, alloc_best, alloc_best / cat_best);
    std::printf(
        "large file: peak memory %.0f MiB = essence %.0f MiB + %.1f MiB (target <= 64 MiB)\n",
        peak_mib, essence_mib, peak_mib - essence_mib);
    fs::remove(path);
}

// Visits a component and everything nested in it, adding to the caller's count. The values are
// discarded: the calls are made so that their cost is part of the timing.
void walk(const aaf::Component& c, std::size_t& clips) {
    if (c.is("SourceClip")) {
        ++clips;
        // The referenced mob's slots are fetched but not walked, so source clips inside it don't
        // add to the count.
        if (auto m = c.referenced_mob()) (void)m->slots();
        (void)c.start();
    }
    (void)c.length();
    for (const aaf::Parameter& p : c.parameters()) {
        (void)p.name();
        (void)p.value();
        if (p.is("VaryingValue")) (void)p.control_points();
    }
    // A component without this list gives an empty vector, which ends the recursion here.
    for (const auto& x : c.components().value_or(std::vector<aaf::Component>{})) walk(x, clips);
    for (const auto& x : c.input_segments().value_or(std::vector<aaf::Component>{})) walk(x, clips);
}

void bench_timeline(const fs::path& dir) {
    // Each track gets 1250 clips, and each source is used by 500 of them.
    constexpr std::size_t kClips = 10000, kTracks = 8, kSources = 20;
    aw::Document doc;
    std::vector<aw::MobId> masters;
    for (std::size_t s = 0; s < kSources; ++s) {
        masters.push_back(doc.add_embedded_audio({.name = "source " + std::to_string(s),
                                                  .format = aw::EssenceFormat::wav,
                                                  .pcm = aw::ramp_pcm(48000, 1, 16, s + 1)})
                              .master);
    }
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    std::vector<std::vector<aw::Component>> tracks(kTracks);
    for (std::size_t i = 0; i < kClips; ++i) {
        // Clips are dealt out in turn: clips 0, 8 and 16 go to the first track.
        auto& seq = tracks[i % kTracks];
        seq.push_back(aw::filler(5));
        if (i % 3 == 0) seq.push_back(aw::transition(2));
        // The gain runs from 500/1000 to 999/1000 and starts over at clip 500, so neighbouring
        // clips differ.
        std::vector<aw::Parameter> params = {
            aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(500 + i % 500, 1000))};
        // One clip in ten also carries a two-point curve, giving walk control points to read.
        if (i % 10 == 0) {
            params.push_back(aw::varying(aw::ids::param_avid_control_clip_ratio(),
                                         {{{0, 1}, aw::Indirect::rational(1, 2), {}},
                                          {{1, 1}, aw::Indirect::rational(1, 1), {}}}));
        }
        seq.push_back(aw::operation_group(
            aw::ids::op_mono_audio_gain(),
            {aw::source_clip(masters[i % kSources], 1, 20, static_cast<std::int64_t>(i % 17))},
            params));
    }
    aw::Mob& comp = doc.add_composition("Ten thousand clips");
    for (std::size_t t = 0; t < kTracks; ++t) {
        comp.slots.push_back(
            aw::timeline_slot(static_cast<std::uint32_t>(t + 1), "Audio " + std::to_string(t + 1),
                              aw::Rational{25, 1}, aw::sequence(std::move(tracks[t]))));
    }
    const fs::path path = dir / ("zembrix-bench-clips-" + std::to_string(::getpid()) + ".aaf");
    aw::write_aaf(doc, path);
    const double mb = fs::file_size(path) / 1e6;

    const auto cat = run({"cat", path.string()}).first;
    double best = 1e9;
    std::size_t clips = 0;
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        aaf::File f = aaf::File::open(path);
        // Reset in each round, so the printed count is that of one walk, not the sum of five.
        clips = 0;
        for (const aaf::Slot& s : f.top_level_compositions().at(0).slots())
            walk(*s.segment(), clips);
        for (const aaf::EssenceData& e : f.essence_data()) (void)e.read();
        // Taken while the file object still exists, so the time covers opening, walking and
        // reading the essences, but not destroying the object.
        best = std::min(best, seconds_since(t));
    }
    std::printf(
        "10,000 clips: %.1f MB file, open + walk of %zu clips + %zu essences read: %.1f ms "
        "(cat of the file: %.1f ms)\n",
        mb, clips, kSources, best * 1e3, cat * 1e3);
    fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The child modes come before the option loop, which would otherwise take these words for
        // the folder.
        if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_essences(argv[2]);
        if (argc == 2 && std::strcmp(argv[1], "--allocate") == 0) return allocate_only();
        bool clips = true, large = true;
        fs::path dir = fs::temp_directory_path();
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--clips-only") == 0) {
                large = false;
            } else if (std::strcmp(argv[i], "--large-only") == 0) {
                clips = false;
            } else {
                // Any other argument is the folder; if several are given, the last one counts.
                dir = argv[i];
            }
        }
        // On Linux this link names the running executable, so the children run the same program
        // however it was started.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        if (clips) bench_timeline(dir);
        if (large) bench_large(dir, self);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aaf_bench: %s\n", e.what());
        return 1;
    }
}
