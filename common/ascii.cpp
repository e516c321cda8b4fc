/*
 * Compares text by folding both sides one byte at a time, without changing or copying the views;
 * the suffix and word searches cut a slice and leave the comparison to iequals.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace zembrix {

std::string lower_ascii(std::string text) {
    for (char& c : text) c = lower_ascii(c);
    return text;
}

bool iequals(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal takes its length from `a` alone and would read
    // past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

bool iends_with(std::string_view text, std::string_view suffix) {
    // Without the size test the subtraction below would wrap around.
    return text.size() >= suffix.size() &&
           iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool icontains(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    // An empty word matches at i = 0, even in an empty text.
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (iequals(text.substr(i, word.size()), word)) return true;
    }
    return false;
}

}  // namespace zembrix
