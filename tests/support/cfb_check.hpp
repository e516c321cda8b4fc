#pragma once

// An independent structural check of compound files and their AAF object
// layer, used to test the writer: every sector chain, every directory entry,
// every "properties" stream, strong and weak reference and collection index.
// It is validated against real exports before it judges the writer's files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer::check {

struct Storage {
    Auid clsid;
    std::map<std::string, std::uint32_t> children;  // name -> entry index
};

struct Property {
    std::uint16_t pid;
    std::uint16_t form;
    Bytes value;
};

class CompoundFile {
  public:
    // Parses the whole file; problems are collected, not thrown.
    explicit CompoundFile(Bytes file);

    std::vector<std::string> problems;
    int sets_unsorted = 0;         // set indexes whose keys are not in byte order
    int red_black_violations = 0;  // sibling trees that are not valid red-black trees
    std::uint32_t sector_size = 0;
    std::uint32_t difat_sectors = 0;
    Auid header_clsid;

    // "Header-2/Content-3b03/properties"; throws std::out_of_range when absent.
    Bytes stream(const std::string& path) const;
    bool has(const std::string& path) const;
    Auid clsid(const std::string& storage_path) const;  // "" = root
    std::uint64_t stream_size(const std::string& path) const;
    // Names of the children of a storage.
    std::vector<std::string> children(const std::string& storage_path) const;

    // Checks the AAF object layer below the root; problems appended.
    void check_objects();
    static std::vector<Property> parse_properties(const Bytes& stream, std::string* problem);

  private:
    struct Entry {
        std::string name;
        std::uint8_t type = 0;
        std::uint32_t left = 0, right = 0, child = 0, start = 0;
        std::uint64_t size = 0;
        Auid clsid;
    };
    Bytes file_;
    std::vector<std::uint32_t> fat_, minifat_;
    std::vector<Entry> entries_;
    std::map<std::string, std::uint32_t> paths_;  // path -> entry
    Bytes mini_stream_;

    std::vector<std::uint32_t> chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                     const std::string& what);
    Bytes read_entry(std::uint32_t index) const;
    void walk(std::uint32_t node, const std::string& prefix, int depth);
    int black_height(std::uint32_t node, int depth);  // -1 when the subtree is invalid
    std::vector<std::uint8_t> colours_;
    void check_object(const std::string& path, int depth);
    std::string resolve_weak(std::uint16_t tag, const Bytes& key);
    std::vector<std::vector<std::uint16_t>> tags_;
};

}  // namespace zembrix::aaf_writer::check
