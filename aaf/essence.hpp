#pragma once

// Turning a stored essence stream into a WAV file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aaf/cfb.hpp"
#include "aaf/model.hpp"

namespace zembrix::aaf::detail {

// RIFF/WAVE as stored; raw PCM (PCMDescriptor) behind a canonical header;
// AIFF / AIFF-C converted; an empty stream and anything else as stored. `label` names the essence
// in messages (its MobID text).
std::vector<std::byte> normalise_essence(const Cfb& cfb, std::uint32_t stream_sid,
                                         const std::optional<Descriptor>& descriptor,
                                         const std::string& label);

// The 80-bit IEEE extended value of an AIFF COMM chunk, truncated to a whole
// number; nullopt when negative, not finite or beyond 32 bits.
std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p);

}  // namespace zembrix::aaf::detail
