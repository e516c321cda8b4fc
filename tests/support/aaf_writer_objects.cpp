// The AAF object layer of the writer: turns a Document into object storages with
// their "properties" streams, collection indexes and the referenced-properties
// table, then hands the tree to the compound-file layer.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "aaf/pids.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/aaf_writer_internal.hpp"

namespace zembrix::aaf_writer {

namespace {

using detail::CfbStorage;
using detail::CfbStream;

// --- value encodings ---

void put_le(Bytes& out, std::uint64_t v, int n) {
    // Lowest byte first, whatever the machine's byte order; bits above the n bytes are dropped.
    // Writing 0x1234 with n = 2 appends 34 12.
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}
Bytes le(std::uint64_t v, int n) {
    Bytes b;
    put_le(b, v, n);
    return b;
}
void append(Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}
template <std::size_t N>
void append(Bytes& out, const std::array<std::uint8_t, N>& a) {
    for (auto v : a) out.push_back(static_cast<std::byte>(v));
}

}  // namespace

Bytes detail::utf16(std::string_view s) {
    Bytes out;
    std::size_t i = 0;
    // Each call appends one UTF-16 unit, so a character above U+FFFF takes two calls.
    auto unit = [&](std::uint32_t u) { put_le(out, u, 2); };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        // The lead byte tells how many continuation bytes follow, and its mask keeps only the
        // payload bits. For c3 a9, c3 leaves 3 with one byte to come, and (3 << 6) | 0x29 gives
        // U+00E9, stored as e9 00.
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            throw std::runtime_error("string is not UTF-8");
        }
        // The last continuation byte sits at i + extra, so that index has to lie inside the string
        // before the loop below reads it.
        if (extra > 0 && i + extra >= s.size()) throw std::runtime_error("string is not UTF-8");
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) throw std::runtime_error("string is not UTF-8");
            cp = (cp << 6) | (d & 0x3f);
        }
        i += 1 + extra;
        // Characters beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xf600; its
        // upper ten bits give d83d and its lower ten bits de00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    // The terminator is part of the value, so an empty string still takes two bytes.
    unit(0);
    return out;
}

