#pragma once

// What the files of the reader share: limits, the damaged-file error, and the
// names messages give to ids and keys.

#include <cstddef>
#include <cstdint>
#include <string>

#include "aaf/reader.hpp"

namespace zembrix::aaf::detail {

inline constexpr int kMaxClassDepth = 64;
inline constexpr int kMaxTypeDepth = 8;

[[noreturn]] void damaged(const std::string& what);
std::string hex16(std::uint16_t v);
// A property as messages name it: "Header::Content" for a baseline one, its
// local id ("0x8001") for any other.
std::string property_label(std::uint16_t id);
// A key's bytes as a map key.
std::string key_string(const std::uint8_t* p, std::size_t n);

}  // namespace zembrix::aaf::detail
