#pragma once

// Broadcast WAV: the "bext" chunk a track file carries between "WAVE" and
// "fmt " when it is written as a Broadcast WAV.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/le_fields.hpp"

namespace zembrix::audio {

// The fields of a Broadcast WAV "bext" chunk (version 1). Texts are kept to
// their field's size (a description cut short ends on a whole UTF-8 character)
// and padded with zero bytes.
struct BroadcastExtension {
    std::string description;           // 256 bytes
    std::string originator;            // 32 bytes
    std::string originator_reference;  // 32 bytes
    std::string origination_date;      // 10 bytes, "yyyy-mm-dd"
    std::string origination_time;      // 8 bytes, "hh:mm:ss"
    std::uint64_t time_reference = 0;  // the first sample's place, in samples since midnight
    std::string coding_history;        // any length; empty for none
};

// The whole chunk: "bext", its size, the 602 bytes of fixed fields (UMID and
// reserved bytes zero), the coding history and a pad byte when its length is odd.
// Throws Error when the coding history makes the chunk too large for its size field.
std::vector<std::byte> bext_chunk(const BroadcastExtension& bext);

}  // namespace zembrix::audio
