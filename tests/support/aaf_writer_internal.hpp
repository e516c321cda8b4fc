#pragma once

// Internals shared by the writer's translation units.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer::detail {

struct BaselineClass {
    const char* name;
    const char* auid;
    const char* parent;
    bool concrete;
};
// Null when `name` is not a baseline class.
const BaselineClass* find_baseline_class(std::string_view name);
const BaselineClass* find_baseline_class(const Auid& id);

// UTF-8 to UTF-16LE with the terminator; throws on invalid UTF-8.
Bytes utf16(std::string_view utf8);

// One stream of the compound file: in memory, or produced on demand.
struct CfbStream {
    std::string name;
    Bytes bytes;
    std::uint64_t size = 0;  // for generated streams
    std::function<void(std::uint64_t, std::span<std::byte>)> generate;
    std::uint64_t stream_size() const { return generate ? size : bytes.size(); }
};

// One storage of the compound file with its streams and child storages.
struct CfbStorage {
    std::string name;
    Auid clsid;
    std::vector<CfbStream> streams;
    std::vector<CfbStorage> storages;
};

// Output of the compound-file layer: a sink taking the file's bytes in order.
using ByteSink = std::function<void(std::span<const std::byte>)>;

// Lays out `root` (the root storage, named "Root Entry") as a compound file.
// `header_clsid` goes to header bytes 8..23.
void write_cfb(const CfbStorage& root, const Auid& header_clsid, std::uint32_t sector_size,
               const ByteSink& sink);

}  // namespace zembrix::aaf_writer::detail
