#include "audio/gain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "audio/kernels.hpp"

namespace zembrix::audio {

double fade_gain(FadeCurve curve, double t) {
    switch (curve) {
        case FadeCurve::equal_power:
            return std::sin(t * (std::numbers::pi / 2));
        case FadeCurve::logarithmic:
            return std::log10(1.0 + 9.0 * t);
        case FadeCurve::linear:
            break;
    }
    return t;
}

double _interpolate_gain(const GainCurve& curve, double frame) {
    if (curve.empty()) return 1.0;
    if (frame <= curve.front().time) return curve.front().ratio;
    if (frame >= curve.back().time) return curve.back().ratio;
    for (std::size_t k = 0; k + 1 < curve.size(); ++k) {
        const GainPoint& a = curve[k];
        const GainPoint& b = curve[k + 1];
        if (a.time <= frame && frame <= b.time) {
            return a.ratio + (frame - a.time) / (b.time - a.time) * (b.ratio - a.ratio);
        }
    }
    // Only a curve out of time order gets here.
    return curve.back().ratio;
}

namespace {

[[noreturn]] void not_finite(double g) {
    throw Error("gain is not a finite number: " + std::to_string(g));
}

constexpr std::size_t kBlock = 512;

// The gain formulas, one block of samples at a time: gains[j] for the sample
// whose index is base + j.
struct CurveSegment {
    double dn, r0, t0, dt, dr;  // the time of sample x is x / dn
};

ZEMBRIX_SIMD_CLONES
void curve_gains(double* gains, int m, double base, CurveSegment s) {
    for (int j = 0; j < m; ++j) {
        const double x = base + static_cast<double>(j);
        gains[j] = s.r0 + (x / s.dn - s.t0) / s.dt * s.dr;
    }
}

ZEMBRIX_SIMD_CLONES
void fade_in_gains(double* gains, int m, double base, double fade_in) {
    for (int j = 0; j < m; ++j) gains[j] = (base + static_cast<double>(j)) / fade_in;
}

ZEMBRIX_SIMD_CLONES
void fade_out_gains(double* gains, int m, double base, double n, double fade_out) {
    for (int j = 0; j < m; ++j) gains[j] = (n - (base + static_cast<double>(j))) / fade_out;
}

ZEMBRIX_SIMD_CLONES
void both_fades_gains(double* gains, int m, double base, double n, double fade_in,
                      double fade_out) {
    for (int j = 0; j < m; ++j) {
        const double x = base + static_cast<double>(j);
        gains[j] = (x / fade_in) * ((n - x) / fade_out);
    }
}

// v[j] scaled by g[j] (or by one gain): the product clamped into [lo, hi],
// then truncated toward zero. scale_values_near_unity_kept leaves a value whose
// gain lies within 0.001 of 1 as it is.
ZEMBRIX_SIMD_CLONES
void scale_values(std::int32_t* v, const double* g, int m, double lo, double hi) {
    for (int j = 0; j < m; ++j) v[j] = detail::scale_value(v[j], g[j], lo, hi);
}

ZEMBRIX_SIMD_CLONES
void scale_values_near_unity_kept(std::int32_t* v, const double* g, int m, double lo, double hi) {
    for (int j = 0; j < m; ++j) {
        const std::int32_t scaled = detail::scale_value(v[j], g[j], lo, hi);
        v[j] = std::abs(g[j] - 1.0) < 0.001 ? v[j] : scaled;
    }
}

ZEMBRIX_SIMD_CLONES
void scale_values_by(std::int32_t* v, double g, int m, double lo, double hi) {
    for (int j = 0; j < m; ++j) v[j] = detail::scale_value(v[j], g, lo, hi);
}

// The samples [lo, hi) of a clip that are held: `in` (read) and `out`
// (written; may be the same bytes) begin with sample lo. With `check_all`,
// every gain of the clip that could be not finite is checked, also those of
// samples not held.
struct Held {
    const std::byte* in;
    std::byte* out;
    std::size_t lo, hi;
    bool check_all = false;
};

// Scales the held samples of [begin, end) a block at a time: decode,
// scale(values, m, index of the block's first sample), encode.
template <int W, typename Scale>
void scale_blocks(const Held& h, std::size_t begin, std::size_t end, Scale&& scale) {
    std::int32_t values[kBlock];
    begin = std::max(begin, h.lo);
    end = std::min(end, h.hi);
    for (std::size_t block = begin; block < end; block += kBlock) {
        const std::size_t m = std::min(kBlock, end - block);
        detail::unpack<W>(h.in + W * (block - h.lo), values, m);
        scale(values, static_cast<int>(m), block);
        detail::pack<W>(h.out + W * (block - h.lo), values, m);
    }
}

template <int W>
void scale_constant(const Held& h, std::size_t begin, std::size_t end, double g) {
    if constexpr (W == 3 && detail::kGrouped24) {
        begin = std::max(begin, h.lo);
        end = std::min(end, h.hi);
        if (begin < end)
            detail::scale24(h.in + 3 * (begin - h.lo), h.out + 3 * (begin - h.lo), end - begin, g);
        return;
    }
    scale_blocks<W>(h, begin, end, [g](std::int32_t* v, int m, std::size_t) {
        scale_values_by(v, g, m, detail::kMinVal<W>, detail::kMaxVal<W>);
    });
}

// Scales samples [begin, end) by the gains that fill(gains, m, base) gives for
// each block. With `near_unity_kept`, a sample whose gain lies within 0.001 of
// 1 keeps its value (the fades); without it, a gain that is not finite throws
// (the curve).
template <int W, bool near_unity_kept, typename Fill>
void scale_by(const Held& h, std::size_t begin, std::size_t end, Fill&& fill,
              bool check_finite = true) {
    double gains[kBlock];
    for (std::size_t block = begin; !near_unity_kept && h.check_all && check_finite && block < end;
         block += kBlock) {
        const auto m = static_cast<int>(std::min(kBlock, end - block));
        fill(gains, m, static_cast<double>(block));
        for (int j = 0; j < m; ++j) {
            if (!(std::abs(gains[j]) <= std::numeric_limits<double>::max())) not_finite(gains[j]);
        }
    }
    const auto check = [&](int m) {
        for (int j = 0; !near_unity_kept && check_finite && j < m; ++j) {
            if (!(std::abs(gains[j]) <= std::numeric_limits<double>::max())) not_finite(gains[j]);
        }
    };
    if constexpr (W == 3 && detail::kGrouped24) {
        // Decoded, scaled and encoded in one pass.
        const std::size_t held_end = std::min(end, h.hi);
        for (std::size_t block = std::max(begin, h.lo); block < held_end; block += kBlock) {
            const std::size_t m = std::min(kBlock, held_end - block);
            fill(gains, static_cast<int>(m), static_cast<double>(block));
            check(static_cast<int>(m));
            detail::scale24(h.in + 3 * (block - h.lo), h.out + 3 * (block - h.lo), m, gains,
                            near_unity_kept);
        }
        return;
    }
    scale_blocks<W>(h, begin, end, [&](std::int32_t* v, int m, std::size_t block) {
        fill(gains, m, static_cast<double>(block));
        if constexpr (near_unity_kept) {
            scale_values_near_unity_kept(v, gains, m, detail::kMinVal<W>, detail::kMaxVal<W>);
        } else {
            check(m);
            scale_values(v, gains, m, detail::kMinVal<W>, detail::kMaxVal<W>);
        }
    });
}

// The smallest i in [0, n] whose time i / n lies after t (or at or after t
// when `inclusive`), found from an estimate and corrected against the very
// division the sample loop uses.
std::size_t first_sample_past(double t, std::size_t n, bool inclusive) {
    const double dn = static_cast<double>(n);
    const auto passes = [&](std::size_t i) {
        const double f = static_cast<double>(i) / dn;
        return inclusive ? f >= t : f > t;
    };
    if (!(t >= 0.0)) return passes(0) ? 0 : n;  // t below 0 (or not a number)
    if (t >= 1.0) return n;
    auto i = static_cast<std::size_t>(t * dn);
    i = std::min(i, n);
    while (i > 0 && passes(i - 1)) --i;
    while (i < n && !passes(i)) ++i;
    return i;
}

// A stretch of samples [begin, end) on which a curve in time order is one
// ratio throughout, or one pair's line.
struct CurvePiece {
    std::size_t begin = 0, end = 0;
    bool line = false;
    double ratio = 1.0;  // when not a line
    CurveSegment seg{};  // when a line
    bool tame = true;    // a line whose gains are finite without checking
};

// The pieces of a curve in time order over n samples, covering [0, n) in
// order (some may be empty).
std::vector<CurvePiece> curve_pieces(const GainCurve& curve, std::size_t n) {
    if (curve.empty()) return {{0, n, false, 1.0, {}, true}};
    const double dn = static_cast<double>(n);
    // Samples at or before the first point, and at or after the last.
    const std::size_t a = first_sample_past(curve.front().time, n, false);
    const std::size_t c = std::max(a, first_sample_past(curve.back().time, n, true));
    std::vector<CurvePiece> pieces;
    pieces.push_back({0, a, false, curve.front().ratio, {}, true});
    // Between: sample i belongs to the first pair (k, k+1) with time(k+1) >= i / n.
    std::size_t i = a;
    for (std::size_t k = 0; k + 1 < curve.size() && i < c; ++k) {
        const GainPoint p0 = curve[k];
        const GainPoint p1 = curve[k + 1];
        const std::size_t e = std::min(c, first_sample_past(p1.time, n, false));
        const CurveSegment seg{dn, p0.ratio, p0.time, p1.time - p0.time, p1.ratio - p0.ratio};
        // Finite points of moderate ratio give finite gains on their segment:
        // (time - t0) / dt stays within [0, 1] there, up to rounding.
        constexpr double kTame = 1e300;
        const bool tame = std::abs(p0.ratio) <= kTame && std::abs(p1.ratio) <= kTame &&
                          std::isfinite(p0.time) && std::isfinite(p1.time);
        pieces.push_back({i, std::max(i, e), true, 0.0, seg, tame});
        i = std::max(i, e);
    }
    pieces.push_back({c, n, false, curve.back().ratio, {}, true});
    return pieces;
}

template <int W>
void scale_curve(const Held& h, std::size_t n, const GainCurve& curve) {
    for (const CurvePiece& piece : curve_pieces(curve, n)) {
        if (piece.begin >= piece.end) continue;
        if (!piece.line) {
            if (!std::isfinite(piece.ratio)) not_finite(piece.ratio);
            scale_constant<W>(h, piece.begin, piece.end, piece.ratio);
            continue;
        }
        scale_by<W, false>(
            h, piece.begin, piece.end,
            [&](double* g, int m, double base) { curve_gains(g, m, base, piece.seg); },
            !piece.tame);
    }
}

bool in_time_order(const GainCurve& curve) {
    for (std::size_t k = 0; k + 1 < curve.size(); ++k) {
        if (!(curve[k].time <= curve[k + 1].time)) return false;
    }
    return true;
}

template <int W>
void scale_curve_generic(const Held& h, std::size_t n, const GainCurve& curve) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    const double dn = static_cast<double>(n);
    for (std::size_t i = 0; h.check_all && i < n; ++i) {
        const double g = _interpolate_gain(curve, static_cast<double>(i) / dn);
        if (!std::isfinite(g)) not_finite(g);
    }
    for (std::size_t i = h.lo; i < h.hi; ++i) {
        const double g = _interpolate_gain(curve, static_cast<double>(i) / dn);
        if (!std::isfinite(g)) not_finite(g);
        const std::size_t at = (i - h.lo) * W;
        detail::store<W>(h.out + at, detail::scale_value(detail::load<W>(h.in + at), g, lo, hi));
    }
}

ZEMBRIX_SIMD_CLONES
void multiply_by_line(double* gains, int m, double base, CurveSegment s) {
    for (int j = 0; j < m; ++j) {
        const double x = base + static_cast<double>(j);
        gains[j] *= s.r0 + (x / s.dn - s.t0) / s.dt * s.dr;
    }
}

ZEMBRIX_SIMD_CLONES
void multiply_by(double* gains, int m, double ratio) {
    for (int j = 0; j < m; ++j) gains[j] *= ratio;
}

// Samples scaled by a constant times several curves (or a constant and one):
// gain = constant × curve 1 × curve 2 ..., left to right, at each sample.
template <int W>
void scale_product(const Held& h, std::size_t n, const std::optional<double>& constant,
                   std::span<const GainCurve> curves) {
    const double dn = static_cast<double>(n);
    const double first = constant.value_or(1.0);
    if (!std::all_of(curves.begin(), curves.end(), in_time_order)) {
        scale_by<W, false>(h, 0, n, [&](double* g, int m, double base) {
            for (int j = 0; j < m; ++j) {
                const double frame = (base + static_cast<double>(j)) / dn;
                g[j] = first;
                for (const GainCurve& curve : curves) g[j] *= _interpolate_gain(curve, frame);
            }
        });
        return;
    }
    std::vector<std::vector<CurvePiece>> pieces;
    // Tame pieces keep within their points' ratios, so a bound on the product
    // of the largest ratios makes checking each gain unnecessary.
    double bound = std::abs(first);
    bool tame = std::isfinite(first);
    for (const GainCurve& curve : curves) {
        pieces.push_back(curve_pieces(curve, n));
        double largest = 1.0;
        for (const GainPoint& point : curve) largest = std::max(largest, std::abs(point.ratio));
        bound *= largest;
        for (const CurvePiece& piece : pieces.back()) tame = tame && piece.tame;
    }
    tame = tame && bound <= 1e300;
    std::vector<std::size_t> at(curves.size(), 0);
    scale_by<W, false>(
        h, 0, n,
        [&](double* g, int m, double base) {
            std::fill(g, g + m, first);
            const auto block = static_cast<std::size_t>(base);
            const auto block_end = block + static_cast<std::size_t>(m);
            for (std::size_t c = 0; c < pieces.size(); ++c) {
                std::size_t i = block;
                while (i < block_end) {
                    while (pieces[c][at[c]].end <= i) ++at[c];
                    const CurvePiece& piece = pieces[c][at[c]];
                    const std::size_t stop = std::min(block_end, piece.end);
                    const auto count = static_cast<int>(stop - i);
                    double* from = g + (i - block);
                    if (piece.line) {
                        multiply_by_line(from, count, static_cast<double>(i), piece.seg);
                    } else {
                        multiply_by(from, count, piece.ratio);
                    }
                    i = stop;
                }
            }
        },
        !tame);
}

// Turns the positions t of a linear fade-in into the gains of `curve`.
void shape_fade(double* t, int m, FadeCurve curve) {
    if (curve == FadeCurve::linear) return;
    for (int j = 0; j < m; ++j) t[j] = fade_gain(curve, t[j]);
}

// The fade gains over [begin, end), a range on which each fade either
// applies to every sample or to none. Linear fades keep their own formulas.
template <int W>
void fade_range(const Held& h, std::int64_t begin, std::int64_t end, std::int64_t n,
                const Fade& fade_in, const Fade& fade_out) {
    if (begin >= end) return;
    const bool in_applies = fade_in.samples > 0 && begin < fade_in.samples;
    const bool out_applies = fade_out.samples > 0 && begin >= n - fade_out.samples;
    const auto b = static_cast<std::size_t>(begin), e = static_cast<std::size_t>(end);
    const auto fi = static_cast<double>(fade_in.samples);
    const auto fo = static_cast<double>(fade_out.samples);
    const auto dn = static_cast<double>(n);
    const bool linear = fade_in.curve == FadeCurve::linear && fade_out.curve == FadeCurve::linear;
    if (in_applies && out_applies && linear) {
        scale_by<W, true>(h, b, e, [&](double* g, int m, double base) {
            both_fades_gains(g, m, base, dn, fi, fo);
        });
    } else if (in_applies && out_applies) {
        scale_by<W, true>(h, b, e, [&](double* g, int m, double base) {
            double out[kBlock];
            fade_in_gains(g, m, base, fi);
            shape_fade(g, m, fade_in.curve);
            fade_out_gains(out, m, base, dn, fo);
            shape_fade(out, m, fade_out.curve);
            for (int j = 0; j < m; ++j) g[j] *= out[j];
        });
    } else if (in_applies) {
        scale_by<W, true>(h, b, e, [&](double* g, int m, double base) {
            fade_in_gains(g, m, base, fi);
            shape_fade(g, m, fade_in.curve);
        });
    } else if (out_applies) {
        scale_by<W, true>(h, b, e, [&](double* g, int m, double base) {
            fade_out_gains(g, m, base, dn, fo);
            shape_fade(g, m, fade_out.curve);
        });
    }
}

}  // namespace

