/*
 * Turns PCM bytes into integers and back, changes their width, and lays clips into a track buffer.
 * Laying in takes two steps: plan_mix finds the silent stretches of the destination and splits it
 * into parts to add or to copy, then apply_mix and apply_mix_into carry the parts out for each
 * piece of the clip. The plan has to be finished before the first piece is written, because it
 * rests on which destination bytes are still zero. mix_pcm_into_buffer does both steps for a whole
 * clip, after cutting it to the buffer. No state is kept here between calls; the plan carries what
 * the second step needs.
 */
#include "audio/pcm.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "audio/kernels.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

// Width 1 is refused here although convert_sample_width takes it: single-sample access and mixing
// work on signed samples only.
void check_sample_width(std::int64_t width) {
    if (width == 2 || width == 3 || width == 4) return;
    throw Error("unsupported sample width: " + std::to_string(width) +
                (width == 1 ? " byte" : " bytes"));
}

std::size_t pcm_buffer_bytes(std::int64_t samples, std::int64_t width) {
    std::int64_t bytes = 0;
    // The sign tests are needed besides the overflow test: two negative factors would give a
    // plausible positive size. They also keep the cast to unsigned exact.
    if (samples < 0 || width < 0 || __builtin_mul_overflow(samples, width, &bytes) ||
        static_cast<std::uint64_t>(bytes) > kMaxWavDataSize) {
        throw SizeError(std::to_string(samples) + " samples of " + std::to_string(width) +
                        (width == 1 ? " byte" : " bytes") +
                        " are more than one clip's buffer holds (at most " +
                        std::to_string(kMaxWavDataSize) + " bytes)");
    }
    return static_cast<std::size_t>(bytes);
}

ClampRange clamp_range(std::int64_t width) {
    // The width reaches the callable as a compile-time constant, so w() can be a template
    // argument. Width 2 gives -32768 .. 32767.
    return detail::with_width(width, [](auto w) {
        return ClampRange{detail::kMinVal<w()>, detail::kMaxVal<w()>};
    });
}

namespace {

void check_sample_inside(std::size_t size, std::size_t offset, int width) {
    check_sample_width(width);
    // The offset is tested first so that the subtraction cannot wrap. In 10 bytes at width 4,
    // offset 6 passes and offset 7 fails, with only 3 bytes left.
    if (offset > size || size - offset < static_cast<std::size_t>(width)) {
        throw std::out_of_range("sample at offset " + std::to_string(offset) +
                                " lies outside a buffer of " + std::to_string(size) + " bytes");
    }
}

}  // namespace

std::int32_t read_sample(std::span<const std::byte> data, std::size_t offset, int width) {
    check_sample_inside(data.size(), offset, width);
    return detail::with_width(width,
                              [&](auto w) { return detail::load<w()>(data.data() + offset); });
}

void write_sample(std::span<std::byte> data, std::size_t offset, int width, std::int64_t value) {
    check_sample_inside(data.size(), offset, width);
    detail::with_width(width, [&](auto w) { detail::store<w()>(data.data() + offset, value); });
}

namespace {

// `m` samples of width W to and from plain values; width 1 is unsigned 8-bit.
template <int W>
void unpack_any(const std::byte* p, std::int32_t* v, std::size_t m) {
    // Byte 0 becomes -128, byte 128 becomes 0 and byte 255 becomes 127.
    if constexpr (W == 1) {
        for (std::size_t j = 0; j < m; ++j) v[j] = std::to_integer<std::int32_t>(p[j]) - 128;
    } else {
        detail::unpack<W>(p, v, m);
    }
}

template <int W>
void pack_any(std::byte* p, const std::int32_t* v, std::size_t m) {
    if constexpr (W == 1) {
        // The values arrive already shifted down to -128 .. 127, so the sum lies in 0 .. 255.
        for (std::size_t j = 0; j < m; ++j) p[j] = static_cast<std::byte>(v[j] + 128);
    } else {
        detail::pack<W>(p, v, m);
    }
}

}  // namespace

