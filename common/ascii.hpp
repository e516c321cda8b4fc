#pragma once

// ASCII letters and hex digits as names, extensions, URIs and AUIDs are
// compared and read: only A-Z and a-z fold, whatever the locale; every other
// byte (UTF-8 sequences among them) stays as it is.

#include <string>
#include <string_view>

namespace zembrix {

constexpr char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// `text` with A-Z as a-z.
std::string lower_ascii(std::string text);

// Whether `a` and `b` are equal when A-Z count as a-z.
bool iequals(std::string_view a, std::string_view b);
// Whether `text` ends with `suffix`, or holds `word`, when A-Z count as a-z.
bool iends_with(std::string_view text, std::string_view suffix);
bool icontains(std::string_view text, std::string_view word);

// The value (0 to 15) of the hex digit `c` (0-9, a-f, A-F); -1 for any other.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace zembrix