namespace {

// Whether a gain changes a clip of `bytes` bytes.
bool gain_applies(std::uint64_t bytes, int sample_width, const std::optional<double>& gain_constant,
                  std::span<const GainCurve> gain_automation) {
    check_sample_width(sample_width);
    return bytes > 0 && (gain_constant || !gain_automation.empty());
}

// Scales the held samples of a clip of `n` whole samples.
void apply_gain(const Held& h, std::size_t n, int sample_width,
                const std::optional<double>& gain_constant,
                std::span<const GainCurve> gain_automation) {
    detail::with_width(sample_width, [&](auto w) {
        constexpr int W = w();
        if (gain_automation.size() == 1 && !gain_constant) {
            const GainCurve& curve = gain_automation.front();
            if (in_time_order(curve)) {
                scale_curve<W>(h, n, curve);
            } else {
                scale_curve_generic<W>(h, n, curve);
            }
        } else if (!gain_automation.empty()) {
            scale_product<W>(h, n, gain_constant, gain_automation);
        } else if (n > 0) {
            if (!std::isfinite(*gain_constant)) not_finite(*gain_constant);
            scale_constant<W>(h, 0, n, *gain_constant);
        }
    });
}

// Scales pcm_data into out (the same length; may be the same bytes).
void apply_gain(std::span<const std::byte> pcm_data, std::byte* out, int sample_width,
                const std::optional<double>& gain_constant,
                std::span<const GainCurve> gain_automation) {
    const auto width = static_cast<std::size_t>(sample_width);
    const std::size_t n = pcm_data.size() / width;
    apply_gain(Held{pcm_data.data(), out, 0, n}, n, sample_width, gain_constant, gain_automation);
    // A trailing partial sample is zero in the result.
    std::memset(out + n * width, 0, pcm_data.size() - n * width);
}

// Whether fades change a clip of `bytes` bytes.
bool fades_apply(std::uint64_t bytes, int sample_width, const Fade& fade_in, const Fade& fade_out) {
    check_sample_width(sample_width);
    return bytes > 0 && (fade_in.samples > 0 || fade_out.samples > 0);
}

// Fades the held samples of a clip of `n` whole samples. Only the samples
// inside a fade are touched.
void apply_fades(const Held& h, std::int64_t n, int sample_width, const Fade& fade_in,
                 const Fade& fade_out) {
    // Split where a fade starts or ends, so that each piece has one rule.
    const std::int64_t in_end = std::clamp<std::int64_t>(fade_in.samples, 0, n);
    const std::int64_t out_begin = fade_out.samples > 0 ? n - std::min(fade_out.samples, n) : n;
    const std::int64_t cuts[] = {0, std::min(in_end, out_begin), std::max(in_end, out_begin), n};
    detail::with_width(sample_width, [&](auto w) {
        for (int k = 0; k < 3; ++k) fade_range<w()>(h, cuts[k], cuts[k + 1], n, fade_in, fade_out);
    });
}

void apply_fades(const std::byte* in, std::byte* out, std::size_t size, int sample_width,
                 const Fade& fade_in, const Fade& fade_out) {
    const std::size_t n = size / static_cast<std::size_t>(sample_width);
    apply_fades(Held{in, out, 0, n}, static_cast<std::int64_t>(n), sample_width, fade_in, fade_out);
}

// The clip's whole samples and the held ones of a part of it: `part` holds
// bytes [first_sample * width, ...) of a clip of `clip_bytes` bytes.
struct PartOfClip {
    std::size_t n;
    Held held;
};
PartOfClip part_of_clip(std::span<std::byte> part, int sample_width, std::uint64_t first_sample,
                        std::uint64_t clip_bytes) {
    const auto width = static_cast<std::uint64_t>(sample_width);
    const auto n = static_cast<std::size_t>(clip_bytes / width);
    const auto lo = static_cast<std::size_t>(std::min<std::uint64_t>(first_sample, n));
    const std::size_t hi = std::min<std::size_t>(n, lo + part.size() / width);
    return {n, Held{part.data(), part.data(), lo, hi}};
}

}  // namespace