namespace {

using detail::utf16;

Bytes auid_bytes(const Auid& a) {
    Bytes b;
    append(b, a.bytes);
    return b;
}
Bytes mob_id_bytes(const MobId& m) {
    Bytes b;
    append(b, m.bytes);
    return b;
}
// Both halves are stored as 32-bit values, numerator first. The casts keep the bit pattern of a
// negative number. The record definition in build_type_def names its members in this same order.
Bytes rational_bytes(Rational r) {
    Bytes b;
    put_le(b, static_cast<std::uint32_t>(r.numerator), 4);
    put_le(b, static_cast<std::uint32_t>(r.denominator), 4);
    return b;
}
Bytes timestamp_bytes() {
    // 2026-01-02 03:04:05.00
    Bytes b;
    // The year takes two bytes and the other six fields one each, 8 bytes in all. The value is
    // constant, so the output doesn't depend on the clock.
    put_le(b, 2026, 2);
    for (int v : {1, 2, 3, 4, 5, 0}) b.push_back(static_cast<std::byte>(v));
    return b;
}
// A value that carries its own type: one lead byte, the type's AUID, then the raw value with no
// length, since the size of the property bounds it.
Bytes indirect_bytes(const Indirect& v) {
    Bytes b{std::byte{0x4c}};
    append(b, v.type.bytes);
    append(b, v.value);
    return b;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// "<name>-<pid>", squeezed to `limit` characters as the SDK forms child names.
std::string child_name(std::string_view name, std::uint16_t pid, std::size_t limit) {
    const std::string suffix = "-" + hex(pid);
    // The suffix is kept whole and only the name is squeezed. "OperationDefinitions" with pid
    // 0x2603 and limit 21 leaves 16 characters: head 8, a hyphen and tail 7 give
    // "Operatio-nitions-2603". A name that fits is left as it is.
    const std::size_t avail = limit - suffix.size();
    std::string base(name);
    if (base.size() > avail) {
        const std::size_t head = avail / 2;
        const std::size_t tail = avail - 1 - head;
        base = base.substr(0, head) + "-" + base.substr(base.size() - tail);
    }
    return base + suffix;
}

// --- referenced properties ---

enum class Target {
    data_defs,
    op_defs,
    param_defs,
    container_defs,
    interp_defs,
    class_defs,
    type_defs
};

// Numbers the definition collections that weak references point into. A reference stores only the
// small tag; table() writes the property path each tag stands for. Tags are handed out on first
// use, so a collection that nothing refers to gets no entry.
class Tags {
  public:
    std::uint16_t tag(Target t) {
        auto it = tags_.find(t);
        if (it != tags_.end()) return it->second;
        // The tag is the target's position in order_, and table() writes the paths in that order.
        // Reordering or removing entries would make references already written point at another
        // collection.
        const auto n = static_cast<std::uint16_t>(order_.size());
        tags_[t] = n;
        order_.push_back(t);
        return n;
    }
    Bytes table() const {
        // The paths are laid end to end, each closed by a zero, and the second count covers the
        // zeros too. With data_defs as tag 0 and type_defs as tag 1, there are 2 paths and 3 + 1 +
        // 2 + 1 = 7 ids.
        std::vector<std::uint16_t> pids;
        for (Target t : order_) {
            for (std::uint16_t p : path(t)) pids.push_back(p);
            pids.push_back(0);
        }
        Bytes b{std::byte{0x4c}};
        put_le(b, order_.size(), 2);
        put_le(b, pids.size(), 4);
        for (auto p : pids) put_le(b, p, 2);
        return b;
    }

  private:
    // A path runs from the root object down to the collection, one property id per level. It has
    // to agree with where build_header, build_dictionary and build_meta_dictionary put that
    // collection.
    static std::vector<std::uint16_t> path(Target t) {
        switch (t) {
            case Target::data_defs:
                return {aaf::pid::Root::Header, aaf::pid::Header::Dictionary,
                        aaf::pid::Dictionary::DataDefinitions};
            case Target::op_defs:
                return {aaf::pid::Root::Header, aaf::pid::Header::Dictionary,
                        aaf::pid::Dictionary::OperationDefinitions};
            case Target::param_defs:
                return {aaf::pid::Root::Header, aaf::pid::Header::Dictionary,
                        aaf::pid::Dictionary::ParameterDefinitions};
            case Target::container_defs:
                return {aaf::pid::Root::Header, aaf::pid::Header::Dictionary,
                        aaf::pid::Dictionary::ContainerDefinitions};
            case Target::interp_defs:
                return {aaf::pid::Root::Header, aaf::pid::Header::Dictionary,
                        aaf::pid::Dictionary::InterpolationDefinitions};
            case Target::class_defs:
                return {aaf::pid::Root::MetaDictionary, aaf::pid::MetaDictionary::ClassDefinitions};
            case Target::type_defs:
                return {aaf::pid::Root::MetaDictionary, aaf::pid::MetaDictionary::TypeDefinitions};
        }
        return {};
    }
    std::map<Target, std::uint16_t> tags_;
    std::vector<Target> order_;
};

// --- one object under construction ---

struct Keyed;

// Local keys of collection elements: 0, 1, 2... or, with gaps, 1, 3, 5...
thread_local bool g_sparse_keys = false;
// Called with the element count, this also gives the key the next element would take, which vector
// and set write into the index header: for three elements 3, or 7 with gaps.
std::uint32_t local_key(std::uint32_t index) {
    return g_sparse_keys ? 2 * index + 1 : index;
}

// Collects the properties of one object together with the streams and child storages they name.
// Each method records a property entry through add and, where the property holds children or bulk
// data, also adds the storage or stream of that name. finish turns the entries into the
// "properties" stream and gives the storage up to the parent, so objects are assembled from the
// leaves upwards.
class Obj {
  public:
    explicit Obj(Auid clsid) { storage_.clsid = clsid; }

    void data(std::uint16_t pid, Bytes value) { add(pid, 0x82, std::move(value)); }

    // The property's value is the name of the child storage, so the same string n must go into
    // both. The limit of 31 is the longest name a compound file allows beside its terminator.
    void strong(std::uint16_t pid, std::string_view name, Obj child) {
        const std::string n = child_name(name, pid, 31);
        add(pid, 0x22, utf16(n));
        CfbStorage s = std::move(child).finish();
        s.name = n;
        storage_.storages.push_back(std::move(s));
    }

    // An ordered collection: the property holds a base name, an index stream lists the local keys
    // in order, and each child sits in a storage named from base and key. The child with key 10 is
    // "base{a}", as keys are written in hex. An empty vector still gets its property and index.
    void vector(std::uint16_t pid, std::string_view name, std::vector<Obj> children) {
        // The base is held to 21 characters because more is added to it. Braces around a key of up
        // to eight hex digits take 10, which makes 31; " index" takes 6.
        const std::string base = child_name(name, pid, 21);
        add(pid, 0x32, utf16(base));
        const auto n = static_cast<std::uint32_t>(children.size());
        Bytes index = le(n, 4);
        // The header carries the next unused key rather than the highest one in use.
        put_le(index, local_key(n), 4);
        put_le(index, 0xffffffff, 4);
        for (std::uint32_t k = 0; k < n; ++k) {
            put_le(index, local_key(k), 4);
            CfbStorage s = std::move(children[k]).finish();
            s.name = base + "{" + hex(local_key(k)) + "}";
            storage_.storages.push_back(std::move(s));
        }
        storage_.streams.push_back({base + " index", std::move(index), 0, {}});
    }

    void set(std::uint16_t pid, std::string_view name, std::uint16_t key_pid,
             std::vector<Keyed> elements, bool sorted);

    // The value is tag, key property and key size followed by the key itself, 2 + 2 + 1 + 16 = 21
    // bytes. It names a definition by its AUID and does not check that the collection holds it;
    // the collect and use methods of Builder see to that.
    void weak(std::uint16_t pid, std::uint16_t tag, std::uint16_t key_pid, const Auid& key) {
        Bytes v = le(tag, 2);
        put_le(v, key_pid, 2);
        v.push_back(std::byte{16});
        append(v, key.bytes);
        add(pid, 0x02, std::move(v));
    }

    // Unlike vector, this makes no child storages: the index holds the tag, key property and key
    // size once, followed by the bare keys. Order and repeats are kept, which the Rational record
    // needs for its two Int32 members.
    void weak_vector(std::uint16_t pid, std::string_view name, std::uint16_t tag,
                     std::uint16_t key_pid, const std::vector<Auid>& keys) {
        const std::string base = child_name(name, pid, 21);
        add(pid, 0x12, utf16(base));
        Bytes index = le(keys.size(), 4);
        put_le(index, tag, 2);
        put_le(index, key_pid, 2);
        index.push_back(std::byte{16});
        for (const auto& k : keys) append(index, k.bytes);
        storage_.streams.push_back({base + " index", std::move(index), 0, {}});
    }

    // The property holds one lead byte and the stream's name, while the data goes into a stream
    // beside "properties". This is the way round the 0xffff limit on property values. Any name the
    // caller put in s is overwritten.
    void stream(std::uint16_t pid, std::string_view name, CfbStream s) {
        const std::string n = child_name(name, pid, 31);
        Bytes v{std::byte{0x55}};
        append(v, utf16(n));
        add(pid, 0x42, std::move(v));
        s.name = n;
        storage_.streams.push_back(std::move(s));
    }

    void dynamic(const std::vector<DynamicProperty>& props) {
        for (const auto& p : props) {
            // Applies to tagged properties too, although those are not written here: add_dynamic
            // calls this method first and then stores them as vectors.
            if (p.pid < 0x8000) throw std::runtime_error("dynamic property id below 0x8000");
            if (p.tagged.empty()) data(p.pid, p.value);
        }
    }

    // Consumes the object, hence the && qualifier: the storage is moved out, and nothing may be
    // added afterwards. The stream is a 4-byte header, 6 bytes per entry, then the values in entry
    // order. No offsets are stored, so a reader finds a value by adding up the sizes before it.
    // Two values of 4 and 16 bytes start at 4 + 12 = 16 and at 20.
    CfbStorage finish() && {
        Bytes s{std::byte{0x4c}, std::byte{0x20}};
        put_le(s, entries_.size(), 2);
        for (const auto& e : entries_) {
            // The size field has 16 bits, so a value of 0xffff bytes is the largest that fits.
            // Without the check a longer one would be cut to its low bits, and each value after it
            // would be read from the wrong place.
            if (e.value.size() > 0xffff)
                throw std::runtime_error("property value larger than 64 KiB");
            put_le(s, e.pid, 2);
            put_le(s, e.form, 2);
            put_le(s, e.value.size(), 2);
        }
        for (const auto& e : entries_) append(s, e.value);
        storage_.streams.push_back({"properties", std::move(s), 0, {}});
        return std::move(storage_);
    }

  private:
    struct Prop {
        std::uint16_t pid;
        std::uint16_t form;
        Bytes value;
    };
    void add(std::uint16_t pid, std::uint16_t form, Bytes value) {
        // A pid may occur once per object. This also stops two dynamic properties with the same
        // pid on one object, even when note_dynamic accepts them as the same property.
        for (const auto& e : entries_)
            if (e.pid == pid) throw std::runtime_error("property 0x" + hex(pid) + " written twice");
        entries_.push_back({pid, form, std::move(value)});
    }
    std::vector<Prop> entries_;
    CfbStorage storage_;
};

// Holds an Obj by value, so it can be defined only after Obj is complete. Obj::set takes a vector
// of these, which is why its body stands below and not inside the class.
struct Keyed {
    Bytes key;
    Obj obj;
};

void Obj::set(std::uint16_t pid, std::string_view name, std::uint16_t key_pid,
              std::vector<Keyed> elements, bool sorted) {
    const std::string base = child_name(name, pid, 21);
    add(pid, 0x3a, utf16(base));
    const auto n = static_cast<std::uint32_t>(elements.size());
    // One key width serves the whole index and is written once in its header, so all keys of a set
    // need the same length. An empty set has no key to measure and states 16, the size of an AUID.
    const std::size_t key_size = n ? elements.front().key.size() : 16;
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t k = 0; k < n; ++k) order[k] = k;
    // Only the index entries are sorted, by raw key bytes and not by the text form of the ID. The
    // sort is stable, so elements with equal keys keep the order in which they were given.
    if (sorted) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return std::memcmp(elements[a].key.data(), elements[b].key.data(), key_size) < 0;
        });
    }
    Bytes index = le(n, 4);
    put_le(index, local_key(n), 4);
    put_le(index, 0xffffffff, 4);
    put_le(index, key_pid, 2);
    index.push_back(static_cast<std::byte>(key_size));
    for (std::uint32_t k : order) {
        if (elements[k].key.size() != key_size) throw std::logic_error("set keys differ in size");
        // The local key follows the element's original position k, not its place in the sorted
        // index. If the second element sorts first, the index begins with local key 1 (3 with
        // gaps), and that entry still leads to the right storage.
        put_le(index, local_key(k), 4);
        put_le(index, 1, 4);
        append(index, elements[k].key);
    }
    // Storages are emitted in the original order. The objects are moved from here, so this comes
    // after the index has taken what it needs from elements.
    for (std::uint32_t k = 0; k < n; ++k) {
        CfbStorage s = std::move(elements[k].obj).finish();
        s.name = base + "{" + hex(local_key(k)) + "}";
        storage_.storages.push_back(std::move(s));
    }
    storage_.streams.push_back({base + " index", std::move(index), 0, {}});
}

