#include "audio/track.hpp"

#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "audio/kernels.hpp"
#include "audio/pcm.hpp"
#include "audio/wav.hpp"
#include "common/atomic_file.hpp"

namespace zembrix::audio {

namespace {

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

// A track is made and written this many frames at a time.
constexpr std::size_t kBlockFrames = std::size_t{1} << 16;
// The most bytes of a channel worked out at once while planning a clip.
constexpr std::size_t kMostProbeBytes = std::size_t{1} << 20;

// A clip's part of one channel's bytes: clip bytes [skip, skip + n) at byte
// `start`, laid in by `plan` (what mix_pcm_into_buffer would do there, given
// what the clips before it left).
struct Placed {
    const PreparedClip* clip = nullptr;
    std::uint64_t sample_bytes = 1;
    std::uint64_t skip = 0;
    std::uint64_t start = 0;
    std::uint64_t n = 0;
    MixPlan plan{};

    std::uint64_t end() const { return start + n; }
    // Bytes [from, from + out.size()) of the part.
    void bytes(std::uint64_t from, std::span<std::byte> out) const {
        if (clip->render) {
            clip->render(static_cast<std::int64_t>((skip + from) / sample_bytes), out);
        } else {
            std::memcpy(out.data(), clip->pcm_data.data() + (skip + from), out.size());
        }
    }
};

// Lays the part of `p` that falls in channel bytes [from, from + out.size())
// into `out`, by its plan; copied parts are made straight into `out`.
void lay_part(const Placed& p, std::uint64_t from, std::span<std::byte> out,
              std::vector<std::byte>& piece) {
    const std::uint64_t lo = std::max(from, p.start);
    const std::uint64_t hi = std::min(from + out.size(), p.end());
    if (lo >= hi) return;
    const std::span<std::byte> dst =
        out.subspan(static_cast<std::size_t>(lo - from), static_cast<std::size_t>(hi - lo));
    const auto offset = static_cast<std::size_t>(lo - p.start);
    if (copies(p.plan, offset, offset + dst.size())) {
        p.bytes(offset, dst);
        return;
    }
    piece.resize(dst.size());
    p.bytes(offset, piece);
    apply_mix_into(dst, p.plan, offset, piece);
}

// One channel of a track (or the interleaved frames of a mono writer's
// track): where each clip lands, how it is laid in, and the making of any
// stretch of its bytes from those.
class Lane {
  public:
    Lane(const std::vector<PreparedClip>& clips, std::uint64_t size, std::int64_t total_frames,
         std::int64_t bytes_per_frame, int bytes_per_sample)
        : size_(size), bytes_per_sample_(bytes_per_sample) {
        place(clips, total_frames, bytes_per_frame);
        plan();
        by_start_.resize(placed_.size());
        for (std::size_t k = 0; k < placed_.size(); ++k) by_start_[k] = k;
        std::stable_sort(by_start_.begin(), by_start_.end(), [&](std::size_t a, std::size_t b) {
            return placed_[a].start < placed_[b].start;
        });
    }

    // Where one thread is in the channel: the parts that may meet its next
    // stretch, in list order, and its scratch.
    struct Cursor {
        std::size_t next = 0;
        std::vector<std::size_t> active;
        std::vector<std::byte> piece;
    };

    // Bytes [from, from + out.size()) of the channel; a cursor is used for
    // stretches in increasing order.
    void make(Cursor& at, std::uint64_t from, std::span<std::byte> out) const {
        const std::uint64_t to = from + out.size();
        std::erase_if(at.active, [&](std::size_t k) { return placed_[k].end() <= from; });
        for (; at.next < by_start_.size() && placed_[by_start_[at.next]].start < to; ++at.next) {
            const std::size_t k = by_start_[at.next];
            at.active.insert(std::upper_bound(at.active.begin(), at.active.end(), k), k);
        }
        clear(at.active, from, out);
        for (const std::size_t k : at.active) lay_part(placed_[k], from, out, at.piece);
    }

  private:
    // Clears `out` (the bytes from `from` on) for the parts to be laid in:
    // all of it, except what the first part copies, which it writes whole
    // whatever the bytes held.
    void clear(const std::vector<std::size_t>& active, std::uint64_t from,
               std::span<std::byte> out) const {
        const std::uint64_t to = from + out.size();
        std::uint64_t lo = to, hi = to;
        if (!active.empty()) {
            const Placed& p = placed_[active.front()];
            const std::uint64_t a = std::max(from, p.start), b = std::min(to, p.end());
            if (a < b && copies(p.plan, static_cast<std::size_t>(a - p.start),
                                static_cast<std::size_t>(b - p.start))) {
                lo = a;
                hi = b;
            }
        }
        std::memset(out.data(), 0, static_cast<std::size_t>(lo - from));
        std::memset(out.data() + (hi - from), 0, static_cast<std::size_t>(to - hi));
    }

