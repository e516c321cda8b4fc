#pragma once

// Fact tables of the baseline AAF model, compiled in: aaf/baseline.cpp, generated
// by tools/gen_aaf_ids.py from the tables in aaf/tables/.

#include <cstdint>
#include <span>

#include "aaf/model.hpp"

namespace zembrix::aaf::detail {

struct BaselineClass {
    const char* name;
    Auid auid;
    const char* parent;  // "Root" for the top classes
};

struct BaselineProperty {
    const char* owner;  // the class that defines it
    const char* name;   // as the model names it ("Content" of Header)
    std::uint16_t pid;  // 0: no fixed id (assigned per file)
    Auid auid;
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
    Auid auid;
    TypeKind kind;
    // A rename: the name of the type it renames. Other kinds: what the table
    // says of their members or elements (empty for integers).
    const char* detail;
    // An integer: its size in bytes and whether it is signed.
    std::uint8_t size = 0;
    bool is_signed = false;
};

struct WellKnownName {
    Auid auid;
    const char* name;
};

std::span<const BaselineClass> baseline_classes();
std::span<const BaselineProperty> baseline_properties();
std::span<const BaselineType> baseline_types();
std::span<const WellKnownName> well_known_parameters();

}  // namespace zembrix::aaf::detail
