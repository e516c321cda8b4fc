// What the stages cost beside what the bytes they move cost: each case runs
// in a child process (its wall time and peak resident set measured), beside a
// baseline of the same run: `cat` of the input, and `dd` writing as many bytes
// as the stage wrote.
//
//   large    a 4.8 GB file, three 1.6 GB essences (the last past 4 GiB), three
//            10-second clips: the timeline stage vs cat of the file; then the
//            whole zembrix-batch process on it, its pages cold (dropped from
//            the page cache) and right after cat of the file, vs cat alike
//   session  a two-hour session: 650 MB of 24-bit essence, 2,000 clips with
//            gain and crossfades in four groups (two stereo), 6.2 GB of tracks
//   resample two hours of 44.1 kHz clips (240, crossfading) on a 48 kHz 24-bit
//            track: the timeline stage vs cat + dd
//   surround a two-hour 7.1 session: 240 segments of eight mono 24-bit clips under
//            a channel combiner, one 8.3 GB RF64 stem
//   stream   every frame of a 4.6 GB essence through its view vs cat
//   raw      the raw path on the file of three 1.6 GB essences
//
// Usage: cost_bench [--only NAME] [--keep] [work folder]
// (--keep keeps the generated inputs, and a later run takes them as they are)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "aaf/model.hpp"
#include "audio/source.hpp"
#include "bench/child_run.hpp"
#include "tests/support/aaf_writer.hpp"
#include "timeline/extractor.hpp"

namespace aw = zembrix::aaf_writer;
namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

class Quiet : public zembrix::Log {
  public:
    void log(const std::string&) override {}
};

using zembrix::bench::in_child;
using zembrix::bench::Run;

// Writeback of earlier runs' files disturbs the next one: every timed run
// starts from a flushed page cache (its data stays cached), and the best of
// three runs counts, for the stages and the baselines alike.
constexpr int kRuns = 3;

Run best_of(const std::function<Run()>& once) {
    Run best{1e300, 0};
    for (int i = 0; i < kRuns; ++i) {
        ::sync();
        const Run r = once();
        if (r.seconds < best.seconds) best.seconds = r.seconds;
        best.peak = std::max(best.peak, r.peak);
    }
    return best;
}

double run_command(const std::string& command) {
    return in_child([&] { return std::system(command.c_str()) == 0 ? 0 : 1; }).seconds;
}

double cat_seconds(const fs::path& file) {
    return best_of([&] {
               return Run{run_command("cat '" + file.string() + "' > /dev/null"), 0};
           })
        .seconds;
}

// Drops the file's pages from the page cache (after writing back what is dirty).
void drop_cached(const fs::path& file) {
    ::sync();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// `cat` of the file from a cold page cache, best of three.
double cold_cat_seconds(const fs::path& file) {
    return best_of([&] {
               drop_cached(file);
               return Run{run_command("cat '" + file.string() + "' > /dev/null"), 0};
           })
        .seconds;
}

// dd writing `bytes` bytes of zeros into a file of the folder (removed after).
double dd_seconds(const fs::path& folder, std::uint64_t bytes) {
    const fs::path target = folder / "dd.bin";
    const std::uint64_t blocks = (bytes + (8u << 20) - 1) / (8u << 20);
    return best_of([&] {
               const double s =
                   run_command("dd if=/dev/zero of='" + target.string() +
                               "' bs=8M count=" + std::to_string(blocks) + " status=none");
               fs::remove(target);
               return Run{s, 0};
           })
        .seconds;
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) total += e.file_size();
    }
    return total;
}

// The stage into a fresh folder, best of three; the bytes it wrote.
Run stage_runs(const fs::path& out, const std::function<bool()>& stage, std::uint64_t& written) {
    return best_of([&] {
        fs::remove_all(out);
        fs::create_directories(out);
        const Run r = in_child([&] { return stage() ? 0 : 1; });
        written = folder_bytes(out);
        fs::remove_all(out);
        return r;
    });
}

void report(const char* name, const Run& stage, double baseline, const char* baseline_name,
            double ratio_target, double peak_target) {
    std::printf(
        "%-10s %7.2f s  baseline (%s) %7.2f s  ratio %5.2f (target <= %.2f)  peak %7.0f MiB "
        "(target <= %.0f MiB)\n",
        name, stage.seconds, baseline_name, baseline, stage.seconds / baseline, ratio_target,
        static_cast<double>(stage.peak) / kMiB, peak_target / kMiB);
}

