#pragma once

// PCM samples with no container around them (an essence stored as raw
// samples, or AIFF samples converted as they are read), read by range as
// frames by the rules WavSource reads a canonical WAV file of that format by.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "audio/source.hpp"

namespace zembrix::audio {

// The stated format of bare samples: `bits` bits each, stored in
// ceil(bits / 8) bytes.
struct BarePcmFormat {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 16;
};

// Interleaved little-endian integer samples (8-bit ones unsigned), `samples`
// holding nothing else. As a WAV file stating that format would be read: a
// sample is bits / 8 bytes, rounded down; the data may end in a partial frame,
// which the last clip of a mono source keeps as its tail; a rate the readers
// refuse gives no frames and that rate's problem.
class BarePcmSource final : public FrameSource {
  public:
    BarePcmSource(std::shared_ptr<const ByteSource> samples, const BarePcmFormat& stated);

    const SourceFormat& format() const override { return format_; }
    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override;
    SourceTerms terms() const override;
    ClipFrames mono_clip(std::int64_t first, std::int64_t length) const override;

  private:
    std::shared_ptr<const ByteSource> samples_;
    std::uint16_t bits_;
    std::string problem_;
    SourceFormat format_;
};

}  // namespace zembrix::audio
