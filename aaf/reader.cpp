#include "aaf/reader.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "aaf/auids.hpp"
#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"

namespace zembrix::aaf::detail {

namespace {

constexpr int kMaxClassDepth = 64;
constexpr int kMaxTypeDepth = 8;

[[noreturn]] void damaged(const std::string& what) {
    throw Error("damaged file: " + what);
}

std::string hex16(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

// A property as messages name it: "Header::Content" for a baseline one, its
// local id ("0x8001") for any other.
std::string property_label(std::uint16_t id) {
    if (const char* name = pid::name_of(id)) return name;
    return hex16(id);
}

Key16 parse_key(const char* text) {
    const auto a = Auid::parse(text);
    return a ? a->bytes : Key16{};
}

std::string key_string(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

Key16 key16(const std::uint8_t* p) {
    Key16 k;
    std::memcpy(k.data(), p, 16);
    return k;
}

Auid to_auid(const Key16& k) {
    return Auid{k};
}

std::string mob_id_text(const std::uint8_t* id) {
    char buf[128];
    const std::uint8_t* m = id + 16;
    const std::uint32_t d1 = le32(m);
    const std::uint16_t d2 = le16(m + 4);
    const std::uint16_t d3 = le16(m + 6);
    const std::uint8_t* d4 = m + 8;
    int n = std::snprintf(
        buf, sizeof buf,
        "urn:smpte:umid:%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.",
        id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
        id[12], id[13], id[14], id[15]);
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

// ---- set-up ----

Reader::Reader(Source source) : cfb_(std::move(source)) {
    nodes_.resize(cfb_.entry_count());
    load_baseline();
    if (!cfb_.child(Cfb::root_sid(), "properties")) {
        throw Error("not an AAF file: the compound file holds no AAF objects");
    }
    if (auto sid = cfb_.child(Cfb::root_sid(), "referenced properties")) {
        const std::vector<std::uint8_t> t = cfb_.read_all(*sid);
        const ByteView v(t.data(), t.size(), "stream 'referenced properties'");
        const std::uint16_t paths = v.u16(1);
        const std::uint32_t pids = v.u32(3);
        if (pids > (t.size() - 7) / 2) {
            damaged("stream 'referenced properties' lists " + std::to_string(pids) +
                    " ids but holds only " + std::to_string(t.size()) + " bytes");
        }
        std::vector<std::uint16_t> path;
        for (std::uint32_t i = 0; i < pids && weak_paths_.size() < paths; ++i) {
            const std::uint16_t pid = v.u16(7 + 2 * i);
            if (pid == 0) {
                weak_paths_.push_back(std::move(path));
                path.clear();
            } else {
                path.push_back(pid);
            }
        }
    }
    load_meta_dictionary();
    if (!header()) throw Error("not an AAF file: no Header object");
}

void Reader::load_baseline() {
    for (const BaselineClass& c : baseline_classes()) {
        auto info = std::make_unique<ClassInfo>();
        info->id = parse_key(c.auid);
        info->name = c.name;
        info->baseline = true;
        baseline_by_name_[c.name] = info.get();
        classes_[info->id] = std::move(info);
    }
    for (const BaselineClass& c : baseline_classes()) {
        ClassInfo* info = classes_[parse_key(c.auid)].get();
        auto parent = baseline_by_name_.find(c.parent);
        info->parent = parent == baseline_by_name_.end() ? nullptr : parent->second;
        info->nearest_baseline = info;
    }
    for (const BaselineProperty& p : baseline_properties()) {
        if (p.pid != 0) baseline_pid_[parse_key(p.auid)] = p.pid;
    }
}

void Reader::load_meta_dictionary() {
    const Node& r = root();
    const Node* meta = strong(r, pid::Root::MetaDictionary);
    if (!meta) return;
    // A damaged definition costs only that definition: the baseline still applies.
    struct Pending {
        ClassInfo* info;
        Key16 parent;
    };
    std::vector<Pending> pending;
    std::vector<SetElement> defs;
    try {
        defs = strong_collection(*meta, pid::MetaDictionary::ClassDefinitions);
    } catch (const Error&) {
        // No readable class definitions: the baseline classes alone apply.
    }
    for (const SetElement& e : defs) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            for (const SetElement& pd :
                 strong_collection(*e.node, pid::ClassDefinition::Properties)) {
                const auto local_id =
                    uint16(*pd.node, pid::PropertyDefinition::LocalIdentification);
                const auto pauid = auid(*pd.node, pid::MetaDefinition::Identification);
                if (local_id && pauid && *local_id >= 0x8000) {
                    dynamic_pids_[*local_id] = pauid->bytes;
                    if (auto name = string(*pd.node, pid::MetaDefinition::Name)) {
                        std::vector<std::uint16_t>& pids = dynamic_names_[*name];
                        if (std::find(pids.begin(), pids.end(), *local_id) == pids.end())
                            pids.push_back(*local_id);
                    }
                }
            }
            if (classes_.count(id->bytes)) continue;
            auto info = std::make_unique<ClassInfo>();
            info->id = id->bytes;
            info->name = string(*e.node, pid::MetaDefinition::Name).value_or(id->text());
            Key16 parent{};
            if (auto k = weak_key(*e.node, pid::ClassDefinition::ParentClass); k && k->size() == 16)
                parent = key16(k->data());
            pending.push_back({info.get(), parent});
            classes_[info->id] = std::move(info);
        } catch (const Error&) {
            // This class definition is damaged: it is skipped, the others count.
        }
    }
    for (const Pending& p : pending) {
        auto it = classes_.find(p.parent);
        p.info->parent =
            it == classes_.end() || it->second.get() == p.info ? nullptr : it->second.get();
    }
    const ClassInfo* fallback = baseline_class("InterchangeObject");
    for (const Pending& p : pending) {
        const ClassInfo* c = p.info;
        int steps = 0;
        while (c && !c->baseline && steps++ < kMaxClassDepth) c = c->parent;
        p.info->nearest_baseline = c && c->baseline ? c : fallback;
    }

    std::vector<SetElement> types;
    try {
        types = strong_collection(*meta, pid::MetaDictionary::TypeDefinitions);
    } catch (const Error&) {
        // No readable type definitions: the baseline types alone apply.
    }
    for (const SetElement& e : types) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            TypeInfo t;
            t.name = string(*e.node, pid::MetaDefinition::Name).value_or(id->text());
            t.class_id = cfb_.entry(e.node->sid).clsid;
            t.node = e.node;
            file_types_[id->bytes] = std::move(t);
        } catch (const Error&) {
            // This type definition is damaged: it is skipped, the others count.
        }
    }
}

// ---- objects ----

const Node& Reader::node(std::uint32_t sid) const {
    if (sid >= nodes_.size()) damaged("object reference to a missing directory entry");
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
    for (const ClassInfo* c = n.cls->nearest_baseline; c && steps < kMaxClassDepth;
         c = c->parent, ++steps) {
        if (c == target) return true;
    }
    return false;
}

// ---- stored forms ----

namespace {

void expect_form(const Cfb& cfb, const Node& n, const Property& p,
                 std::initializer_list<std::uint16_t> forms, std::string_view kind) {
    for (std::uint16_t f : forms) {
        if (p.form == f) return;
    }
    damaged("property " + property_label(p.pid) + " of '" + cfb.path(n.sid) +
            "' is stored as form " + hex16(p.form) + ", not as " + std::string(kind));
}

}  // namespace

std::string Reader::name_value(const Node& n, const Property& p) const {
    const std::string name = utf16le_to_utf8(n.bytes.data() + p.offset, p.size);
    if (name.empty()) {
        damaged("property " + property_label(p.pid) + " of '" + cfb_.path(n.sid) +
                "' names no child");
    }
    return name;
}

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
    if (header + stride * count > idx.size()) {
        damaged(what() + " lists " + std::to_string(count) + " entries but holds only " +
                std::to_string(idx.size()) + " bytes");
    }
    out.reserve(count);
    char hex[16];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = header + stride * i;
        const std::uint32_t local = v.u32(at);
        std::snprintf(hex, sizeof hex, "%x", local);
        const std::string name = base + "{" + hex + "}";
        auto sid = cfb_.child(n.sid, name);
        if (!sid) damaged("element '" + name + "' of '" + cfb_.path(n.sid) + "' is missing");
        SetElement e{&node(*sid), {}};
        if (set) e.key.assign(idx.data() + at + 8, idx.data() + at + 8 + key_size);
        out.push_back(std::move(e));
    }
    return out;
}

