#pragma once

// The consolidated track writers: a silent track of the full length, every
// clip laid in at its position with the mixer, written as one canonical WAV.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/bytes.hpp"

namespace zembrix::audio {

// A clip ready to be mixed: its start on the track in sample frames (may be
// below 0: the part before 0 is dropped), its PCM data (one channel, the
// track's width, gain and fades applied). `length_samples` is informational;
// a clip reaches as far as its PCM data.
struct PreparedClip {
    std::int64_t position_samples = 0;
    Bytes pcm_data;
    std::int64_t length_samples = 0;
};

// Writes `channels` interleaved channels of `total_duration_samples` frames.
// Header values are checked before the file is touched; the file is written
// atomically (an older file of that name survives any failure). Returns true;
// failures are thrown (Error, std::system_error, std::bad_alloc).
bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path);

// Channels filled independently, each from its own clip list (one channel of
// PCM per clip), interleaved in list order into one track of
// channel_clips.size() channels. Checked and written as above.
bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path);

// Two channels filled independently from their own clip lists, interleaved.
bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path);

}  // namespace zembrix::audio
