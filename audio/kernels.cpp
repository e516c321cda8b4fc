#include "audio/kernels.hpp"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZEMBRIX_HAVE_AVX2_PATH 1
#endif

namespace zembrix::audio::detail {

namespace {

void unpack24_plain(const std::byte* p, std::int32_t* v, std::size_t m) {
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        std::int32_t s[4];
        load4_24(p + 3 * j, s);
        for (int k = 0; k < 4; ++k) v[j + k] = s[k];
    }
    for (; j < m; ++j) v[j] = load<3>(p + 3 * j);
}

void pack24_plain(std::byte* p, const std::int32_t* v, std::size_t m) {
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        const std::int32_t s[4] = {v[j], v[j + 1], v[j + 2], v[j + 3]};
        store4_24(p + 3 * j, s);
    }
    for (; j < m; ++j) store<3>(p + 3 * j, v[j]);
}

void interleave24_pair_plain(const std::byte* left, const std::byte* right, std::byte* out,
                             std::size_t frames) {
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        std::int32_t l[4], r[4];
        load4_24(left + 3 * i, l);
        load4_24(right + 3 * i, r);
        const std::int32_t first[4] = {l[0], r[0], l[1], r[1]};
        const std::int32_t second[4] = {l[2], r[2], l[3], r[3]};
        store4_24(out + 6 * i, first);
        store4_24(out + 6 * i + 12, second);
    }
    for (; i < frames; ++i) {
        std::memcpy(out + 6 * i, left + 3 * i, 3);
        std::memcpy(out + 6 * i + 3, right + 3 * i, 3);
    }
}

// The clamp of scale_value for 24-bit samples.
constexpr double kLow24 = -8388608.0, kHigh24 = 8388607.0;

void scale24_plain(const std::byte* in, std::byte* out, std::size_t m, double g) {
    for (std::size_t j = 0; j < m; ++j) {
        store<3>(out + 3 * j, scale_value(load<3>(in + 3 * j), g, kLow24, kHigh24));
    }
}

void scale24_plain(const std::byte* in, std::byte* out, std::size_t m, const double* g,
                   bool keep_near_unity) {
    for (std::size_t j = 0; j < m; ++j) {
        const std::int32_t v = load<3>(in + 3 * j);
        const std::int32_t scaled = scale_value(v, g[j], kLow24, kHigh24);
        store<3>(out + 3 * j, keep_near_unity && std::abs(g[j] - 1.0) < 0.001 ? v : scaled);
    }
}

// Frames [first, frames) of `count` 24-bit channels into `out` (frame 0's place).
void interleave24_plain(const std::byte* const* channels, std::size_t count, std::byte* out,
                        std::size_t first, std::size_t frames) {
    if (first >= frames) return;
    // Every frame but the last: each sample moved as four bytes, the fourth
    // overwritten by the next sample (and, for the last sample of a frame,
    // by the next frame's first).
    std::byte* to = out + 3 * count * first;
    for (std::size_t i = first; i + 1 < frames; ++i) {
        for (std::size_t c = 0; c < count; ++c) {
            std::uint32_t u;
            std::memcpy(&u, channels[c] + 3 * i, 4);
            std::memcpy(to, &u, 4);
            to += 3;
        }
    }
    for (std::size_t c = 0; c < count; ++c) {
        std::memcpy(to, channels[c] + 3 * (frames - 1), 3);
        to += 3;
    }
}

#ifdef ZEMBRIX_HAVE_AVX2_PATH

// Eight 24-bit samples (24 bytes, read exactly) as eight 32-bit lanes, each
// sample's bytes where `place` puts them: the 12 bytes of samples 0-3 in the
// low half, those of 4-7 in the high half, then shuffled within each half.
__attribute__((target("avx2"))) inline __m256i load8_24(const std::byte* p, __m256i place) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i halves =
        _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
    return _mm256_shuffle_epi8(halves, place);
}

