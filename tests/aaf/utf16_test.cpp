// Stored names are UTF-16LE: how they become UTF-8.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aaf/bytes.hpp"

namespace zembrix::aaf::detail {
namespace {

struct Utf16Case {
    const char* what;
    // Code units are given as numbers, which keeps the cases independent of the host's byte order;
    // stored() lays them out.
    std::vector<std::uint16_t> units;
    bool odd_byte;  // one more byte after the units, as a cut-off stored string has
    std::string utf8;
};

std::vector<std::uint8_t> stored(const Utf16Case& c) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t u : c.units) {
        // Low byte first: 0x20ac becomes ac 20.
        bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    // The extra byte is a printable 'A', so a decoder that read it would visibly add to the text.
    if (c.odd_byte) bytes.push_back(0x41);
    return bytes;
}

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, DecodesAsStored) {
    const Utf16Case& c = GetParam();
    // For the empty case data() may be null, so the decoder is also called with a length of 0 and
    // possibly no buffer.
    const std::vector<std::uint8_t> bytes = stored(c);
    EXPECT_EQ(utf16le_to_utf8(bytes.data(), bytes.size()), c.utf8) << c.what;
}

// An unpaired surrogate is expected as U+FFFD, the bytes ef bf bd, and decoding goes on after it.
// The pair d83c dfb5 is 0x10000 + (0x3c << 10) + 0x3b5 = U+1F3B5. Some literals are split before
// "a" because a hex escape would otherwise take that letter as another digit.
const Utf16Case kUtf16Cases[] = {
    {"empty", {}, false, ""},
    {"ASCII with terminator", {'M', 'i', 'x', 0}, false, "Mix"},
    {"no terminator", {'M', 'i', 'x'}, false, "Mix"},
    {"text after the terminator is not read", {'A', 0, 'B', 'C'}, false, "A"},
    {"only a terminator", {0, 'X'}, false, ""},
    {"two and three byte forms", {0x00e9, 0x20ac, 0}, false, "\xc3\xa9\xe2\x82\xac"},
    {"surrogate pair", {0xd83c, 0xdfb5, 0}, false, "\xf0\x9f\x8e\xb5"},
    {"highest code point", {0xdbff, 0xdfff}, false, "\xf4\x8f\xbf\xbf"},
    {"lone high surrogate before text",
     {0xd83c, 'a', 0},
     false,
     "\xef\xbf\xbd"
     "a"},
    {"lone high surrogate at the end", {'a', 0xd83c}, false, "a\xef\xbf\xbd"},
    {"lone low surrogate",
     {0xdfb5, 'a'},
     false,
     "\xef\xbf\xbd"
     "a"},
    {"high surrogate before the terminator", {0xd83c, 0, 'a'}, false, "\xef\xbf\xbd"},
    {"two high surrogates then a low one",
     {0xd83c, 0xd83c, 0xdfb5},
     false,
     "\xef\xbf\xbd\xf0\x9f\x8e\xb5"},
    {"odd trailing byte is dropped", {'a', 'b'}, true, "ab"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToUtf8, ::testing::ValuesIn(kUtf16Cases));

}  // namespace
}  // namespace zembrix::aaf::detail