const std::vector<SetElement>& Reader::cached_collection(const Node& owner,
                                                         std::uint16_t pid) const {
    const auto cache_key = std::make_pair(owner.sid, pid);
    auto it = collections_.find(cache_key);
    if (it == collections_.end()) {
        Cached c;
        try {
            c.elements = strong_collection(owner, pid);
        } catch (const Error& e) {
            c.error = e.what();
        }
        it = collections_.emplace(cache_key, std::move(c)).first;
    }
    // A damaged collection is parsed once and fails the same way every time.
    if (!it->second.error.empty()) throw Error(it->second.error);
    return it->second.elements;
}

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

std::optional<std::vector<std::uint8_t>> Reader::weak_key(const Node& n, std::uint16_t pid) const {
    const Property* p = n.find(pid);
    if (!p) return std::nullopt;
    expect_form(cfb_, n, *p, {sf_weak}, "a weak reference");
    const ByteView v = n.view(*p);
    const std::uint8_t size = v.u8(4);
    const std::uint8_t* k = v.at(5, size);
    return std::vector<std::uint8_t>(k, k + size);
}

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
    return resolve_weak(n.view(*p).u16(0), *key);
}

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

// ---- typed values ----

std::optional<std::string> Reader::string(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v) return std::nullopt;
    return utf16le_to_utf8(v->data(), v->size());
}

