#pragma once

// Whole files, read back to check what was written, and small files written
// as a test's input.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::test {

namespace detail {

// Read to the end, a block at a time (also files of /proc, which give no size).
template <class Container>
Container read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Container out;
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        const auto* first = reinterpret_cast<const typename Container::value_type*>(block);
        out.insert(out.end(), first, first + in.gcount());
    }
    return out;
}

}  // namespace detail

// What a file holds, as text or as bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    return detail::read_whole_file<std::string>(path);
}
inline std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    return detail::read_whole_file<std::vector<std::byte>>(path);
}

// Replaces what `path` holds with `text`.
inline void write_text_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zembrix::test