// --- well-known definition names ---

std::string well_known_name(const Auid& id) {
    static const std::pair<const char*, const char*> names[] = {
        {"01030202-0200-0000-060e-2b3404010101", "Sound"},
        {"78e1ebe1-6cef-11d2-807d-006008143e6f", "LegacySound"},
        {"01030202-0100-0000-060e-2b3404010101", "Picture"},
        {"6f3c8ce1-6cef-11d2-807d-006008143e6f", "LegacyPicture"},
        {"01030201-0100-0000-060e-2b3404010101", "Timecode"},
        {"01030201-1000-0000-060e-2b3404010101", "DescriptiveMetadata"},
        {"7f275e81-77e5-11d2-807f-006008143e6f", "LegacyTimecode"},
        {"9d2ea894-0968-11d3-8a38-0050040ef7d2", "Mono Audio Gain"},
        {"9d2ea895-0968-11d3-8a38-0050040ef7d2", "Stereo Audio Gain"},
        {"9d2ea893-0968-11d3-8a38-0050040ef7d2", "Mono Audio Pan"},
        {"0c3bea41-fc05-11d2-8a29-0050040ef7d2", "Mono Audio Dissolve"},
        {"0c3bea42-fc05-11d2-8a29-0050040ef7d2", "Stereo Audio Dissolve"},
        {"6b46dd7a-132d-4856-ab21-8b751d8462ec", "Audio Channel Combiner"},
        {"5b6c85a4-0ede-11d3-80a9-006008143e6f", "LinearInterp"},
        {"5b6c85a5-0ede-11d3-80a9-006008143e6f", "ConstantInterp"},
        {"5b6c85a3-0ede-11d3-80a9-006008143e6f", "NoneInterp"},
        {"5b6c85a6-0ede-11d3-80a9-006008143e6f", "BSplineInterp"},
        {"15829ec3-1f24-458a-960d-c65bb23c2aa1", "LogInterp"},
        {"c09153f7-bd18-4e5a-ad09-cbdd654fa001", "PowerInterp"},
    };
    // Compared as text, so the table entries must be spelled exactly as Auid::text() writes them,
    // or a known ID falls through to the generic name.
    const std::string t = id.text();
    for (const auto& [a, n] : names)
        if (t == a) return n;
    // An unknown ID still gets a name that tells it apart from other unknown ones.
    return "Definition " + t;
}

Auid container_aaf() {
    return Auid::parse("4313b571-d8ba-11d2-809b-006008143e6f");
}

// --- the MetaDictionary's type definitions for the types parameters and
// dynamic properties use ---

struct TypeInfo {
    const char* auid;
    const char* name;
    // The value also indexes the class ID table in build_type_def, so a new kind must be added at
    // the same position in both.
    enum Kind { integer, record_rational, string, character, var_array_u8, boolean, opaque } kind;
    // Read only for integers; the other entries leave it at 0.
    std::uint8_t size;
    bool is_signed;
};
const TypeInfo kTypes[] = {
    {"01010100-0000-0000-060e-2b3401040101", "UInt8", TypeInfo::integer, 1, false},
    {"01010200-0000-0000-060e-2b3401040101", "UInt16", TypeInfo::integer, 2, false},
    {"01010300-0000-0000-060e-2b3401040101", "UInt32", TypeInfo::integer, 4, false},
    {"01010400-0000-0000-060e-2b3401040101", "UInt64", TypeInfo::integer, 8, false},
    {"01010500-0000-0000-060e-2b3401040101", "Int8", TypeInfo::integer, 1, true},
    {"01010600-0000-0000-060e-2b3401040101", "Int16", TypeInfo::integer, 2, true},
    {"01010700-0000-0000-060e-2b3401040101", "Int32", TypeInfo::integer, 4, true},
    {"01010800-0000-0000-060e-2b3401040101", "Int64", TypeInfo::integer, 8, true},
    {"03010100-0000-0000-060e-2b3401040101", "Rational", TypeInfo::record_rational, 0, false},
    {"01100200-0000-0000-060e-2b3401040101", "String", TypeInfo::string, 0, false},
    {"01100100-0000-0000-060e-2b3401040101", "Character", TypeInfo::character, 0, false},
    {"04010100-0000-0000-060e-2b3401040101", "UInt8Array", TypeInfo::var_array_u8, 0, false},
};

const TypeInfo* find_type(const Auid& id) {
    // Parsed once, on the first call, and parallel to kTypes: index i means the same type in both.
    // The pointer returned refers to the static table, so it stays valid while the caller's own
    // lists grow. An ID outside the table gives null.
    static const std::vector<Auid> ids = [] {
        std::vector<Auid> v;
        for (const auto& t : kTypes) v.push_back(Auid::parse(t.auid));
        return v;
    }();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return &kTypes[i];
    return nullptr;
}

// --- the document walk ---

class Builder {
  public:
    // Keeps references only, so the document and the options must outlive the builder. The tree
    // from build() also points into the document, because the essence streams read their bytes
    // from it when the file is written.
    Builder(const Document& doc, const WriteOptions& options) : doc_(doc), options_(options) {}

    // Call this once per builder: the tags and the lists of definitions, classes and types gather
    // in members and are not cleared.
    CfbStorage build() {
        // local_key reads a thread-wide flag, so it is set for the length of this call. The
        // destructor clears it when building throws as well; otherwise the next document on this
        // thread would get keys with gaps.
        struct SparseKeys {
            explicit SparseKeys(bool on) { g_sparse_keys = on; }
            ~SparseKeys() { g_sparse_keys = false; }
        } sparse(options_.sparse_local_keys);
        // Must come first: build_dictionary writes out the lists this fills.
        collect_definitions();
        // The header is built before the MetaDictionary, although it is stored after it. Building
        // it notes the classes, value types and dynamic properties in use, and
        // build_meta_dictionary then writes definitions for exactly what has been noted.
        Obj header = build_header();
        Obj meta = build_meta_dictionary();
        Obj root(Auid::parse("b3b398a5-1c90-11d4-8053-080036210804"));
        // Root properties: MetaDictionary then Header, as real files order them.
        root.strong(aaf::pid::Root::MetaDictionary, "MetaDictionary", std::move(meta));
        root.strong(aaf::pid::Root::Header, "Header", std::move(header));
        CfbStorage r = std::move(root).finish();
        // Written last because any weak reference built above, those in the MetaDictionary
        // included, may still have added a tag.
        r.streams.push_back({"referenced properties", tags_.table(), 0, {}});
        return r;
    }

  private:
    // Definitions referenced anywhere, in first-use order.
    void use_data_def(const Auid& id) { add_unique(data_defs_, id); }
    void use_op(const Auid& id) { add_unique(op_defs_, id); }
    void use_interp(const Auid& id) { add_unique(interp_defs_, id); }
    static void add_unique(std::vector<Auid>& v, const Auid& id) {
        // A linear search that keeps first-use order, so the same document gives the same order of
        // definitions every time.
        if (std::find(v.begin(), v.end(), id) == v.end()) v.push_back(id);
    }