std::vector<std::byte> convert_sample_width(std::span<const std::byte> pcm, int from_width,
                                            int to_width) {
    // Width checks first, so an unsupported width throws before any allocation.
    detail::with_byte_width(from_width, [](auto) {});
    detail::with_byte_width(to_width, [](auto) {});
    // Dividing before multiplying drops a partial sample: 7 bytes going from width 2 to 3 are 3
    // samples, so 9 bytes. The checks above also keep a from_width of 0 away from this division.
    std::vector<std::byte> out(pcm.size() / static_cast<std::size_t>(from_width) *
                               static_cast<std::size_t>(to_width));
    convert_sample_width_into(pcm, from_width, to_width, out);
    return out;
}

std::size_t convert_sample_width_into(std::span<const std::byte> pcm, int from_width, int to_width,
                                      std::span<std::byte> out) {
    return detail::with_byte_width(from_width, [&](auto from) {
        return detail::with_byte_width(to_width, [&](auto to) {
            constexpr int F = from(), T = to();
            const std::size_t count = pcm.size() / F;
            // Thrown before anything is written. A larger buffer is accepted, and its bytes past
            // count * T stay as they are.
            if (out.size() < count * T) throw Error("converted samples do not fit their buffer");
            constexpr std::size_t kBlock = 512;
            std::int32_t values[kBlock];
            for (std::size_t at = 0; at < count; at += kBlock) {
                const std::size_t m = std::min(kBlock, count - at);
                unpack_any<F>(pcm.data() + F * at, values, m);
                for (std::size_t j = 0; j < m; ++j) {
                    if constexpr (T >= F) {
                        // Cannot overflow: the extreme case, width 1 to 4, is -128 * 2^24 = -2^31,
                        // which still fits.
                        values[j] *= std::int32_t{1} << (8 * (T - F));
                    } else {
                        // Rounds toward minus infinity, not toward zero: a 24-bit -1 becomes a
                        // 16-bit -1, while 255 becomes 0.
                        values[j] >>= 8 * (F - T);
                    }
                }
                pack_any<T>(out.data() + T * at, values, m);
            }
            return count * T;
        });
    });
}

namespace detail {

bool all_zero(const std::byte* p, std::size_t n) {
    // Blocks of 256 bytes, OR-ed as 64-bit words: one branch per block.
    while (n >= 256) {
        std::uint64_t acc = 0;
        for (int i = 0; i < 32; ++i) {
            std::uint64_t w;
            // memcpy, because p may have any alignment.
            std::memcpy(&w, p + 8 * i, 8);
            acc |= w;
        }
        if (acc != 0) return false;
        p += 256;
        n -= 256;
    }
    // The last 0 to 255 bytes, by words and then singly. An empty range counts as all zero.
    std::uint64_t acc = 0;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
    }
    for (; n > 0; --n, ++p) acc |= static_cast<std::uint64_t>(*p);
    return acc == 0;
}

}  // namespace detail

namespace {

// a[j] = clamp(a[j] + b[j]) for j in [0, m).
ZEMBRIX_SIMD_CLONES
void add_clamped(std::int32_t* a, const std::int32_t* b, int m, std::int64_t max_val,
                 std::int64_t min_val) {
    for (int j = 0; j < m; ++j) {
        // Added in 64 bits, since two 4-byte samples can exceed an int32. With 16-bit limits,
        // 30000 + 10000 = 40000 becomes 32767.
        const std::int64_t sum = std::int64_t{a[j]} + std::int64_t{b[j]};
        a[j] = static_cast<std::int32_t>(sum < min_val ? min_val : (sum > max_val ? max_val : sum));
    }
}

// `count` is in samples, not bytes. The limits must lie within W's range, as the clamp is what
// makes each sum fit the width again.
template <int W>
void mix_samples(std::byte* dst, const std::byte* src, std::size_t count, std::int64_t max_val,
                 std::int64_t min_val) {
    constexpr std::size_t kBlock = 512;
    std::int32_t a[kBlock], b[kBlock];
    for (std::size_t at = 0; at < count; at += kBlock) {
        const std::size_t m = std::min(kBlock, count - at);
        detail::unpack<W>(dst + W * at, a, m);
        detail::unpack<W>(src + W * at, b, m);
        add_clamped(a, b, static_cast<int>(m), max_val, min_val);
        detail::pack<W>(dst + W * at, a, m);
    }
}

bool range_inside(std::size_t start, std::size_t length, std::size_t size) {
    // Compares by subtraction because start + length could wrap. A length of 0 at start == size is
    // inside.
    return start <= size && length <= size - start;
}

}  // namespace

