#pragma once

// A writer of little-endian fields: appends a RIFF chunk's fields in the order
// the format lists them, each as wide as its field, so that a header is
// written as it is defined rather than at byte offsets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zembrix::audio {

class LeFieldWriter {
  public:
    explicit LeFieldWriter(std::vector<std::byte>& out) : out_(out) {}

    // A four-character chunk or form ID ("RIFF", "fmt ").
    LeFieldWriter& id(const char (&four_cc)[5]) {
        return bytes(std::as_bytes(std::span<const char>(four_cc, 4)));
    }
    // The low 16, 32 or all 64 bits of `v`, least significant byte first.
    LeFieldWriter& u16(std::uint64_t v) { return le(v, 2); }
    LeFieldWriter& u32(std::uint64_t v) { return le(v, 4); }
    LeFieldWriter& u64(std::uint64_t v) { return le(v, 8); }
    LeFieldWriter& bytes(std::span<const std::byte> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    LeFieldWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, std::byte{0});
        return *this;
    }
    // `text` in a field of `size` bytes, padded with zero bytes; a text longer
    // than its field is cut short on a whole UTF-8 character.
    LeFieldWriter& text(std::string_view text, std::size_t size) {
        std::size_t n = std::min(size, text.size());
        if (n < text.size()) {
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        }
        bytes(std::as_bytes(std::span<const char>(text.data(), n)));
        return zeros(size - n);
    }

  private:
    LeFieldWriter& le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::byte>(v >> (8 * i)));
        return *this;
    }

    std::vector<std::byte>& out_;
};

}  // namespace zembrix::audio
