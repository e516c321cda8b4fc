#pragma once

// Clip gain as an OperationGroup around a clip carries it: constant linear
// ratios and curves of control points.

#include <optional>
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

// Whether a parameter of this name and definition carries an amplitude.
bool is_gain_parameter(const std::string& name, const std::optional<aaf::Auid>& definition);

}  // namespace zembrix::timeline