    // Walks the children recursively, so operations nested in sequences, selectors and transitions
    // are found too. Each ID that build_component writes as a weak reference has to be gathered
    // here, or the reference would have no definition to lead to.
    void collect_component(const Component& c) {
        if (c.data_definition) use_data_def(*c.data_definition);
        if (c.kind == Component::Kind::operation_group) {
            use_op(c.operation);
            for (const auto& p : c.parameters)
                if (p.kind == Parameter::Kind::varying) use_interp(p.interpolation);
        }
        for (const auto& ch : c.children) collect_component(ch);
    }

    void collect_definitions() {
        for (const auto& m : doc_.mobs)
            for (const auto& s : m.slots)
                if (s.segment) collect_component(*s.segment);
        // Definitions the document lists but no component uses are added after the used ones, so
        // they reach the Dictionary as well.
        for (const auto& d : doc_.operation_definitions) use_op(d.id);
        // Each operation definition refers to the sound data definition, so it must be present
        // even when no component names it.
        if (!op_defs_.empty()) use_data_def(ids::data_sound());
        for (const auto& d : doc_.data_definitions) use_data_def(d.id);
        for (const auto& d : doc_.interpolation_definitions) use_interp(d.id);
    }

    static const Definition* find_def(const std::vector<Definition>& defs, const Auid& id) {
        for (const auto& d : defs)
            if (d.id == id) return &d;
        return nullptr;
    }

    void definition_props(Obj& o, const Definition& d) {
        o.data(aaf::pid::DefinitionObject::Identification, auid_bytes(d.id));
        if (d.name) o.data(aaf::pid::DefinitionObject::Name, utf16(*d.name));
        if (d.description) o.data(aaf::pid::DefinitionObject::Description, utf16(*d.description));
    }

    // Content is built before the Dictionary, so the tags its references need get the lowest
    // numbers. Swapping the two would renumber the tags and change the bytes of the file.
    Obj build_header() {
        Obj h(ids::class_id("Header"));
        h.data(aaf::pid::Header::ByteOrder, le(0x4949, 2));
        h.data(aaf::pid::Header::LastModified, timestamp_bytes());
        h.strong(aaf::pid::Header::Content, "Content", build_content());
        h.strong(aaf::pid::Header::Dictionary, "Dictionary", build_dictionary());
        h.data(aaf::pid::Header::Version, Bytes{std::byte{1}, std::byte{1}});
        std::vector<Obj> idents;
        idents.push_back(build_identification());
        h.vector(aaf::pid::Header::IdentificationList, "IdentificationList", std::move(idents));
        h.data(aaf::pid::Header::ObjectModelVersion, le(1, 4));
        h.data(aaf::pid::Header::OperationalPattern,
               auid_bytes(Auid::parse("0d011201-0100-0000-060e-2b3404010105")));
        return h;
    }

    Obj build_identification() {
        Obj i(ids::class_id("Identification"));
        i.data(aaf::pid::Identification::CompanyName, utf16("Zembrix"));
        i.data(aaf::pid::Identification::ProductName, utf16("Zembrix test writer"));
        // Four 16-bit numbers and a closing byte, 9 bytes in all.
        Bytes version;
        for (int v : {0, 1, 0, 0}) put_le(version, v, 2);
        version.push_back(std::byte{1});
        i.data(aaf::pid::Identification::ProductVersion, version);
        i.data(aaf::pid::Identification::ProductVersionString, utf16("0.1.0"));
        i.data(aaf::pid::Identification::ProductID,
               auid_bytes(Auid::parse("5a7eb111-0001-4a0f-8e2d-7a6e1b2c3d4e")));
        i.data(aaf::pid::Identification::Date, timestamp_bytes());
        i.data(aaf::pid::Identification::Platform, utf16("Linux"));
        i.data(aaf::pid::Identification::GenerationAUID,
               auid_bytes(Auid::parse("5a7eb111-0002-4a0f-8e2d-7a6e1b2c3d4e")));
        return i;
    }

    Obj build_content() {
        Obj c(ids::class_id("ContentStorage"));
        std::vector<Keyed> mobs;
        // The set is keyed by the mob's ID taken from the document. The key is there even when
        // write_mob_id is off and the mob object itself lacks the MobID property.
        for (const auto& m : doc_.mobs) mobs.push_back({mob_id_bytes(m.id), build_mob(m)});
        c.set(aaf::pid::ContentStorage::Mobs, "Mobs", aaf::pid::Mob::MobID, std::move(mobs),
              options_.sort_sets);
        // Without essences the property is left out altogether, while Mobs is written even for an
        // empty document.
        if (!doc_.essences.empty()) {
            std::vector<Keyed> ess;
            for (const auto& e : doc_.essences)
                ess.push_back({mob_id_bytes(e.mob_id), build_essence(e)});
            c.set(aaf::pid::ContentStorage::EssenceData, "EssenceData",
                  aaf::pid::EssenceData::MobID, std::move(ess), options_.sort_sets);
        }
        return c;
    }

    Obj build_essence(const Essence& e) {
        Obj o(ids::class_id("EssenceData"));
        o.data(aaf::pid::EssenceData::MobID, mob_id_bytes(e.mob_id));
        CfbStream s;
        // Either way the stream ends up with a generator, so size has to be set: stream_size()
        // ignores the bytes member once generate is present.
        if (e.generate) {
            s.size = e.size;
            s.generate = e.generate;
        } else {
            // Points at the document's bytes instead of copying them, which keeps a large essence
            // in memory only once. The document must not be changed or destroyed until the
            // compound file has been written.
            const Bytes* bytes = &e.bytes;
            s.size = bytes->size();
            s.generate = [bytes](std::uint64_t offset, std::span<std::byte> out) {
                std::memcpy(out.data(), bytes->data() + offset, out.size());
            };
        }
        o.stream(aaf::pid::EssenceData::Data, "Data", std::move(s));
        return o;
    }

    // The stored class: the baseline one, or an extension class declared in the MetaDictionary.
    Auid class_of(const std::optional<Auid>& override_id, std::string_view baseline) {
        // A baseline class needs no definition of its own here and is not noted. An override is,
        // with its ancestors, so that the MetaDictionary declares it; use_class throws when the ID
        // is unknown.
        if (!override_id) return ids::class_id(baseline);
        use_class(*override_id);
        return *override_id;
    }

    // Records the properties for the class definition and then writes them. Plain values go out
    // through Obj::dynamic; tagged ones become a vector of TaggedValue objects under the same pid.
    // Each builder calls this last, so dynamic properties follow the fixed ones.
    void add_dynamic(Obj& o, const Auid& cls, const std::vector<DynamicProperty>& props) {
        note_dynamic(cls, props);
        o.dynamic(props);
        for (const auto& p : props) {
            if (p.tagged.empty()) continue;
            std::vector<Obj> entries;
            for (const TaggedValue& t : p.tagged) {
                Obj e(ids::class_id("TaggedValue"));
                e.data(aaf::pid::TaggedValue::Name, utf16(t.name));
                // Noting the type here is what gives it a definition in the MetaDictionary.
                use_value_type(t.value.type);
                e.data(aaf::pid::TaggedValue::Value, indirect_bytes(t.value));
                entries.push_back(std::move(e));
            }
            o.vector(p.pid, p.name, std::move(entries));
        }
    }

