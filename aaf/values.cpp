// Typed data values: integers, strings, rationals, AUIDs, MobIDs, and
// Indirect values decoded by their baseline or file-defined type.

#include <algorithm>
#include <cstring>
#include <map>

#include "aaf/auids.hpp"
#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"
#include "aaf/reader.hpp"
#include "aaf/reader_shared.hpp"
#include "common/ascii.hpp"

namespace zembrix::aaf::detail {

// Has no size test, unlike the fixed-size readers below: whatever length is stored gets converted.
std::optional<std::string> Reader::string(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v) return std::nullopt;
    return utf16le_to_utf8(v->data(), v->size());
}

// The size must match exactly; a 4-byte value is not widened. As in the other typed readers,
// nullopt covers absence and a wrong size, while a property stored in another form still throws
// from data().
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
    // The casts restore the sign of both halves. A zero second half is passed on as it is.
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

// The value starts with a byte order mark, then the 16-byte id of its type, then the data from
// offset 17. Exactly 17 bytes is accepted and means data of length 0. Only 0x42 selects big-endian
// reading, and it applies to the data alone: the type id is taken in stored order either way.
std::optional<Value> Reader::value(const Node& n, std::uint16_t pid) const {
    auto v = data(n, pid);
    if (!v) return std::nullopt;
    if (v->size() < 17) return std::nullopt;
    const std::uint8_t order = v->u8(0);
    if (order != 0x4c && order != 0x42 && order != 0x55) return std::nullopt;
    return decode_typed(key16(v->at(1, 16)), v->data() + 17, v->size() - 17, order == 0x42, 0);
}

namespace {

// Takes the most significant byte first, so bytes 34 12 read as little-endian give 0x1234. The
// size must be from 1 to 8, which both integer decoders have to ensure before calling.
std::int64_t read_int(const std::uint8_t* p, std::size_t size, bool is_signed, bool big_endian) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = big_endian ? p[i] : p[size - 1 - i];
        u = (u << 8) | b;
    }
    // Extends the sign of a short value: the single byte 0xfe becomes -2 when signed and stays 254
    // otherwise. Size 8 is excluded because it has no bits to fill and a shift by 64 is undefined.
    if (is_signed && size < 8 && (u >> (8 * size - 1)) & 1) u |= ~0ull << (8 * size);
    return static_cast<std::int64_t>(u);
}

// Finds baseline types by id for stored values and by name for renames, which give their target as
// a name. It keeps pointers to the entries of baseline_types(), so those must outlive it.
struct BaselineTypeIndex {
    std::map<Key16, const BaselineType*> by_id;
    std::unordered_map<std::string, const BaselineType*> by_name;
    BaselineTypeIndex() {
        for (const BaselineType& t : baseline_types()) {
            by_id[t.auid.bytes] = &t;
            by_name[t.name] = &t;
        }
    }
};

const BaselineTypeIndex& type_index() {
    static const BaselineTypeIndex index;
    return index;
}

// With any size but 8 only the type name is set and the kind keeps its default, so the caller can
// still tell what the value was meant to be.
Value rational_value(const std::uint8_t* p, std::size_t size, bool big_endian) {
    Value out;
    out.type_name = "Rational";
    if (size == 8) {
        out.kind = Value::Kind::rational;
        out.rational = {static_cast<std::int32_t>(read_int(p, 4, true, big_endian)),
                        static_cast<std::int32_t>(read_int(p + 4, 4, true, big_endian))};
    }
    return out;
}

// A type the file defines is read as a float or a double by its name and size.
bool is_real(std::string_view type_name, std::size_t size) {
    // Name and size must agree: an 8-byte type with only "float" in its name is not read as a
    // real.
    return (size == 4 && icontains(type_name, "float")) ||
           (size == 8 && icontains(type_name, "double"));
}

