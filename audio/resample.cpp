#include "audio/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "audio/bytes.hpp"
#include "audio/kernels.hpp"
#include "audio/pcm.hpp"

namespace zembrix::audio {

namespace {

using Resampler = std::unique_ptr<soxr, decltype(&soxr_delete)>;

// One channel, double precision in and out, very high quality.
Resampler make_resampler(std::uint32_t in_rate, std::uint32_t out_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t failure = nullptr;
    Resampler resampler(soxr_create(static_cast<double>(in_rate), static_cast<double>(out_rate), 1,
                                    &failure, &io, &quality, nullptr),
                        &soxr_delete);
    if (failure != nullptr || !resampler) {
        throw Error(std::string("resampling failed: ") + (failure ? failure : "no resampler"));
    }
    return resampler;
}

void check(soxr_error_t failure) {
    if (failure != nullptr) throw Error(std::string("resampling failed: ") + failure);
}

// Resampled values as samples: scaled, clamped into [lo, hi] and truncated
// toward zero (NaN as silence).
ZEMBRIX_SIMD_CLONES
void resampled_values(const double* x, std::int32_t* v, int m, double full_scale, double lo,
                      double hi) {
    for (int j = 0; j < m; ++j) {
        // Without branches: a NaN passes the clamp and is then replaced.
        const double clamped = std::min(std::max(x[j] * full_scale, lo), hi);
        v[j] = static_cast<std::int32_t>(clamped == clamped ? clamped : 0.0);
    }
}

// Samples as values for the resampler: v[j] * scale.
ZEMBRIX_SIMD_CLONES
void scaled_values(const std::int32_t* v, double* x, int m, double scale) {
    for (int j = 0; j < m; ++j) x[j] = v[j] * scale;
}

constexpr std::size_t kValueBlock = 512;

// Resampled values back to samples of width W: scaled, truncated toward
// zero, clamped into the width's range (NaN as silence).
template <int W>
void store_resampled(std::span<const double> values, double full_scale, std::byte* out) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    std::int32_t v[kValueBlock];
    for (std::size_t at = 0; at < values.size(); at += kValueBlock) {
        const std::size_t m = std::min(kValueBlock, values.size() - at);
        resampled_values(values.data() + at, v, static_cast<int>(m), full_scale, lo, hi);
        detail::pack<W>(out + at * W, v, m);
    }
}

// `m` samples of width W, one after another, as values for the resampler.
template <int W>
void load_values(const std::byte* in, double* to, std::size_t m, double scale) {
    std::int32_t v[kValueBlock];
    for (std::size_t at = 0; at < m; at += kValueBlock) {
        const std::size_t n = std::min(kValueBlock, m - at);
        detail::unpack<W>(in + at * W, v, n);
        scaled_values(v, to + at, static_cast<int>(n), scale);
    }
}

}  // namespace

std::int64_t resampled_frames(std::int64_t frames, std::uint32_t in_rate, std::uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0) throw Error("sample rate of 0 Hz");
    if (frames <= 0) return 0;
    // frames * out / in without forming the product: whole periods of the
    // input rate, then the rest (r * out < 2^64).
    const std::int64_t whole = frames / in_rate;
    const std::int64_t rest = frames % in_rate;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(whole, std::int64_t{out_rate}, &result) ||
        __builtin_add_overflow(result, rest * std::int64_t{out_rate} / in_rate, &result)) {
        throw SizeError("resampled length out of range");
    }
    return result;
}

std::vector<std::byte> resample_pcm(std::span<const std::byte> pcm, int sample_width,
                                    std::uint32_t in_rate, std::uint32_t out_rate) {
    check_sample_width(sample_width);
    const auto width = static_cast<std::size_t>(sample_width);
    const std::size_t in_frames = pcm.size() / width;
    const std::int64_t resampled =
        resampled_frames(static_cast<std::int64_t>(in_frames), in_rate, out_rate);
    const auto out_frames = static_cast<std::size_t>(resampled);
    if (in_rate == out_rate) {
        return {pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(in_frames * width)};
    }
    std::vector<std::byte> out(pcm_buffer_bytes(resampled, sample_width));
    if (in_frames == 0 || out_frames == 0) return out;

    const double full_scale = std::ldexp(1.0, 8 * sample_width - 1);
    const Resampler resampler = make_resampler(in_rate, out_rate);

    // Fed and drained a block at a time: the same samples as one soxr_oneshot
    // call on the whole clip, without holding the clip in doubles twice over.
    constexpr std::size_t kBlock = 8192;
    std::vector<double> in_block(std::min(in_frames, kBlock));
    std::vector<double> out_block(kBlock);
    std::size_t fed = 0;
    std::size_t made = 0;
    detail::with_width(sample_width, [&](auto w) {
        while (made < out_frames) {
            const bool more = fed < in_frames;
            const std::size_t offer = more ? std::min(kBlock, in_frames - fed) : 0;
            for (std::size_t i = 0; i < offer; ++i) {
                in_block[i] = detail::load<w()>(pcm.data() + (fed + i) * width) / full_scale;
            }
            std::size_t used = 0;
            std::size_t got = 0;
            check(soxr_process(resampler.get(), more ? in_block.data() : nullptr, offer, &used,
                               out_block.data(), std::min(kBlock, out_frames - made), &got));
            fed += used;
            store_resampled<w()>(std::span(out_block).first(got), full_scale,
                                 out.data() + made * width);
            made += got;
            // Drained: samples the resampler did not deliver stay silent.
            if (!more && got == 0) break;
        }
    });
    return out;
}

