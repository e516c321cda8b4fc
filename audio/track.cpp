#include "audio/track.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/kernels.hpp"
#include "audio/pcm.hpp"
#include "audio/wav.hpp"
#include "common/atomic_file.hpp"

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
    // Throws when a value does not fit its field, the data size included.
    auto header =
        wav_header(channels, sample_rate, bits_per_sample, total_duration_samples, extras);
    const std::int64_t data_size = total_duration_samples * bytes_per_frame;
    return TrackLayout{static_cast<int>(width), bytes_per_frame,
                       static_cast<std::uint64_t>(data_size), std::move(header)};
}

// A clip made when it is laid in goes in pieces of this many bytes (a whole
// number of samples of every width).
constexpr std::size_t kPieceBytes = std::size_t{3} << 18;
// Clips are made ahead of the mixing, by other threads, up to this many bytes.
constexpr std::size_t kAheadBytes = std::size_t{64} << 20;

// Threads that make clips beside the one that mixes them: one fewer than the
// processors this process may run on, at most 7.
unsigned maker_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(cpus - 1, 0, 7));
}

// The part of a clip that mix_pcm_into_buffer would lay in: clip bytes
// [skip, skip + n) at byte `start` of the track.
struct Part {
    const PreparedClip* clip = nullptr;
    std::uint64_t skip = 0;
    std::size_t start = 0;
    std::size_t n = 0;
    // Made ahead by a maker thread (else laid in by the mixing thread).
    bool ahead = false;
    bool done = false;
    std::vector<std::byte> bytes;
    std::exception_ptr error;
};

// The clip's bytes of the part, made a piece at a time, laid in by the plan.
void make_and_lay(std::span<std::byte> track, const Part& p, int bytes_per_sample,
                  std::vector<std::byte>& piece) {
    const std::span<std::byte> range = track.subspan(p.start, p.n);
    const MixPlan plan = plan_mix(range, bytes_per_sample);
    piece.resize(std::min(p.n, kPieceBytes));
    for (std::size_t at = 0; at < p.n; at += kPieceBytes) {
        const std::span<std::byte> part(piece.data(), std::min(kPieceBytes, p.n - at));
        p.clip->render(p.skip + at, part);
        apply_mix(range, plan, at, part);
    }
}

// Makes the parts marked `ahead` in order, on their own threads, no more than
// kAheadBytes ahead of the mixing thread.
class Makers {
  public:
    Makers(std::vector<Part>& parts, unsigned threads) : parts_(parts) {
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    Makers(const Makers&) = delete;
    Makers& operator=(const Makers&) = delete;
    ~Makers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Waits until part k is made; its bytes are the caller's until release(k).
    Part& wait(std::size_t k) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return parts_[k].done; });
        if (parts_[k].error) std::rethrow_exception(parts_[k].error);
        return parts_[k];
    }

    void release(std::size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ahead_bytes_ -= parts_[k].n;
            spare_.push_back(std::move(parts_[k].bytes));
        }
        wake_.notify_all();
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (next_ < parts_.size() && !parts_[next_].ahead) ++next_;
            wake_.wait(lock, [&] {
                return stop_ || next_ == parts_.size() ||
                       ahead_bytes_ + parts_[next_].n <= kAheadBytes;
            });
            if (stop_ || next_ == parts_.size()) return;
            Part& p = parts_[next_++];
            ahead_bytes_ += p.n;
            if (!spare_.empty()) {
                p.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            try {
                p.bytes.resize(p.n);
                p.clip->render(p.skip, p.bytes);
            } catch (...) {
                p.error = std::current_exception();
            }
            lock.lock();
            p.done = true;
            done_.notify_all();
        }
    }

    std::vector<Part>& parts_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::size_t next_ = 0;
    std::size_t ahead_bytes_ = 0;
    std::vector<std::vector<std::byte>> spare_;
    bool stop_ = false;
};

// Lays every clip in at its position, in order. A clip's bytes before the
// track's start or past its end are dropped; a clip wholly outside is left out.
//
// `final_below(x)`, when given, is told after each clip that no later clip
// touches the bytes below x (the track's size once all are laid in), so that
// they can be written while the rest are laid in.
void lay_clips(std::span<std::byte> track, const std::vector<PreparedClip>& clips,
               std::int64_t total_frames, std::int64_t bytes_per_frame, int bytes_per_sample,
               const std::function<void(std::size_t)>& final_below = {}) {
    std::vector<Part> parts;
    for (const PreparedClip& clip : clips) {
        const std::int64_t position = clip.position_samples;
        if (position >= total_frames) continue;
        const std::uint64_t size = clip.size();
        const auto clip_frames = static_cast<std::int64_t>(size / bytes_per_frame);
        // Wholly before 0: every whole frame lies before the track's start.
        if (position < 0 && position <= -clip_frames) continue;
        Part part;
        part.clip = &clip;
        if (!clip.render) {
            part.start = static_cast<std::size_t>(std::max<std::int64_t>(position, 0)) *
                         static_cast<std::size_t>(bytes_per_frame);
        } else {
            std::int64_t start_byte = 0;
            // A part whose offset does not fit 64 bits lies far outside any track.
            if (__builtin_mul_overflow(position, bytes_per_frame, &start_byte)) continue;
            part.skip = start_byte < 0 ? 0 - static_cast<std::uint64_t>(start_byte) : 0;
            const std::uint64_t start = start_byte < 0 ? 0 : static_cast<std::uint64_t>(start_byte);
            if (part.skip >= size || start >= track.size()) continue;
            part.start = static_cast<std::size_t>(start);
            part.n = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - part.skip, track.size() - start));
            // Long parts are made a piece at a time by the mixing thread.
            part.ahead = part.n <= kAheadBytes / 4;
        }
        parts.push_back(std::move(part));
    }

    // The lowest byte that clip k or a later one touches.
    std::vector<std::size_t> lowest(parts.size() + 1, track.size());
    for (std::size_t k = parts.size(); k-- > 0;) {
        lowest[k] = std::min(lowest[k + 1], parts[k].start);
    }
    if (final_below) final_below(lowest[0]);

    const unsigned threads = maker_threads();
    std::optional<Makers> makers;
    if (threads > 0) makers.emplace(parts, threads);
    std::vector<std::byte> piece;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (final_below && lowest[k] > lowest[k == 0 ? 0 : k - 1]) final_below(lowest[k]);
        Part& p = parts[k];
        if (!p.clip->render) {
            mix_pcm_into_buffer(track, p.clip->position_samples * bytes_per_frame, p.clip->pcm_data,
                                bytes_per_sample);
        } else if (!p.ahead || !makers) {
            make_and_lay(track, p, bytes_per_sample, piece);
        } else {
            const Part& made = makers->wait(k);
            const std::span<std::byte> range = track.subspan(made.start, made.n);
            apply_mix(range, plan_mix(range, bytes_per_sample), 0, made.bytes);
            makers->release(k);
        }
    }
    if (final_below) final_below(track.size());
}

