#pragma once

// How the stages print numbers in their log lines.

#include <cstdint>
#include <string>

namespace zembrix::timeline {

// The shortest decimal text that reads back to the same double, with ".0"
// added to a whole number: 25.0, 29.97002997002997, 23.976023976023978.
std::string format_rate(double value);

// printf's "%.2f".
std::string format_fixed2(double value);

// A byte count in mebibytes with two decimals (no unit).
std::string format_mb(std::uint64_t bytes);

// What an output file of `base_name` is told as while it is written: its name
// after "{base_name}_", without ".wav" ("music", "music_01_left").
std::string written_part(const std::string& file_name, const std::string& base_name);

}  // namespace zembrix::timeline