namespace {

// Input and output go through the resampler this many samples at a time.
constexpr std::size_t kStreamBlock = 8192;
// Source frames read at once, at most (whatever the frame's size).
constexpr std::int64_t kReadBytes = std::int64_t{1} << 20;
// Source frames of context fed before a start, at least, for each whole
// step of the rates' ratio above 1: several times what the filter reaches.
constexpr std::int64_t kContextFrames = 4096;

}  // namespace

struct ResampledChannel::State {
    explicit State(std::uint32_t in_rate, std::uint32_t out_rate)
        : resampler(make_resampler(in_rate, out_rate)) {}

    Resampler resampler;
    // The next source frame to feed, and the index of the next sample the
    // resampler delivers (below 0 in the context).
    std::int64_t fed = 0;
    std::int64_t made = 0;
    // The block of input fed from, and how much of it the resampler took.
    std::vector<double> in = std::vector<double>(kStreamBlock);
    std::size_t taken = kStreamBlock;
    std::vector<double> out = std::vector<double>(kStreamBlock);
    std::vector<std::byte> frames, channel, converted;
};

ResampledChannel::ResampledChannel(const FrameSource& source, unsigned channel, std::int64_t first,
                                   std::int64_t count, int width, std::uint32_t out_rate)
    : source_(source),
      channel_(channel),
      width_(width),
      in_rate_(source.format().sample_rate),
      out_rate_(out_rate),
      first_(first) {
    const SourceFormat& format = source.format();
    if (channel >= format.channels) {
        throw Error("channel " + std::to_string(channel + 1) + " of a " +
                    std::to_string(format.channels) + "-channel source");
    }
    check_sample_width(width);
    (void)convert_sample_width({}, static_cast<int>(format.sample_width), width);  // its widths
    if (in_rate_ == 0 || out_rate_ == 0) throw Error("sample rate of 0 Hz");
    if (in_rate_ == out_rate_) throw Error("resampling to the same rate");

    const FrameRange range = frame_range(first, count, format.frames);
    if (count > 0 && range.begin < range.end &&
        __builtin_sub_overflow(range.end, first, &in_frames_)) {
        throw SizeError("resampled clip out of range");
    }
    out_frames_ = resampled_frames(in_frames_, in_rate_, out_rate_);
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(out_frames_, std::int64_t{width}, &bytes)) {
        throw SizeError("resampled clip out of range");
    }

    const std::int64_t gcd = std::gcd(std::int64_t{in_rate_}, std::int64_t{out_rate_});
    period_in_ = in_rate_ / gcd;
    period_out_ = out_rate_ / gcd;
    const std::int64_t steps = (in_rate_ + out_rate_ - 1) / out_rate_;
    context_periods_ = (kContextFrames * steps + period_in_ - 1) / period_in_;
    std::int64_t earliest = 0;
    if (__builtin_mul_overflow(context_periods_ + 1, period_in_, &earliest) ||
        __builtin_sub_overflow(first, earliest, &earliest)) {
        throw SizeError("resampled clip out of range");
    }
}

ResampledChannel::~ResampledChannel() = default;

std::int64_t ResampledChannel::next() const {
    return state_ ? state_->made : -1;
}

void ResampledChannel::release() {
    state_.reset();
}

