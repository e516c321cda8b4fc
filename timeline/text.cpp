/*
 * Turns numbers and file names into short text for the stages' messages, with no state kept
 * between calls.
 */
#include "timeline/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zembrix::timeline {

std::string format_rate(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc{}) return "nan";
    std::string text(buffer, end);
    bool whole = std::all_of(text.begin(), text.end(),
                             [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    // to_chars writes 25.0 as "25", which becomes "25.0"; text holding a point, an exponent or
    // letters, such as "inf", stays as it is.
    if (whole) text += ".0";
    return text;
}

std::string format_fixed2(double value) {
    // The largest double has 309 digits before the point; with sign, point, decimals and
    // terminator that is 314 characters.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string format_mb(std::uint64_t bytes) {
    return format_fixed2(static_cast<double>(bytes) / 1024.0 / 1024.0);
}

std::string written_part(const std::string& file_name, const std::string& base_name) {
    std::string part = file_name;
    if (part.size() > base_name.size() && part.compare(0, base_name.size(), base_name) == 0 &&
        part[base_name.size()] == '_')
        part.erase(0, base_name.size() + 1);
    // A name that is nothing but ".wav" is kept, so the result isn't emptied here.
    if (part.size() > 4 && part.ends_with(".wav")) part.resize(part.size() - 4);
    return part;
}

}  // namespace zembrix::timeline
