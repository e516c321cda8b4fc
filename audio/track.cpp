#include "audio/track.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "audio/atomic_file.hpp"
#include "audio/kernels.hpp"
#include "audio/pcm.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

namespace {

using detail::SilentBuffer;

struct TrackLayout {
    int bytes_per_sample;
    std::int64_t bytes_per_frame;
    std::uint64_t data_size;
    std::array<std::byte, kWavHeaderSize> header;
};

// Checks every value and builds the header before anything is allocated or created.
TrackLayout layout(std::int64_t total_duration_samples, std::int64_t sample_rate,
                   std::int64_t channels, std::int64_t bits_per_sample) {
    const std::int64_t width = bits_per_sample / 8;
    check_sample_width(width);
    if (channels < 1) throw Error("unsupported channel count: " + std::to_string(channels));
    if (total_duration_samples < 0) {
        throw Error("track length below 0: " + std::to_string(total_duration_samples) + " samples");
    }
    const std::int64_t bytes_per_frame = width * channels;
    std::int64_t data_size = 0;
    if (__builtin_mul_overflow(total_duration_samples, bytes_per_frame, &data_size)) {
        data_size = std::numeric_limits<std::int64_t>::max();
    }
    // Throws when a value does not fit its field, the data size included.
    const auto header = canonical_wav_header(channels, sample_rate, bits_per_sample,
                                             static_cast<std::uint64_t>(data_size));
    return TrackLayout{static_cast<int>(width), bytes_per_frame,
                       static_cast<std::uint64_t>(data_size), header};
}

// Lays every clip in at its position. A clip's bytes before the track's start
// or past its end are dropped; a clip wholly outside is left out.
void lay_clips(std::span<std::byte> track, const std::vector<PreparedClip>& clips,
               std::int64_t total_frames, std::int64_t bytes_per_frame, int bytes_per_sample) {
    for (const PreparedClip& clip : clips) {
        const std::int64_t position = clip.position_samples;
        if (position >= total_frames) continue;
        const auto clip_frames = static_cast<std::int64_t>(clip.pcm_data.size()) / bytes_per_frame;
        // Wholly before 0: every whole frame lies before the track's start.
        if (position < 0 && position <= -clip_frames) continue;
        mix_pcm_into_buffer(track, position * bytes_per_frame, clip.pcm_data, bytes_per_sample);
    }
}

}  // namespace

bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path) {
    const TrackLayout t = layout(total_duration_samples, sample_rate, channels, bits_per_sample);
    SilentBuffer track(static_cast<std::size_t>(t.data_size));
    lay_clips(track.span(), clips_data, total_duration_samples, t.bytes_per_frame,
              t.bytes_per_sample);
    write_file_atomically(output_path, {t.header, track.span()});
    return true;
}

namespace {

// The channels' clip lists by reference: the clips are laid in, never copied.
void write_channels(std::span<const std::vector<PreparedClip>* const> channel_clips,
                    std::int64_t total_duration_samples, std::int64_t sample_rate,
                    std::int64_t bits_per_sample, const std::filesystem::path& output_path) {
    const auto count = static_cast<std::int64_t>(channel_clips.size());
    const TrackLayout t = layout(total_duration_samples, sample_rate, count, bits_per_sample);
    const std::size_t channel_bytes = static_cast<std::size_t>(t.data_size / count);
    const int width = t.bytes_per_sample;
    std::vector<std::unique_ptr<SilentBuffer>> buffers;
    std::vector<const std::byte*> channels;
    for (const std::vector<PreparedClip>* clips : channel_clips) {
        buffers.push_back(std::make_unique<SilentBuffer>(channel_bytes));
        lay_clips(buffers.back()->span(), *clips, total_duration_samples, width, width);
        channels.push_back(buffers.back()->span().data());
    }

    // Interleaved a piece at a time straight into the file: the same bytes as
    // one interleaved buffer, without holding it.
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(t.header);
        constexpr std::size_t kFramesPerPiece = std::size_t{1} << 15;  // stays in cache
        const auto frames = static_cast<std::size_t>(total_duration_samples);
        const auto frame_bytes = static_cast<std::size_t>(t.bytes_per_frame);
        std::vector<std::byte> piece(std::min(frames, kFramesPerPiece) * frame_bytes);
        std::vector<const std::byte*> at(channels.size());
        for (std::size_t first = 0; first < frames; first += kFramesPerPiece) {
            const std::size_t n = std::min(kFramesPerPiece, frames - first);
            for (std::size_t c = 0; c < channels.size(); ++c) {
                at[c] = channels[c] + first * static_cast<std::size_t>(width);
            }
            detail::with_width(width, [&](auto w) {
                detail::interleave_channels<w()>(at.data(), at.size(), piece.data(), n);
            });
            sink(std::span<const std::byte>(piece.data(), n * frame_bytes));
        }
    });
}

}  // namespace

bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path) {
    std::vector<const std::vector<PreparedClip>*> channels;
    for (const std::vector<PreparedClip>& clips : channel_clips) channels.push_back(&clips);
    write_channels(channels, total_duration_samples, sample_rate, bits_per_sample, output_path);
    return true;
}

bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path) {
    const std::vector<PreparedClip>* channels[] = {&clips_L, &clips_R};
    write_channels(channels, total_duration_samples, sample_rate, bits_per_sample, output_path);
    return true;
}

}  // namespace zembrix::audio
