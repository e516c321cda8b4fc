#pragma once

// Helpers shared by the timeline tests: a log, WAV bytes, clips, reads of written
// files, a child process's memory growth; small AAF files built for one behaviour
// each, and running the stages on them.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/process.hpp"
#include "tests/support/recording_log.hpp"
#include "timeline/extractor.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline::testing {

using zembrix::test::RecordingLog;

// A canonical WAV file of `samples` samples (all channels) of `width` bytes, each
// sample's bytes set to `fill`.
inline std::vector<std::byte> wav_bytes(std::size_t samples, int width = 2,
                                        std::uint32_t rate = 48000, int channels = 1,
                                        std::byte fill = std::byte{0}) {
    const std::uint64_t data = samples * static_cast<std::size_t>(width);
    auto header = audio::canonical_wav_header(channels, rate, width * 8, data);
    std::vector<std::byte> out(header.begin(), header.end());
    out.resize(out.size() + data, fill);
    return out;
}

inline TimelineClip clip_on(std::string track, std::int64_t position, std::int64_t length,
                            std::string essence = "e1", std::int64_t start = 0) {
    TimelineClip clip;
    clip.track = std::move(track);
    clip.position = position;
    clip.length = length;
    clip.start = start;
    clip.essence_mob_id = std::move(essence);
    return clip;
}

using zembrix::test::TempDir;

// `count` bytes of a file from `offset` on (fewer at its end).
inline std::vector<std::byte> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                         std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::byte> out(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

inline bool all_zero(const std::vector<std::byte>& bytes) {
    for (std::byte b : bytes) {
        if (b != std::byte{0}) return false;
    }
    return true;
}

// The bext TimeReference of a WAV file's bytes (its chunk right after
// "WAVE"), read back; absent without one.
inline std::optional<std::uint64_t> bext_time_reference(const std::vector<std::byte>& wav) {
    constexpr std::size_t kChunk = 20, kTimeReference = 338, kBextSize = 602;
    const char* tag = reinterpret_cast<const char*>(wav.data()) + 12;
    if (wav.size() < kChunk + kBextSize || std::string(tag, 4) != "bext") return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::to_integer<std::uint64_t>(wav[kChunk + kTimeReference + i]) << (8 * i);
    return v;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline std::int64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
}

// Runs `body` in a child process and returns how far its resident set grew
// above what it started with (what the test process held before), in KiB;
// nothing when `body` returned false or the child failed.
inline std::optional<std::int64_t> peak_growth_kib(const std::function<bool()>& body) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    const int exit_code = zembrix::test::run_forked([&] {
                              ::close(pipe_ends[0]);
                              // The high-water mark starts again from the pages held now.
                              std::ofstream("/proc/self/clear_refs") << "5";
                              const std::int64_t start = status_kib("VmRSS");
                              const bool ok = body();
                              const std::int64_t growth = status_kib("VmHWM") - start;
                              const bool sent =
                                  ::write(pipe_ends[1], &growth, sizeof growth) == sizeof growth;
                              return ok && sent ? 0 : 1;
                          }).exit_code;
    ::close(pipe_ends[1]);
    std::int64_t growth = -1;
    const bool got = ::read(pipe_ends[0], &growth, sizeof growth) == sizeof growth;
    ::close(pipe_ends[0]);
    if (exit_code != 0 || !got) return std::nullopt;
    return growth;
}

namespace aw = zembrix::aaf_writer;

using zembrix::test::read_bytes;

inline std::vector<std::byte> to_bytes(const aw::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A document, the folder it is written to, and the stages' log.
class AafFixture {
  public:
    aw::Document doc;
    TempDir dir;
    RecordingLog log;
    Extractor extractor{log};

    // A mono 16-bit (by default) embedded WAV of `frames` frames at `rate`.
    aw::AudioChain tone(const std::string& name, std::size_t frames, std::uint32_t seed = 1,
                        std::uint16_t channels = 1, std::uint32_t rate = 48000,
                        std::uint16_t bits = 16) {
        return doc.add_embedded_audio({.name = name,
                                       .format = aw::EssenceFormat::wav,
                                       .channels = channels,
                                       .sample_rate = rate,
                                       .bits = bits,
                                       .pcm = aw::ramp_pcm(frames, channels, bits, seed),
                                       .edit_rate = std::nullopt});
    }

    aw::Mob& composition(std::vector<aw::Slot> slots) {
        aw::Mob& comp = doc.add_composition("Timeline");
        comp.slots = std::move(slots);
        return comp;
    }

    std::filesystem::path write(const std::string& name = "input.aaf") {
        std::filesystem::path path = dir.path() / name;
        aw::write_aaf(doc, path);
        return path;
    }

    std::filesystem::path out() {
        std::filesystem::path path = dir.path() / "out";
        std::filesystem::create_directories(path);
        return path;
    }

    // Runs the timeline stage into out().
    int extract(const std::filesystem::path& input) {
        return extractor._extract_timeline_clips(input, out(), "take");
    }

    std::vector<std::string> outputs() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The PCM data of a written track.
    std::vector<std::byte> track_pcm(const std::string& name) {
        std::vector<std::byte> wav = read_bytes(out() / name);
        std::span<const std::byte> pcm = audio::strip_wav_header(wav);
        return {pcm.begin(), pcm.end()};
    }
};

// One sample of little-endian signed PCM.
inline std::int32_t sample_at(const std::vector<std::byte>& pcm, std::size_t index, int width = 2) {
    std::uint32_t raw = 0;
    for (int b = 0; b < width; ++b) {
        raw |= std::to_integer<std::uint32_t>(pcm.at(index * width + b)) << (8 * b);
    }
    const int unused = 32 - 8 * width;
    return static_cast<std::int32_t>(raw << unused) >> unused;
}

// A sine of `frames` frames at `bits` and `level` (of full scale), `channels`
// interleaved (channel c a little shifted): two loud ones clamp where they overlap.
inline aw::Bytes sine(std::size_t frames, std::uint16_t bits, double period, double level = 0.9,
                      std::uint16_t channels = 1) {
    const int width = bits / 8;
    const double peak = std::ldexp(level, bits - 1);
    aw::Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const auto v = static_cast<std::int32_t>(
                peak * std::sin(6.283185307179586 * static_cast<double>(i) / (period + c)));
            for (int b = 0; b < width; ++b) {
                out.push_back(
                    static_cast<std::byte>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xff));
            }
        }
    }
    return out;
}

// A clip inside a Mono Audio Gain group with one parameter.
inline aw::Component gained(aw::Component clip, aw::Parameter parameter) {
    return aw::operation_group(aw::ids::op_mono_audio_gain(), {std::move(clip)},
                               {std::move(parameter)});
}

// A control point (tn/td, vn/vd) of a varying parameter.
inline aw::ControlPoint point(std::int32_t tn, std::int32_t td, std::int32_t vn, std::int32_t vd) {
    return {.time = {tn, td}, .value = aw::Indirect::rational(vn, vd), .edit_hint = std::nullopt};
}

}  // namespace zembrix::timeline::testing