// The low three bytes of eight 32-bit lanes as 24 bytes (written exactly).
__attribute__((target("avx2"))) inline void store8_24(std::byte* p, __m256i x) {
    const __m256i take = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, take),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
}

// Each sample's three bytes at the top of its lane (shifted back, sign-extended)...
__attribute__((target("avx2"))) inline __m256i high_place() {
    return _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
}
// ...or at its bottom, copied as they are.
__attribute__((target("avx2"))) inline __m256i low_place() {
    return _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
}

__attribute__((target("avx2"))) void unpack24_avx2(const std::byte* p, std::int32_t* v,
                                                   std::size_t m) {
    const __m256i place = high_place();
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        const __m256i x = _mm256_srai_epi32(load8_24(p + 3 * j, place), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), x);
    }
    unpack24_plain(p + 3 * j, v + j, m - j);
}

__attribute__((target("avx2"))) void pack24_avx2(std::byte* p, const std::int32_t* v,
                                                 std::size_t m) {
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        store8_24(p + 3 * j, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j)));
    }
    pack24_plain(p + 3 * j, v + j, m - j);
}

__attribute__((target("avx2"))) void interleave24_pair_avx2(const std::byte* left,
                                                            const std::byte* right, std::byte* out,
                                                            std::size_t frames) {
    const __m256i place = low_place();
    std::size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i l = load8_24(left + 3 * i, place);
        const __m256i r = load8_24(right + 3 * i, place);
        // Within each half: frames 0, 1 (and 4, 5), then 2, 3 (and 6, 7).
        const __m256i first = _mm256_unpacklo_epi32(l, r);
        const __m256i second = _mm256_unpackhi_epi32(l, r);
        store8_24(out + 6 * i, _mm256_permute2x128_si256(first, second, 0x20));
        store8_24(out + 6 * i + 24, _mm256_permute2x128_si256(first, second, 0x31));
    }
    interleave24_pair_plain(left + 3 * i, right + 3 * i, out + 6 * i, frames - i);
}

// Four values scaled as scale_value does: the product clamped with the
// operands in its order (a NaN stays NaN), then truncated toward zero.
__attribute__((target("avx2"))) inline __m128i scale4(__m128i v, __m256d g) {
    const __m256d p = _mm256_mul_pd(_mm256_cvtepi32_pd(v), g);
    const __m256d clamped =
        _mm256_min_pd(_mm256_set1_pd(kHigh24), _mm256_max_pd(_mm256_set1_pd(kLow24), p));
    return _mm256_cvttpd_epi32(clamped);
}

// The same, keeping a value whose gain lies within 0.001 of 1.
__attribute__((target("avx2"))) inline __m128i scale4_near_unity_kept(__m128i v, __m256d g) {
    const __m256d x = _mm256_cvtepi32_pd(v);
    const __m256d p = _mm256_mul_pd(x, g);
    const __m256d clamped =
        _mm256_min_pd(_mm256_set1_pd(kHigh24), _mm256_max_pd(_mm256_set1_pd(kLow24), p));
    const __m256d off =
        _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(g, _mm256_set1_pd(1.0)));
    const __m256d keep = _mm256_cmp_pd(off, _mm256_set1_pd(0.001), _CMP_LT_OQ);
    // A kept value converts back to itself.
    return _mm256_cvttpd_epi32(_mm256_blendv_pd(clamped, x, keep));
}

__attribute__((target("avx2"))) void scale24_avx2(const std::byte* in, std::byte* out,
                                                  std::size_t m, double g) {
    const __m256i place = high_place();
    const __m256d gain = _mm256_set1_pd(g);
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        const __m256i v = _mm256_srai_epi32(load8_24(in + 3 * j, place), 8);
        const __m128i a = scale4(_mm256_castsi256_si128(v), gain);
        const __m128i b = scale4(_mm256_extracti128_si256(v, 1), gain);
        store8_24(out + 3 * j, _mm256_set_m128i(b, a));
    }
    scale24_plain(in + 3 * j, out + 3 * j, m - j, g);
}

