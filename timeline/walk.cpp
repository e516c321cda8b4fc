#include "timeline/walk.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "aaf/auids.hpp"
#include "timeline/gain.hpp"

namespace zembrix::timeline {

namespace {

__extension__ using Int128 = __int128;

// An attribute's integer value; absent when the list has none of that name.
std::optional<std::int64_t> attribute(const aaf::Object& object, std::string_view list,
                                      std::string_view name) {
    for (const aaf::TaggedValue& tag : object.tagged_values(list)) {
        if (tag.name == name && tag.value && tag.value->kind == aaf::Value::Kind::integer)
            return tag.value->integer;
    }
    return std::nullopt;
}

// The rate an "Audio Warp" group's input Sequence counts its clips in: its
// "_MIXMATCH_RATE_NUM" / "_MIXMATCH_RATE_DENOM" attributes, both needed.
std::optional<aaf::Rational> warp_rate(const aaf::Component& group, const aaf::Component& input) {
    std::optional<aaf::Auid> op = group.operation_id();
    if (!op || *op != aaf::auid::OperationDef::AudioWarp || !input.is("Sequence"))
        return std::nullopt;
    const std::optional<std::int64_t> num =
        attribute(input, "ComponentAttributeList", "_MIXMATCH_RATE_NUM");
    const std::optional<std::int64_t> den =
        attribute(input, "ComponentAttributeList", "_MIXMATCH_RATE_DENOM");
    if (!num || !den || *num <= 0 || *den <= 0 || *num > INT32_MAX || *den > INT32_MAX)
        return std::nullopt;
    return aaf::Rational{static_cast<std::int32_t>(*num), static_cast<std::int32_t>(*den)};
}
std::int64_t add_checked(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw aaf::Error("timeline position out of range");
    return sum;
}

std::vector<FoundClip> walk(const aaf::Component& component, std::int64_t position, int depth);

// A SourceClip found at `position`: none when it references no mob.
std::vector<FoundClip> found_source_clip(const aaf::Component& source_clip, std::int64_t position) {
    std::vector<FoundClip> result;
    if (source_clip.referenced_mob()) {
        FoundClip clip;
        clip.component = source_clip;
        clip.position = position;
        clip.start = source_clip.start().value_or(0);
        clip.length = source_clip.length().value_or(0);
        result.push_back(std::move(clip));
    }
    return result;
}

// An input of an operation group at `position`, as the clips under it see the group.
struct GroupInput {
    const aaf::Component& group;
    std::int64_t position;
    const GroupGains& gains;
    bool combiner;
    std::size_t index;
    std::size_t count;
    std::optional<aaf::Rational> warp;
};

// The innermost warp counts.
void take_warp(FoundClip& clip, const GroupInput& input) {
    if (input.warp && !clip.warp) {
        clip.warp = Warp{*input.warp, input.position, input.group.length().value_or(0)};
    }
}

// The inner groups' gains came first; this group's follow, in parameter order.
void take_gains(FoundClip& clip, const GroupGains& gains) {
    for (double ratio : gains.constants) {
        clip.gain_constant = clip.gain_constant ? *clip.gain_constant * ratio : ratio;
    }
    clip.gain_automation.insert(clip.gain_automation.end(), gains.curves.begin(),
                                gains.curves.end());
}

// The innermost combiner gives the channel: of two inputs left and right, of
// more the input's place.
void take_channel(FoundClip& clip, const GroupInput& input) {
    if (input.combiner && clip.combiner_inputs == 0) {
        clip.combiner_input = static_cast<std::uint32_t>(input.index);
        clip.combiner_inputs = static_cast<std::uint32_t>(input.count);
        if (input.count <= 2) clip.channel = input.index == 0 ? Channel::L : Channel::R;
    }
}

// The clips under each input of an operation group, in input order, with what
// the group gives them.
void walk_group_inputs(const aaf::Component& group, const std::vector<aaf::Component>& inputs,
                       std::int64_t position, int depth, std::vector<FoundClip>& result) {
    const GroupGains gains = _extract_gain_from_opgroup(group);
    const bool combiner = is_channel_combiner(group);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::vector<FoundClip> found = walk(inputs[i], position, depth + 1);
        const GroupInput input{
            group, position, gains, combiner, i, inputs.size(), warp_rate(group, inputs[i])};
        for (FoundClip& clip : found) {
            take_warp(clip, input);
            take_gains(clip, input.gains);
            take_channel(clip, input);
            result.push_back(std::move(clip));
        }
    }
}

// A Transition beside a clip in a sequence: the length the clip fades over, and the curve.
struct Side {
    std::int64_t length;
    TransitionCurve curve;
};

// The Transition at `index` of a sequence's elements; none past the end or
// where another kind of element stands.
std::optional<Side> transition_at(const std::vector<aaf::Component>& elements, std::size_t index) {
    if (index >= elements.size() || !elements[index].is("Transition")) return std::nullopt;
    const aaf::Component& transition = elements[index];
    return Side{transition.length().value_or(0), _fade_curve_of_transition(transition)};
}

// A clip's fade on one side: the Transition's length and curve, and the name of
// a curve it plays linear for want of the one described.
void take_fade(const std::optional<Side>& side, std::int64_t& frames, audio::FadeCurve& curve,
               std::vector<std::string>& unplayed_curves) {
    if (!side) return;
    frames = side->length;
    curve = side->curve.curve;
    if (side->curve.unplayed) unplayed_curves.push_back(*side->curve.unplayed);
}

// The clips under element `index` of a sequence, placed at `position`, faded in
// over the Transition before it and out over the one after it.
void walk_sequence_element(const std::vector<aaf::Component>& elements, std::size_t index,
                           std::int64_t position, int depth, std::vector<FoundClip>& result) {
    std::vector<FoundClip> found = walk(elements[index], position, depth + 1);
    const std::optional<Side> before =
        index > 0 ? transition_at(elements, index - 1) : std::nullopt;
    const std::optional<Side> after = transition_at(elements, index + 1);
    for (FoundClip& clip : found) {
        take_fade(before, clip.fade_in_frames, clip.fade_in_curve, clip.unplayed_curves);
        take_fade(after, clip.fade_out_frames, clip.fade_out_curve, clip.unplayed_curves);
        result.push_back(std::move(clip));
    }
}

// A Transition overlaps the elements on either side: the next one starts its
// length before the position the one before it ends at.
std::int64_t back_over_transition(std::int64_t running, std::int64_t length) {
    std::int64_t back = 0;
    if (__builtin_sub_overflow(running, length, &back)) {
        throw aaf::Error("timeline position out of range");
    }
    return back;
}

// The clips under a sequence's elements, one after the other from `position`.
void walk_sequence(const std::vector<aaf::Component>& elements, std::int64_t position, int depth,
                   std::vector<FoundClip>& result) {
    std::int64_t running = position;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const aaf::Component& element = elements[i];
        const std::int64_t length = element.length().value_or(0);
        if (element.is("Transition")) {
            running = back_over_transition(running, length);
            continue;
        }
        if (!element.is("Filler")) walk_sequence_element(elements, i, running, depth, result);
        running = add_checked(running, length);
    }
}

