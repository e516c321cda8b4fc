#pragma once

// Sample-rate conversion of one channel of PCM with libsoxr.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/source.hpp"

namespace zembrix::audio {

// The frames a resampled clip of `frames` frames holds: floor(frames * out_rate
// / in_rate), exact. Throws Error for a rate of 0, SizeError when it does not
// fit 64 bits.
std::int64_t resampled_frames(std::int64_t frames, std::uint32_t in_rate, std::uint32_t out_rate);

// One channel of little-endian signed PCM (`sample_width` 2, 3 or 4 bytes) from
// `in_rate` to `out_rate` Hz, with soxr's very high quality filter in double
// precision: samples scaled to +-1.0 by 2^(8w-1), resampled as one signal (a
// block at a time, the same samples as soxr_oneshot on the whole), and
// scaled back, truncated toward zero and clamped into the width's range. The
// result holds resampled_frames(...) samples. A trailing partial sample is
// dropped. Equal rates give the samples unchanged. Throws Error for other
// widths, a rate of 0, or a failure of the resampler; SizeError (before
// anything is allocated) when the result is larger than pcm_buffer_bytes allows.
std::vector<std::byte> resample_pcm(std::span<const std::byte> pcm, int sample_width,
                                    std::uint32_t in_rate, std::uint32_t out_rate);

// One channel of a source's frames [first, first + count), cut as
// read_channel cuts them (frames before 0 are silence, the range ends at the
// source's end), brought to `width` bytes a sample as convert_sample_width
// does, and resampled from the source's rate to `out_rate` Hz with the same
// filter, scaling and rounding as resample_pcm. It holds
// resampled_frames(...) samples, made in order a piece at a time; memory does
// not depend on the range's length.
//
// Unlike resample_pcm on the cut samples alone, the resampler is fed the
// source's own frames before and after the range (silence only beyond the
// source's ends): output sample k lies at source frame first + k * in / out,
// and the samples equal those of resampling a long stretch of the source
// through the range on that grid (to within rounding), edges included.
//
// Reads that follow each other continue the resampling; any other read
// starts it afresh, some context before the sample asked for (within
// rounding, the same samples). Not for use from several threads at once.
class ResampledChannel {
  public:
    // Throws Error for a channel the source does not have, a width other than
    // 2, 3 or 4, a rate of 0 or equal rates; SizeError for a length out of range.
    ResampledChannel(const FrameSource& source, unsigned channel, std::int64_t first,
                     std::int64_t count, int width, std::uint32_t out_rate);
    ResampledChannel(const ResampledChannel&) = delete;
    ResampledChannel& operator=(const ResampledChannel&) = delete;
    ~ResampledChannel();

    // Samples of the result.
    std::int64_t frames() const { return out_frames_; }

    // Samples [first, first + out.size() / width) of the result into `out`
    // (whole samples; a range past frames() throws Error). The resampler's
    // state is dropped once the last sample is made. Throws what the source
    // throws on a read, and Error when the resampler fails.
    void read(std::int64_t first, std::span<std::byte> out);

    // The sample a read continues from without starting afresh; -1 when
    // there is none (nothing read yet, the last sample made, or released).
    std::int64_t next() const;
    // Drops the resampler's state (the next read starts afresh).
    void release();

  private:
    struct State;

    void restart(std::int64_t at);
    // The next block of input, as doubles, from source frame state_->fed on.
    void load_input();

    const FrameSource& source_;
    unsigned channel_;
    int width_;
    std::uint32_t in_rate_, out_rate_;
    // Source frame of input sample 0, and the input and output lengths.
    std::int64_t first_ = 0;
    std::int64_t in_frames_ = 0;
    std::int64_t out_frames_ = 0;
    // One period of the rates' ratio: `period_in` source frames make
    // `period_out` samples; the context fed before a start, in periods.
    std::int64_t period_in_ = 1, period_out_ = 1, context_periods_ = 1;
    std::unique_ptr<State> state_;
};

}  // namespace zembrix::audio
