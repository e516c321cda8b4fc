#include "timeline/gain.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "timeline/text.hpp"

namespace zembrix::timeline {

namespace {

// Media Composer parameters whose names contain "gain" but which are a flag and
// an LFE send, and its clip volume curve, whose name has none of the words.
constexpr const char* kTrimGainFlag = "922d458d-8f22-11d4-a03c-0004ac969f50";
constexpr const char* kLfeGain = "9900d01e-ed98-4ed0-8154-5c570966978a";
constexpr const char* kClipRatio = "47c00f7d-fb55-11d3-9ff7-0004ac969f50";

bool has_id(const std::optional<aaf::Auid>& id, const char* text) {
    return id && id->text() == text;
}

std::optional<double> ratio_of_constant(const aaf::Value& value) {
    switch (value.kind) {
        case aaf::Value::Kind::rational:
            if (value.rational.denominator == 0) return std::nullopt;
            return static_cast<double>(value.rational.numerator) /
                   static_cast<double>(value.rational.denominator);
        case aaf::Value::Kind::integer:
            return static_cast<double>(value.integer);
        case aaf::Value::Kind::real:
            return value.real;
        case aaf::Value::Kind::other:
            break;
    }
    return std::nullopt;
}

double point_time(const std::optional<aaf::Value>& time) {
    if (!time) return 0.0;
    switch (time->kind) {
        case aaf::Value::Kind::rational:
            // A zero denominator is malformed; such a point sits at the start.
            if (time->rational.denominator == 0) return 0.0;
            return static_cast<double>(time->rational.numerator) /
                   static_cast<double>(time->rational.denominator);
        case aaf::Value::Kind::integer:
            return static_cast<double>(time->integer);
        case aaf::Value::Kind::real:
            return time->real;
        case aaf::Value::Kind::other:
            break;
    }
    return 0.0;
}

double point_ratio(const std::optional<aaf::Value>& value) {
    if (!value) return 1.0;
    switch (value->kind) {
        case aaf::Value::Kind::rational:
            if (value->rational.denominator == 0) return 0.0;
            return static_cast<double>(value->rational.numerator) /
                   static_cast<double>(value->rational.denominator);
        case aaf::Value::Kind::integer:
            return static_cast<double>(value->integer);
        case aaf::Value::Kind::real:
            return value->real;
        case aaf::Value::Kind::other:
            break;
    }
    return 1.0;
}

GainPair constant_rule(const std::optional<aaf::Value>& value) {
    if (!value) return {};
    std::optional<double> ratio = ratio_of_constant(*value);
    if (ratio && std::fabs(*ratio - 1.0) > 0.001) return {ratio, std::nullopt};
    return {};
}

GainPair curve_rule(const aaf::Parameter& parameter) {
    std::vector<aaf::ControlPoint> points;
    try {
        points = parameter.control_points();
    } catch (const aaf::Error&) {
        return {};
    }
    if (points.empty()) return {};
    GainCurve curve;
    curve.reserve(points.size());
    for (const aaf::ControlPoint& point : points) {
        curve.push_back({point_time(point.time), point_ratio(point.value)});
    }
    std::stable_sort(curve.begin(), curve.end(),
                     [](const GainPoint& a, const GainPoint& b) { return a.time < b.time; });
    bool all_unity = std::all_of(curve.begin(), curve.end(), [](const GainPoint& p) {
        return std::fabs(p.ratio - 1.0) < 0.001;
    });
    if (all_unity) return {};
    return {std::nullopt, std::move(curve)};
}

}  // namespace

bool is_gain_parameter(const std::string& name, const std::optional<aaf::Auid>& definition) {
    const std::string lowered = lower_ascii(name);
    if (has_id(definition, kTrimGainFlag) || has_id(definition, kLfeGain) ||
        lowered == "panvol_istrimgaineffect" || lowered == "avidlfegain") {
        return false;
    }
    if (has_id(definition, kClipRatio) || lowered == "avidcontrolclipratio") return true;
    return lowered.find("gain") != std::string::npos ||
           lowered.find("level") != std::string::npos ||
           lowered.find("amplitude") != std::string::npos;
}

GainPair _extract_gain_from_opgroup(const aaf::Component& component) {
    if (!component.is("OperationGroup")) return {};
    for (const aaf::Parameter& parameter : component.parameters()) {
        if (!is_gain_parameter(parameter.name(), parameter.definition_id())) continue;
        std::optional<aaf::Value> value = parameter.value();
        bool rational_value = value && value->kind == aaf::Value::Kind::rational;
        if (parameter.is("ConstantValue") || rational_value) return constant_rule(value);
        if (parameter.is("VaryingValue")) return curve_rule(parameter);
    }
    return {};
}

}  // namespace zembrix::timeline