    // The parts of the clips that land in the channel, in list order. A clip's
    // bytes before the track's start or past its end are dropped; a clip
    // wholly outside is left out.
    void place(const std::vector<PreparedClip>& clips, std::int64_t total_frames,
               std::int64_t bytes_per_frame) {
        for (const PreparedClip& clip : clips) {
            const std::int64_t position = clip.position_samples;
            if (position >= total_frames) continue;
            const std::uint64_t size = clip.size();
            const auto clip_frames = static_cast<std::int64_t>(size / bytes_per_frame);
            // Wholly before 0: every whole frame lies before the track's start.
            if (position < 0 && position <= -clip_frames) continue;
            std::int64_t start_byte = 0;
            if (__builtin_mul_overflow(position, bytes_per_frame, &start_byte)) continue;
            Placed p;
            p.clip = &clip;
            p.sample_bytes = static_cast<std::uint64_t>(bytes_per_sample_);
            p.skip = start_byte < 0 ? 0 - static_cast<std::uint64_t>(start_byte) : 0;
            p.start = start_byte < 0 ? 0 : static_cast<std::uint64_t>(start_byte);
            if (p.skip >= size || p.start >= size_) continue;
            p.n = std::min(size - p.skip, size_ - p.start);
            placed_.push_back(p);
        }
    }

    // Each part's plan, in list order: a part that meets no earlier one is
    // laid into silence and copied; any other is planned on what the earlier
    // ones it meets leave in its range.
    void plan() {
        const std::vector<std::vector<std::size_t>> earlier = earlier_overlaps();
        std::vector<std::byte> probe, piece;
        for (std::size_t k = 0; k < placed_.size(); ++k) {
            Placed& p = placed_[k];
            const auto n = static_cast<std::size_t>(p.n);
            if (earlier[k].empty()) {
                check_sample_width(bytes_per_sample_);
                p.plan = MixPlan{bytes_per_sample_, n, {{0, n, false}}, 1};
                continue;
            }
            // What the earlier parts leave in a window of the range, worked
            // out afresh when a question falls outside it; the window grows
            // while the scans go on in one direction.
            std::size_t w_from = 0, w_to = 0, last = 0, want = 0;
            bool any = false, was_forward = true;
            const auto bps = static_cast<std::size_t>(bytes_per_sample_);
            const auto silent = [&](std::size_t a, std::size_t b) {
                if (!any || a < w_from || b > w_to) {
                    const bool forward = !any || a >= last;
                    want = (any && forward == was_forward) ? std::min(2 * want, kMostProbeBytes)
                                                           : bps * 2048 * 4;
                    was_forward = forward;
                    const std::size_t span = std::max(want, b - a);
                    if (forward) {
                        w_from = a;
                        w_to = std::min(n, a + span);
                    } else {
                        w_to = b;
                        w_from = b > span ? b - span : 0;
                    }
                    w_from -= w_from % bps;
                    // Whole samples of the channel, so that every earlier part
                    // is laid in as it is in the track.
                    const std::uint64_t end =
                        std::min<std::uint64_t>(size_, p.start + (w_to + bps - 1) / bps * bps);
                    probe.resize(static_cast<std::size_t>(end - (p.start + w_from)));
                    std::memset(probe.data(), 0, probe.size());
                    for (const std::size_t j : earlier[k]) {
                        lay_part(placed_[j], p.start + w_from, probe, piece);
                    }
                    any = true;
                }
                last = a;
                return detail::all_zero(probe.data() + (a - w_from), b - a);
            };
            p.plan = plan_mix(n, bytes_per_sample_, silent);
        }
    }

    // For each part, the earlier ones (in list order) whose bytes meet its own.
    std::vector<std::vector<std::size_t>> earlier_overlaps() const {
        std::vector<std::size_t> order(placed_.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return placed_[a].start < placed_[b].start;
        });
        std::vector<std::vector<std::size_t>> earlier(placed_.size());
        std::vector<std::size_t> open;
        for (const std::size_t k : order) {
            std::erase_if(open,
                          [&](std::size_t j) { return placed_[j].end() <= placed_[k].start; });
            for (const std::size_t j : open) earlier[std::max(j, k)].push_back(std::min(j, k));
            open.push_back(k);
        }
        for (std::vector<std::size_t>& list : earlier) std::sort(list.begin(), list.end());
        return earlier;
    }

