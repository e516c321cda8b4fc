#pragma once

// Clip gain as an OperationGroup around a clip carries it: one constant linear
// ratio or a curve of control points.

#include <optional>
#include <utility>

#include "aaf/model.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

using GainPair = std::pair<std::optional<double>, std::optional<GainCurve>>;

// The group's first gain parameter that is constant or varying, as a ratio
// (when it differs from unity by more than 0.001) or a curve (when a point
// differs from unity by 0.001 or more). (absent, absent) for other components.
// Reader failures other than unreadable control points propagate.
GainPair _extract_gain_from_opgroup(const aaf::Component& component);

// Whether a parameter of this name and definition carries an amplitude.
bool is_gain_parameter(const std::string& name, const std::optional<aaf::Auid>& definition);

}  // namespace zembrix::timeline