#ifdef ZEMBRIX_BATCH_PATH
// The headless tool on `input` in a process of its own, its output to /dev/null.
Run batch_once(const fs::path& input, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const Run run =
        zembrix::bench::spawned({ZEMBRIX_BATCH_PATH, "-o", out.string(), input.string()});
    fs::remove_all(out);
    return run;
}

// The tool on the file, cold (its pages dropped before each run) and warm
// (right after cat of it), best of three each, beside cat in the same state.
void batch_runs(const fs::path& input, const fs::path& out) {
    const Run cold = best_of([&] {
        drop_cached(input);
        return batch_once(input, out);
    });
    report("batch cold", cold, cold_cat_seconds(input), "cold cat", 0.25, 64 * kMiB);
    const Run warm = best_of([&] {
        run_command("cat '" + input.string() + "' > /dev/null");
        return batch_once(input, out);
    });
    report("batch warm", warm, cat_seconds(input), "cat", 0.25, 64 * kMiB);
}
#endif

// ---- inputs ----

constexpr std::uint64_t kLargeEssence = 1'600'000'000;  // bytes of 16-bit mono PCM each

void write_large(const fs::path& path) {
    aw::Document doc;
    std::vector<aw::Slot> slots;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const aw::AudioChain chain = doc.add_generated_audio(
            {.name = "take " + std::to_string(i + 1), .bits = 16}, kLargeEssence,
            [i](std::uint64_t offset, std::span<std::byte> out) {
                aw::pattern_bytes(offset + i * 7919, out);
            });
        // Ten seconds from the middle of each essence, at 25 units a second.
        const std::int64_t middle = static_cast<std::int64_t>(kLargeEssence / 2 / 1920 / 2);
        slots.push_back(aw::timeline_slot(i + 1, "Audio " + std::to_string(i + 1),
                                          aw::Rational{25, 1},
                                          aw::source_clip(chain.master, 1, 250, middle)));
    }
    doc.add_composition("Large").slots = std::move(slots);
    aw::write_aaf(doc, path, {.sector_size = 4096});
}

// The two-hour session: six 24-bit essences of 12.5 minutes (650 MB), and
// 2,000 clips over six slots in four groups, each clip gained (a constant or
// a curve) and crossfading into the next for a second.
void write_session(const fs::path& path) {
    constexpr std::int64_t kFps = 25;
    constexpr std::int64_t kFrames = 120 * 60 * kFps;
    constexpr std::int64_t kEssenceUnits = 750 * kFps;  // 12.5 minutes
    constexpr std::int64_t kTransition = kFps;
    struct Track {
        const char* name;
        int clips;
    };
    constexpr Track kTracks[] = {{"Dialog", 334}, {"Music_L", 333}, {"Music_R", 333},
                                 {"SFX_L", 333},  {"SFX_R", 333},   {"Atmos", 334}};
    aw::Document doc;
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    std::vector<aw::Slot> slots;
    std::uint32_t index = 0;
    for (const Track& track : kTracks) {
        const aw::AudioChain chain =
            doc.add_generated_audio({.name = std::string(track.name) + " source", .bits = 24},
                                    static_cast<std::uint64_t>(kEssenceUnits) * 1920 * 3,
                                    [index](std::uint64_t offset, std::span<std::byte> out) {
                                        aw::pattern_bytes(offset + index * 104'729, out);
                                    });
        const std::int64_t length = (kFrames + (track.clips - 1) * kTransition) / track.clips;
        std::vector<aw::Component> parts;
        std::int64_t position = 0;
        for (int c = 0; c < track.clips; ++c) {
            if (c > 0) {
                parts.push_back(aw::transition(kTransition));
                position -= kTransition;
            }
            const std::int64_t start = (c * 977) % (kEssenceUnits - length);
            std::vector<aw::Parameter> gain;
            if (c % 2 == 0) {
                gain.push_back(
                    aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(3, 4)));
            } else {
                gain.push_back(aw::varying(
                    aw::ids::param_amplitude(),
                    {{aw::Rational{0, 1}, aw::Indirect::rational(1, 2), std::nullopt},
                     {aw::Rational{1, 2}, aw::Indirect::rational(1, 1), std::nullopt},
                     {aw::Rational{1, 1}, aw::Indirect::rational(1, 2), std::nullopt}}));
            }
            parts.push_back(aw::operation_group(aw::ids::op_mono_audio_gain(),
                                                {aw::source_clip(chain.master, 1, length, start)},
                                                std::move(gain)));
            position += length;
        }
        if (position < kFrames) parts.push_back(aw::filler(kFrames - position));
        slots.push_back(aw::timeline_slot(index + 1, track.name, aw::Rational{kFps, 1},
                                          aw::sequence(std::move(parts))));
        ++index;
    }
    doc.add_composition("Session").slots = std::move(slots);
    aw::write_aaf(doc, path, {.sector_size = 4096});
}