    // Collects, for each class, the distinct dynamic properties that build_class_def will declare.
    // The first use of a pid within a class supplies the name and type that get declared; later
    // uses only have to carry the same property ID.
    void note_dynamic(const Auid& cls, const std::vector<DynamicProperty>& props) {
        for (const auto& p : props) {
            auto& list = dynamic_by_class_[cls.text()];
            bool found = false;
            for (const auto& q : list) {
                if (q.pid == p.pid) {
                    if (!(q.id == p.id))
                        throw std::runtime_error("dynamic property id 0x" + hex(p.pid) +
                                                 " used for two properties");
                    found = true;
                }
            }
            if (!found) list.push_back(p);
            // A pid must mean one property across the whole file, not just within a class. If
            // 0x8001 stands for property A on one class and property B on another, this scan
            // throws; the same property on both classes passes and is declared in each.
            for (const auto& [other_cls, other] : dynamic_by_class_)
                for (const auto& q : other)
                    if (q.pid == p.pid && !(q.id == p.id))
                        throw std::runtime_error("dynamic property id 0x" + hex(p.pid) +
                                                 " used for two properties");
            // Inside the loop, so a class without dynamic properties is not declared on their
            // account.
            use_class(cls);
        }
    }

    Obj build_mob(const Mob& m) {
        const char* base = m.kind == Mob::Kind::composition ? "CompositionMob"
                           : m.kind == Mob::Kind::master    ? "MasterMob"
                                                            : "SourceMob";
        const Auid cls = class_of(m.class_id, base);
        Obj o(cls);
        // Can be switched off to give a mob without this property; its key in the Mobs index is
        // not affected.
        if (m.write_mob_id) o.data(aaf::pid::Mob::MobID, mob_id_bytes(m.id));
        if (m.name) o.data(aaf::pid::Mob::Name, utf16(*m.name));
        std::vector<Obj> slots;
        for (const auto& s : m.slots) slots.push_back(build_slot(s));
        o.vector(aaf::pid::Mob::Slots, "Slots", std::move(slots));
        o.data(aaf::pid::Mob::LastModified, timestamp_bytes());
        o.data(aaf::pid::Mob::CreationTime, timestamp_bytes());
        if (m.usage_code) o.data(aaf::pid::Mob::UsageCode, auid_bytes(*m.usage_code));
        if (m.kind == Mob::Kind::source) {
            // Checked only for source mobs, the one kind whose descriptor is written here.
            if (!m.descriptor) throw std::runtime_error("a source mob needs an essence descriptor");
            o.strong(aaf::pid::SourceMob::EssenceDescription, "EssenceDescription",
                     build_descriptor(*m.descriptor));
        }
        add_dynamic(o, cls, m.dynamic_properties);
        return o;
    }

    Obj build_slot(const Slot& s) {
        const char* base = s.kind == Slot::Kind::timeline ? "TimelineMobSlot"
                           : s.kind == Slot::Kind::event  ? "EventMobSlot"
                                                          : "StaticMobSlot";
        // Slots take no class override, so dynamic properties on them are declared on the baseline
        // class itself.
        const Auid cls = ids::class_id(base);
        Obj o(cls);
        o.data(aaf::pid::MobSlot::SlotID, le(s.id, 4));
        if (s.name) o.data(aaf::pid::MobSlot::SlotName, utf16(*s.name));
        if (s.segment) o.strong(aaf::pid::MobSlot::Segment, "Segment", build_component(*s.segment));
        if (s.physical_track_number)
            o.data(aaf::pid::MobSlot::PhysicalTrackNumber, le(*s.physical_track_number, 4));
        // Only timeline slots get an origin, fixed at 0. A static slot has no edit rate property,
        // so a rate set on one is not written.
        if (s.kind == Slot::Kind::timeline) {
            if (s.edit_rate)
                o.data(aaf::pid::TimelineMobSlot::EditRate, rational_bytes(*s.edit_rate));
            o.data(aaf::pid::TimelineMobSlot::Origin, le(0, 8));
        } else if (s.kind == Slot::Kind::event && s.edit_rate) {
            o.data(aaf::pid::EventMobSlot::EditRate, rational_bytes(*s.edit_rate));
        }
        add_dynamic(o, cls, s.dynamic_properties);
        return o;
    }

    Obj build_component(const Component& c) {
        // Indexed by the numeric value of Component::Kind, so the names must follow the order of
        // that enumeration.
        static const char* names[] = {"Sequence",   "SourceClip",     "Filler",
                                      "Transition", "OperationGroup", "Timecode",
                                      "Selector",   "NestedScope",    "CommentMarker"};
        const Auid cls = class_of(c.class_id, names[static_cast<int>(c.kind)]);
        Obj o(cls);
        if (c.data_definition) {
            o.weak(aaf::pid::Component::DataDefinition, tags_.tag(Target::data_defs),
                   aaf::pid::DefinitionObject::Identification, *c.data_definition);
        }
        // An absent length leaves the property out, which differs from a stored 0. The cast keeps
        // the two's complement bits, so -1 becomes eight ff bytes.
        if (c.length)
            o.data(aaf::pid::Component::Length, le(static_cast<std::uint64_t>(*c.length), 8));
        switch (c.kind) {
            case Component::Kind::sequence: {
                std::vector<Obj> kids;
                for (const auto& k : c.children) kids.push_back(build_component(k));
                // Written even with no children, so an empty sequence still has its Components
                // property.
                o.vector(aaf::pid::Sequence::Components, "Components", std::move(kids));
                break;
            }
            case Component::Kind::source_clip:
                o.data(aaf::pid::SourceReference::SourceID, mob_id_bytes(c.source_id));
                o.data(aaf::pid::SourceReference::SourceMobSlotID, le(c.source_slot_id, 4));
                // Without a start the property is missing rather than 0.
                if (c.start)
                    o.data(aaf::pid::SourceClip::StartTime,
                           le(static_cast<std::uint64_t>(*c.start), 8));
                break;
            case Component::Kind::filler:
                break;
            case Component::Kind::transition:
                // The child list is shared by all kinds of component, so a transition's single
                // operation group is checked here before it is stored as one child object and not
                // as a vector.
                if (c.children.size() != 1 ||
                    c.children[0].kind != Component::Kind::operation_group)
                    throw std::runtime_error("a transition needs exactly one operation group");
                o.strong(aaf::pid::Transition::OperationGroup, "OperationGroup",
                         build_component(c.children[0]));
                o.data(aaf::pid::Transition::CutPoint,
                       le(static_cast<std::uint64_t>(c.cut_point), 8));
                break;
            case Component::Kind::operation_group: {
                o.weak(aaf::pid::OperationGroup::Operation, tags_.tag(Target::op_defs),
                       aaf::pid::DefinitionObject::Identification, c.operation);
                // An operation without inputs gets no InputSegments property, unlike a sequence,
                // which stores an empty vector.
                if (!c.children.empty()) {
                    std::vector<Obj> kids;
                    for (const auto& k : c.children) kids.push_back(build_component(k));
                    o.vector(aaf::pid::OperationGroup::InputSegments, "InputSegments",
                             std::move(kids));
                }
                if (!c.parameters.empty()) {
                    std::vector<Keyed> params;
                    for (const auto& p : c.parameters)
                        params.push_back({auid_bytes(p.definition), build_parameter(p)});
                    // Stored as a set keyed by the definition, as every writer does.
                    o.set(aaf::pid::OperationGroup::Parameters, "Parameters",
                          aaf::pid::DefinitionObject::Identification, std::move(params),
                          options_.sort_sets);
                }
                break;
            }
            case Component::Kind::selector: {
                if (c.children.empty())
                    throw std::runtime_error("a selector needs a selected segment");
                // The first child is the selected segment and the rest, in order, are the
                // alternates. With three children, the second and third go into Alternates; with
                // one, that property is left out.
                o.strong(aaf::pid::Selector::Selected, "Selected", build_component(c.children[0]));
                if (c.children.size() > 1) {
                    std::vector<Obj> alts;
                    for (std::size_t i = 1; i < c.children.size(); ++i)
                        alts.push_back(build_component(c.children[i]));
                    o.vector(aaf::pid::Selector::Alternates, "Alternates", std::move(alts));
                }
                break;
            }
            case Component::Kind::nested_scope: {
                std::vector<Obj> kids;
                for (const auto& k : c.children) kids.push_back(build_component(k));
                o.vector(aaf::pid::NestedScope::Slots, "Slots", std::move(kids));
                break;
            }
            case Component::Kind::comment_marker:
                o.data(aaf::pid::Event::Position, le(static_cast<std::uint64_t>(c.position), 8));
                if (c.comment) o.data(aaf::pid::Event::Comment, utf16(*c.comment));
                break;
            case Component::Kind::timecode:
                o.data(aaf::pid::Timecode::Start,
                       le(static_cast<std::uint64_t>(c.timecode_start), 8));
                o.data(aaf::pid::Timecode::FPS, le(c.fps, 2));
                o.data(aaf::pid::Timecode::Drop,
                       Bytes{std::byte{static_cast<std::uint8_t>(c.drop ? 1 : 0)}});
                break;
        }
        add_dynamic(o, cls, c.dynamic_properties);
        return o;
    }

