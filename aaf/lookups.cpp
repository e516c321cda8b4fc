// Look-ups over the content: the Header, mobs by MobID, definition and
// parameter names, property ids by AUID.

#include <cstdio>

#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"
#include "aaf/reader.hpp"
#include "aaf/reader_shared.hpp"

namespace zembrix::aaf::detail {

// `id` must point at 32 readable bytes. The text also serves as a key: find_mob_text and
// File::linked_sources compare it letter by letter, so its layout and lower-case digits must stay
// the same wherever it is made.
std::string mob_id_text(const std::uint8_t* id) {
    // The prefix takes 15 characters, the first half 36 and the second half 35, so 86 and the
    // terminator fit.
    char buf[128];
    const std::uint8_t* m = id + 16;
    // The first three fields of the second half are little-endian numbers: stored bytes 78 56 34
    // 12 print as 12345678. The eight bytes after them print in stored order.
    const std::uint32_t d1 = le32(m);
    const std::uint16_t d2 = le16(m + 4);
    const std::uint16_t d3 = le16(m + 6);
    const std::uint8_t* d4 = m + 8;
    int n = std::snprintf(
        buf, sizeof buf,
        "urn:smpte:umid:%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.",
        id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
        id[12], id[13], id[14], id[15]);
    // When d4 starts with the SMPTE label prefix 06 0e 2b 34, followed by 7f 7f, its eight bytes
    // are printed ahead of d1, d2 and d3 instead of after them.
    const bool ul_first = d4[0] == 0x06 && d4[1] == 0x0e && d4[2] == 0x2b && d4[3] == 0x34 &&
                          d4[4] == 0x7f && d4[5] == 0x7f;
    if (ul_first) {
        std::snprintf(buf + n, sizeof buf - n, "%02x%02x%02x%02x.%02x%02x%02x%02x.%08x.%04x%04x",
                      d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7], d1, d2, d3);
    } else {
        std::snprintf(buf + n, sizeof buf - n, "%08x.%04x%04x.%02x%02x%02x%02x.%02x%02x%02x%02x",
                      d1, d2, d3, d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    }
    return buf;
}

const Node* Reader::header() const {
    return strong(root(), pid::Root::Header);
}

// Null when the file has no Header or the Header has no Content; the look-ups here then answer as
// for a file without mobs.
const Node* Reader::content() const {
    const Node* h = header();
    return h ? strong(*h, pid::Header::Content) : nullptr;
}

const Node* Reader::find_mob(const std::array<std::uint8_t, 32>& id) const {
    const Node* c = content();
    if (!c) return nullptr;
    return set_lookup(*c, pid::ContentStorage::Mobs,
                      std::vector<std::uint8_t>(id.begin(), id.end()));
}

// The file's own definitions are searched before the well-known names, and a definition found in
// neither gives an empty string. The map of file names is built on the first call.
std::string Reader::parameter_name(const Auid& definition) const {
    if (!parameter_names_) {
        std::unordered_map<std::string, std::string> names;
        if (const Node* h = header()) {
            if (const Node* dict = strong(*h, pid::Header::Dictionary)) {
                for (const SetElement& e :
                     cached_collection(*dict, pid::Dictionary::ParameterDefinitions)) {
                    // A definition whose name cannot be read has none.
                    std::string name;
                    try {
                        name = string(*e.node, pid::DefinitionObject::Name).value_or("");
                    } catch (const Error&) {
                        // Unreadable: the name stays empty and the well-known one applies.
                    }
                    // An empty name is left out, so that the search below misses it and goes on to
                    // the well-known names. Where two entries share a key, emplace keeps the
                    // first.
                    if (!name.empty())
                        names.emplace(key_string(e.key.data(), e.key.size()), std::move(name));
                }
            }
        }
        // Stored only once complete: if reading the collection throws, nothing is cached and the
        // next call tries again.
        parameter_names_ = std::move(names);
    }
    auto it = parameter_names_->find(key_string(definition.bytes.data(), 16));
    if (it != parameter_names_->end()) return it->second;
    static const std::map<Key16, std::string> well_known = [] {
        std::map<Key16, std::string> m;
        for (const WellKnownName& w : well_known_parameters()) m[w.auid.bytes] = w.name;
        return m;
    }();
    auto wk = well_known.find(definition.bytes);
    return wk == well_known.end() ? std::string() : wk->second;
}

// The match is exact, so the text must have the form mob_id_text writes; upper-case digits find
// nothing.
const Node* Reader::find_mob_text(std::string_view mob_id) const {
    if (!mobs_by_text_) {
        std::unordered_map<std::string, const Node*> m;
        if (const Node* c = content()) {
            for (const SetElement& e : cached_collection(*c, pid::ContentStorage::Mobs)) {
                // mob_id_text reads 32 bytes, so a key of another length must not reach it. Of two
                // mobs with the same text the first is kept.
                if (e.key.size() == 32) m.emplace(mob_id_text(e.key.data()), e.node);
            }
        }
        mobs_by_text_ = std::move(m);
    }
    auto it = mobs_by_text_->find(std::string(mob_id));
    return it == mobs_by_text_->end() ? nullptr : it->second;
}

// Knows the names of the file's own property definitions, not the baseline ones. An unknown name
// gets a reference to a shared empty vector, so callers can loop over the result without a test.
const std::vector<std::uint16_t>& Reader::pids_named(std::string_view name) const {
    static const std::vector<std::uint16_t> none;
    auto it = dynamic_names_.find(std::string(name));
    return it == dynamic_names_.end() ? none : it->second;
}

// Names are gathered once for each dictionary property and cached under its id.
std::string Reader::definition_name(std::uint16_t dictionary_pid, const Auid& id) const {
    auto cached = definition_names_.find(dictionary_pid);
    if (cached == definition_names_.end()) {
        std::unordered_map<std::string, std::string> names;
        if (const Node* h = header()) {
            if (const Node* dict = strong(*h, pid::Header::Dictionary)) {
                // The try spans the whole loop, so an error at one entry ends the gathering. The
                // names found until then are cached, and later calls do not read the set again.
                try {
                    for (const SetElement& e : cached_collection(*dict, dictionary_pid)) {
                        std::string name =
                            string(*e.node, pid::DefinitionObject::Name).value_or("");
                        if (!name.empty())
                            names.emplace(key_string(e.key.data(), e.key.size()), std::move(name));
                    }
                } catch (const Error&) {
                    // An unreadable set names none of its definitions.
                }
            }
        }
        cached = definition_names_.emplace(dictionary_pid, std::move(names)).first;
    }
    auto it = cached->second.find(key_string(id.bytes.data(), 16));
    return it == cached->second.end() ? std::string() : it->second;
}

std::optional<std::uint16_t> Reader::pid_of(const Auid& property) const {
    auto it = baseline_pid_.find(property.bytes);
    if (it != baseline_pid_.end()) return it->second;
    // dynamic_pids_ is keyed by property id, so finding an AUID takes a walk through its entries.
    // The baseline table is asked first and wins.
    for (const auto& [pid, id] : dynamic_pids_) {
        if (id == property.bytes) return pid;
    }
    return std::nullopt;
}

}  // namespace zembrix::aaf::detail
