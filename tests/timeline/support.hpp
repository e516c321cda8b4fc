/*
 * Builds inputs for timeline tests and reads back what the tested code wrote. Clips and WAV bytes
 * are made in memory, while TempDir holds a folder on disk whose files can be listed and then read
 * in part with read_range. CaptureLog collects messages so that a test can look for them
 * afterwards.
 */
#pragma once

// Helpers shared by the timeline tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "timeline/log.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline::testing {

// Keeps every logged line.
class CaptureLog : public Log {
  public:
    void log(const std::string& message) override { lines.push_back(message); }
    // Compares whole lines, so part of a message is not found.
    bool has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

// A canonical WAV file of `samples` samples (all channels) of `width` bytes, each
// sample's bytes set to `fill`.
inline std::vector<std::byte> wav_bytes(std::size_t samples, int width = 2,
                                        std::uint32_t rate = 48000, int channels = 1,
                                        std::byte fill = std::byte{0}) {
    // The sample count already covers all channels, so channels only goes into the header: 480
    // samples of 2 bytes give 960 data bytes in mono and stereo alike.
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

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("zembrix-timeline-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error_code a failed delete is ignored; an exception leaving a destructor would
        // end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator promises no order, so sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// `count` bytes of a file from `offset` on (fewer at its end).
inline std::vector<std::byte> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                         std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::byte> out(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    // Cuts the buffer to what was read: 8 bytes asked for 3 before the end give 3. A file that
    // fails to open gives an empty vector.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// Also true for an empty vector, so check the size as well after a short read.
inline bool all_zero(const std::vector<std::byte>& bytes) {
    for (std::byte b : bytes) {
        if (b != std::byte{0}) return false;
    }
    return true;
}

}  // namespace zembrix::timeline::testing