    std::uint64_t size_;
    int bytes_per_sample_;
    std::vector<Placed> placed_;
    std::vector<std::size_t> by_start_;
};

// Threads that make a track's stretches: the processors this process may
// run on, at most 8.
unsigned maker_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(cpus, 1, 8));
}

// Makes a track's frames in stretches of kStretchBlocks blocks on maker
// threads, each into a buffer of its own, and puts each stretch in its place
// in the file as soon as it is made, from the thread that made it, while its
// bytes are still in that processor's cache. The file takes one write at a
// time (the makers queue for it here, asleep, rather than spin in the
// kernel), in any order: no maker waits for a stretch before its own.
class Stretches {
  public:
    static constexpr std::uint64_t kStretchBlocks = 4;

    Stretches(std::span<const Lane> lanes, std::uint64_t frames, std::size_t lane_frame_bytes,
              int width)
        : lanes_(lanes),
          frames_(frames),
          lane_frame_bytes_(lane_frame_bytes),
          width_(width),
          stretch_frames_(kBlockFrames * kStretchBlocks),
          count_((frames + stretch_frames_ - 1) / stretch_frames_) {}
    Stretches(const Stretches&) = delete;
    Stretches& operator=(const Stretches&) = delete;

    // Puts every stretch through `sink` at `data_offset` + its place in the
    // frames, from the maker threads, and returns when the last is written,
    // telling `progress` (on this thread) the frames written after each;
    // rethrows a maker's or the sink's failure.
    void write(const PlacedSink& sink, std::uint64_t data_offset, const WriteProgress& progress) {
        sink_ = &sink;
        data_offset_ = data_offset;
        const unsigned threads = static_cast<unsigned>(
            std::min<std::uint64_t>(maker_threads(), std::max<std::uint64_t>(count_, 1)));
        std::vector<std::jthread> makers;  // joined when they go out of scope
        try {
            for (unsigned t = 0; t < threads; ++t) makers.emplace_back([this] { work(); });
            std::unique_lock<std::mutex> lock(mutex_);
            for (std::uint64_t told = 0; told < count_;) {
                done_.wait(lock, [&] { return error_ || written_ > told; });
                if (error_) std::rethrow_exception(error_);
                const std::uint64_t written = written_;
                lock.unlock();
                for (; told < written; ++told) {
                    if (progress) progress(std::min(frames_, (told + 1) * stretch_frames_));
                }
                lock.lock();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            throw;
        }
    }

  private:
    void work() {
        std::vector<Lane::Cursor> cursors(lanes_.size());
        std::vector<std::vector<std::byte>> channel(lanes_.size() > 1 ? lanes_.size() : 0);
        std::vector<const std::byte*> at(channel.size());
        std::vector<std::byte> bytes;
        try {
            bytes.resize(static_cast<std::size_t>(std::min(frames_, stretch_frames_)) *
                         lane_frame_bytes_ * lanes_.size());
            for (;;) {
                std::uint64_t s = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (stop_ || error_ || claimed_ >= count_) return;
                    s = claimed_++;
                }
                const std::size_t size = make(s, bytes, cursors, channel, at);
                {
                    std::lock_guard<std::mutex> file(file_);
                    (*sink_)(data_offset_ + s * stretch_frames_ * lane_frame_bytes_ * lanes_.size(),
                             std::span<const std::byte>(bytes.data(), size));
                }
                std::lock_guard<std::mutex> lock(mutex_);
                ++written_;
                done_.notify_one();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            done_.notify_one();
        }
    }

    // Stretch `s` into `out`, a block at a time; gives its bytes.
    std::size_t make(std::uint64_t s, std::span<std::byte> out, std::vector<Lane::Cursor>& cursors,
                     std::vector<std::vector<std::byte>>& channel,
                     std::vector<const std::byte*>& at) const {
        const std::size_t frame_bytes = lane_frame_bytes_ * lanes_.size();
        const std::uint64_t end = std::min(frames_, (s + 1) * stretch_frames_);
        std::size_t done = 0;
        for (std::uint64_t first = s * stretch_frames_; first < end; first += kBlockFrames) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, end - first));
            const std::span<std::byte> block = out.subspan(done, n * frame_bytes);
            if (lanes_.size() == 1) {
                lanes_[0].make(cursors[0], first * lane_frame_bytes_, block);
            } else {
                for (std::size_t c = 0; c < lanes_.size(); ++c) {
                    channel[c].resize(kBlockFrames * lane_frame_bytes_);
                    lanes_[c].make(cursors[c], first * lane_frame_bytes_,
                                   std::span<std::byte>(channel[c].data(), n * lane_frame_bytes_));
                    at[c] = channel[c].data();
                }
                detail::with_width(width_, [&](auto v) {
                    detail::interleave_channels<v()>(at.data(), at.size(), block.data(), n);
                });
            }
            done += block.size();
        }
        return done;
    }

    std::span<const Lane> lanes_;
    std::uint64_t frames_;
    std::size_t lane_frame_bytes_;
    int width_;
    std::uint64_t stretch_frames_;
    std::uint64_t count_;
    const PlacedSink* sink_ = nullptr;
    std::uint64_t data_offset_ = 0;
    std::mutex file_;   // held while a stretch is written
    std::mutex mutex_;  // guards what follows
    std::condition_variable done_;
    std::uint64_t claimed_ = 0;
    std::uint64_t written_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
};