// The clips under a segment at `position`, in timeline order: a SourceClip
// itself, a selector's selected segment, an operation group's inputs and a
// sequence's elements.
std::vector<FoundClip> walk(const aaf::Component& component, std::int64_t position, int depth) {
    check_nesting(depth);
    if (component.is("SourceClip")) return found_source_clip(component, position);
    if (std::optional<aaf::Component> selected = component.selected()) {
        return walk(*selected, position, depth + 1);
    }
    std::vector<FoundClip> result;
    if (std::optional<std::vector<aaf::Component>> inputs = component.input_segments()) {
        walk_group_inputs(component, *inputs, position, depth, result);
    }
    if (std::optional<std::vector<aaf::Component>> elements = component.components()) {
        walk_sequence(*elements, position, depth, result);
    }
    return result;
}

struct Pending {
    std::optional<aaf::Mob> mob;
    std::optional<std::uint32_t> slot_id;
    Seconds inner_start;
};

void queue_reference(const aaf::Component& clip, std::deque<Pending>& queue, Seconds inner_start) {
    if (std::optional<aaf::Mob> mob = clip.referenced_mob()) {
        queue.push_back({std::move(mob), clip.source_mob_slot_id(), inner_start});
    }
}

// Queues the mobs that a segment of a slot (at `rate`, absent when the slot has
// none) of a mob on the chain leads to: a SourceClip's own, those of a
// Sequence's SourceClips, and those under an OperationGroup's inputs (a gain
// group inside a subclip, a combiner). A SourceClip that is the segment itself
// or an input adds its start to the path's inner start; one in a Sequence does not.
void queue_segment(const aaf::Component& segment, std::deque<Pending>& queue, int depth,
                   const Seconds& inner_start, const std::optional<aaf::Rational>& rate) {
    check_nesting(depth);
    if (segment.is("SourceClip")) {
        const std::int64_t start = segment.start().value_or(0);
        queue_reference(segment, queue,
                        rate && start != 0 ? add_units(inner_start, start, *rate) : inner_start);
        return;
    }
    if (std::optional<std::vector<aaf::Component>> inputs = segment.input_segments()) {
        for (const aaf::Component& input : *inputs) {
            queue_segment(input, queue, depth + 1, inner_start, rate);
        }
        return;
    }
    std::optional<std::vector<aaf::Component>> elements = segment.components();
    if (!elements) return;
    const bool sequence = segment.is("Sequence");
    for (const aaf::Component& element : *elements) {
        if (element.is("SourceClip")) {
            queue_reference(element, queue, inner_start);
        } else if (sequence && element.input_segments()) {
            queue_segment(element, queue, depth + 1, inner_start, rate);
        } else if (!sequence && element.is_source_reference()) {
            queue_reference(element, queue, inner_start);
        }
    }
}