std::optional<std::int64_t> Reader::int64(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 8) return std::nullopt;
    return static_cast<std::int64_t>(v->u64(0));
}

std::optional<std::uint32_t> Reader::uint32(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 4) return std::nullopt;
    return v->u32(0);
}

std::optional<std::uint16_t> Reader::uint16(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 2) return std::nullopt;
    return v->u16(0);
}

std::optional<Rational> Reader::rational(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 8) return std::nullopt;
    return Rational{static_cast<std::int32_t>(v->u32(0)), static_cast<std::int32_t>(v->u32(4))};
}

std::optional<Auid> Reader::auid(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 16) return std::nullopt;
    return Auid{key16(v->data())};
}

std::optional<std::array<std::uint8_t, 32>> Reader::mob_id(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v || v->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> id;
    std::memcpy(id.data(), v->data(), 32);
    return id;
}

std::optional<Value> Reader::value(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v) return std::nullopt;
    if (v->size() < 17) return std::nullopt;
    const std::uint8_t order = v->u8(0);
    if (order != 0x4c && order != 0x42 && order != 0x55) return std::nullopt;
    return decode_typed(key16(v->at(1, 16)), v->data() + 17, v->size() - 17, order == 0x42, 0);
}

namespace {

std::int64_t read_int(const std::uint8_t* p, std::size_t size, bool is_signed, bool big_endian) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = big_endian ? p[i] : p[size - 1 - i];
        u = (u << 8) | b;
    }
    if (is_signed && size < 8 && (u >> (8 * size - 1)) & 1) u |= ~0ull << (8 * size);
    return static_cast<std::int64_t>(u);
}

struct BaselineTypeIndex {
    std::map<Key16, const BaselineType*> by_id;
    std::unordered_map<std::string, const BaselineType*> by_name;
    BaselineTypeIndex() {
        for (const BaselineType& t : baseline_types()) {
            by_id[parse_key(t.auid)] = &t;
            by_name[t.name] = &t;
        }
    }
};

const BaselineTypeIndex& type_index() {
    static const BaselineTypeIndex index;
    return index;
}

bool contains_ci(std::string text, std::string_view word) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text.find(word) != std::string::npos;
}

}  // namespace

