#pragma once

// Fact tables of the baseline AAF model, compiled in.

#include <cstdint>
#include <vector>

namespace zembrix::aaf::detail {

struct BaselineClass {
    const char* name;
    const char* auid;
    const char* parent;  // "Root" for the top classes
};

struct BaselineProperty {
    const char* owner;  // the class that defines it
    const char* name;   // as the model names it ("Content" of Header)
    std::uint16_t pid;  // 0: no fixed id (assigned per file)
    const char* auid;
};

// What a type definition is, by its definition class.
enum class TypeKind {
    integer,
    rename,
    record,
    enumeration,
    extendible_enumeration,
    fixed_array,
    variable_array,
    set,
    strong_reference,
    weak_reference,
    strong_reference_set,
    strong_reference_vector,
    weak_reference_set,
    weak_reference_vector,
    string,
    stream,
    opaque,
    indirect,
    character,
};

struct BaselineType {
    const char* name;
    const char* auid;
    TypeKind kind;
    // A rename: the name of the type it renames. Other kinds: what the table
    // says of their members or elements (empty for integers).
    const char* detail;
    // An integer: its size in bytes and whether it is signed.
    std::uint8_t size = 0;
    bool is_signed = false;
};

struct WellKnownName {
    const char* auid;
    const char* name;
};

const std::vector<BaselineClass>& baseline_classes();
const std::vector<BaselineProperty>& baseline_properties();
const std::vector<BaselineType>& baseline_types();
const std::vector<WellKnownName>& well_known_parameters();

}  // namespace zembrix::aaf::detail
