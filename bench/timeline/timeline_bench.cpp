// The timeline stage end to end on a generated composition: a two-hour
// timeline at 48 kHz, 24-bit, in four track groups (two of them stereo), with
// 2,000 clips that all carry gain and meet their neighbours in crossfades.
//
// Prints the stage's time beside copying the input file and the written
// tracks with cp in the same run, and its peak memory beside the model: the
// essence bytes plus the track buffers of the largest group. Then the same
// session with its essences as linked WAV files beside the AAF file, its time
// beside the embedded session's.
//
// Usage: timeline_bench [--minutes N] [--keep] [--no-linked] [work folder]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/child_run.hpp"
#include "tests/support/aaf_writer.hpp"
#include "timeline/extractor.hpp"

namespace aw = zembrix::aaf_writer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::int32_t kFps = 25;
constexpr std::int64_t kSamplesPerFrame = kRate / kFps;
constexpr int kWidth = 3;
constexpr std::int64_t kTransition = kFps;  // one-second crossfades

struct Track {
    const char* name;
    int clips;
};
// Dialog (mono), Music and SFX (stereo), Atmos (mono): 2,000 clips in all.
constexpr Track kTracks[] = {{"Dialog", 334}, {"Music_L", 333}, {"Music_R", 333},
                             {"SFX_L", 333},  {"SFX_R", 333},   {"Atmos", 334}};

// A quiet 100 Hz triangle, different per track, as 24-bit little-endian PCM.
void fill_pcm(int track, std::uint64_t offset, std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        const std::uint64_t sample = at / kWidth;
        const std::int64_t phase = static_cast<std::int64_t>(sample % 480);
        const std::int64_t tri = (phase < 240 ? phase : 480 - phase) - 120;
        const std::int64_t value = tri * (20000 + 3000 * track);
        out[i] = static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * (at % kWidth))) &
                                        0xFF);
    }
}

aw::Component clip_with_gain(const aw::MobId& master, std::int64_t start, std::int64_t length,
                             int index) {
    std::vector<aw::Parameter> gain;
    if (index % 2 == 0) {
        gain.push_back(aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(3, 4)));
    } else {
        gain.push_back(
            aw::varying(aw::ids::param_amplitude(),
                        {{aw::Rational{0, 1}, aw::Indirect::rational(1, 2), std::nullopt},
                         {aw::Rational{1, 2}, aw::Indirect::rational(1, 1), std::nullopt},
                         {aw::Rational{1, 1}, aw::Indirect::rational(1, 2), std::nullopt}}));
    }
    return aw::operation_group(aw::ids::op_mono_audio_gain(),
                               {aw::source_clip(master, 1, length, start)}, std::move(gain));
}

// Writes a WAV file of `data_bytes` of a track's PCM, a chunk at a time.
void write_linked_wav(const fs::path& path, int track, std::uint64_t data_bytes) {
    const aw::Bytes header = aw::wav_header(1, kRate, 24, data_bytes);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<std::byte> chunk(std::size_t{3} << 20);  // whole samples
    for (std::uint64_t at = 0; at < data_bytes; at += chunk.size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), data_bytes - at));
        fill_pcm(track, at, std::span<std::byte>(chunk.data(), n));
        std::fwrite(chunk.data(), 1, n, f);
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

// Writes the composition; returns the essence bytes it embeds (or links: then
// each essence is a WAV file in "Audio Files" beside it, named by a Windows
// path as editors write them).
std::uint64_t generate(const fs::path& path, std::int64_t frames, bool linked = false) {
    aw::Document doc;
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    std::vector<aw::Slot> slots;
    std::uint64_t essence_bytes = 0;
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames * kSamplesPerFrame * kWidth);
    int index = 0;
    for (const Track& track : kTracks) {
        const int n = index;
        const std::string source = std::string(track.name) + " source";
        aw::EmbeddedAudio format{.name = source, .bits = 24};
        if (linked) {
            format.embed = false;
            format.locators = {{aw::Locator::Kind::network,
                                "file:///C:/Sessions/Bench/Audio%20Files/" + source + ".wav"}};
            fs::create_directories(path.parent_path() / "Audio Files");
            write_linked_wav(path.parent_path() / "Audio Files" / (source + ".wav"), n, data_bytes);
        }
        aw::AudioChain chain = doc.add_generated_audio(
            format, data_bytes,
            [n](std::uint64_t offset, std::span<std::byte> out) { fill_pcm(n, offset, out); });
        essence_bytes += 44 + data_bytes;

        // Clips of equal length that overlap by the transition and together
        // cover the timeline; each plays the source where it stands.
        const std::int64_t length = (frames + (track.clips - 1) * kTransition) / track.clips;
        std::vector<aw::Component> parts;
        std::int64_t position = 0;
        for (int c = 0; c < track.clips; ++c) {
            if (c > 0) {
                parts.push_back(aw::transition(kTransition));
                position -= kTransition;
            }
            parts.push_back(clip_with_gain(chain.master, position, length, c));
            position += length;
        }
        if (position < frames) parts.push_back(aw::filler(frames - position));
        slots.push_back(aw::timeline_slot(static_cast<std::uint32_t>(index + 1), track.name,
                                          aw::Rational{kFps, 1}, aw::sequence(std::move(parts))));
        ++index;
    }
    doc.add_composition("Benchmark").slots = std::move(slots);
    aw::write_aaf(doc, path, {.sector_size = 4096});
    return essence_bytes;
}

