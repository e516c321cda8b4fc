#pragma once

// A stored essence stream as a WAV file, and as frames.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aaf/cfb.hpp"
#include "aaf/model.hpp"
#include "audio/source.hpp"

namespace zembrix::aaf::detail {

// The WAV file normalise_essence gives, read by range: a stored stream's bytes,
// or a canonical header and the sample bytes where they lie in the compound
// file (AIFF's converted as they are read). Everything that makes
// normalise_essence fail is found here, before a sample byte is read: the
// stream's chain is walked and the header parsed. Holds the file open.
std::shared_ptr<const audio::ByteSource> open_essence(const Cfb& cfb, std::uint32_t stream_sid,
                                                      const std::optional<Descriptor>& descriptor,
                                                      const std::string& label);

// The audio of a stored stream as frames read by range: a RIFF/WAVE file
// through its header; raw PCM (PCMDescriptor) and uncompressed AIFF / AIFF-C
// as bare samples of the format they state, AIFF's converted as read; nullptr
// for an empty stream and anything else. Fails where open_essence fails, and
// holds the file open too.
std::shared_ptr<const audio::FrameSource> open_essence_frames(
    const Cfb& cfb, std::uint32_t stream_sid, const std::optional<Descriptor>& descriptor,
    const std::string& label);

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