// Two hours of 44.1 kHz clips on a 48 kHz track: a second of a 48 kHz essence,
// then 240 clips of four 24-bit 44.1 kHz essences of 15 minutes (476 MB),
// each 30 seconds and crossfading into the next for a second; every other
// clip gained.
void write_resampled(const fs::path& path) {
    constexpr std::int64_t kFps = 25;
    constexpr std::int64_t kFrames = 120 * 60 * kFps;
    constexpr std::int64_t kEssenceUnits = 15 * 60 * kFps;
    constexpr std::int64_t kClips = 240;
    constexpr std::int64_t kTransition = kFps;
    aw::Document doc;
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    const aw::AudioChain room = doc.add_generated_audio(
        {.name = "room", .bits = 24}, 48000 * 3,
        [](std::uint64_t offset, std::span<std::byte> out) { aw::pattern_bytes(offset, out); });
    std::vector<aw::AudioChain> takes;
    for (std::uint32_t i = 0; i < 4; ++i) {
        takes.push_back(doc.add_generated_audio(
            {.name = "take " + std::to_string(i + 1), .sample_rate = 44100, .bits = 24},
            static_cast<std::uint64_t>(kEssenceUnits) * 1764 * 3,
            [i](std::uint64_t offset, std::span<std::byte> out) {
                aw::pattern_bytes(offset + i * 104'729, out);
            }));
    }
    std::vector<aw::Component> parts{aw::source_clip(room.master, 1, kFps)};
    const std::int64_t length = (kFrames - kFps + (kClips - 1) * kTransition) / kClips;
    for (std::int64_t c = 0; c < kClips; ++c) {
        if (c > 0) parts.push_back(aw::transition(kTransition));
        const std::int64_t start = (c * 977) % (kEssenceUnits - length);
        aw::Component clip =
            aw::source_clip(takes[static_cast<std::size_t>(c % 4)].master, 1, length, start);
        if (c % 2 == 0) {
            clip = aw::operation_group(
                aw::ids::op_mono_audio_gain(), {std::move(clip)},
                {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(3, 4))});
        }
        parts.push_back(std::move(clip));
    }
    doc.add_composition("Resampled").slots = {
        aw::timeline_slot(1, "Dialog", aw::Rational{kFps, 1}, aw::sequence(std::move(parts)))};
    aw::write_aaf(doc, path, {.sector_size = 4096});
}

