#pragma once

// The AAF stored format over the compound file: objects (one storage each), their
// "properties" streams, every stored form, the class and property definitions of
// the file's MetaDictionary. Objects are decoded when first asked for.
// Defined by job: reader.cpp (set-up, objects, classes), meta_dictionary.cpp,
// references.cpp (stored forms), values.cpp (typed values), lookups.cpp.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aaf/bytes.hpp"
#include "aaf/cfb.hpp"
#include "aaf/model.hpp"

namespace zembrix::aaf::detail {

using Key16 = std::array<std::uint8_t, 16>;
struct BaselineType;

// Stored forms of properties.
enum StoredForm : std::uint16_t {
    sf_data = 0x82,
    sf_strong = 0x22,
    sf_strong_vector = 0x32,
    sf_strong_set = 0x3a,
    sf_weak = 0x02,
    sf_weak_vector = 0x12,
    sf_weak_set = 0x1a,
    sf_data_stream = 0x42,
};

// A class known to the file: baseline, or an extension class of its MetaDictionary.
struct ClassInfo {
    Key16 id{};
    std::string name;
    const ClassInfo* parent = nullptr;  // nullptr at the top
    bool baseline = false;
    const ClassInfo* nearest_baseline = nullptr;
};

struct Property {
    std::uint16_t pid;
    std::uint16_t form;
    std::uint32_t offset;  // into Node::bytes
    std::uint32_t size;
};

struct Node {
    std::uint32_t sid = 0;
    const ClassInfo* cls = nullptr;   // never null once loaded
    std::vector<std::uint8_t> bytes;  // the properties stream
    std::vector<Property> props;

    const Property* find(std::uint16_t pid) const {
        for (const Property& p : props) {
            if (p.pid == pid) return &p;
        }
        return nullptr;
    }
    ByteView view(const Property& p) const {
        return ByteView(bytes.data() + p.offset, p.size, "property value");
    }
};

// One element of a strong reference set: the element and its key.
struct SetElement {
    const Node* node;
    std::vector<std::uint8_t> key;
};

class Reader {
  public:
    explicit Reader(Source source);

    const Cfb& cfb() const { return cfb_; }
    const Node& root() const { return node(Cfb::root_sid()); }
    // The object stored in directory entry `sid`, decoded on first use.
    const Node& node(std::uint32_t sid) const;

    // Property access by stored form. Absent property: nullopt / nullptr / empty.
    const Property* property(const Node& n, std::uint16_t pid) const { return n.find(pid); }
    std::optional<ByteView> data(const Node& n, std::uint16_t pid) const;
    const Node* strong(const Node& n, std::uint16_t pid) const;
    // A strong reference vector or set, in stored (index) order; keys for sets.
    std::vector<SetElement> strong_collection(const Node& n, std::uint16_t pid) const;
    // The same, decoded once per file (a failure too) and kept.
    const std::vector<SetElement>& cached_collection(const Node& n, std::uint16_t pid) const;
    const Node* weak(const Node& n, std::uint16_t pid) const;  // nullptr when it does not resolve
    std::vector<const Node*> weak_collection(const Node& n, std::uint16_t pid) const;
    std::optional<std::uint32_t> data_stream(const Node& n, std::uint16_t pid) const;
    // The raw key of a singleton weak reference (for definitions: the definition's AUID).
    std::optional<std::vector<std::uint8_t>> weak_key(const Node& n, std::uint16_t pid) const;

    // Typed data values; nullopt when absent or of the wrong size.
    std::optional<std::string> string(const Node& n, std::uint16_t pid) const;
    std::optional<std::int64_t> int64(const Node& n, std::uint16_t pid) const;
    std::optional<std::uint32_t> uint32(const Node& n, std::uint16_t pid) const;
    std::optional<std::uint16_t> uint16(const Node& n, std::uint16_t pid) const;
    std::optional<Rational> rational(const Node& n, std::uint16_t pid) const;
    std::optional<Auid> auid(const Node& n, std::uint16_t pid) const;
    std::optional<std::array<std::uint8_t, 32>> mob_id(const Node& n, std::uint16_t pid) const;
    // An Indirect value (or a bare Rational) decoded.
    std::optional<Value> value(const Node& n, std::uint16_t pid) const;

    // Classes.
    const ClassInfo* baseline_class(std::string_view name) const;
    bool is(const Node& n, std::string_view baseline_name) const;