Value Reader::decode_typed(const Key16& type, const std::uint8_t* p, std::size_t size,
                           bool big_endian, int depth) const {
    Value out;
    if (type == auid::Type::Rational.bytes) {
        out.type_name = "Rational";
        if (size == 8) {
            out.kind = Value::Kind::rational;
            out.rational = {static_cast<std::int32_t>(read_int(p, 4, true, big_endian)),
                            static_cast<std::int32_t>(read_int(p + 4, 4, true, big_endian))};
        }
        return out;
    }
    const BaselineTypeIndex& index = type_index();
    if (auto it = index.by_id.find(type); it != index.by_id.end()) {
        const BaselineType& t = *it->second;
        out.type_name = t.name;
        if (t.kind == TypeKind::integer) {
            if (size == t.size) {
                out.kind = Value::Kind::integer;
                out.integer = read_int(p, size, t.is_signed, big_endian);
            }
        } else if (t.kind == TypeKind::rename && depth < kMaxTypeDepth) {
            auto target = index.by_name.find(t.detail);
            if (target != index.by_name.end()) {
                Value inner =
                    decode_typed(parse_key(target->second->auid), p, size, big_endian, depth + 1);
                inner.type_name = t.name;
                return inner;
            }
        }
        return out;
    }
    auto ft = file_types_.find(type);
    if (ft == file_types_.end()) {
        out.type_name = to_auid(type).text();
        return out;
    }
    const TypeInfo& t = ft->second;
    out.type_name = t.name;
    try {
        if (t.class_id == auid::Class::TypeDefinitionInteger.bytes) {
            const auto bytes = data(*t.node, pid::TypeDefinitionInteger::Size);
            const auto sign = data(*t.node, pid::TypeDefinitionInteger::IsSigned);
            if (bytes && bytes->size() == 1 && bytes->u8(0) == size && size >= 1 && size <= 8) {
                out.kind = Value::Kind::integer;
                out.integer =
                    read_int(p, size, sign && sign->size() == 1 && sign->u8(0) != 0, big_endian);
            }
        } else if (t.class_id == auid::Class::TypeDefinitionRename.bytes && depth < kMaxTypeDepth) {
            if (auto k = weak_key(*t.node, pid::TypeDefinitionRename::RenamedType);
                k && k->size() == 16) {
                Value inner = decode_typed(key16(k->data()), p, size, big_endian, depth + 1);
                inner.type_name = t.name;
                return inner;
            }
        } else if ((size == 4 && contains_ci(t.name, "float")) ||
                   (size == 8 && contains_ci(t.name, "double"))) {
            out.kind = Value::Kind::real;
            const std::uint64_t bits =
                static_cast<std::uint64_t>(read_int(p, size, false, big_endian));
            if (size == 4) {
                const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
                float f;
                std::memcpy(&f, &b32, 4);
                out.real = f;
            } else {
                std::memcpy(&out.real, &bits, 8);
            }
        }
    } catch (const Error&) {
        out.kind = Value::Kind::other;
    }
    return out;
}

// ---- content ----

const Node* Reader::header() const {
    return strong(root(), pid::Root::Header);
}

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
                    if (!name.empty())
                        names.emplace(key_string(e.key.data(), e.key.size()), std::move(name));
                }
            }
        }
        parameter_names_ = std::move(names);
    }
    auto it = parameter_names_->find(key_string(definition.bytes.data(), 16));
    if (it != parameter_names_->end()) return it->second;
    static const std::map<Key16, std::string> well_known = [] {
        std::map<Key16, std::string> m;
        for (const WellKnownName& w : well_known_parameters()) m[parse_key(w.auid)] = w.name;
        return m;
    }();
    auto wk = well_known.find(definition.bytes);
    return wk == well_known.end() ? std::string() : wk->second;
}

const Node* Reader::find_mob_text(std::string_view mob_id) const {
    if (!mobs_by_text_) {
        std::unordered_map<std::string, const Node*> m;
        if (const Node* c = content()) {
            for (const SetElement& e : cached_collection(*c, pid::ContentStorage::Mobs)) {
                if (e.key.size() == 32) m.emplace(mob_id_text(e.key.data()), e.node);
            }
        }
        mobs_by_text_ = std::move(m);
    }
    auto it = mobs_by_text_->find(std::string(mob_id));
    return it == mobs_by_text_->end() ? nullptr : it->second;
}

const std::vector<std::uint16_t>& Reader::pids_named(std::string_view name) const {
    static const std::vector<std::uint16_t> none;
    auto it = dynamic_names_.find(std::string(name));
    return it == dynamic_names_.end() ? none : it->second;
}

std::string Reader::definition_name(std::uint16_t dictionary_pid, const Auid& id) const {
    auto cached = definition_names_.find(dictionary_pid);
    if (cached == definition_names_.end()) {
        std::unordered_map<std::string, std::string> names;
        if (const Node* h = header()) {
            if (const Node* dict = strong(*h, pid::Header::Dictionary)) {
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
    for (const auto& [pid, id] : dynamic_pids_) {
        if (id == property.bytes) return pid;
    }
    return std::nullopt;
}

}  // namespace zembrix::aaf::detail
