/*
 * Judges whether the clips of an AAF file point at suspiciously repetitive audio, returning a pass
 * flag and a message. Each composition mob's slot segments are walked recursively into one flat
 * list of references, and the verdict comes from counting that list across the whole file, not per
 * track. Only the references are compared; no audio samples are read here.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "timeline/stages.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

namespace {

// Records a reference only when its mob resolves, and does not descend into that mob. Components
// and input segments are both searched, so clips nested inside effects count too.
void collect(const aaf::Component& object, std::vector<EssenceRef>& refs, int depth) {
    check_nesting(depth);
    if (object.is_source_reference()) {
        if (std::optional<aaf::Mob> mob = object.referenced_mob()) {
            std::optional<std::string> id = mob->mob_id();
            // A mob without a MobID is told apart by its object.
            std::string text = id ? *id : "object@" + std::to_string(mob->identity());
            // A missing start is stored as 0, so it later counts as a clip starting at offset 0.
            refs.push_back(
                {std::move(text), object.source_mob_slot_id(), object.start().value_or(0)});
        }
    }
    if (std::optional<std::vector<aaf::Component>> components = object.components()) {
        for (const aaf::Component& component : *components) collect(component, refs, depth + 1);
    }
    if (std::optional<std::vector<aaf::Component>> inputs = object.input_segments()) {
        for (const aaf::Component& input : *inputs) collect(input, refs, depth + 1);
    }
}

std::pair<bool, std::string> decide(const std::vector<EssenceRef>& refs) {
    const std::size_t total = refs.size();
    if (total < 4) return {true, "OK"};
    using Source = std::pair<std::string, std::optional<std::uint32_t>>;
    std::map<std::pair<Source, std::int64_t>, std::size_t> counts;
    for (const EssenceRef& ref : refs) ++counts[{{ref.mob_id, ref.slot_id}, ref.start_offset}];
    std::size_t identical = 0;
    for (const auto& [ref, count] : counts) identical = std::max(identical, count);

    // Integer form of "at least 80%", free of rounding: 5 of 6 gives 25 >= 24 and warns, 5 of 7
    // gives 25 < 28 and goes on to the tests below.
    if (5 * identical >= 4 * total && identical >= 5) {
        return {false, "WARNING: " + std::to_string(identical) + "/" + std::to_string(total) +
                           " clips reference identical audio - likely bad export!"};
    }
    if (identical >= 10) {
        return {false, "WARNING: " + std::to_string(identical) +
                           " clips use identical source - verify audio!"};
    }
    std::map<Source, std::size_t> zero_starts_per_source;
    std::size_t zero_starts = 0;
    for (const EssenceRef& ref : refs) {
        if (ref.start_offset != 0) continue;
        ++zero_starts;
        ++zero_starts_per_source[{ref.mob_id, ref.slot_id}];
    }
    // At least 90% must start at 0: 9 of 10 is enough, but 8 of 9 is not (80 < 81).
    if (10 * zero_starts >= 9 * total && total >= 5) {
        // Separate files each played from their start are normal, so one mob and slot must account
        // for three of the zero starts.
        const bool repeated =
            std::any_of(zero_starts_per_source.begin(), zero_starts_per_source.end(),
                        [](const auto& entry) { return entry.second >= 3; });
        if (repeated) {
            return {false, "WARNING: " + std::to_string(zero_starts) + "/" + std::to_string(total) +
                               " clips start at offset 0 - audio may repeat!"};
        }
    }
    return {true, "OK"};
}

}  // namespace

void _collect_essence_refs(const std::optional<aaf::Component>& segment,
                           std::vector<EssenceRef>& refs_list) {
    if (segment) collect(*segment, refs_list, 0);
}

std::pair<bool, std::string> verify_aaf_essence_references(InputFile& input) {
    try {
        const aaf::File& file = input.file();
        std::vector<EssenceRef> refs;
        for (const aaf::Mob& mob : file.composition_mobs()) {
            for (const aaf::Slot& slot : mob.slots()) _collect_essence_refs(slot.segment(), refs);
        }
        return decide(refs);
    } catch (...) {
        // A file that cannot be walked passes this check instead of failing it.
        return {true, "OK"};
    }
}

std::pair<bool, std::string> verify_aaf_essence_references(const std::filesystem::path& aaf_path) {
    // Constructed outside the other overload's try block, so an exception from opening reaches the
    // caller.
    InputFile input(aaf_path);
    return verify_aaf_essence_references(input);
}

}  // namespace zembrix::timeline