void ResampledChannel::restart(std::int64_t at) {
    if (!state_) {
        state_ = std::make_unique<State>(in_rate_, out_rate_);
    } else {
        check(soxr_clear(state_->resampler.get()));
    }
    // From a whole number of periods before the period that holds `at`: the
    // resampler's grid then passes through input sample 0 as it does from 0.
    const std::int64_t from = at / period_out_ - context_periods_;
    state_->made = from * period_out_;
    state_->fed = first_ + from * period_in_;
    state_->taken = state_->in.size();
}

void ResampledChannel::load_input() {
    State& s = *state_;
    const SourceFormat& format = source_.format();
    const auto n = static_cast<std::int64_t>(s.in.size());
    std::fill(s.in.begin(), s.in.end(), 0.0);
    const FrameRange range = frame_range(s.fed, n, format.frames);
    const std::int64_t frame = format.frame_bytes();
    const std::int64_t chunk = std::clamp<std::int64_t>(kReadBytes / frame, 1, n);
    const auto from = static_cast<int>(format.sample_width);
    const auto width = static_cast<std::size_t>(width_);
    const double full_scale = std::ldexp(1.0, 8 * width_ - 1);
    for (std::int64_t at = range.begin; at < range.end; at += chunk) {
        const std::int64_t count = std::min(chunk, range.end - at);
        const auto k = static_cast<std::size_t>(count);
        s.frames.resize(static_cast<std::size_t>(chunk * frame));
        if (source_.read_frames(at, count, s.frames) != count) {
            throw Error("source ended early: frame " + std::to_string(at));
        }
        double* to = s.in.data() + (at - s.fed);
        const double scale = 1.0 / full_scale;  // a power of 2: exact
        const std::byte* from_channel = s.frames.data() + channel_ * static_cast<std::size_t>(from);
        if (from == width_ && frame == from) {
            detail::with_width(width_,
                               [&](auto w) { load_values<w()>(from_channel, to, k, scale); });
            continue;
        }
        if (from == width_) {
            detail::with_width(width_, [&](auto w) {
                for (std::size_t i = 0; i < k; ++i) {
                    to[i] = detail::load<w()>(from_channel + i * static_cast<std::size_t>(frame)) *
                            scale;
                }
            });
            continue;
        }
        // The channel's samples at the source's width, then at the track's.
        s.channel.resize(k * static_cast<std::size_t>(from));
        for (std::size_t i = 0; i < k; ++i) {
            std::memcpy(s.channel.data() + i * static_cast<std::size_t>(from),
                        from_channel + i * static_cast<std::size_t>(frame),
                        static_cast<std::size_t>(from));
        }
        s.converted.resize(k * width);
        convert_sample_width_into(s.channel, from, width_, s.converted);
        detail::with_width(width_,
                           [&](auto w) { load_values<w()>(s.converted.data(), to, k, scale); });
    }
    s.fed += n;
    s.taken = 0;
}

void ResampledChannel::read(std::int64_t first, std::span<std::byte> out) {
    const auto width = static_cast<std::size_t>(width_);
    const auto n = static_cast<std::int64_t>(out.size() / width);
    if (first < 0 || first > out_frames_ || n > out_frames_ - first) {
        throw Error("resampled samples out of range: " + std::to_string(first));
    }
    if (n == 0) return;
    if (!state_ || state_->made != first) restart(first);
    State& s = *state_;
    const double full_scale = std::ldexp(1.0, 8 * width_ - 1);
    const std::int64_t end = first + n;
    int idle = 0;
    try {
        detail::with_width(width_, [&](auto w) {
            while (s.made < end) {
                if (s.taken == s.in.size()) load_input();
                const auto want =
                    static_cast<std::size_t>(std::min<std::int64_t>(kStreamBlock, end - s.made));
                std::size_t used = 0;
                std::size_t got = 0;
                check(soxr_process(s.resampler.get(), s.in.data() + s.taken, s.in.size() - s.taken,
                                   &used, s.out.data(), want, &got));
                s.taken += used;
                // The context's samples are dropped.
                const auto drop = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(first - s.made, 0, static_cast<std::int64_t>(got)));
                if (drop < got) {
                    store_resampled<w()>(
                        std::span<const double>(s.out).subspan(drop, got - drop), full_scale,
                        out.data() + static_cast<std::size_t>(
                                         s.made + static_cast<std::int64_t>(drop) - first) *
                                         width);
                }
                s.made += static_cast<std::int64_t>(got);
                idle = used == 0 && got == 0 ? idle + 1 : 0;
                if (idle > 2) throw Error("resampling failed: no progress");
            }
        });
    } catch (...) {
        state_.reset();  // the next read starts afresh
        throw;
    }
    if (s.made == out_frames_) state_.reset();
}

}  // namespace zembrix::audio