    Obj build_parameter(const Parameter& p) {
        const Auid cls =
            ids::class_id(p.kind == Parameter::Kind::constant ? "ConstantValue" : "VaryingValue");
        Obj o(cls);
        // Stored as a plain AUID value and not as a weak reference, so it takes no tag and doesn't
        // need the definition to be in the Dictionary.
        o.data(aaf::pid::Parameter::Definition, auid_bytes(p.definition));
        if (p.kind == Parameter::Kind::constant) {
            if (!p.value) throw std::runtime_error("a constant parameter needs a value");
            // Notes the type before the value is stored, so that build_meta_dictionary can define
            // it later.
            use_value_type(p.value->type);
            o.data(aaf::pid::ConstantValue::Value, indirect_bytes(*p.value));
        } else {
            // The interpolation, in contrast, is a weak reference; collect_component has put it on
            // the list the Dictionary is written from.
            o.weak(aaf::pid::VaryingValue::Interpolation, tags_.tag(Target::interp_defs),
                   aaf::pid::DefinitionObject::Identification, p.interpolation);
            std::vector<Obj> points;
            // Points keep the order the document gives them; nothing here sorts them by time.
            for (const auto& cp : p.points) {
                Obj q(ids::class_id("ControlPoint"));
                use_value_type(cp.value.type);
                q.data(aaf::pid::ControlPoint::Value, indirect_bytes(cp.value));
                q.data(aaf::pid::ControlPoint::Time, rational_bytes(cp.time));
                if (cp.edit_hint)
                    q.data(aaf::pid::ControlPoint::EditHint, Bytes{std::byte{*cp.edit_hint}});
                points.push_back(std::move(q));
            }
            o.vector(aaf::pid::VaryingValue::PointList, "PointList", std::move(points));
        }
        add_dynamic(o, cls, p.dynamic_properties);
        return o;
    }

    Obj build_descriptor(const Descriptor& d) {
        // Indexed by the numeric value of Descriptor::Kind, so the order has to match that
        // enumeration.
        static const char* names[] = {"WAVEDescriptor",  "PCMDescriptor",  "AIFCDescriptor",
                                      "SoundDescriptor", "TapeDescriptor", "ImportDescriptor"};
        const Auid cls = class_of(d.class_id, names[static_cast<int>(d.kind)]);
        Obj o(cls);
        // Tape and import descriptors stand for physical or imported sources and carry no sample
        // rate, length or container. has_file_descriptor makes the same distinction to decide
        // whether the container definition is needed, so the two must change together.
        const bool file = d.kind != Descriptor::Kind::tape && d.kind != Descriptor::Kind::import;
        if (file) {
            o.data(aaf::pid::FileDescriptor::SampleRate, rational_bytes(d.sample_rate));
            o.data(aaf::pid::FileDescriptor::Length, le(static_cast<std::uint64_t>(d.length), 8));
            o.weak(aaf::pid::FileDescriptor::ContainerFormat, tags_.tag(Target::container_defs),
                   aaf::pid::DefinitionObject::Identification, container_aaf());
        }
        const bool sound = d.kind == Descriptor::Kind::pcm || d.kind == Descriptor::Kind::sound;
        if (sound) {
            if (d.audio_sampling_rate)
                o.data(aaf::pid::SoundDescriptor::AudioSamplingRate,
                       rational_bytes(*d.audio_sampling_rate));
            if (d.channels) o.data(aaf::pid::SoundDescriptor::Channels, le(*d.channels, 4));
            if (d.quantization_bits)
                o.data(aaf::pid::SoundDescriptor::QuantizationBits, le(*d.quantization_bits, 4));
        }
        // Block alignment and byte rate are worked out when the document leaves them open. Two
        // channels of 24 bits give 3 bytes a sample and an alignment of 6; at 48000 Hz that is
        // 288000 bytes a second. The defaults of 1 channel and 16 bits serve this sum only and are
        // not written as properties.
        if (d.kind == Descriptor::Kind::pcm) {
            const std::uint32_t ch = d.channels.value_or(1);
            // Rounds up to whole bytes: 16 bits give 2, and both 20 and 24 give 3.
            const std::uint32_t bytes = (d.quantization_bits.value_or(16) + 7) / 8;
            const std::uint16_t align =
                d.block_align.value_or(static_cast<std::uint16_t>(ch * bytes));
            const Rational r = d.audio_sampling_rate.value_or(d.sample_rate);
            // Fractions are cut off, so 48000000/1001 counts as 47952. A zero denominator gives a
            // rate of 0 instead of a division by zero.
            const std::uint32_t rate =
                r.denominator ? static_cast<std::uint32_t>(r.numerator / r.denominator) : 0;
            o.data(aaf::pid::PCMDescriptor::BlockAlign, le(align, 2));
            o.data(aaf::pid::PCMDescriptor::AverageBPS,
                   le(d.average_bps.value_or(rate * align), 4));
        }
        if (d.kind == Descriptor::Kind::wave) o.data(aaf::pid::WAVEDescriptor::Summary, d.summary);
        if (d.kind == Descriptor::Kind::aifc) o.data(aaf::pid::AIFCDescriptor::Summary, d.summary);
        if (!d.locators.empty()) {
            std::vector<Obj> locators;
            for (const Locator& l : d.locators) {
                // Both kinds keep their text in the same field of the document; only the class and
                // the property that receives it differ.
                const bool network = l.kind == Locator::Kind::network;
                Obj q(ids::class_id(network ? "NetworkLocator" : "TextLocator"));
                q.data(network ? aaf::pid::NetworkLocator::URLString : aaf::pid::TextLocator::Name,
                       utf16(l.text));
                locators.push_back(std::move(q));
            }
            o.vector(aaf::pid::EssenceDescriptor::Locator, "Locator", std::move(locators));
        }
        add_dynamic(o, cls, d.dynamic_properties);
        return o;
    }

