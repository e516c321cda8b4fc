// The reader's set-up and its objects: the root's referenced-properties table,
// each object's properties stream decoded on first use, classes.

#include "aaf/reader.hpp"

#include <cstdio>
#include <cstring>

#include "aaf/pids.hpp"
#include "aaf/reader_shared.hpp"

namespace zembrix::aaf::detail {

[[noreturn]] void damaged(const std::string& what) {
    throw Error("damaged file: " + what);
}

// The buffer holds "0x", four digits and the terminating zero, seven bytes in all, so no 16-bit
// value is cut short.
std::string hex16(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string property_label(std::uint16_t id) {
    if (const char* name = pid::name_of(id)) return name;
    return hex16(id);
}

// The explicit length keeps zero bytes inside the key; the caller must guarantee n readable bytes
// at p.
std::string key_string(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

Key16 key16(const std::uint8_t* p) {
    Key16 k;
    std::memcpy(k.data(), p, 16);
    return k;
}

Auid to_auid(const Key16& k) {
    return Auid{k};
}

// ---- set-up ----

Reader::Reader(Source source) : cfb_(std::move(source)) {
    // One slot per directory entry, so a sid is its own index and node() can refuse any sid past
    // the end.
    nodes_.resize(cfb_.entry_count());
    load_baseline();
    // Tested before any object is decoded, so that a foreign compound file is reported as not AAF
    // instead of as a damaged one by load().
    if (!cfb_.child(Cfb::root_sid(), "properties")) {
        throw Error("not an AAF file: the compound file holds no AAF objects");
    }
    if (auto sid = cfb_.child(Cfb::root_sid(), "referenced properties")) {
        const std::vector<std::uint8_t> t = cfb_.read_all(*sid);
        const ByteView v(t.data(), t.size(), "stream 'referenced properties'");
        const std::uint16_t paths = v.u16(1);
        const std::uint32_t pids = v.u32(3);
        // The ids start at byte 7 and take two bytes each: a 27-byte stream has room for 10.
        // Dividing the room left, instead of doubling the count, keeps a huge count from wrapping.
        if (pids > (t.size() - 7) / 2) {
            damaged("stream 'referenced properties' lists " + std::to_string(pids) +
                    " ids but holds only " + std::to_string(t.size()) + " bytes");
        }
        std::vector<std::uint16_t> path;
        // A zero id ends each path: the ids 5, 6, 0, 7, 0 give the paths {5, 6} and {7}. Ids after
        // the last zero are dropped.
        for (std::uint32_t i = 0; i < pids && weak_paths_.size() < paths; ++i) {
            const std::uint16_t pid = v.u16(7 + 2 * i);
            if (pid == 0) {
                weak_paths_.push_back(std::move(path));
                // A moved-from vector has unspecified content, so it is emptied before the next
                // path.
                path.clear();
            } else {
                path.push_back(pid);
            }
        }
    }
    load_meta_dictionary();
    if (!header()) throw Error("not an AAF file: no Header object");
}

// ---- objects ----

const Node& Reader::node(std::uint32_t sid) const {
    if (sid >= nodes_.size()) damaged("object reference to a missing directory entry");
    // Decoded once and then kept. Each Node has its own allocation, so references handed out stay
    // valid while other slots fill; if load() throws, the slot stays empty and the next call tries
    // again.
    if (!nodes_[sid]) nodes_[sid] = load(sid);
    return *nodes_[sid];
}

std::unique_ptr<Node> Reader::load(std::uint32_t sid) const {
    const DirEntry& e = cfb_.entry(sid);
    if (e.type != DirEntry::storage && e.type != DirEntry::root) {
        damaged("'" + cfb_.path(sid) + "' should be an object but is a stream");
    }
    auto props_sid = cfb_.child(sid, "properties");
    if (!props_sid || cfb_.entry(*props_sid).type != DirEntry::stream) {
        damaged("object '" + cfb_.path(sid) + "' has no properties stream");
    }
    auto n = std::make_unique<Node>();
    n->sid = sid;
    n->cls = class_of(e.clsid);
    n->bytes = cfb_.read_all(*props_sid);
    auto what = [&] { return "properties of '" + cfb_.path(sid) + "'"; };
    if (n->bytes.size() < 4)
        damaged(what() + " are too short (" + std::to_string(n->bytes.size()) + " bytes)");
    const ByteView v(n->bytes.data(), n->bytes.size(), "properties stream");
    const std::uint8_t order = v.u8(0);
    if (order == 0x42)
        throw Error("unsupported file: object '" + cfb_.path(sid) + "' is stored big-endian");
    if (order != 0x4c) damaged(what() + " have an unknown byte order");
    const std::uint16_t count = v.u16(2);
    const std::uint64_t table_end = 4 + 6ull * count;
    if (table_end > n->bytes.size()) {
        damaged(what() + " list " + std::to_string(count) + " entries but hold only " +
                std::to_string(n->bytes.size()) + " bytes");
    }
    // Values follow the table packed in entry order, and their offsets are not stored but summed
    // from the sizes. Two entries of 4 and 16 bytes start at 16 and 20, and the stream must hold
    // 36 bytes.
    std::uint64_t offset = table_end;
    n->props.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        Property p{v.u16(4 + 6 * i), v.u16(6 + 6 * i), static_cast<std::uint32_t>(offset),
                   v.u16(8 + 6 * i)};
        offset += p.size;
        if (offset > n->bytes.size()) {
            damaged(what() + " are shorter than their entries declare (" + std::to_string(offset) +
                    " > " + std::to_string(n->bytes.size()) + " bytes)");
        }
        // Ids from 0x8000 up are assigned per file, so a known one is replaced by its fixed id and
        // lookups need only that; others keep their stored id. This happens only at decoding, so
        // dynamic_pids_ must be filled before an object that relies on it is loaded.
        if (p.pid >= 0x8000) {
            auto dyn = dynamic_pids_.find(p.pid);
            if (dyn != dynamic_pids_.end()) {
                auto fixed = baseline_pid_.find(dyn->second);
                if (fixed != baseline_pid_.end()) p.pid = fixed->second;
            }
        }
        n->props.push_back(p);
    }
    return n;
}

const ClassInfo* Reader::class_of(const Key16& clsid) const {
    auto it = classes_.find(clsid);
    if (it != classes_.end()) return it->second.get();
    // Not defined anywhere: an object of unknown kind, named by its class id.
    auto info = std::make_unique<ClassInfo>();
    info->id = clsid;
    info->name = to_auid(clsid).text();
    info->nearest_baseline = baseline_class("InterchangeObject");
    const ClassInfo* raw = info.get();
    // Cached so that later objects with this class id share one ClassInfo; the map owns it, and
    // the raw pointer taken before the move stays good.
    classes_[clsid] = std::move(info);
    return raw;
}

const ClassInfo* Reader::baseline_class(std::string_view name) const {
    auto it = baseline_by_name_.find(std::string(name));
    return it == baseline_by_name_.end() ? nullptr : it->second;
}

bool Reader::is(const Node& n, std::string_view baseline_name) const {
    const ClassInfo* target = baseline_class(baseline_name);
    if (!target) return false;
    int steps = 0;
    // Starting at the nearest baseline class lets an extension object count as that class and its
    // ancestors. The step limit ends the walk if the parent links form a loop.
    for (const ClassInfo* c = n.cls->nearest_baseline; c && steps < kMaxClassDepth;
         c = c->parent, ++steps) {
        if (c == target) return true;
    }
    return false;
}

}  // namespace zembrix::aaf::detail
