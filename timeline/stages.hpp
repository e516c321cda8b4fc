#pragma once

// The extraction stages of one input file, as the batch runner calls them.
// None of them fails outward: each logs its own failures and returns a plain result.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/track.hpp"
#include "timeline/log.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// Pre-check for the reference pattern of a known bad export.
// (true, "OK") when nothing suspicious was found or the file could not be read.
std::pair<bool, std::string> verify_aaf_essence_references(const std::filesystem::path& aaf_path);

// Appends every reference to a mob found in and below `segment` (absent: none).
// Throws aaf::Error on nesting deeper than the walk allows.
void _collect_essence_refs(const std::optional<aaf::Component>& segment,
                           std::vector<EssenceRef>& refs_list);

// The stages that log: bound to one Log for their lifetime.
class Extractor {
  public:
    explicit Extractor(Log& log) : log_(log) {}

    // Rebuilds the first top-level composition's tracks into `output_dir`.
    // Returns the number of track files written.
    int _extract_timeline_clips(const std::filesystem::path& input_file,
                                const std::filesystem::path& output_dir,
                                const std::string& base_name);

    // Fallback: writes the embedded streams themselves. True when it wrote files.
    bool _extract_essence_objects(const std::filesystem::path& input_file,
                                  const std::filesystem::path& output_dir,
                                  const std::string& base_name);

    // Gives every clip of a group (one essence, one track) whose clips all
    // start at 0 the summed length of the clips before it as its start, unless
    // the clips each play the whole essence or would not fit in it.
    std::vector<TimelineClip>& _apply_sequential_offset_workaround(
        std::vector<TimelineClip>& all_clips, const EssenceCache& essence_cache);

    // Each clip's audio cut from its essence, in the track's sample width, with
    // gain and fades applied. Clips without essence bytes are left out, and so
    // are clips whose essence is not mono at the track's rate (with a line).
    std::vector<audio::PreparedClip> _prepare_clips_data(const std::vector<TimelineClip>& clips,
                                                         const EssenceCache& essence_cache);

  private:
    struct Timeline;
    void assemble_tracks(Timeline& timeline, std::vector<TimelineClip>& clips,
                         EssenceCache& essence_cache, const std::filesystem::path& output_dir,
                         const std::string& base_name, int& track_count);

    Log& log_;
};

}  // namespace zembrix::timeline
