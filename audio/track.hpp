#pragma once

// The consolidated track writers: every clip laid in at its position with the
// mixer, as into a silent track of the full length, written as one WAV file
// behind the header wav_header composes (integer PCM; the extensible format
// with its channel mask for three channels or more; RF64 past 4 GiB of data;
// the extras' "bext" chunk). The track is made and written a block of frames at
// a time, so memory does not grow with its length or with its clips' lengths.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/bytes.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

// A clip ready to be mixed: its start on the track in sample frames (may be
// below 0: the part before 0 is dropped), its PCM data (one channel, the
// track's width, gain and fades applied). `length_samples` is informational;
// a clip reaches as far as its PCM data.
struct PreparedClip {
    PreparedClip() = default;
    PreparedClip(std::int64_t position, Bytes pcm, std::int64_t length)
        : position_samples(position), pcm_data(std::move(pcm)), length_samples(length) {}

    std::int64_t position_samples = 0;
    Bytes pcm_data;
    std::int64_t length_samples = 0;
    // A clip made only when it is laid in, and then only the part that lands
    // in the track, a piece at a time (pcm_data stays empty): render(first,
    // out) fills `out` with the clip's samples from sample `first` on (the
    // last may be cut short where the clip's `rendered_size` bytes end in a
    // partial sample).
    std::uint64_t rendered_size = 0;
    std::function<void(std::int64_t first, std::span<std::byte> out)> render;

    std::uint64_t size() const { return render ? rendered_size : pcm_data.size(); }
};

// Told the frames written so far, after each stretch of the track is written
// (a few hundred thousand frames), on the writing thread.
using WriteProgress = std::function<void(std::uint64_t frames_written)>;

// Writes `channels` interleaved channels of `total_duration_samples` frames.
// Header values are checked before the file is touched; the file is written
// atomically (an older file of that name survives any failure). Returns true;
// failures are thrown (Error, std::system_error, std::bad_alloc).
// Every writer puts `extras` (default: none) before "fmt " (after "WAVE", and
// after "ds64" in an RF64 file), and tells `progress` (default: none) how far
// it has come.
bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path,
                               const WavExtras& extras = {}, const WriteProgress& progress = {});

// Channels filled independently, each from its own clip list (one channel of
// PCM per clip), interleaved in list order into one track of
// channel_clips.size() channels. Checked and written as above.
bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path, const WavExtras& extras = {},
    const WriteProgress& progress = {});

// Two channels filled independently from their own clip lists, interleaved.
bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path,
                                      const WavExtras& extras = {},
                                      const WriteProgress& progress = {});

}  // namespace zembrix::audio