// How far each channel's buffer is final, shared by the threads that lay
// clips in and the one that writes.
class Progress {
  public:
    explicit Progress(std::size_t channels) : final_(channels, 0) {}

    void set(std::size_t channel, std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            final_[channel] = bytes;
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = error;
        }
        changed_.notify_all();
    }
    // Waits until every channel is final beyond `bytes` by `step` (or to
    // `size`); gives how far all are. Rethrows a layer's failure.
    std::size_t wait_beyond(std::size_t bytes, std::size_t step, std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t lowest = 0;
        changed_.wait(lock, [&] {
            lowest = *std::min_element(final_.begin(), final_.end());
            return error_ || lowest >= std::min(size, bytes + step);
        });
        if (error_) std::rethrow_exception(error_);
        return lowest;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> final_;
    std::exception_ptr error_;
};

// Lays each channel's clips in on its own thread while `write(from, to)` is
// called, on this one, for each stretch of channel bytes that has become final
// in every channel, in order, until all `size` bytes are written.
void lay_while_writing(std::span<const std::span<std::byte>> channels,
                       std::span<const std::vector<PreparedClip>* const> clips,
                       std::int64_t total_frames, std::int64_t bytes_per_frame,
                       int bytes_per_sample,
                       const std::function<void(std::size_t, std::size_t)>& write) {
    constexpr std::size_t kWriteStep = std::size_t{8} << 20;
    const std::size_t size = channels.empty() ? 0 : channels[0].size();
    Progress progress(channels.size());
    std::vector<std::thread> layers;
    struct Join {
        std::vector<std::thread>& threads;
        ~Join() {
            for (std::thread& t : threads) t.join();
        }
    } join{layers};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        layers.emplace_back([&, c] {
            try {
                lay_clips(channels[c], *clips[c], total_frames, bytes_per_frame, bytes_per_sample,
                          [&](std::size_t x) { progress.set(c, x); });
            } catch (...) {
                progress.fail(std::current_exception());
            }
        });
    }
    for (std::size_t written = 0; written < size;) {
        const std::size_t final = progress.wait_beyond(written, kWriteStep, size);
        // Whole frames only, but for the end.
        const std::size_t to = final == size ? size
                                             : final / static_cast<std::size_t>(bytes_per_frame) *
                                                   static_cast<std::size_t>(bytes_per_frame);
        if (to <= written) continue;
        write(written, to);
        written = to;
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
    const std::vector<std::span<std::byte>> track =
        buffers.take(1, static_cast<std::size_t>(t.data_size));
    const std::vector<PreparedClip>* clips[] = {&clips_data};
    // Written while the clips are laid in, as each stretch becomes final.
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(t.header);
        lay_while_writing(track, clips, total_duration_samples, t.bytes_per_frame,
                          t.bytes_per_sample, [&](std::size_t from, std::size_t to) {
                              write_and_clear(sink, track[0].subspan(from, to - from));
                          });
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
    for (const std::span<std::byte>& span : spans) channels.push_back(span.data());

    // Interleaved a piece at a time straight into the file, as the channels
    // become final while their clips are laid in: the same bytes as one
    // interleaved buffer, without holding it. Each channel's piece is cleared
    // once it is interleaved.
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(t.header);
        constexpr std::size_t kFramesPerPiece = std::size_t{1} << 15;  // stays in cache
        const auto frames = static_cast<std::size_t>(total_duration_samples);
        const auto frame_bytes = static_cast<std::size_t>(t.bytes_per_frame);
        const auto w = static_cast<std::size_t>(width);
        std::vector<std::byte> piece(std::min(frames, kFramesPerPiece) * frame_bytes);
        std::vector<const std::byte*> at(channels.size());
        lay_while_writing(
            spans, channel_clips, total_duration_samples, width, width,
            [&](std::size_t from, std::size_t to) {
                for (std::size_t first = from / w; first < to / w; first += kFramesPerPiece) {
                    const std::size_t n = std::min(kFramesPerPiece, to / w - first);
                    const std::size_t offset = first * w;
                    for (std::size_t c = 0; c < channels.size(); ++c) at[c] = channels[c] + offset;
                    detail::with_width(width, [&](auto v) {
                        detail::interleave_channels<v()>(at.data(), at.size(), piece.data(), n);
                    });
                    for (std::byte* channel : channels) std::memset(channel + offset, 0, n * w);
                    sink(std::span<const std::byte>(piece.data(), n * frame_bytes));
                }
            });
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