    // The content.
    const Node* header() const;
    const Node* content() const;
    const Node* find_mob(const std::array<std::uint8_t, 32>& id) const;
    std::string parameter_name(const Auid& definition) const;
    const Node* find_mob_text(std::string_view mob_id) const;

    // The PID this file uses for a property, by its AUID (baseline or dynamic).
    std::optional<std::uint16_t> pid_of(const Auid& property) const;
    // The PIDs of the dynamic properties the file's MetaDictionary names `name`
    // (vendor properties known by name only), in the order defined.
    const std::vector<std::uint16_t>& pids_named(std::string_view name) const;
    // The Name of the definition `id` in the Dictionary set `dictionary_pid`;
    // empty when it has none.
    std::string definition_name(std::uint16_t dictionary_pid, const Auid& id) const;

  private:
    struct TypeInfo {  // a type the file's MetaDictionary defines
        std::string name;
        Key16 class_id{};
        const Node* node = nullptr;
    };

    void load_baseline();
    void load_meta_dictionary();
    struct PendingClass;
    std::vector<PendingClass> load_class_definitions(const Node& meta);
    // The dynamic properties (local ids from 0x8000) a class definition defines.
    void load_property_definitions(const Node& class_def);
    PendingClass add_extension_class(const Node& class_def, const Auid& id);
    void link_parents(const std::vector<PendingClass>& pending);
    void link_nearest_baselines(const std::vector<PendingClass>& pending);
    void load_type_definitions(const Node& meta);
    std::unique_ptr<Node> load(std::uint32_t sid) const;
    const ClassInfo* class_of(const Key16& clsid) const;
    std::uint32_t named_child(const Node& n, const Property& p, std::string_view suffix) const;
    std::string name_value(const Node& n, const Property& p) const;
    const Node* set_lookup(const Node& owner, std::uint16_t pid,
                           const std::vector<std::uint8_t>& key) const;
    const Node* resolve_weak(std::uint16_t tag, const std::vector<std::uint8_t>& key) const;
    Value decode_typed(const Key16& type, const std::uint8_t* p, std::size_t size, bool big_endian,
                       int depth) const;
    Value decode_baseline_typed(const BaselineType& t, const std::uint8_t* p, std::size_t size,
                                bool big_endian, int depth) const;
    Value decode_file_typed(const TypeInfo& t, const std::uint8_t* p, std::size_t size,
                            bool big_endian, int depth) const;
    // A value of an integer type the file defines; nullopt when the sizes disagree.
    std::optional<std::int64_t> file_integer(const Node& definition, const std::uint8_t* p,
                                             std::size_t size, bool big_endian) const;

    Cfb cfb_;
    mutable std::map<Key16, std::unique_ptr<ClassInfo>> classes_;
    std::unordered_map<std::string, const ClassInfo*> baseline_by_name_;
    std::unordered_map<std::uint16_t, Key16> dynamic_pids_;  // pid >= 0x8000 -> property AUID
    std::unordered_map<std::string, std::vector<std::uint16_t>> dynamic_names_;
    std::map<Key16, std::uint16_t> baseline_pid_;  // property AUID -> fixed PID
    std::map<Key16, TypeInfo> file_types_;
    std::vector<std::vector<std::uint16_t>> weak_paths_;  // referenced-properties table

    mutable std::vector<std::unique_ptr<Node>> nodes_;
    mutable std::map<std::pair<std::uint32_t, std::uint16_t>,
                     std::unordered_map<std::string, const Node*>>
        set_maps_;
    struct Cached {
        std::vector<SetElement> elements;
        std::string error;
    };
    mutable std::map<std::pair<std::uint32_t, std::uint16_t>, Cached> collections_;
    mutable std::optional<std::unordered_map<std::string, std::string>> parameter_names_;
    mutable std::map<std::uint16_t, std::unordered_map<std::string, std::string>> definition_names_;
    mutable std::optional<std::unordered_map<std::string, const Node*>> mobs_by_text_;
};

// "urn:smpte:umid:060a2b34.01010101.01010f00.13000000.060e2b34.7f7f2a80.65a2bc50.949c1271"
std::string mob_id_text(const std::uint8_t* id32);
Key16 key16(const std::uint8_t* p);
Auid to_auid(const Key16& k);

}  // namespace zembrix::aaf::detail