void _mix_region(std::span<std::byte> buffer, std::size_t buf_start,
                 std::span<const std::byte> pcm_data, std::size_t src_start, std::size_t length,
                 int bps, std::int64_t max_val, std::int64_t min_val) {
    check_sample_width(bps);
    // At 2 bytes a sample, a length of 11 becomes 10: the odd byte is neither checked against the
    // buffers nor changed.
    const std::size_t whole = length - length % static_cast<std::size_t>(bps);
    if (!range_inside(buf_start, whole, buffer.size()) ||
        !range_inside(src_start, whole, pcm_data.size())) {
        throw std::out_of_range("mix region of " + std::to_string(length) +
                                " bytes lies outside its buffers");
    }
    detail::with_width(bps, [&](auto w) {
        mix_samples<w()>(buffer.data() + buf_start, pcm_data.data() + src_start, whole / w(),
                         max_val, min_val);
    });
}

MixPlan plan_mix(std::size_t size, int bytes_per_sample,
                 const std::function<bool(std::size_t, std::size_t)>& silent) {
    check_sample_width(bytes_per_sample);
    const auto bps = static_cast<std::size_t>(bytes_per_sample);
    const std::size_t n = size;
    // An empty range gets a plan without parts, which changes nothing when applied.
    MixPlan plan{bytes_per_sample, n, {}, 0};
    if (n == 0) return plan;

    const std::size_t chunk_bytes = bps * 2048;
    // Head: the run of occupied chunks from the start of the range.
    std::size_t head_end = 0;
    for (std::size_t p = 0; p < n;) {
        const std::size_t q = std::min(p + chunk_bytes, n);
        // If no chunk is silent, head_end reaches n, the tail loop never runs and the plan is one
        // mixed part.
        if (silent(p, q)) break;
        head_end = q;
        p = q;
    }
    // Tail: the run of occupied chunks counted back from the range's end. The
    // chunk boundaries are counted from the last whole sample, so that a
    // trailing partial sample never shifts the tail off the sample grid.
    std::size_t tail_start = n;
    const std::size_t whole_end = n - n % bps;
    for (std::size_t p = n; p > head_end;) {
        const std::size_t back_from = (p == n) ? whole_end : p;
        // Stops at head_end, so the tail never overlaps the head. With 2-byte samples and n =
        // 10001, the first backward chunk is [5904, 10001), one byte longer than the rest.
        const std::size_t r =
            back_from >= head_end + chunk_bytes ? back_from - chunk_bytes : head_end;
        if (silent(r, p)) break;
        tail_start = r;
        p = r;
    }

    // The parts adjoin in ascending order and cover [0, n), three at most; each boundary before n
    // falls on a whole sample. With 2-byte samples, n = 20480 and only the first and last of the
    // five chunks occupied, they are mix [0, 4096), copy [4096, 16384) and mix [16384, 20480).
    if (head_end > 0) plan.parts[plan.count++] = {0, head_end, true};
    if (tail_start > head_end) {
        plan.parts[plan.count++] = {head_end, tail_start, false};
        if (n > tail_start) plan.parts[plan.count++] = {tail_start, n, true};
    } else if (n > head_end) {
        // Only with a trailing partial sample: the first backward chunk reached
        // past the all-zero chunk that ended the head. Mix the rest whole.
        plan.parts[plan.count++] = {head_end, n, true};
    }
    return plan;
}

