#include "audio/track.hpp"

#include <algorithm>
#include <cstring>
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
    std::vector<std::byte> header;
};

// Checks every value and builds the header before anything is allocated or created.
TrackLayout layout(std::int64_t total_duration_samples, std::int64_t sample_rate,
                   std::int64_t channels, std::int64_t bits_per_sample, const WavExtras& extras) {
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
    auto header = wav_file_header(channels, sample_rate, bits_per_sample,
                                  static_cast<std::uint64_t>(data_size), extras);
    return TrackLayout{static_cast<int>(width), bytes_per_frame,
                       static_cast<std::uint64_t>(data_size), std::move(header)};
}

// A clip made when it is laid in goes in pieces of this many bytes (a whole
// number of samples of every width).
constexpr std::size_t kPieceBytes = std::size_t{3} << 18;

// Lays every clip in at its position. A clip's bytes before the track's start
// or past its end are dropped; a clip wholly outside is left out.
void lay_clips(std::span<std::byte> track, const std::vector<PreparedClip>& clips,
               std::int64_t total_frames, std::int64_t bytes_per_frame, int bytes_per_sample) {
    std::vector<std::byte> piece;
    for (const PreparedClip& clip : clips) {
        const std::int64_t position = clip.position_samples;
        if (position >= total_frames) continue;
        const std::uint64_t size = clip.size();
        const auto clip_frames = static_cast<std::int64_t>(size / bytes_per_frame);
        // Wholly before 0: every whole frame lies before the track's start.
        if (position < 0 && position <= -clip_frames) continue;
        if (!clip.render) {
            mix_pcm_into_buffer(track, position * bytes_per_frame, clip.pcm_data, bytes_per_sample);
            continue;
        }
        // The part mix_pcm_into_buffer would lay in, made a piece at a time.
        const std::int64_t start_byte = position * bytes_per_frame;
        const std::uint64_t skip = start_byte < 0 ? 0 - static_cast<std::uint64_t>(start_byte) : 0;
        const std::uint64_t start = start_byte < 0 ? 0 : static_cast<std::uint64_t>(start_byte);
        if (skip >= size || start >= track.size()) continue;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - skip, track.size() - start));
        const std::span<std::byte> range = track.subspan(static_cast<std::size_t>(start), n);
        const MixPlan plan = plan_mix(range, bytes_per_sample);
        piece.resize(std::min(n, kPieceBytes));
        for (std::size_t at = 0; at < n; at += kPieceBytes) {
            const std::span<std::byte> part(piece.data(), std::min(kPieceBytes, n - at));
            clip.render(skip + at, part);
            apply_mix(range, plan, at, part);
        }
    }
}

// Writes `data` to the sink a piece at a time, clearing each piece once it is
// written.
void write_and_clear(const ChunkSink& sink, std::span<std::byte> data) {
    constexpr std::size_t kClearPiece = std::size_t{8} << 20;
    for (std::size_t at = 0; at < data.size(); at += kClearPiece) {
        const std::span<std::byte> piece =
            data.subspan(at, std::min(kClearPiece, data.size() - at));
        sink(piece);
        std::memset(piece.data(), 0, piece.size());
    }
}

}  // namespace

TrackBuffers::TrackBuffers() = default;
TrackBuffers::~TrackBuffers() = default;

std::vector<std::span<std::byte>> TrackBuffers::take(std::size_t count, std::size_t size) {
    std::vector<std::span<std::byte>> out;
    if (dirty_) {
        // A track that failed half-way left bytes behind.
        buffers_.clear();
        dirty_ = false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i == buffers_.size()) buffers_.push_back(nullptr);
        if (!buffers_[i] || buffers_[i]->span().size() < size) {
            buffers_[i].reset();
            buffers_[i] = std::make_unique<SilentBuffer>(size);
        }
        out.push_back(buffers_[i]->span().first(size));
    }
    dirty_ = true;
    return out;
}

bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path, TrackBuffers& buffers,
                               const WavExtras& extras) {
    const TrackLayout t =
        layout(total_duration_samples, sample_rate, channels, bits_per_sample, extras);
    const std::span<std::byte> track = buffers.take(1, static_cast<std::size_t>(t.data_size))[0];
    lay_clips(track, clips_data, total_duration_samples, t.bytes_per_frame, t.bytes_per_sample);
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(t.header);
        write_and_clear(sink, track);
    });
    buffers.cleared();
    return true;
}

bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path, const WavExtras& extras) {
    TrackBuffers buffers;
    return create_consolidated_track(clips_data, total_duration_samples, sample_rate, channels,
                                     bits_per_sample, output_path, buffers, extras);
}

namespace {

// The channels' clip lists by reference: the clips are laid in, never copied.
void write_channels(std::span<const std::vector<PreparedClip>* const> channel_clips,
                    std::int64_t total_duration_samples, std::int64_t sample_rate,
                    std::int64_t bits_per_sample, const std::filesystem::path& output_path,
                    TrackBuffers& buffers, const WavExtras& extras) {
    const auto count = static_cast<std::int64_t>(channel_clips.size());
    const TrackLayout t =
        layout(total_duration_samples, sample_rate, count, bits_per_sample, extras);
    const std::size_t channel_bytes = static_cast<std::size_t>(t.data_size / count);
    const int width = t.bytes_per_sample;
    const std::vector<std::span<std::byte>> spans =
        buffers.take(channel_clips.size(), channel_bytes);
    std::vector<std::byte*> channels;
    for (std::size_t c = 0; c < spans.size(); ++c) {
        lay_clips(spans[c], *channel_clips[c], total_duration_samples, width, width);
        channels.push_back(spans[c].data());
    }

    // Interleaved a piece at a time straight into the file: the same bytes as
    // one interleaved buffer, without holding it. Each channel's piece is
    // cleared once it is interleaved.
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(t.header);
        constexpr std::size_t kFramesPerPiece = std::size_t{1} << 15;  // stays in cache
        const auto frames = static_cast<std::size_t>(total_duration_samples);
        const auto frame_bytes = static_cast<std::size_t>(t.bytes_per_frame);
        std::vector<std::byte> piece(std::min(frames, kFramesPerPiece) * frame_bytes);
        std::vector<const std::byte*> at(channels.size());
        for (std::size_t first = 0; first < frames; first += kFramesPerPiece) {
            const std::size_t n = std::min(kFramesPerPiece, frames - first);
            const std::size_t offset = first * static_cast<std::size_t>(width);
            for (std::size_t c = 0; c < channels.size(); ++c) at[c] = channels[c] + offset;
            detail::with_width(width, [&](auto w) {
                detail::interleave_channels<w()>(at.data(), at.size(), piece.data(), n);
            });
            for (std::byte* channel : channels) {
                std::memset(channel + offset, 0, n * static_cast<std::size_t>(width));
            }
            sink(std::span<const std::byte>(piece.data(), n * frame_bytes));
        }
    });
    buffers.cleared();
}

}  // namespace

bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path, TrackBuffers& buffers, const WavExtras& extras) {
    std::vector<const std::vector<PreparedClip>*> channels;
    for (const std::vector<PreparedClip>& clips : channel_clips) channels.push_back(&clips);
    write_channels(channels, total_duration_samples, sample_rate, bits_per_sample, output_path,
                   buffers, extras);
    return true;
}

bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path, const WavExtras& extras) {
    TrackBuffers buffers;
    return create_consolidated_multichannel_track(channel_clips, total_duration_samples,
                                                  sample_rate, bits_per_sample, output_path,
                                                  buffers, extras);
}

bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path,
                                      TrackBuffers& buffers, const WavExtras& extras) {
    const std::vector<PreparedClip>* channels[] = {&clips_L, &clips_R};
    write_channels(channels, total_duration_samples, sample_rate, bits_per_sample, output_path,
                   buffers, extras);
    return true;
}

bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path,
                                      const WavExtras& extras) {
    TrackBuffers buffers;
    return create_consolidated_stereo_track(clips_L, clips_R, total_duration_samples, sample_rate,
                                            bits_per_sample, output_path, buffers, extras);
}

}  // namespace zembrix::audio