// A 4-byte float or an 8-byte double.
double read_real(const std::uint8_t* p, std::size_t size, bool big_endian) {
    // The bits are fetched as an unsigned integer in the right byte order and then copied into the
    // floating-point variable, since a cast would convert the number instead. Bytes 00 00 80 3f in
    // little-endian order give 0x3f800000, which is 1.0.
    const std::uint64_t bits = static_cast<std::uint64_t>(read_int(p, size, false, big_endian));
    if (size == 4) {
        const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace

// Baseline types are tried before those the file defines, so a file cannot redefine a baseline id.
// An id found in neither gives a value that carries only the id's text as its type name.
Value Reader::decode_typed(const Key16& type, const std::uint8_t* p, std::size_t size,
                           bool big_endian, int depth) const {
    // Comes first because decode_baseline_typed() decodes only integers and renames.
    if (type == auid::Type::Rational.bytes) return rational_value(p, size, big_endian);
    const BaselineTypeIndex& index = type_index();
    if (auto it = index.by_id.find(type); it != index.by_id.end()) {
        return decode_baseline_typed(*it->second, p, size, big_endian, depth);
    }
    auto ft = file_types_.find(type);
    if (ft == file_types_.end()) {
        Value out;
        out.type_name = to_auid(type).text();
        return out;
    }
    return decode_file_typed(ft->second, p, size, big_endian, depth);
}

// An integer whose size differs from its type's keeps the type name but gets no number. A rename
// is decoded as its target through decode_typed() and then labelled with the outer name. The depth
// limit ends chains of renames that lead back to themselves.
Value Reader::decode_baseline_typed(const BaselineType& t, const std::uint8_t* p, std::size_t size,
                                    bool big_endian, int depth) const {
    Value out;
    out.type_name = t.name;
    if (t.kind == TypeKind::integer) {
        if (size == t.size) {
            out.kind = Value::Kind::integer;
            out.integer = read_int(p, size, t.is_signed, big_endian);
        }
    } else if (t.kind == TypeKind::rename && depth < kMaxTypeDepth) {
        const BaselineTypeIndex& index = type_index();
        auto target = index.by_name.find(t.detail);
        if (target != index.by_name.end()) {
            Value inner = decode_typed(target->second->auid.bytes, p, size, big_endian, depth + 1);
            inner.type_name = t.name;
            return inner;
        }
    }
    return out;
}

// The class of the definition decides first, and only types that are neither integers nor renames
// are judged by name. An integer of the wrong size is therefore not tried as a real.
Value Reader::decode_file_typed(const TypeInfo& t, const std::uint8_t* p, std::size_t size,
                                bool big_endian, int depth) const {
    Value out;
    out.type_name = t.name;
    try {
        if (t.class_id == auid::Class::TypeDefinitionInteger.bytes) {
            if (auto v = file_integer(*t.node, p, size, big_endian)) {
                out.kind = Value::Kind::integer;
                out.integer = *v;
            }
        } else if (t.class_id == auid::Class::TypeDefinitionRename.bytes && depth < kMaxTypeDepth) {
            if (auto k = weak_key(*t.node, pid::TypeDefinitionRename::RenamedType);
                k && k->size() == 16) {
                // The key is the id of the renamed type, so it goes straight to decode_typed()
                // without resolving the reference, and the target may be a baseline type or one
                // from the file.
                Value inner = decode_typed(key16(k->data()), p, size, big_endian, depth + 1);
                inner.type_name = t.name;
                return inner;
            }
        } else if (is_real(t.name, size)) {
            out.kind = Value::Kind::real;
            out.real = read_real(p, size, big_endian);
        }
    } catch (const Error&) {
        // A damaged type definition costs only this value: the error stops here and the type name
        // is kept.
        out.kind = Value::Kind::other;
    }
    return out;
}

std::optional<std::int64_t> Reader::file_integer(const Node& definition, const std::uint8_t* p,
                                                 std::size_t size, bool big_endian) const {
    const auto bytes = data(definition, pid::TypeDefinitionInteger::Size);
    const auto sign = data(definition, pid::TypeDefinitionInteger::IsSigned);
    // The stored size is a single byte that must equal the size of the data. The limits of 1 and 8
    // are those read_int() needs.
    if (!bytes || bytes->size() != 1 || bytes->u8(0) != size || size < 1 || size > 8) {
        return std::nullopt;
    }
    // A sign flag that is absent or not one byte long means unsigned: two bytes ff ff then give
    // 65535, and -1 only with the flag set.
    return read_int(p, size, sign && sign->size() == 1 && sign->u8(0) != 0, big_endian);
}

}  // namespace zembrix::aaf::detail
