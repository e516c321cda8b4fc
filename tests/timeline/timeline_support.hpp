#pragma once

// Helpers shared by the timeline tests.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/process.hpp"
#include "tests/support/recording_log.hpp"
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

}  // namespace zembrix::timeline::testing