    // A Dictionary set of definitions for `used`, named as `given` lists them or by their
    // well-known names; `extra` adds the properties of that class.
    void definition_set(Obj& d, std::uint16_t pid, std::string_view name, const char* cls,
                        const std::vector<Auid>& used, const std::vector<Definition>& given,
                        const std::function<void(Obj&, const Auid&)>& extra = {}) {
        // No definitions means no property at all, not an empty set.
        if (used.empty()) return;
        std::vector<Keyed> defs;
        for (const auto& id : used) {
            const Definition* g = find_def(given, id);
            Obj o(ids::class_id(cls));
            // A definition listed in the document wins, with its own name and description.
            // Otherwise one is made up from the ID with a well-known or generic name and no
            // description.
            definition_props(o, g ? *g : Definition{id, well_known_name(id), std::nullopt});
            if (extra) extra(o, id);
            defs.push_back({auid_bytes(id), std::move(o)});
        }
        d.set(pid, name, aaf::pid::DefinitionObject::Identification, std::move(defs),
              options_.sort_sets);
    }

    Obj build_dictionary() {
        Obj d(ids::class_id("Dictionary"));
        definition_set(
            d, aaf::pid::Dictionary::OperationDefinitions, "OperationDefinitions",
            "OperationDefinition", op_defs_, doc_.operation_definitions,
            [&](Obj& o, const Auid& id) {
                // All operations refer to the sound definition, which collect_definitions adds as
                // soon as there is one operation.
                o.weak(aaf::pid::OperationDefinition::DataDefinition, tags_.tag(Target::data_defs),
                       aaf::pid::DefinitionObject::Identification, ids::data_sound());
                // Dissolves take two inputs; everything else one, the channel
                // combiner included, as the editors write it.
                const std::string t = id.text();
                // rfind with position 0 can match only at the start, so this tests the first eight
                // hex digits of the ID.
                const bool dissolve = t.rfind("0c3bea41", 0) == 0 || t.rfind("0c3bea42", 0) == 0 ||
                                      t.rfind("2311bd90", 0) == 0;
                o.data(aaf::pid::OperationDefinition::NumberInputs, le(dissolve ? 2 : 1, 4));
            });
        // Taken only from the document's own list: parameters used by components are not gathered.
        // A parameter whose definition isn't listed is still written, but without an entry here.
        if (!doc_.parameter_definitions.empty()) {
            std::vector<Keyed> params;
            for (const auto& p : doc_.parameter_definitions) {
                Obj o(ids::class_id("ParameterDefinition"));
                definition_props(o, p);
                // The definition refers to its type by weak reference, so the type is noted for
                // the TypeDefinitions set.
                use_value_type(p.type);
                o.weak(aaf::pid::ParameterDefinition::Type, tags_.tag(Target::type_defs),
                       aaf::pid::MetaDefinition::Identification, p.type);
                params.push_back({auid_bytes(p.id), std::move(o)});
            }
            d.set(aaf::pid::Dictionary::ParameterDefinitions, "ParameterDefinitions",
                  aaf::pid::DefinitionObject::Identification, std::move(params),
                  options_.sort_sets);
        }
        definition_set(d, aaf::pid::Dictionary::DataDefinitions, "DataDefinitions",
                       "DataDefinition", data_defs_, doc_.data_definitions);
        if (has_file_descriptor())
            definition_set(d, aaf::pid::Dictionary::ContainerDefinitions, "ContainerDefinitions",
                           "ContainerDefinition", {container_aaf()},
                           {Definition{container_aaf(), "AAF", std::nullopt}});
        definition_set(d, aaf::pid::Dictionary::InterpolationDefinitions,
                       "InterpolationDefinitions", "InterpolationDefinition", interp_defs_,
                       doc_.interpolation_definitions);
        return d;
    }

    bool has_file_descriptor() const {
        for (const auto& m : doc_.mobs)
            if (m.descriptor && m.descriptor->kind != Descriptor::Kind::tape &&
                m.descriptor->kind != Descriptor::Kind::import)
                return true;
        return false;
    }

    // --- MetaDictionary ---

    void use_value_type(const Auid& type) {
        // Types outside kTypes, other than the 32-bit float, are passed over silently: their
        // values are written, but they get no type definition.
        if (type == Indirect::float32_type() || find_type(type)) add_unique(types_, type);
    }

    void use_class(const Auid& cls) {
        // The class and its ancestors up to InterchangeObject.
        Auid id = cls;
        for (int depth = 0; depth < 32; ++depth) {
            // A class already listed was added by a walk that went on to its ancestors, so there
            // is nothing more to do above it. Walking up from a second mob class adds that class
            // and stops at the first shared ancestor.
            if (std::find(classes_.begin(), classes_.end(), id) != classes_.end()) return;
            classes_.push_back(id);
            const auto parent = parent_of(id);
            // The top class is reported as its own parent, which ends the walk.
            if (!parent || *parent == id) return;
            id = *parent;
        }
        throw std::runtime_error("extension classes form a cycle");
    }

    const ExtensionClass* extension(const Auid& id) const {
        for (const auto& e : doc_.extension_classes)
            if (e.id == id) return &e;
        return nullptr;
    }

    std::optional<Auid> parent_of(const Auid& id) const {
        // Declared extensions are looked up before the baseline table, so a declaration wins if
        // both hold the ID.
        if (const auto* e = extension(id)) return e->parent;
        if (const auto* b = detail::find_baseline_class(id)) {
            if (std::string_view(b->parent) == "Root") return id;  // InterchangeObject names itself
            return ids::class_id(b->parent);
        }
        throw std::runtime_error("class " + id.text() + " is neither baseline nor declared");
    }

    Obj build_meta_dictionary() {
        Obj m(ids::class_id("MetaDictionary"));
        // Declares the document's extension classes even when no object uses them. Those in use
        // are already listed, and use_class skips them.
        for (const auto& e : doc_.extension_classes) use_class(e.id);
        if (!classes_.empty()) {
            std::vector<Keyed> defs;
            for (const auto& id : classes_) defs.push_back({auid_bytes(id), build_class_def(id)});
            m.set(aaf::pid::MetaDictionary::ClassDefinitions, "ClassDefinitions",
                  aaf::pid::MetaDefinition::Identification, std::move(defs), options_.sort_sets);
        }
        // Type definitions for every type referenced, with the types they refer to.
        for (std::size_t i = 0; i < types_.size(); ++i) {
            const TypeInfo* t = find_type(types_[i]);
            // The 32-bit float is in the list but not in kTypes; it refers to no other type.
            if (!t) continue;
            if (t->kind == TypeInfo::record_rational) add_unique(types_, ids::type_int32());
            if (t->kind == TypeInfo::string)
                add_unique(types_, Auid::parse("01100100-0000-0000-060e-2b3401040101"));
            if (t->kind == TypeInfo::var_array_u8) add_unique(types_, ids::type_uint8());
        }
        if (!types_.empty()) {
            std::vector<Keyed> defs;
            for (const auto& id : types_) defs.push_back({auid_bytes(id), build_type_def(id)});
            m.set(aaf::pid::MetaDictionary::TypeDefinitions, "TypeDefinitions",
                  aaf::pid::MetaDefinition::Identification, std::move(defs), options_.sort_sets);
        }
        return m;
    }

