/*
 * Reads clip gain and fade curves out of AAF effects. Parameters of an operation group are first
 * picked by name and definition; each one picked becomes a constant ratio or a curve of points,
 * and results close to unity are dropped. Both kinds take their numbers from read_number, whose
 * three outcomes let a zero denominator and an unreadable value get different defaults. A
 * transition's fade curve is found separately, from the first of several sources that gives an
 * answer.
 */
#include "timeline/gain.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "aaf/auids.hpp"
#include "common/ascii.hpp"
#include "timeline/text.hpp"

namespace zembrix::timeline {

namespace {

// An absent id matches nothing, so a parameter without a definition is judged by its name alone.
bool has_id(const std::optional<aaf::Auid>& id, const aaf::Auid& wanted) {
    return id == wanted;
}

// A value read as a number: rationals as numerator / denominator, integers
// and reals as they are.
struct Number {
    enum class Kind { number, zero_denominator, not_a_number } kind = Kind::not_a_number;
    double value = 0.0;
};

Number read_number(const aaf::Value& value) {
    switch (value.kind) {
        case aaf::Value::Kind::rational:
            // Caught before the division and kept apart from unreadable values, because callers
            // treat the two differently: a curve point gets ratio 0.0 here but 1.0 there.
            if (value.rational.denominator == 0) return {Number::Kind::zero_denominator, 0.0};
            return {Number::Kind::number, static_cast<double>(value.rational.numerator) /
                                              static_cast<double>(value.rational.denominator)};
        case aaf::Value::Kind::integer:
            return {Number::Kind::number, static_cast<double>(value.integer)};
        case aaf::Value::Kind::real:
            return {Number::Kind::number, value.real};
        case aaf::Value::Kind::other:
            break;
    }
    return {};
}

// A point without a readable time sits at the start (a zero denominator is
// malformed and is read the same way).
double point_time(const std::optional<aaf::Value>& time) {
    if (!time) return 0.0;
    const Number number = read_number(*time);
    return number.kind == Number::Kind::number ? number.value : 0.0;
}

// Over a zero denominator a point is silent; without a readable value, unity.
double point_ratio(const std::optional<aaf::Value>& value) {
    if (!value) return 1.0;
    const Number number = read_number(*value);
    return number.kind == Number::Kind::not_a_number ? 1.0 : number.value;
}

std::optional<double> constant_rule(const std::optional<aaf::Value>& value) {
    if (!value) return std::nullopt;
    const Number ratio = read_number(*value);
    // A ratio of 1.0005 is dropped as unity and 1.002 is kept. A zero denominator gives no
    // constant at all, unlike in a curve.
    if (ratio.kind == Number::Kind::number && std::fabs(ratio.value - 1.0) > 0.001) {
        return ratio.value;
    }
    return std::nullopt;
}

std::optional<GainCurve> curve_rule(const aaf::Parameter& parameter) {
    std::vector<aaf::ControlPoint> points;
    // Unreadable control points cost only this curve: the error stops here and the group's other
    // gains are still read.
    try {
        points = parameter.control_points();
    } catch (const aaf::Error&) {
        return std::nullopt;
    }
    if (points.empty()) return std::nullopt;
    GainCurve curve;
    curve.reserve(points.size());
    for (const aaf::ControlPoint& point : points) {
        curve.push_back({point_time(point.time), point_ratio(point.value)});
    }
    // Stable, so points at the same time keep their file order: 1.0 then 0.2 at time 0.5 stays a
    // drop and does not turn into a rise.
    std::stable_sort(curve.begin(), curve.end(),
                     [](const GainPoint& a, const GainPoint& b) { return a.time < b.time; });
    bool all_unity = std::all_of(curve.begin(), curve.end(), [](const GainPoint& p) {
        return std::fabs(p.ratio - 1.0) < 0.001;
    });
    // A single point 0.001 or more away from unity keeps the whole curve, its unity points
    // included.
    if (all_unity) return std::nullopt;
    return curve;
}

}  // namespace

// Media Composer parameters whose names contain "gain" but which are a flag and
// an LFE send, and its clip volume curve, whose name has none of the words.
bool is_gain_parameter(const std::string& name, const std::optional<aaf::Auid>& definition) {
    const std::string lowered = lower_ascii(name);
    // Must come before the word search below, since both names contain "gain" and would pass it.
    // Either the id or the name is enough.
    if (has_id(definition, aaf::auid::ParameterDef::PanVolIsTrimGainEffect) ||
        has_id(definition, aaf::auid::ParameterDef::AvidLFEGain) ||
        lowered == "panvol_istrimgaineffect" || lowered == "avidlfegain") {
        return false;
    }
    if (has_id(definition, aaf::auid::ParameterDef::AvidControlClipRatio) ||
        lowered == "avidcontrolclipratio")
        return true;
    return lowered.find("gain") != std::string::npos ||
           lowered.find("level") != std::string::npos ||
           lowered.find("amplitude") != std::string::npos;
}

GroupGains _extract_gain_from_opgroup(const aaf::Component& component) {
    GroupGains gains;
    if (!component.is("OperationGroup")) return gains;
    for (const aaf::Parameter& parameter : component.parameters()) {
        if (!is_gain_parameter(parameter.name(), parameter.definition_id())) continue;
        std::optional<aaf::Value> value = parameter.value();
        // A rational value counts as a constant whatever the parameter's class, and control points
        // are then not read; an integer or real counts only on a ConstantValue.
        bool rational_value = value && value->kind == aaf::Value::Kind::rational;
        if (parameter.is("ConstantValue") || rational_value) {
            if (std::optional<double> ratio = constant_rule(value))
                gains.constants.push_back(*ratio);
        } else if (parameter.is("VaryingValue")) {
            if (std::optional<GainCurve> curve = curve_rule(parameter)) {
                gains.curves.push_back(std::move(*curve));
            }
        }
    }
    return gains;
}

namespace {

// Media Composer's curve types.
TransitionCurve curve_type(std::int64_t type) {
    // Types 0 and 1 leave `unplayed` empty; type 2, for example, comes back linear with the name
    // "Curve Type 2".
    if (type == 0) return {};
    if (type == 1) return {audio::FadeCurve::equal_power, std::nullopt};
    return {audio::FadeCurve::linear, "Curve Type " + std::to_string(type)};
}

}  // namespace

TransitionCurve _fade_curve_of_transition(const aaf::Component& transition) {
    const std::optional<aaf::Component> effect = transition.transition_operation();
    if (!effect) return {};
    // An attribute of this name whose value is not an integer is passed over, and the search goes
    // on to the parameters.
    for (const aaf::TaggedValue& tag : effect->tagged_values("ComponentAttributeList")) {
        if (tag.name == "_ATN_AUDIO_DISSOLVE_CURVETYPE" && tag.value &&
            tag.value->kind == aaf::Value::Kind::integer) {
            return curve_type(tag.value->integer);
        }
    }
    const std::vector<aaf::Parameter> parameters = effect->parameters();
    for (const aaf::Parameter& parameter : parameters) {
        if (parameter.name() != "Curve Type") continue;
        const std::optional<aaf::Value> value = parameter.value();
        if (value && value->kind == aaf::Value::Kind::integer) return curve_type(value->integer);
    }
    // The first varying level parameter settles the answer whatever its interpolation; later ones
    // are not looked at.
    for (const aaf::Parameter& parameter : parameters) {
        if (!parameter.is("VaryingValue")) continue;
        if (!has_id(parameter.definition_id(), aaf::auid::ParameterDef::Level) &&
            lower_ascii(parameter.name()) != "level") {
            continue;
        }
        const std::optional<aaf::Auid> interpolation = parameter.interpolation_id();
        if (has_id(interpolation, aaf::auid::InterpolationDef::Linear)) return {};
        if (has_id(interpolation, aaf::auid::InterpolationDef::Power))
            return {audio::FadeCurve::equal_power, std::nullopt};
        if (has_id(interpolation, aaf::auid::InterpolationDef::Log))
            return {audio::FadeCurve::logarithmic, std::nullopt};
        std::string name = parameter.interpolation_name();
        // Falls back to the id's text, then to a fixed phrase, so `unplayed` is set even when the
        // parameter names no interpolation.
        if (name.empty()) name = interpolation ? interpolation->text() : "without interpolation";
        return {audio::FadeCurve::linear, std::move(name)};
    }
    return {};
}

}  // namespace zembrix::timeline
