#include "audio/source.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/wav_header.hpp"

namespace zembrix::audio {

SourceTerms FrameSource::terms() const {
    const SourceFormat& f = format();
    SourceTerms terms;
    terms.data_bytes =
        static_cast<std::uint64_t>(f.frames) * static_cast<std::uint64_t>(f.frame_bytes());
    return terms;
}

ClipFrames FrameSource::mono_clip(std::int64_t first, std::int64_t length) const {
    const SourceFormat& f = format();
    ClipFrames clip;
    if ((first <= 0 && length <= 0) || first >= f.frames) {
        clip.count = f.frames;
        return clip;
    }
    // A start before the source's first frame: that many frames of silence
    // first (at most the clip's length), then the source from frame 0.
    std::int64_t source_frames = length;
    if (first < 0) {
        clip.silence = length > 0 ? std::min(-(first + 1), length - 1) + 1 : 0;
        source_frames = length - clip.silence;
    } else {
        clip.begin = first;
    }
    clip.count = std::clamp<std::int64_t>(source_frames, 0, f.frames - clip.begin);
    const std::int64_t frame = f.frame_bytes();
    std::int64_t silence = 0;
    if (__builtin_mul_overflow(clip.silence, frame, &silence)) {
        silence = std::numeric_limits<std::int64_t>::max();
    }
    const auto silence_bytes = static_cast<std::uint64_t>(silence);
    const auto copy_bytes = static_cast<std::uint64_t>(clip.count * frame);
    if (silence_bytes > kMaxWavDataSize || copy_bytes > kMaxWavDataSize - silence_bytes) {
        canonical_wav_header(f.channels, f.sample_rate, f.sample_width * 8,
                             silence_bytes + copy_bytes);  // throws: too large
    }
    return clip;
}

void MemoryByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

void SpanByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

}  // namespace zembrix::audio
