#pragma once

// Little helpers for decoding stored bytes: bounds-checked little-endian reads
// (the byte orders themselves are common/endian.hpp) and UTF-16LE to UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "aaf/model.hpp"
#include "common/endian.hpp"

namespace zembrix::aaf::detail {

// A view of stored bytes that refuses to read past its end.
class ByteView {
  public:
    ByteView(const std::uint8_t* data, std::size_t size, std::string_view what)
        : data_(data), size_(size), what_(what) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* at(std::size_t offset, std::size_t count) const {
        if (offset > size_ || count > size_ - offset) {
            throw Error("damaged file: " + std::string(what_) + " is too short (" +
                        std::to_string(size_) + " bytes, needs " + std::to_string(offset + count) +
                        ")");
        }
        return data_ + offset;
    }
    std::uint8_t u8(std::size_t offset) const { return *at(offset, 1); }
    std::uint16_t u16(std::size_t offset) const { return le16(at(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return le32(at(offset, 4)); }
    std::uint64_t u64(std::size_t offset) const { return le64(at(offset, 8)); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::string_view what_;
};

// Appends code point `c` as UTF-8.
inline void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// UTF-16LE to UTF-8. Stops at the first zero code unit; a missing terminator,
// an odd trailing byte and unpaired surrogates are tolerated (U+FFFD).
inline std::string utf16le_to_utf8(const std::uint8_t* p, std::size_t bytes) {
    std::string out;
    out.reserve(bytes / 2);
    const std::size_t units = bytes / 2;
    auto put = [&out](std::uint32_t c) { append_utf8(out, c); };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = le16(p + 2 * i);
        if (c == 0) break;
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units) {
            const std::uint32_t low = le16(p + 2 * (i + 1));
            if (low >= 0xdc00 && low < 0xe000) {
                put(0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }
        if (c >= 0xd800 && c < 0xe000) c = 0xfffd;
        put(c);
    }
    return out;
}

}  // namespace zembrix::aaf::detail
