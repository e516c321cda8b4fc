#include "audio/gain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/kernels.hpp"

namespace zembrix::audio {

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

template <int W>
void scale_constant(const std::byte* in, std::byte* out, std::size_t begin, std::size_t end,
                    double g) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    for (std::size_t i = begin; i < end; ++i) {
        detail::store<W>(out + i * W, detail::scale_value(detail::load<W>(in + i * W), g, lo, hi));
    }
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

template <int W>
void scale_curve(const std::byte* in, std::byte* out, std::size_t n, const GainCurve& curve) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    const double dn = static_cast<double>(n);
    const auto constant = [&](std::size_t b, std::size_t e, double g) {
        if (b >= e) return;
        if (!std::isfinite(g)) not_finite(g);
        scale_constant<W>(in, out, b, e, g);
    };
    if (curve.empty()) {
        constant(0, n, 1.0);
        return;
    }
    // Samples at or before the first point, and at or after the last.
    const std::size_t a = first_sample_past(curve.front().time, n, false);
    const std::size_t c = std::max(a, first_sample_past(curve.back().time, n, true));
    constant(0, a, curve.front().ratio);
    // Between: sample i belongs to the first pair (k, k+1) with time(k+1) >= i / n.
    std::size_t i = a;
    for (std::size_t k = 0; k + 1 < curve.size() && i < c; ++k) {
        const GainPoint p0 = curve[k];
        const GainPoint p1 = curve[k + 1];
        const std::size_t e = std::min(c, first_sample_past(p1.time, n, false));
        bool finite = true;
        for (; i < e; ++i) {
            const double f = static_cast<double>(i) / dn;
            const double g = p0.ratio + (f - p0.time) / (p1.time - p0.time) * (p1.ratio - p0.ratio);
            finite = finite && std::isfinite(g);
            detail::store<W>(out + i * W, detail::scale_value(detail::load<W>(in + i * W),
                                                              finite ? g : 0.0, lo, hi));
        }
        if (!finite) not_finite(std::nan(""));
    }
    constant(c, n, curve.back().ratio);
}

bool in_time_order(const GainCurve& curve) {
    for (std::size_t k = 0; k + 1 < curve.size(); ++k) {
        if (!(curve[k].time <= curve[k + 1].time)) return false;
    }
    return true;
}

template <int W>
void scale_curve_generic(const std::byte* in, std::byte* out, std::size_t n,
                         const GainCurve& curve) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    const double dn = static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double g = _interpolate_gain(curve, static_cast<double>(i) / dn);
        if (!std::isfinite(g)) not_finite(g);
        detail::store<W>(out + i * W, detail::scale_value(detail::load<W>(in + i * W), g, lo, hi));
    }
}

template <int W>
void fade_range(const std::byte* in, std::byte* out, std::int64_t begin, std::int64_t end,
                std::int64_t n, std::int64_t fade_in, std::int64_t fade_out) {
    constexpr auto lo = static_cast<double>(detail::kMinVal<W>);
    constexpr auto hi = static_cast<double>(detail::kMaxVal<W>);
    for (std::int64_t i = begin; i < end; ++i) {
        double g = 1.0;
        if (fade_in > 0 && i < fade_in) g *= static_cast<double>(i) / static_cast<double>(fade_in);
        if (fade_out > 0 && i >= n - fade_out)
            g *= static_cast<double>(n - i) / static_cast<double>(fade_out);
        if (std::abs(g - 1.0) < 0.001) continue;
        const auto at = static_cast<std::size_t>(i) * W;
        detail::store<W>(out + at, detail::scale_value(detail::load<W>(in + at), g, lo, hi));
    }
}

}  // namespace

