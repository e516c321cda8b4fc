#pragma once

// Folding clips into track groups by their track names and typing the groups.

#include <map>
#include <string>
#include <vector>

#include "timeline/records.hpp"

namespace zembrix::timeline {

// Folds the clips, in list order, into groups named by their track name with a
// "_L", "_R", " L" or " R" suffix (any case) removed. A clip that a channel
// combiner placed keeps that channel. Groups are in the order first met.
std::vector<TrackGroup> fold_track_groups(const std::vector<TimelineClip>& clips);

// Types every group "voice", "music" or "sfx" from its source names and name;
// the first group is voice when no group is.
void classify_track_groups(std::vector<TrackGroup>& groups);

// "voice" gives "Voice".
std::string type_word(const std::string& track_type);

// Output file names of the groups' tracks in group order, one per written
// track: the first of a type "{base}_{type}.wav", later ones "_2", "_3", ...
class TrackNamer {
  public:
    explicit TrackNamer(std::string base_name) : base_name_(std::move(base_name)) {}
    // The name the next track of this type is written under; `commit` counts it.
    std::string next(const std::string& track_type) const;
    void commit(const std::string& track_type) { ++written_[track_type]; }

  private:
    std::string base_name_;
    std::map<std::string, int> written_;
};

}  // namespace zembrix::timeline
