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
    std::uint16_t pid;  // 0: no fixed id (assigned per file)
    const char* auid;
};

struct BaselineType {
    const char* name;
    const char* auid;
    const char* kind;    // Integer, Rename, Record, ...
    const char* detail;  // "size=4 signed=true", "renamed=Int64", ...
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
