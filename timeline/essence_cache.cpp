/*
 * Holds audio sources under mob ids: a vector keeps the entries in order of first insertion, and
 * an index maps each id to its place. Inserting a known id replaces the source and keeps the
 * place.
 */
#include "timeline/essence_cache.hpp"

#include "audio/wav.hpp"

namespace zembrix::timeline {

void EssenceCache::insert(std::string mob_id, Source source) {
    // mob_id is passed as a copy here, because a new entry still needs it.
    auto [it, inserted] = index_.try_emplace(mob_id, entries_.size());
    if (inserted) {
        entries_.emplace_back(std::move(mob_id), std::move(source));
    } else {
        entries_[it->second].second = std::move(source);
    }
}

void EssenceCache::insert(std::string mob_id, std::vector<std::byte> wav) {
    insert(std::move(mob_id), std::make_shared<const audio::WavSource>(
                                  std::make_shared<const audio::MemoryByteSource>(std::move(wav))));
}

// The cache keeps ownership; null means the id is unknown.
const audio::FrameSource* EssenceCache::find(std::string_view mob_id) const {
    auto it = index_.find(std::string(mob_id));
    return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

}  // namespace zembrix::timeline