std::optional<std::uint32_t> slot_channel(const aaf::Mob& mob,
                                          std::optional<std::uint32_t> slot_id) {
    if (!slot_id) return std::nullopt;
    std::uint32_t sound_slots = 0;
    for (const aaf::Slot& slot : mob.slots()) {
        std::optional<aaf::Component> segment = slot.segment();
        const bool sound = segment && plays_sound(*segment);
        sound_slots += sound ? 1 : 0;
        if (slot.slot_id() != slot_id) continue;
        if (std::optional<std::uint32_t> track = slot.physical_track_number()) return track;
        if (sound) return sound_slots;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<FoundClip> _find_source_clips(const aaf::Component& component, std::int64_t position) {
    return walk(component, position, 0);
}

std::optional<EssenceMatch> _find_essence_mob_id(const aaf::Mob& source_mob,
                                                 const EssenceCache& essence_cache,
                                                 std::optional<std::uint32_t> slot_id) {
    return _find_essence_mob_id(
        source_mob, [&](std::string_view id) { return essence_cache.contains(id); }, slot_id);
}

std::optional<EssenceMatch> _find_essence_mob_id(
    const aaf::Mob& source_mob, const std::function<bool(std::string_view)>& is_essence,
    std::optional<std::uint32_t> slot_id) {
    std::deque<Pending> queue;
    queue.push_back({source_mob, slot_id, {}});
    std::unordered_set<std::string> visited;
    while (!queue.empty()) {
        Pending head = std::move(queue.front());
        queue.pop_front();
        if (!head.mob) continue;
        std::optional<std::string> id = head.mob->mob_id();
        if (!id || !visited.insert(*id).second) continue;
        if (is_essence(*id)) {
            return EssenceMatch{std::move(*id), head.inner_start,
                                slot_channel(*head.mob, head.slot_id)};
        }

        std::vector<aaf::Slot> slots = head.mob->slots();
        if (head.slot_id) {
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (slots[i].slot_id() == head.slot_id) {
                    std::rotate(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(i),
                                slots.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    break;
                }
            }
        }
        for (const aaf::Slot& slot : slots) {
            std::optional<aaf::Component> segment = slot.segment();
            if (!segment || !plays_sound(*segment)) continue;
            std::optional<aaf::Rational> rate = slot.edit_rate();
            if (rate && (rate->numerator == 0 || rate->denominator == 0)) rate.reset();
            queue_segment(*segment, queue, 0, head.inner_start, rate);
        }
    }
    return std::nullopt;
}

MixerState mixer_state(const aaf::Slot& slot) {
    constexpr std::string_view list = "TimelineMobAttributeList";
    return {attribute(slot, list, "AudioMixerCompMute") == 1,
            attribute(slot, list, "AudioMixerCompSolo") == 1};
}

namespace {

std::size_t count_muted(const aaf::Component& component, int depth) {
    check_nesting(depth);
    std::size_t count = 0;
    if (component.is("Selector")) {
        if (attribute(component, "ComponentAttributeList", "_DISABLE_CLIP_FLAG") == 1) {
            for (const aaf::Component& alternate : component.alternates())
                count += walk(alternate, 0, depth + 1).size();
        }
        if (std::optional<aaf::Component> selected = component.selected())
            count += count_muted(*selected, depth + 1);
        return count;
    }
    for (const auto& children : {component.input_segments(), component.components()}) {
        for (const aaf::Component& child : children.value_or(std::vector<aaf::Component>{}))
            count += count_muted(child, depth + 1);
    }
    return count;
}

}  // namespace

std::size_t _count_muted_clips(const aaf::Component& component) {
    return count_muted(component, 0);
}

void check_nesting(int depth) {
    if (depth > kMaxNesting) throw aaf::Error("composition nested too deeply");
}

bool plays_sound(const aaf::Component& segment) {
    std::optional<aaf::Auid> kind = segment.data_definition_id();
    if (!kind) return true;
    return *kind == aaf::auid::DataDef::Sound || *kind == aaf::auid::DataDef::LegacySound;
}

bool is_timecode_segment(const aaf::Component& segment) {
    return segment.is("Timecode") || segment.is("EdgeCode");
}

std::optional<TimecodeStart> first_timecode(const std::vector<aaf::Slot>& slots) {
    for (const aaf::Slot& slot : slots) {
        std::optional<aaf::Component> segment = slot.segment();
        if (!segment) continue;
        std::optional<std::int64_t> start = segment->timecode_start();
        if (!start && segment->is("Sequence")) {
            const std::optional<std::vector<aaf::Component>> parts = segment->components();
            for (const aaf::Component& part : parts.value_or(std::vector<aaf::Component>{})) {
                if ((start = part.timecode_start())) break;
            }
        }
        if (start) return TimecodeStart{*start, slot.edit_rate().value_or(aaf::Rational{})};
    }
    return std::nullopt;
}

std::uint64_t timecode_samples(const std::optional<TimecodeStart>& timecode,
                               std::int64_t sample_rate) {
    if (!timecode || timecode->start < 0 || sample_rate <= 0 || sample_rate > 0xFFFF'FFFF) return 0;
    const aaf::Rational rate = timecode->edit_rate;
    if (rate.numerator <= 0 || rate.denominator <= 0) return 0;
    // Below 2^63 x 2^32 x 2^31: exact in 128 bits.
    __extension__ typedef unsigned __int128 Wide;
    const Wide samples = static_cast<Wide>(timecode->start) * static_cast<Wide>(sample_rate) *
                         static_cast<Wide>(rate.denominator) / static_cast<Wide>(rate.numerator);
    return samples > std::numeric_limits<std::uint64_t>::max()
               ? 0
               : static_cast<std::uint64_t>(samples);
}

bool is_channel_combiner(const aaf::Component& component) {
    std::optional<aaf::Auid> op = component.operation_id();
    return op == aaf::auid::OperationDef::AudioChannelCombiner;
}

namespace {

Int128 gcd(Int128 a, Int128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const Int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

Int128 times(Int128 a, Int128 b) {
    Int128 product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw aaf::Error("timeline value out of range");
    return product;
}

Int128 plus(Int128 a, Int128 b) {
    Int128 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw aaf::Error("timeline value out of range");
    return sum;
}

void check_rate(aaf::Rational rate) {
    if (rate.numerator == 0 || rate.denominator == 0) throw aaf::Error("edit rate without a value");
}

}  // namespace

std::int64_t to_samples(std::int64_t units, std::uint32_t audio_rate, aaf::Rational edit_rate) {
    check_rate(edit_rate);
    // |units| <= 2^63, audio_rate < 2^32, |denominator| <= 2^31: below 2^126.
    const Int128 scaled = Int128{units} * audio_rate * edit_rate.denominator;
    const Int128 samples = scaled / edit_rate.numerator;  // truncates toward zero
    if (samples > INT64_MAX || samples < INT64_MIN) throw aaf::Error("timeline value out of range");
    return static_cast<std::int64_t>(samples);
}

Seconds add_units(Seconds time, std::int64_t units, aaf::Rational edit_rate) {
    check_rate(edit_rate);
    // time + units × d ÷ n, over the common denominator, then reduced.
    Int128 numerator = plus(times(time.numerator, edit_rate.numerator),
                            times(times(units, edit_rate.denominator), time.denominator));
    Int128 denominator = times(time.denominator, edit_rate.numerator);
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const Int128 common = gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > INT64_MAX || numerator < INT64_MIN || denominator > INT64_MAX) {
        throw aaf::Error("timeline value out of range");
    }
    return {static_cast<std::int64_t>(numerator), static_cast<std::int64_t>(denominator)};
}

std::int64_t start_samples(const TimelineClip& clip) {
    const aaf::Rational rate = clip.start_rate.value_or(clip.edit_rate);
    if (clip.inner_start.numerator == 0) return to_samples(clip.start, clip.audio_rate, rate);
    // audio_rate × (start × d ÷ n + p ÷ q), truncated once.
    const Seconds total = add_units(clip.inner_start, clip.start, rate);
    const Int128 samples = times(total.numerator, clip.audio_rate) / total.denominator;
    if (samples > INT64_MAX || samples < INT64_MIN) throw aaf::Error("timeline value out of range");
    return static_cast<std::int64_t>(samples);
}

}  // namespace zembrix::timeline
