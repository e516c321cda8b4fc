// Properties by stored form: data, strong and weak references and their
// collections, data streams.

#include <cstdio>

#include "aaf/reader.hpp"
#include "aaf/reader_shared.hpp"

namespace zembrix::aaf::detail {

namespace {

// Returns on the first allowed form that matches and throws through damaged() otherwise. Callers
// look the property up first, so an absent property never gets here and stays a plain empty
// result, while a present one of the wrong form is an error.
void expect_form(const Cfb& cfb, const Node& n, const Property& p,
                 std::initializer_list<std::uint16_t> forms, std::string_view kind) {
    for (std::uint16_t f : forms) {
        if (p.form == f) return;
    }
    damaged("property " + property_label(p.pid) + " of '" + cfb.path(n.sid) +
            "' is stored as form " + hex16(p.form) + ", not as " + std::string(kind));
}

}  // namespace

// The value of a strong reference or collection property is the UTF-16LE name its children are
// stored under. p must belong to n, because p.offset counts from the start of n.bytes.
std::string Reader::name_value(const Node& n, const Property& p) const {
    const std::string name = utf16le_to_utf8(n.bytes.data() + p.offset, p.size);
    if (name.empty()) {
        damaged("property " + property_label(p.pid) + " of '" + cfb_.path(n.sid) +
                "' names no child");
    }
    return name;
}

// The suffix picks which child is wanted: "" for the object of a single reference, " index" for
// the index stream of a collection. A value of "Mobs" with " index" looks for the child "Mobs
// index" in the storage of n.
std::uint32_t Reader::named_child(const Node& n, const Property& p, std::string_view suffix) const {
    const std::string name = name_value(n, p) + std::string(suffix);
    auto sid = cfb_.child(n.sid, name);
    if (!sid) damaged("'" + name + "' of object '" + cfb_.path(n.sid) + "' is missing");
    return *sid;
}

std::optional<ByteView> Reader::data(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return std::nullopt;
    expect_form(cfb_, n, *p, {sf_data}, "data");
    return n.view(*p);
}

const Node* Reader::strong(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return nullptr;
    expect_form(cfb_, n, *p, {sf_strong}, "a strong reference");
    return &node(named_child(n, *p, ""));
}

// Reads the index stream, then loads one child object per entry. A vector has a 12-byte header and
// 4-byte entries. A set has a 15-byte header whose last byte is the key size, and each entry adds
// 4 more bytes and the key. An absent property gives an empty result, but one missing element
// fails the whole collection.
std::vector<SetElement> Reader::strong_collection(const Node& n, std::uint16_t pid) const {
    std::vector<SetElement> out;
    const Property* p = n.find(pid);
    if (!p) return out;
    expect_form(cfb_, n, *p, {sf_strong_vector, sf_strong_set}, "a strong reference collection");
    const std::string base = name_value(n, *p);
    const std::uint32_t index_sid = named_child(n, *p, " index");
    if (cfb_.entry(index_sid).type != DirEntry::stream)
        damaged("'" + base + " index' is not a stream");
    const std::vector<std::uint8_t> idx = cfb_.read_all(index_sid);
    auto what = [&] { return "index '" + base + " index' of '" + cfb_.path(n.sid) + "'"; };
    if (idx.size() < 9)
        damaged(what() + " is too short (" + std::to_string(idx.size()) + " bytes)");
    const ByteView v(idx.data(), idx.size(), "index stream");
    const bool set = p->form == sf_strong_set;
    const std::uint64_t header = set ? 15 : 12;
    if (idx.size() < header) {
        damaged(what() + " is too short (" + std::to_string(idx.size()) + " bytes)");
    }
    const std::uint32_t count = v.u32(0);
    const std::uint64_t key_size = set ? v.u8(14) : 0;
    const std::uint64_t stride = set ? 8 + key_size : 4;
    // Must come before reserve(), so that a damaged count cannot ask for a huge allocation. The
    // sum is done in 64 bits, where a 32-bit count times a stride of at most 263 cannot overflow.
    // A set of 3 entries with 16-byte keys needs 15 + 24 * 3 = 87 bytes; extra bytes at the end
    // are accepted.
    if (header + stride * count > idx.size()) {
        damaged(what() + " lists " + std::to_string(count) + " entries but holds only " +
                std::to_string(idx.size()) + " bytes");
    }
    out.reserve(count);
    char hex[16];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = header + stride * i;
        const std::uint32_t local = v.u32(at);
        // Element names carry the local key in lowercase hex without padding, so key 31 under
        // "Mobs" is "Mobs{1f}". At most 8 digits and the terminator are written, which fits the
        // buffer.
        std::snprintf(hex, sizeof hex, "%x", local);
        const std::string name = base + "{" + hex + "}";
        auto sid = cfb_.child(n.sid, name);
        if (!sid) damaged("element '" + name + "' of '" + cfb_.path(n.sid) + "' is missing");
        SetElement e{&node(*sid), {}};
        // The key starts 8 bytes into the entry, after the local key and 4 bytes that are not used
        // here.
        if (set) e.key.assign(idx.data() + at + 8, idx.data() + at + 8 + key_size);
        out.push_back(std::move(e));
    }
    return out;
}

