#pragma once

// The essences the timeline stage plays, by MobID.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/source.hpp"

namespace zembrix::timeline {

// The embedded essences and the linked media found for them, by the text of
// their MobID, in the order the keys were first inserted (the timeline stage
// inserts the embedded ones first), each read by range as frames. A later
// insert under a known key replaces the source and keeps the earlier place.
class EssenceCache {
  public:
    using Source = std::shared_ptr<const audio::FrameSource>;
    using Entry = std::pair<std::string, Source>;

    void insert(std::string mob_id, Source source);
    // A WAV file held in memory.
    void insert(std::string mob_id, std::vector<std::byte> wav);
    // The cached source, or nullptr when the key is not cached.
    const audio::FrameSource* find(std::string_view mob_id) const;
    bool contains(std::string_view mob_id) const { return find(mob_id) != nullptr; }
    // The first entry (compressed linked media are decoded to its sample
    // width); nullptr when empty.
    const Entry* first() const { return entries_.empty() ? nullptr : &entries_.front(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace zembrix::timeline