// Refuses a file of `bytes` bytes that the free space of its folder cannot
// hold, before it is created (a damaged composition can ask for petabytes).
void check_free_space(const std::filesystem::path& output_path, std::uint64_t bytes) {
    const std::filesystem::path folder =
        output_path.has_parent_path() ? output_path.parent_path() : std::filesystem::path(".");
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return;  // the write reports what is wrong
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (bytes > free) {
        throw Error("not enough free space for " + output_path.string() + ": " +
                    std::to_string(bytes) + " bytes needed, " + std::to_string(free) + " free");
    }
}

// Checks the values, then makes and writes the track from one lane per clip
// list, each of `lane_channels` interleaved channels (1 for separate channels).
void write_track(std::span<const std::vector<PreparedClip>* const> lists,
                 std::int64_t lane_channels, std::int64_t total_duration_samples,
                 std::int64_t sample_rate, std::int64_t bits_per_sample,
                 const std::filesystem::path& output_path, const WavExtras& extras,
                 const WriteProgress& progress) {
    const auto count = static_cast<std::int64_t>(lists.size()) * lane_channels;
    const TrackLayout t =
        layout(total_duration_samples, sample_rate, count, bits_per_sample, extras);
    check_free_space(output_path, t.header.size() + t.data_size);
    const std::int64_t lane_frame_bytes = t.bytes_per_sample * lane_channels;
    const std::uint64_t lane_bytes = t.data_size / lists.size();
    std::vector<Lane> lanes;
    lanes.reserve(lists.size());
    for (const std::vector<PreparedClip>* clips : lists) {
        lanes.emplace_back(*clips, lane_bytes, total_duration_samples, lane_frame_bytes,
                           t.bytes_per_sample);
    }
    write_file_atomically_placed(output_path, [&](const PlacedSink& sink) {
        sink(0, t.header);
        if (total_duration_samples == 0) return;
        Stretches stretches(lanes, static_cast<std::uint64_t>(total_duration_samples),
                            static_cast<std::size_t>(lane_frame_bytes), t.bytes_per_sample);
        stretches.write(sink, t.header.size(), progress);
    });
}

}  // namespace

bool create_consolidated_track(const std::vector<PreparedClip>& clips_data,
                               std::int64_t total_duration_samples, std::int64_t sample_rate,
                               std::int64_t channels, std::int64_t bits_per_sample,
                               const std::filesystem::path& output_path, const WavExtras& extras,
                               const WriteProgress& progress) {
    const std::vector<PreparedClip>* lists[] = {&clips_data};
    write_track(lists, channels, total_duration_samples, sample_rate, bits_per_sample, output_path,
                extras, progress);
    return true;
}

bool create_consolidated_multichannel_track(
    const std::vector<std::vector<PreparedClip>>& channel_clips,
    std::int64_t total_duration_samples, std::int64_t sample_rate, std::int64_t bits_per_sample,
    const std::filesystem::path& output_path, const WavExtras& extras,
    const WriteProgress& progress) {
    std::vector<const std::vector<PreparedClip>*> lists;
    for (const std::vector<PreparedClip>& clips : channel_clips) lists.push_back(&clips);
    write_track(lists, 1, total_duration_samples, sample_rate, bits_per_sample, output_path, extras,
                progress);
    return true;
}

bool create_consolidated_stereo_track(const std::vector<PreparedClip>& clips_L,
                                      const std::vector<PreparedClip>& clips_R,
                                      std::int64_t total_duration_samples, std::int64_t sample_rate,
                                      std::int64_t bits_per_sample,
                                      const std::filesystem::path& output_path,
                                      const WavExtras& extras, const WriteProgress& progress) {
    const std::vector<PreparedClip>* lists[] = {&clips_L, &clips_R};
    write_track(lists, 1, total_duration_samples, sample_rate, bits_per_sample, output_path, extras,
                progress);
    return true;
}

}  // namespace zembrix::audio
