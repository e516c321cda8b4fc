/*
 * Builds the chunk in one pass, each chained call appending the next field, so the order of the
 * calls is the layout in the file.
 */
#include "audio/bext.hpp"

#include "audio/bytes.hpp"

namespace zembrix::audio {

std::vector<std::byte> bext_chunk(const BroadcastExtension& bext) {
    // 256 + 32 + 32 + 10 + 8 + 4 + 4 + 2 + 64 + 190 bytes; a change to any field below has to keep
    // this sum.
    constexpr std::size_t kFixed = 602;  // the fields up to the coding history
    const std::size_t history = bext.coding_history.size();
    if (kFixed + history > 0xFFFF'FFFFu - 8) throw Error("bext coding history too long");
    std::vector<std::byte> chunk;
    chunk.reserve(8 + kFixed + history + history % 2);
    LeFieldWriter(chunk)
        .id("bext")
        .u32(kFixed + history)
        .text(bext.description, 256)
        .text(bext.originator, 32)
        .text(bext.originator_reference, 32)
        .text(bext.origination_date, 10)
        .text(bext.origination_time, 8)
        .u32(bext.time_reference & 0xFFFF'FFFFu)  // TimeReferenceLow
        .u32(bext.time_reference >> 32)           // TimeReferenceHigh
        .u16(1)                                   // version
        .zeros(64)                                // UMID
        .zeros(190)                               // reserved
        .text(bext.coding_history, history)
        .zeros(history % 2);
    return chunk;
}

}  // namespace zembrix::audio
