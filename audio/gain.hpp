#pragma once

// Clip gain (a constant ratio and curves over the clip's length) and fades
// (linear, equal power or logarithmic) on one channel of PCM data. On a view
// of bytes both operations leave their input alone and give a new buffer of
// the same length, or the input unchanged; on owned bytes handed over
// (Bytes&&) and on a part of a clip (the _to_part forms) they change those
// bytes in place.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/bytes.hpp"

namespace zembrix::audio {

// A point of gain automation: `time` on the clip's own axis (sample i of n at
// i / n), `ratio` a linear factor.
struct GainPoint {
    double time = 0.0;
    double ratio = 1.0;
    bool operator==(const GainPoint&) const = default;
};
// Sorted by time.
using GainCurve = std::vector<GainPoint>;

// The curve's ratio at `frame` (linear between neighbours, held beyond the
// ends); 1.0 for an empty curve.
double _interpolate_gain(const GainCurve& curve, double frame);

// Scales every whole sample i of n by the constant (when present) times the
// value at i / n of each curve, multiplied left to right in double precision;
// the input unchanged when there is neither or the input is empty. A trailing
// partial sample is zero in the result. Throws Error for widths other than
// 2, 3, 4 and for a gain that is not finite.
Bytes _apply_gain_to_pcm(std::span<const std::byte> pcm_data, int sample_width,
                         std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation);
// The same on bytes held by value: bytes this owns are scaled in place and
// handed back; a view is treated as above.
Bytes _apply_gain_to_pcm(Bytes&& pcm_data, int sample_width, std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation);

// The same on a part of a clip, for a clip made a part at a time: `part`
// holds bytes [first_sample * sample_width, ...) of a clip of `clip_bytes`
// bytes, and is scaled in place to what those bytes of the whole result are.
// It checks no gain outside the part: _check_gain does, for the whole clip,
// throwing what _apply_gain_to_pcm would.
void _apply_gain_to_part(std::span<std::byte> part, int sample_width, std::uint64_t first_sample,
                         std::uint64_t clip_bytes, std::optional<double> gain_constant,
                         std::span<const GainCurve> gain_automation);
void _check_gain(std::uint64_t clip_bytes, int sample_width, std::optional<double> gain_constant,
                 std::span<const GainCurve> gain_automation);

// The shape of a fade. With t running from 0 to 1 over a fade-in (sample k of
// F at k / F), its gain is t, sin(pi t / 2) or log10(1 + 9 t); a fade-out is
// the fade-in mirrored (sample n - G + j of a fade of G at (G - j) / G).
enum class FadeCurve { linear, equal_power, logarithmic };

// One side of a clip's fades: its length in samples (0 or less: none) and
// its shape. A plain number of samples is a linear fade.
struct Fade {
    std::int64_t samples = 0;
    FadeCurve curve = FadeCurve::linear;
    constexpr Fade(std::int64_t fade_samples = 0, FadeCurve fade_curve = FadeCurve::linear)
        : samples(fade_samples), curve(fade_curve) {}
    bool operator==(const Fade&) const = default;
};

// The gain of a fade-in of `curve` at t (0 to 1).
double fade_gain(FadeCurve curve, double t);

// A fade-in over the first `fade_in.samples` and a fade-out over the last
// `fade_out.samples`, each of its own curve; where they overlap the gains
// multiply. A sample whose gain lies within 0.001 of 1 keeps its value. The
// input unchanged when empty or without fades. Throws Error for widths other
// than 2, 3, 4.
Bytes _apply_fades_to_pcm(std::span<const std::byte> pcm_data, int sample_width, Fade fade_in,
                          Fade fade_out);
// Owned bytes are faded in place.
Bytes _apply_fades_to_pcm(Bytes&& pcm_data, int sample_width, Fade fade_in, Fade fade_out);
// The same on a part of a clip, as _apply_gain_to_part.
void _apply_fades_to_part(std::span<std::byte> part, int sample_width, std::uint64_t first_sample,
                          std::uint64_t clip_bytes, Fade fade_in, Fade fade_out);

}  // namespace zembrix::audio
