#pragma once

// PCM sample coding (little-endian signed integers of 2, 3 or 4 bytes) and the
// mixer that lays a clip's PCM data into a track buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio/bytes.hpp"

namespace zembrix::audio {

// Throws Error("unsupported sample width: N byte(s)") unless width is 2, 3 or 4.
void check_sample_width(std::int64_t width);

// The bytes of `samples` samples of `width` bytes, for a buffer that holds
// one channel of a clip: checked before anything is allocated. Throws
// SizeError when that is below 0 or beyond kMaxWavDataSize.
std::size_t pcm_buffer_bytes(std::int64_t samples, std::int64_t width);

struct ClampRange {
    std::int64_t min_val;
    std::int64_t max_val;
};
// -2^(8w-1) .. 2^(8w-1)-1 for w = 2, 3, 4; other widths throw Error.
ClampRange clamp_range(std::int64_t width);

// One sample at a byte offset. Throws Error for other widths, std::out_of_range
// when the sample does not lie inside `data`.
std::int32_t read_sample(std::span<const std::byte> data, std::size_t offset, int width);
// Writes the low 8*width bits of `value` (callers clamp first).
void write_sample(std::span<std::byte> data, std::size_t offset, int width, std::int64_t value);

// PCM of `from_width` bytes per sample as `to_width` bytes per sample: wider by
// shifting left, narrower by shifting right arithmetically. 8-bit data is
// unsigned (offset 128), as WAV stores it. Widths 1 to 4; others throw Error.
// A trailing partial sample is dropped.
std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width);
// The same into `out`, which must hold (pcm.size() / from_width) * to_width bytes;
// returns that count.
std::size_t convert_sample_width_into(std::span<const std::byte> pcm, int from_width, int to_width,
                                      std::span<std::byte> out);

// Lays `pcm_data` into `buffer` from `start_byte` on, by the head/middle/tail
// rule on chunks of 2048 samples: when the whole range is silent (all zero) the
// clip is copied; otherwise the run of occupied chunks from the range's start
// (the head) and the run counted back from its end (the tail) are added with
// clamping, and everything between them is replaced by the clip's bytes, even
// where the buffer already holds audio there. Only bytes from max(start_byte, 0)
// up to the end of the clip or the buffer change. A negative start drops the
// clip's bytes that lie before 0.
void mix_pcm_into_buffer(std::span<std::byte> buffer, std::int64_t start_byte,
                         std::span<const std::byte> pcm_data, int bytes_per_sample);

// The same rule in two steps, for a clip laid in a piece at a time: the plan
// reads the range of the buffer the clip covers before anything changes; each
// piece of the clip, from byte `offset` of the range on, is then laid in by it.
// Pieces start on whole samples; the last may end in a partial one.
struct MixPlan {
    struct Part {
        std::size_t begin, end;
        bool mix;  // added with clamping; else copied
    };
    int bytes_per_sample;
    std::size_t size;
    Part parts[3];
    std::size_t count;
};
MixPlan plan_mix(std::span<const std::byte> range, int bytes_per_sample);
// The same plan for a range of `size` bytes known only through `silent(p, q)`:
// whether its bytes [p, q) are all zero before the clip is laid in. The head
// is asked for chunk by chunk from the start, then the tail from the end.
MixPlan plan_mix(std::size_t size, int bytes_per_sample,
                 const std::function<bool(std::size_t, std::size_t)>& silent);
void apply_mix(std::span<std::byte> range, const MixPlan& plan, std::size_t offset,
               std::span<const std::byte> piece);
// The same into `dst`, which holds just the range's bytes [offset, offset + piece.size()).
void apply_mix_into(std::span<std::byte> dst, const MixPlan& plan, std::size_t offset,
                    std::span<const std::byte> piece);
// Whether the plan copies every byte of [from, to) of its range (adds none).
bool copies(const MixPlan& plan, std::size_t from, std::size_t to);

// Adds length / bps whole samples of pcm_data (from src_start) into buffer
// (from buf_start), clamping each sum into [min_val, max_val].
// Throws std::out_of_range when either range leaves its buffer.
void _mix_region(std::span<std::byte> buffer, std::size_t buf_start,
                 std::span<const std::byte> pcm_data, std::size_t src_start, std::size_t length,
                 int bps, std::int64_t max_val, std::int64_t min_val);

}  // namespace zembrix::audio