    Obj build_class_def(const Auid& id) {
        Obj o(ids::class_id("ClassDefinition"));
        std::string name;
        bool concrete = true;
        if (const auto* e = extension(id)) {
            name = e->name;
            concrete = e->concrete;
        } else if (const auto* b = detail::find_baseline_class(id)) {
            name = b->name;
            concrete = b->concrete;
        }
        o.data(aaf::pid::MetaDefinition::Identification, auid_bytes(id));
        o.data(aaf::pid::MetaDefinition::Name, utf16(name));
        // The class at the top refers to itself here, as parent_of returns its own ID.
        o.weak(aaf::pid::ClassDefinition::ParentClass, tags_.tag(Target::class_defs),
               aaf::pid::MetaDefinition::Identification, *parent_of(id));
        // note_dynamic files properties under the text form of the class ID, so the lookup uses
        // the same form. Only the class that carried the properties lists them, not its ancestors
        // or descendants.
        const auto it = dynamic_by_class_.find(id.text());
        if (it != dynamic_by_class_.end()) {
            std::vector<Keyed> props;
            for (const auto& p : it->second) {
                Obj pd(ids::class_id("PropertyDefinition"));
                pd.data(aaf::pid::MetaDefinition::Identification, auid_bytes(p.id));
                pd.data(aaf::pid::MetaDefinition::Name, utf16(p.name));
                pd.data(aaf::pid::PropertyDefinition::Type, auid_bytes(p.type));
                pd.data(aaf::pid::PropertyDefinition::IsOptional, Bytes{std::byte{1}});
                // Ties the property's AUID to the 16-bit pid that objects store. Without it a
                // reader couldn't tell which definition a dynamic pid belongs to.
                pd.data(aaf::pid::PropertyDefinition::LocalIdentification, le(p.pid, 2));
                props.push_back({auid_bytes(p.id), std::move(pd)});
            }
            o.set(aaf::pid::ClassDefinition::Properties, "Properties",
                  aaf::pid::MetaDefinition::Identification, std::move(props), options_.sort_sets);
        }
        o.data(aaf::pid::ClassDefinition::IsConcrete,
               Bytes{std::byte{static_cast<std::uint8_t>(concrete ? 1 : 0)}});
        return o;
    }

    Obj build_type_def(const Auid& id) {
        if (id == Indirect::float32_type()) {
            // No baseline type holds a float; declared as an opaque vendor type.
            Obj o(Auid::parse("0d010101-0222-0000-060e-2b3402060101"));
            o.data(aaf::pid::MetaDefinition::Identification, auid_bytes(id));
            o.data(aaf::pid::MetaDefinition::Name, utf16("Float32"));
            return o;
        }
        // Not null here: types_ receives only the float type, handled above, and types found in
        // kTypes.
        const TypeInfo* t = find_type(id);
        static const char* clsids[] = {
            "0d010101-0204-0000-060e-2b3402060101",  // integer
            "0d010101-020d-0000-060e-2b3402060101",  // record
            "0d010101-020b-0000-060e-2b3402060101",  // string
            "0d010101-0223-0000-060e-2b3402060101",  // character
            "0d010101-0209-0000-060e-2b3402060101",  // variable array
            "0d010101-0207-0000-060e-2b3402060101",  // enumeration
            "0d010101-0222-0000-060e-2b3402060101",  // opaque
        };
        // The kind is used directly as the index, so the table above has to follow the order of
        // TypeInfo::Kind.
        Obj o(Auid::parse(clsids[t->kind]));
        o.data(aaf::pid::MetaDefinition::Identification, auid_bytes(id));
        o.data(aaf::pid::MetaDefinition::Name, utf16(t->name));
        switch (t->kind) {
            case TypeInfo::integer:
                o.data(aaf::pid::TypeDefinitionInteger::Size, Bytes{std::byte{t->size}});
                o.data(aaf::pid::TypeDefinitionInteger::IsSigned,
                       Bytes{std::byte{static_cast<std::uint8_t>(t->is_signed ? 1 : 0)}});
                break;
            case TypeInfo::record_rational: {
                const std::uint16_t tag = tags_.tag(Target::type_defs);
                // Two members, both Int32, given as references by ID. The loop in
                // build_meta_dictionary has added Int32 to the list, so the references have a
                // definition to lead to.
                o.weak_vector(aaf::pid::TypeDefinitionRecord::MemberTypes, "MemberTypes", tag,
                              aaf::pid::MetaDefinition::Identification,
                              {ids::type_int32(), ids::type_int32()});
                // The names are joined into one value and kept apart by their terminators: 10 and
                // 12 UTF-16 units, 44 bytes in all. Their order matches the member types and the
                // layout of rational_bytes.
                Bytes names = utf16("Numerator");
                append(names, utf16("Denominator"));
                o.data(aaf::pid::TypeDefinitionRecord::MemberNames, names);
                break;
            }
            case TypeInfo::string:
                o.weak(aaf::pid::TypeDefinitionString::ElementType, tags_.tag(Target::type_defs),
                       aaf::pid::MetaDefinition::Identification,
                       Auid::parse("01100100-0000-0000-060e-2b3401040101"));
                break;
            case TypeInfo::var_array_u8:
                o.weak(aaf::pid::TypeDefinitionVariableArray::ElementType,
                       tags_.tag(Target::type_defs), aaf::pid::MetaDefinition::Identification,
                       ids::type_uint8());
                break;
            // The character type needs nothing beyond its ID and name.
            default:
                break;
        }
        return o;
    }

    const Document& doc_;
    const WriteOptions& options_;
    // Shared by all weak references of the file, so a tag means the same collection wherever it is
    // stored.
    Tags tags_;
    // Filled by collect_definitions before anything is built and only read after that.
    std::vector<Auid> data_defs_, op_defs_, interp_defs_;
    // Filled while the objects are built and then written out by build_meta_dictionary.
    std::vector<Auid> classes_, types_;
    std::map<std::string, std::vector<DynamicProperty>> dynamic_by_class_;
};

Auid header_signature(std::uint32_t sector_size) {
    // The value goes into the file header, so it has to be picked from the same sector size that
    // write_cfb is given. Any size but 4096 gets the second one.
    return sector_size == 4096 ? Auid::parse("0d010201-0200-0000-060e-2b3403020101")
                               : Auid::parse("42464141-000d-4d4f-060e-2b34010101ff");
}

}  // namespace

// Writes to a ".part" file beside the target and renames it once it is complete, so a failure on
// the way leaves whatever was at path untouched.
void write_aaf(const Document& doc, const std::filesystem::path& path,
               const WriteOptions& options) {
    Builder builder(doc, options);
    // Builds the whole tree before any file is opened, so a document the builder rejects leaves no
    // file behind. Essence data isn't produced yet; write_cfb asks for it while writing.
    const CfbStorage root = builder.build();
    std::filesystem::path tmp = path;
    tmp += ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + tmp.string());
    try {
        detail::write_cfb(root, header_signature(options.sector_size), options.sector_size,
                          [&](std::span<const std::byte> data) {
                              // A short write, as on a full disk, becomes an exception, which ends
                              // write_cfb and leads to the cleanup below.
                              if (std::fwrite(data.data(), 1, data.size(), f) != data.size())
                                  throw std::runtime_error("cannot write " + tmp.string());
                          });
        // Closing flushes what is still buffered, so a write error may show only here. The stream
        // is gone even when fclose fails, so f is cleared first to keep the handler from closing
        // it twice.
        if (std::fclose(f) != 0) {
            f = nullptr;
            throw std::runtime_error("cannot write " + tmp.string());
        }
        // Cleared before the rename, which can also throw and would then reach the handler with a
        // closed stream.
        f = nullptr;
        std::filesystem::rename(tmp, path);
    } catch (...) {
        if (f) std::fclose(f);
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, so the original
        // error is the one passed on.
        std::filesystem::remove(tmp, ec);
        throw;
    }
}

// Same bytes as write_aaf, but gathered in memory, generated essences included, so the result
// takes as much room as the file would.
Bytes write_aaf_bytes(const Document& doc, const WriteOptions& options) {
    Builder builder(doc, options);
    const CfbStorage root = builder.build();
    Bytes out;
    detail::write_cfb(
        root, header_signature(options.sector_size), options.sector_size,
        [&](std::span<const std::byte> data) { out.insert(out.end(), data.begin(), data.end()); });
    return out;
}

}  // namespace zembrix::aaf_writer