void _check_gain(std::uint64_t clip_bytes, int sample_width, std::optional<double> gain_constant,
                 std::span<const GainCurve> gain_automation) {
    if (!gain_applies(clip_bytes, sample_width, gain_constant, gain_automation)) return;
    const auto n = static_cast<std::size_t>(clip_bytes / static_cast<std::uint64_t>(sample_width));
    apply_gain(Held{nullptr, nullptr, 0, 0, true}, n, sample_width, gain_constant, gain_automation);
}

void _apply_gain_to_part(std::span<std::byte> part, int sample_width, std::uint64_t first_sample,
                         std::uint64_t clip_bytes, std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation) {
    if (!gain_applies(clip_bytes, sample_width, gain_constant, gain_automation)) return;
    const PartOfClip p = part_of_clip(part, sample_width, first_sample, clip_bytes);
    apply_gain(p.held, p.n, sample_width, gain_constant, gain_automation);
    // The clip's trailing partial sample is zero in the result.
    const std::size_t whole = (p.held.hi - p.held.lo) * static_cast<std::size_t>(sample_width);
    if (p.held.hi == p.n) std::memset(part.data() + whole, 0, part.size() - whole);
}

void _apply_fades_to_part(std::span<std::byte> part, int sample_width, std::uint64_t first_sample,
                          std::uint64_t clip_bytes, Fade fade_in, Fade fade_out) {
    if (!fades_apply(clip_bytes, sample_width, fade_in, fade_out)) return;
    const PartOfClip p = part_of_clip(part, sample_width, first_sample, clip_bytes);
    apply_fades(p.held, static_cast<std::int64_t>(p.n), sample_width, fade_in, fade_out);
}