MixPlan plan_mix(std::span<const std::byte> range, int bytes_per_sample) {
    const std::byte* dst = range.data();
    // A range laid into silence is copied whole (the same plan as the scans give).
    if (!range.empty() && detail::all_zero(dst, range.size())) {
        // This shortcut bypasses the other overload, so it has to check the width itself.
        check_sample_width(bytes_per_sample);
        return MixPlan{bytes_per_sample, range.size(), {{0, range.size(), false}}, 1};
    }
    return plan_mix(range.size(), bytes_per_sample, [dst](std::size_t p, std::size_t q) {
        return detail::all_zero(dst + p, q - p);
    });
}

bool copies(const MixPlan& plan, std::size_t from, std::size_t to) {
    for (std::size_t k = 0; k < plan.count; ++k) {
        const MixPlan::Part& part = plan.parts[k];
        // Half-open ranges: a mixed part that ends at `from` or begins at `to` does not count.
        if (part.mix && part.begin < to && from < part.end) return false;
    }
    return true;
}

void apply_mix_into(std::span<std::byte> dst, const MixPlan& plan, std::size_t offset,
                    std::span<const std::byte> piece) {
    const ClampRange clamp = clamp_range(plan.bytes_per_sample);
    const std::size_t from = offset, to = offset + piece.size();
    for (std::size_t k = 0; k < plan.count; ++k) {
        const MixPlan::Part& part = plan.parts[k];
        // lo and hi count from the start of the range, while dst and piece both begin at `from`. A
        // piece of 3000 bytes at offset 2000 meets a part [0, 4096) in [2000, 4096), its own first
        // 2096 bytes.
        const std::size_t lo = std::max(from, part.begin), hi = std::min(to, part.end);
        if (lo >= hi) continue;
        if (!part.mix) {
            std::memcpy(dst.data() + (lo - from), piece.data() + (lo - from), hi - lo);
        } else {
            // A partial sample at the end is left out here, whereas the copy above lays it in.
            _mix_region(dst, lo - from, piece, lo - from, hi - lo, plan.bytes_per_sample,
                        clamp.max_val, clamp.min_val);
        }
    }
}

void apply_mix(std::span<std::byte> range, const MixPlan& plan, std::size_t offset,
               std::span<const std::byte> piece) {
    // Needs offset + piece.size() <= range.size(), the precondition of subspan.
    apply_mix_into(range.subspan(offset, piece.size()), plan, offset, piece);
}

void mix_pcm_into_buffer(std::span<std::byte> buffer, std::int64_t start_byte,
                         std::span<const std::byte> pcm_data, int bytes_per_sample) {
    check_sample_width(bytes_per_sample);
    if (start_byte < 0) {
        // A clip placed before the start of the track: drop what lies before 0.
        const std::uint64_t skip = 0 - static_cast<std::uint64_t>(start_byte);
        // Negated as unsigned, so even the lowest int64 has a valid magnitude. With start_byte =
        // -6 and a clip of 10 bytes, the last 4 land at the buffer's start.
        if (skip >= pcm_data.size()) return;
        pcm_data = pcm_data.subspan(static_cast<std::size_t>(skip));
        start_byte = 0;
    }
    // Also keeps the subtraction below from wrapping.
    if (static_cast<std::uint64_t>(start_byte) >= buffer.size()) return;
    const auto start = static_cast<std::size_t>(start_byte);
    const std::size_t n = std::min(pcm_data.size(), buffer.size() - start);
    if (n == 0) return;
    const std::span<std::byte> range = buffer.subspan(start, n);
    // The plan is an argument, so it is complete before apply_mix writes its first byte.
    apply_mix(range, plan_mix(range, bytes_per_sample), 0, pcm_data.first(n));
}

}  // namespace zembrix::audio