// The two-hour 7.1 session: eight 24-bit mono essences of 12.5 minutes (one
// per channel, 864 MB), and 240 segments of 30 seconds on one slot, each a
// channel combiner of eight clips, one of each essence.
void write_surround(const fs::path& path) {
    constexpr std::int64_t kFps = 25;
    constexpr std::int64_t kEssenceUnits = 750 * kFps;
    constexpr std::int64_t kSegment = 30 * kFps;
    constexpr int kSegments = 240;
    aw::Document doc;
    std::vector<aw::MobId> masters;
    for (std::uint32_t k = 0; k < 8; ++k) {
        masters.push_back(
            doc.add_generated_audio({.name = "7.1 take." + std::to_string(k), .bits = 24},
                                    static_cast<std::uint64_t>(kEssenceUnits) * 1920 * 3,
                                    [k](std::uint64_t offset, std::span<std::byte> out) {
                                        aw::pattern_bytes(offset + k * 104'729, out);
                                    })
                .master);
    }
    std::vector<aw::Component> segments;
    for (int s = 0; s < kSegments; ++s) {
        const std::int64_t start = (s * 977) % (kEssenceUnits - kSegment);
        std::vector<aw::Component> inputs;
        for (const aw::MobId& master : masters) {
            inputs.push_back(aw::source_clip(master, 1, kSegment, start));
        }
        segments.push_back(
            aw::operation_group(aw::ids::op_audio_channel_combiner(), std::move(inputs)));
    }
    doc.add_composition("Surround").slots = {
        aw::timeline_slot(1, "Mix", aw::Rational{kFps, 1}, aw::sequence(std::move(segments)))};
    aw::write_aaf(doc, path, {.sector_size = 4096});
}

// Timed runs of the timeline stage on `input`, which must write `groups` files.
Run timeline_runs(const fs::path& input, const fs::path& out, const std::string& name, int groups,
                  std::uint64_t& written) {
    return stage_runs(
        out,
        [&] {
            Quiet log;
            zembrix::timeline::Extractor extractor(log);
            return extractor._extract_timeline_clips(input, out, name) == groups;
        },
        written);
}

// ---- cases ----

void large_case(const fs::path& work, bool also_raw) {
    const fs::path input = work / "large.aaf";
    in_child([&] {
        write_large(input);
        return 0;
    });
    const fs::path out = work / "large_out";
    std::uint64_t written = 0;
    const Run stage = timeline_runs(input, out, "large", 3, written);
    const double cat = cat_seconds(input);
    report("large", stage, cat, "cat", 0.25, 64 * kMiB);
#ifdef ZEMBRIX_BATCH_PATH
    batch_runs(input, work / "batch_out");
#endif

    if (also_raw) {
        const Run raw = stage_runs(
            out,
            [&] {
                Quiet log;
                zembrix::timeline::Extractor extractor(log);
                return extractor._extract_essence_objects(input, out, "large");
            },
            written);
        const double baseline = cat + dd_seconds(work, written);
        std::printf("raw: %.0f MiB written\n", static_cast<double>(written) / kMiB);
        report("raw", raw, baseline, "cat+dd", 1.5, 128 * kMiB);
    }
    fs::remove(input);
}

// The timeline stage on the input `write` makes (`groups` files) beside cat of
// it + dd of what the stage wrote.
void timeline_case(const fs::path& work, const std::string& name, int groups,
                   const std::function<void(const fs::path&)>& write, double ratio_target,
                   double peak_target, bool keep_inputs) {
    const fs::path input = work / (name + ".aaf");
    if (!fs::exists(input)) {
        in_child([&] {
            write(input);
            return 0;
        });
    }
    const fs::path out = work / (name + "_out");
    std::uint64_t written = 0;
    const Run stage = timeline_runs(input, out, name, groups, written);
    const double baseline = cat_seconds(input) + dd_seconds(work, written);
    std::printf("%s: input %.0f MiB, %.0f MiB written\n", name.c_str(),
                static_cast<double>(fs::file_size(input)) / kMiB,
                static_cast<double>(written) / kMiB);
    report(name.c_str(), stage, baseline, "cat+dd", ratio_target, peak_target);
    if (!keep_inputs) fs::remove(input);
}

void session_case(const fs::path& work, bool keep_inputs) {
    timeline_case(work, "session", 4, write_session, 1.3, 256 * kMiB, keep_inputs);
}

void resample_case(const fs::path& work, bool keep_inputs) {
    timeline_case(work, "resample", 1, write_resampled, 2.0, 256 * kMiB, keep_inputs);
}

void stream_case(const fs::path& work) {
    const fs::path input = work / "stream.aaf";
    in_child([&] {
        aw::write_aaf(aw::large_essence_document(4'600'000'000ull, aw::EssenceFormat::wav), input,
                      {.sector_size = 4096});
        return 0;
    });
    const Run stage = best_of([&] {
        return in_child([&] {
            zembrix::aaf::File file = zembrix::aaf::File::open(input);
            const auto essence = file.essence_data().at(0).frames();
            if (essence == nullptr) return 1;
            const std::int64_t frames = essence->format().frames;
            const std::int64_t block = 1 << 18;
            std::vector<std::byte> buffer(
                static_cast<std::size_t>(block * essence->format().frame_bytes()));
            std::uint64_t sum = 0, read = 0;
            for (std::int64_t first = 0; first < frames; first += block) {
                const std::int64_t got = essence->read_frames(first, block, buffer);
                read += static_cast<std::uint64_t>(got);
                sum += std::to_integer<std::uint64_t>(buffer[0]);
            }
            return read == static_cast<std::uint64_t>(frames) && sum != 1 ? 0 : 1;
        });
    });
    report("stream", stage, cat_seconds(input), "cat", 1.2, 64 * kMiB);
    fs::remove(input);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    bool keep = false;
    fs::path work = fs::temp_directory_path() / ("zembrix-cost-bench-" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            work = argv[i];
        }
    }
    fs::create_directories(work);
    try {
        if (only.empty() || only == "large" || only == "raw") {
            large_case(work, only.empty() || only == "raw");
        }
        if (only.empty() || only == "session") session_case(work, keep);
        if (only.empty() || only == "surround") {
            timeline_case(work, "surround", 1, write_surround, 1.3, 256 * kMiB, keep);
        }
        if (only.empty() || only == "resample") resample_case(work, keep);
        if (only.empty() || only == "stream") stream_case(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cost_bench: %s\n", e.what());
        if (!keep) fs::remove_all(work);
        return 1;
    }
    if (!keep) fs::remove_all(work);
    return 0;
}