__attribute__((target("avx2"))) void scale24_avx2(const std::byte* in, std::byte* out,
                                                  std::size_t m, const double* g,
                                                  bool keep_near_unity) {
    const __m256i place = high_place();
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        const __m256i v = _mm256_srai_epi32(load8_24(in + 3 * j, place), 8);
        const __m256d g0 = _mm256_loadu_pd(g + j), g1 = _mm256_loadu_pd(g + j + 4);
        const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
        const __m128i a = keep_near_unity ? scale4_near_unity_kept(v0, g0) : scale4(v0, g0);
        const __m128i b = keep_near_unity ? scale4_near_unity_kept(v1, g1) : scale4(v1, g1);
        store8_24(out + 3 * j, _mm256_set_m128i(b, a));
    }
    scale24_plain(in + 3 * j, out + 3 * j, m - j, g + j, keep_near_unity);
}

// Three to eight 24-bit channels interleaved eight frames at a time: each
// channel's eight samples as a row of lanes, the rows turned into frames
// (an 8 x 8 transpose, missing channels silent), each frame written as 24
// bytes of which the next frame's overwrites what lies past the channels.
// Gives the frames done; the last one or two are left to the plain loop.
__attribute__((target("avx2"))) std::size_t interleave24_avx2(const std::byte* const* channels,
                                                              std::size_t count, std::byte* out,
                                                              std::size_t frames) {
    const __m256i place = low_place();
    const std::size_t stride = 3 * count;
    std::size_t i = 0;
    for (; (i + 7) * stride + 24 <= frames * stride; i += 8) {
        __m256i r[8];
        for (std::size_t c = 0; c < 8; ++c) {
            r[c] = c < count ? load8_24(channels[c] + 3 * i, place) : _mm256_setzero_si256();
        }
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]),
                      t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]),
                      t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]),
                      t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]),
                      t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        // Frame k of the eight: its samples of every channel in channel order.
        const __m256i frame[8] = {
            _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
            _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
            _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
            _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
        for (std::size_t k = 0; k < 8; ++k) store8_24(out + (i + k) * stride, frame[k]);
    }
    return i;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

}  // namespace

void unpack24(const std::byte* p, std::int32_t* v, std::size_t m) {
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (has_avx2()) return unpack24_avx2(p, v, m);
#endif
    unpack24_plain(p, v, m);
}

void pack24(std::byte* p, const std::int32_t* v, std::size_t m) {
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (has_avx2()) return pack24_avx2(p, v, m);
#endif
    pack24_plain(p, v, m);
}

void interleave24_pair(const std::byte* left, const std::byte* right, std::byte* out,
                       std::size_t frames) {
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (has_avx2()) return interleave24_pair_avx2(left, right, out, frames);
#endif
    interleave24_pair_plain(left, right, out, frames);
}

void scale24(const std::byte* in, std::byte* out, std::size_t m, double g) {
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (has_avx2()) return scale24_avx2(in, out, m, g);
#endif
    scale24_plain(in, out, m, g);
}

void scale24(const std::byte* in, std::byte* out, std::size_t m, const double* g,
             bool keep_near_unity) {
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (has_avx2()) return scale24_avx2(in, out, m, g, keep_near_unity);
#endif
    scale24_plain(in, out, m, g, keep_near_unity);
}

void interleave24(const std::byte* const* channels, std::size_t count, std::byte* out,
                  std::size_t frames) {
    std::size_t done = 0;
#ifdef ZEMBRIX_HAVE_AVX2_PATH
    if (count >= 3 && count <= 8 && has_avx2())
        done = interleave24_avx2(channels, count, out, frames);
#endif
    interleave24_plain(channels, count, out, done, frames);
}

}  // namespace zembrix::audio::detail