namespace {

bool gain_applies(std::span<const std::byte> pcm_data, int sample_width,
                  const std::optional<double>& gain_constant,
                  const std::optional<GainCurve>& gain_automation) {
    check_sample_width(sample_width);
    return !pcm_data.empty() && (gain_constant || gain_automation);
}

// Scales pcm_data into out (the same length; may be the same bytes).
void apply_gain(std::span<const std::byte> pcm_data, std::byte* out, int sample_width,
                const std::optional<double>& gain_constant,
                const std::optional<GainCurve>& gain_automation) {
    const auto width = static_cast<std::size_t>(sample_width);
    const std::size_t n = pcm_data.size() / width;
    detail::with_width(sample_width, [&](auto w) {
        constexpr int W = w();
        if (gain_automation) {
            if (in_time_order(*gain_automation)) {
                scale_curve<W>(pcm_data.data(), out, n, *gain_automation);
            } else {
                scale_curve_generic<W>(pcm_data.data(), out, n, *gain_automation);
            }
        } else if (n > 0) {
            if (!std::isfinite(*gain_constant)) not_finite(*gain_constant);
            scale_constant<W>(pcm_data.data(), out, 0, n, *gain_constant);
        }
    });
    // A trailing partial sample is zero in the result.
    std::memset(out + n * width, 0, pcm_data.size() - n * width);
}

bool fades_apply(std::span<const std::byte> pcm_data, int sample_width, std::int64_t fade_in,
                 std::int64_t fade_out) {
    check_sample_width(sample_width);
    return !pcm_data.empty() && (fade_in > 0 || fade_out > 0);
}

// Fades the samples of `out`, a copy of `in` (or the same bytes). Only the
// samples inside a fade are touched.
void apply_fades(const std::byte* in, std::byte* out, std::size_t size, int sample_width,
                 std::int64_t fade_in, std::int64_t fade_out) {
    const auto n = static_cast<std::int64_t>(size / static_cast<std::size_t>(sample_width));
    const std::int64_t in_end = std::clamp<std::int64_t>(fade_in, 0, n);
    const std::int64_t out_begin =
        fade_out > 0 ? std::max<std::int64_t>(in_end, n - std::min(fade_out, n)) : n;
    detail::with_width(sample_width, [&](auto w) {
        fade_range<w()>(in, out, 0, in_end, n, fade_in, fade_out);
        fade_range<w()>(in, out, out_begin, n, n, fade_in, fade_out);
    });
}

}  // namespace

Bytes _apply_gain_to_pcm(std::span<const std::byte> pcm_data, int sample_width,
                         std::optional<double> gain_constant,
                         const std::optional<GainCurve>& gain_automation) {
    if (!gain_applies(pcm_data, sample_width, gain_constant, gain_automation)) {
        return Bytes::view_of(pcm_data);
    }
    std::vector<std::byte> out(pcm_data.size());
    apply_gain(pcm_data, out.data(), sample_width, gain_constant, gain_automation);
    return Bytes(std::move(out));
}

Bytes _apply_gain_to_pcm(Bytes&& pcm_data, int sample_width, std::optional<double> gain_constant,
                         const std::optional<GainCurve>& gain_automation) {
    if (!pcm_data.owns_storage()) {
        return _apply_gain_to_pcm(pcm_data.span(), sample_width, gain_constant, gain_automation);
    }
    if (gain_applies(pcm_data, sample_width, gain_constant, gain_automation)) {
        // Ours alone: scale in place.
        apply_gain(pcm_data.span(), pcm_data.writable().data(), sample_width, gain_constant,
                   gain_automation);
    }
    return std::move(pcm_data);
}

Bytes _apply_fades_to_pcm(std::span<const std::byte> pcm_data, int sample_width,
                          std::int64_t fade_in_samples, std::int64_t fade_out_samples) {
    if (!fades_apply(pcm_data, sample_width, fade_in_samples, fade_out_samples)) {
        return Bytes::view_of(pcm_data);
    }
    std::vector<std::byte> out(pcm_data.begin(), pcm_data.end());
    apply_fades(pcm_data.data(), out.data(), out.size(), sample_width, fade_in_samples,
                fade_out_samples);
    return Bytes(std::move(out));
}

Bytes _apply_fades_to_pcm(Bytes&& pcm_data, int sample_width, std::int64_t fade_in_samples,
                          std::int64_t fade_out_samples) {
    if (!pcm_data.owns_storage()) {
        return _apply_fades_to_pcm(pcm_data.span(), sample_width, fade_in_samples,
                                   fade_out_samples);
    }
    if (fades_apply(pcm_data, sample_width, fade_in_samples, fade_out_samples)) {
        std::byte* p = pcm_data.writable().data();
        apply_fades(p, p, pcm_data.size(), sample_width, fade_in_samples, fade_out_samples);
    }
    return std::move(pcm_data);
}

}  // namespace zembrix::audio