// The returned reference stays valid when other collections are added, because std::map does not
// move its elements. The cache is filled from a const method without a lock, so calls from several
// threads need locking by the caller.
const std::vector<SetElement>& Reader::cached_collection(const Node& owner,
                                                         std::uint16_t pid) const {
    const auto cache_key = std::make_pair(owner.sid, pid);
    auto it = collections_.find(cache_key);
    if (it == collections_.end()) {
        Cached c;
        try {
            c.elements = strong_collection(owner, pid);
        } catch (const Error& e) {
            // Only Error is remembered. Any other exception leaves no cache entry, and the next
            // call parses again.
            c.error = e.what();
        }
        it = collections_.emplace(cache_key, std::move(c)).first;
    }
    // A damaged collection is parsed once and fails the same way every time.
    if (!it->second.error.empty()) throw Error(it->second.error);
    return it->second.elements;
}

// Builds a map from key bytes to element on the first lookup in each set. emplace() keeps the
// first of two elements with equal keys. An absent set gives an empty map and so nullptr, while a
// damaged one throws before any map is stored.
const Node* Reader::set_lookup(const Node& owner, std::uint16_t pid,
                               const std::vector<std::uint8_t>& key) const {
    const auto cache_key = std::make_pair(owner.sid, pid);
    auto it = set_maps_.find(cache_key);
    if (it == set_maps_.end()) {
        std::unordered_map<std::string, const Node*> m;
        for (const SetElement& e : cached_collection(owner, pid)) {
            m.emplace(key_string(e.key.data(), e.key.size()), e.node);
        }
        it = set_maps_.emplace(cache_key, std::move(m)).first;
    }
    auto found = it->second.find(key_string(key.data(), key.size()));
    return found == it->second.end() ? nullptr : found->second;
}

// The value holds a 16-bit tag at 0, the key size at 4 and the key from 5 on, so a 16-byte key
// makes a value of 21 bytes. The tag is left to weak().
std::optional<std::vector<std::uint8_t>> Reader::weak_key(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return std::nullopt;
    expect_form(cfb_, n, *p, {sf_weak}, "a weak reference");
    const ByteView v = n.view(*p);
    const std::uint8_t size = v.u8(4);
    const std::uint8_t* k = v.at(5, size);
    return std::vector<std::uint8_t>(k, k + size);
}

// The tag selects a path of PIDs from the root. All but the last are followed as strong
// references, and the last names the set searched for the key: {a, b, c} goes root, a, b, then
// looks in set c. A path of one PID searches a set of the root itself. The test for an empty path
// protects path.back().
const Node* Reader::resolve_weak(std::uint16_t tag, const std::vector<std::uint8_t>& key) const {
    if (tag >= weak_paths_.size() || weak_paths_[tag].empty()) return nullptr;
    const std::vector<std::uint16_t>& path = weak_paths_[tag];
    const Node* cur = &root();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        cur = strong(*cur, path[i]);
        if (!cur) return nullptr;
    }
    return set_lookup(*cur, path.back(), key);
}

const Node* Reader::weak(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return nullptr;
    const auto key = weak_key(n, pid);
    // Dereferencing the key needs no test: the property was found above, and weak_key() either
    // returns a key or throws.
    return resolve_weak(n.view(*p).u16(0), *key);
}

// One tag at offset 4 serves the whole collection; the key size is at 8 and the keys follow from
// 9, so two 16-byte keys need 41 bytes. Keys that do not resolve are left out, so the result can
// be shorter than the stored count and its positions need not match the stored ones.
std::vector<const Node*> Reader::weak_collection(const Node& n, std::uint16_t pid) const {
    std::vector<const Node*> out;
    const Property* p = n.find(pid);
    if (!p) return out;
    expect_form(cfb_, n, *p, {sf_weak_vector, sf_weak_set}, "a weak reference collection");
    const std::string base = name_value(n, *p);
    const std::vector<std::uint8_t> idx = cfb_.read_all(named_child(n, *p, " index"));
    auto what = [&] { return "index '" + base + " index' of '" + cfb_.path(n.sid) + "'"; };
    if (idx.size() < 9)
        damaged(what() + " is too short (" + std::to_string(idx.size()) + " bytes)");
    const ByteView v(idx.data(), idx.size(), "index stream");
    const std::uint32_t count = v.u32(0);
    const std::uint16_t tag = v.u16(4);
    const std::uint64_t key_size = v.u8(8);
    // With keys of 0 bytes the size test below would pass for any count, and the loop could run
    // billions of times.
    if (key_size == 0 && count > 0) damaged(what() + " has keys of 0 bytes");
    if (9 + key_size * count > idx.size()) {
        damaged(what() + " lists " + std::to_string(count) + " entries but holds only " +
                std::to_string(idx.size()) + " bytes");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* k = idx.data() + 9 + key_size * i;
        if (const Node* target = resolve_weak(tag, std::vector<std::uint8_t>(k, k + key_size))) {
            out.push_back(target);
        }
    }
    return out;
}

std::optional<std::uint32_t> Reader::data_stream(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return std::nullopt;
    expect_form(cfb_, n, *p, {sf_data_stream}, "a data stream");
    // The name starts after one leading byte, so 3 bytes is the least that can hold a single
    // UTF-16 unit.
    if (p->size < 3)
        damaged("property " + property_label(pid) + " of '" + cfb_.path(n.sid) +
                "' names no stream");
    const std::string name = utf16le_to_utf8(n.bytes.data() + p->offset + 1, p->size - 1);
    auto sid = cfb_.child(n.sid, name);
    if (!sid || cfb_.entry(*sid).type != DirEntry::stream) {
        damaged("stream '" + name + "' of object '" + cfb_.path(n.sid) + "' is missing");
    }
    return sid;
}

}  // namespace zembrix::aaf::detail
