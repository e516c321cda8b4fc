#pragma once

// Clip gain as an OperationGroup around a clip carries it: constant linear
// ratios and curves of control points.

#include <optional>
#include <string>
#include <vector>

#include "aaf/model.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// The gains a group carries, in parameter order: each constant as a ratio
// (when it differs from unity by more than 0.001) and each curve (when a point
// differs from unity by 0.001 or more).
struct GroupGains {
    std::vector<double> constants;
    std::vector<GainCurve> curves;
};

// Every gain parameter of the group, constant or varying; none for other
// components. Reader failures other than unreadable control points propagate.
GroupGains _extract_gain_from_opgroup(const aaf::Component& component);

// The curve a Transition's fades take from its effect: the attribute
// "_ATN_AUDIO_DISSOLVE_CURVETYPE", else a constant "Curve Type" (0 linear, 1
// equal power), else the interpolation of a varying "Level" (LinearInterp,
// PowerInterp: equal power, LogInterp: logarithmic). A curve of another kind
// plays linear, and `unplayed` names it; a transition that describes no
// curve is linear.
struct TransitionCurve {
    audio::FadeCurve curve = audio::FadeCurve::linear;
    std::optional<std::string> unplayed;
    bool operator==(const TransitionCurve&) const = default;
};
TransitionCurve _fade_curve_of_transition(const aaf::Component& transition);

// Whether a parameter of this name and definition carries an amplitude.
bool is_gain_parameter(const std::string& name, const std::optional<aaf::Auid>& definition);

}  // namespace zembrix::timeline