Bytes _apply_gain_to_pcm(std::span<const std::byte> pcm_data, int sample_width,
                         std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation) {
    if (!gain_applies(pcm_data.size(), sample_width, gain_constant, gain_automation)) {
        return Bytes::view_of(pcm_data);
    }
    std::vector<std::byte> out(pcm_data.size());
    apply_gain(pcm_data, out.data(), sample_width, gain_constant, gain_automation);
    return Bytes(std::move(out));
}

Bytes _apply_gain_to_pcm(Bytes&& pcm_data, int sample_width, std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation) {
    if (!pcm_data.owns_storage()) {
        return _apply_gain_to_pcm(pcm_data.span(), sample_width, gain_constant, gain_automation);
    }
    if (gain_applies(pcm_data.size(), sample_width, gain_constant, gain_automation)) {
        // Ours alone: scale in place.
        apply_gain(pcm_data.span(), pcm_data.writable().data(), sample_width, gain_constant,
                   gain_automation);
    }
    return std::move(pcm_data);
}

Bytes _apply_fades_to_pcm(std::span<const std::byte> pcm_data, int sample_width, Fade fade_in,
                          Fade fade_out) {
    if (!fades_apply(pcm_data.size(), sample_width, fade_in, fade_out)) {
        return Bytes::view_of(pcm_data);
    }
    std::vector<std::byte> out(pcm_data.begin(), pcm_data.end());
    apply_fades(pcm_data.data(), out.data(), out.size(), sample_width, fade_in, fade_out);
    return Bytes(std::move(out));
}

Bytes _apply_fades_to_pcm(Bytes&& pcm_data, int sample_width, Fade fade_in, Fade fade_out) {
    if (!pcm_data.owns_storage()) {
        return _apply_fades_to_pcm(pcm_data.span(), sample_width, fade_in, fade_out);
    }
    if (fades_apply(pcm_data.size(), sample_width, fade_in, fade_out)) {
        std::byte* p = pcm_data.writable().data();
        apply_fades(p, p, pcm_data.size(), sample_width, fade_in, fade_out);
    }
    return std::move(pcm_data);
}

}  // namespace zembrix::audio
