/*
 * Gives clips that share one essence on one track, and all start at 0, consecutive starts in
 * timeline order. Clips are grouped by essence and track, and each group is judged by comparing
 * its clip lengths with the length of the essence. A first pass logs verdicts and stops at the
 * first group to repair; if there is one, a second pass judges the groups again and rewrites
 * `start` in the caller's list. Groups hold indexes into that list, so it must not be reordered or
 * resized meanwhile.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/wav.hpp"
#include "common/printable.hpp"
#include "timeline/extractor.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

namespace {

// `__extension__` keeps pedantic builds from warning about this non-standard type.
__extension__ using Int128 = __int128;

// The clips sharing one essence on one track, as indexes into the clip list.
struct RepairGroup {
    std::string essence_mob_id;
    std::string track;
    std::vector<std::size_t> members;
};

std::vector<RepairGroup> form_groups(const std::vector<TimelineClip>& clips) {
    std::vector<RepairGroup> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // The separator keeps "ab" with "c" apart from "a" with "bc".
        std::string key = clips[i].essence_mob_id + '\n' + clips[i].track;
        // A new key maps to the index its group is about to get, so groups stand in order of first
        // appearance.
        auto [it, inserted] = index.try_emplace(std::move(key), groups.size());
        if (inserted) groups.push_back({clips[i].essence_mob_id, clips[i].track, {}});
        groups[it->second].members.push_back(i);
    }
    return groups;
}

// Whether `length` edit units of `clip` (in exact samples, not truncated) lie
// less than `rate` samples from `count`: |length × a × d − count × n| < rate × |n|
// for samples per edit unit a × d ÷ n.
bool within_a_second(std::int64_t length, const TimelineClip& clip, std::int64_t count,
                     std::uint32_t rate) {
    const aaf::Rational r = clip.edit_rate;
    if (r.numerator == 0) throw aaf::Error("edit rate without a value");
    // Each product stays below 2^126.
    const Int128 exact = Int128{length} * clip.audio_rate * r.denominator;
    // Multiplying through by the numerator avoids a rounding division. At 48000 Hz and 25/1, 250
    // units against 430000 samples differ by 1250000, not below 48000 × 25 = 1200000, so they are
    // too far apart.
    const Int128 difference = exact - Int128{count} * r.numerator;
    const Int128 magnitude = difference < 0 ? -difference : difference;
    // Widened before negating, since the lowest value of a signed type has no positive counterpart
    // in it.
    const Int128 numerator = r.numerator < 0 ? -Int128{r.numerator} : Int128{r.numerator};
    return magnitude < Int128{rate} * numerator;
}

enum class Verdict { not_candidate, full_essence, too_short, repair };

struct Decision {
    Verdict verdict = Verdict::not_candidate;
    // Both counts are in samples and stay 0 unless the group's total length was measured.
    std::int64_t available = 0;
    std::int64_t needed = 0;
};

Decision decide(const RepairGroup& group, const std::vector<TimelineClip>& clips,
                const EssenceCache& cache) {
    Decision decision;
    if (group.members.size() < 2) return decision;
    for (std::size_t i : group.members) {
        // A single start other than 0 shows that the group carries real offsets, so it is left
        // alone.
        if (clips[i].start != 0) return decision;
    }
    const audio::FrameSource* essence = cache.find(group.essence_mob_id);
    const audio::SourceTerms terms = essence != nullptr ? essence->terms() : audio::SourceTerms{};
    // Without samples there is no length to check against, so the group is repaired unmeasured.
    if (essence == nullptr || terms.empty) {
        decision.verdict = Verdict::repair;
        return decision;
    }
    if (!terms.problem.empty()) throw audio::Error(terms.problem);
    const audio::SourceFormat& format = essence->format();
    const std::uint64_t payload = terms.data_bytes;
    // A width of 0 (fewer than 8 bits per sample) holds no countable samples.
    const std::int64_t count =
        format.sample_width == 0 ? 0 : static_cast<std::int64_t>(payload / format.sample_width);
    // The group is measured at the rates of its first clip.
    const TimelineClip& first = clips[group.members.front()];

    // Every clip must match the whole essence to within a second; one shorter clip sends the group
    // on to the total below.
    const bool full = std::all_of(group.members.begin(), group.members.end(), [&](std::size_t i) {
        return within_a_second(clips[i].length, first, count, format.sample_rate);
    });
    if (full) {
        decision.verdict = Verdict::full_essence;
        return decision;
    }
    std::int64_t total_length = 0;
    for (std::size_t i : group.members) {
        // A wrapped total could pass as one that fits, so overflow throws.
        if (__builtin_add_overflow(total_length, clips[i].length, &total_length)) {
            throw aaf::Error("clip lengths out of range");
        }
    }
    decision.available = count;
    decision.needed = to_samples(total_length, first.audio_rate, first.edit_rate);
    // An exact fit is still repaired. With 480000 samples at 48000 Hz and 25/1, lengths 100 and
    // 150 need 480000 and are repaired; 150 and 150 need 576000 and are too short.
    decision.verdict = decision.needed > count ? Verdict::too_short : Verdict::repair;
    return decision;
}

}  // namespace

std::vector<TimelineClip>& Extractor::_apply_sequential_offset_workaround(
    std::vector<TimelineClip>& all_clips, const EssenceCache& essence_cache) {
    if (all_clips.empty()) return all_clips;
    const std::vector<RepairGroup> groups = form_groups(all_clips);

    bool needed = false;
    for (const RepairGroup& group : groups) {
        const Decision decision = decide(group, all_clips, essence_cache);
        if (decision.verdict == Verdict::full_essence) {
            log_.log("  [i] Clips use full essence for '" + printable(group.track) +
                     "' - start=0 is correct, skipping workaround");
        } else if (decision.verdict == Verdict::too_short) {
            log_.log("  [i] Embedded audio too short for sequential offsets on '" +
                     printable(group.track) + "' (" + std::to_string(decision.available) +
                     " samples available, " + std::to_string(decision.needed) +
                     " needed) - skipping workaround");
        } else if (decision.verdict == Verdict::repair) {
            needed = true;
            break;
        }
    }
    if (!needed) return all_clips;

    log_.log("  [!] WORKAROUND: Detected all start=0, inferring sequential offsets...");
    std::size_t fixed = 0;
    for (const RepairGroup& group : groups) {
        // Judging again is sound because each clip belongs to one group, so starts rewritten in
        // one group leave the others' verdicts unchanged.
        if (decide(group, all_clips, essence_cache).verdict != Verdict::repair) continue;
        std::vector<std::size_t> order = group.members;
        // Only the indexes are sorted; clips at equal positions keep their list order.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return all_clips[a].position < all_clips[b].position;
        });
        std::int64_t offset = 0;
        for (std::size_t i : order) {
            // Gaps on the timeline don't count: lengths 100, 150 and 50 give starts 0, 100 and
            // 250.
            all_clips[i].start = offset;
            // Still needed here, as groups with a missing or empty essence skipped the sum in
            // decide().
            if (__builtin_add_overflow(offset, all_clips[i].length, &offset)) {
                throw aaf::Error("clip lengths out of range");
            }
            ++fixed;
        }
    }
    if (fixed > 0) {
        log_.log("  [!] WORKAROUND: Fixed " + std::to_string(fixed) +
                 " clips with inferred offsets (--no-repair to keep the starts as exported)");
    }
    return all_clips;
}

}  // namespace zembrix::timeline