class Quiet : public zembrix::Log {
  public:
    void log(const std::string& message) override { lines.push_back(message); }
    std::vector<std::string> lines;
};

using zembrix::bench::in_child;

// Time of `cp from to`, the copy removed afterwards.
double time_cp(const fs::path& from, const fs::path& to) {
    const std::string a = from.string();
    const std::string b = to.string();
    auto [seconds, peak] = in_child([&] {
        execl("/bin/cp", "cp", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    (void)peak;
    fs::remove(to);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 120.0;
    bool keep = false;
    bool linked = true;
    fs::path work =
        fs::temp_directory_path() / ("zembrix-timeline-bench-" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--no-linked") == 0) {
            linked = false;
        } else {
            work = argv[i];
        }
    }
    const auto frames = static_cast<std::int64_t>(minutes * 60.0 * kFps);
    fs::create_directories(work / "out");
    const fs::path input = work / "bench.aaf";

    std::cout << "generating " << minutes << " min, " << std::size(kTracks)
              << " slots, 2000 clips ..." << std::endl;
    std::uint64_t essence_bytes = 0;
    {
        auto [seconds, peak] = in_child([&] { return generate(input, frames) > 0 ? 0 : 1; });
        (void)peak;
        std::cout << "  written in " << seconds << " s: " << fs::file_size(input) << " bytes"
                  << std::endl;
        // The same sum as generate() computes, without holding its document here.
        essence_bytes = std::size(kTracks) *
                        (44 + static_cast<std::uint64_t>(frames * kSamplesPerFrame * kWidth));
    }

    Quiet log;
    auto [stage_seconds, stage_peak] = in_child([&] {
        zembrix::timeline::Extractor extractor(log);
        const int written = extractor._extract_timeline_clips(input, work / "out", "bench");
        for (const std::string& line : log.lines) std::cout << line << "\n";
        std::cout.flush();
        return written == 4 ? 0 : 1;
    });

    double cp_seconds = time_cp(input, work / "copy.aaf");
    std::uint64_t track_bytes = 0;
    for (const auto& entry : fs::directory_iterator(work / "out")) {
        track_bytes += fs::file_size(entry.path());
        cp_seconds += time_cp(entry.path(), work / "copy.wav");
    }

    const std::uint64_t channel_bytes =
        static_cast<std::uint64_t>(frames * kSamplesPerFrame * kWidth);
    const std::uint64_t model = essence_bytes + 2 * channel_bytes;  // the stereo groups' L and R
    const double mib = 1024.0 * 1024.0;
    std::printf(
        "stage: %.2f s; cp of input and tracks (%.0f MiB): %.2f s; ratio %.2f (target <= 3)\n",
        stage_seconds, static_cast<double>(fs::file_size(input) + track_bytes) / mib, cp_seconds,
        stage_seconds / cp_seconds);
    std::printf(
        "peak memory: %.0f MiB; model (essences %.0f MiB + track buffers %.0f MiB): %.0f MiB; "
        "ratio %.3f (target <= 1.2)\n",
        static_cast<double>(stage_peak) / mib, static_cast<double>(essence_bytes) / mib,
        static_cast<double>(2 * channel_bytes) / mib, static_cast<double>(model) / mib,
        static_cast<double>(stage_peak) / static_cast<double>(model));
    if (linked) {
        // The same session, its essences as WAV files beside it; measured after
        // the embedded run's files are gone, so both start from the files just written.
        fs::remove_all(work / "out");
        fs::create_directories(work / "linked" / "out");
        const fs::path linked_input = work / "linked" / "bench.aaf";
        if (!keep) fs::remove(input);
        std::cout << "generating the linked session ..." << std::endl;
        in_child([&] { return generate(linked_input, frames, true) > 0 ? 0 : 1; });
        Quiet linked_log;
        auto [linked_seconds, linked_peak] = in_child([&] {
            zembrix::timeline::Extractor extractor(linked_log);
            const int written =
                extractor._extract_timeline_clips(linked_input, work / "linked" / "out", "bench");
            for (const std::string& line : linked_log.lines) std::cout << line << "\n";
            std::cout.flush();
            return written == 4 ? 0 : 1;
        });
        std::printf(
            "linked session: %.2f s; embedded session: %.2f s; ratio %.2f (target <= 1.1); "
            "peak memory %.0f MiB\n",
            linked_seconds, stage_seconds, linked_seconds / stage_seconds,
            static_cast<double>(linked_peak) / mib);
    }
    if (!keep) fs::remove_all(work);
    return 0;
}
