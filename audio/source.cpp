/*
 * Works out which frames of a source a clip plays, and copies frames out of byte storage. Planning
 * and reading are separate: plan_mono_clip does arithmetic on byte counts only, while
 * read_frames_at cuts a frame range, turns it into a byte range and passes that to a ByteSource.
 * The FrameSource defaults derive their byte count from the format, so their data always ends on a
 * frame boundary.
 */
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

// Since `data` is a multiple of the frame size, the tail is empty unless a source overrides this.
ClipFrames FrameSource::mono_clip(std::int64_t first, std::int64_t length) const {
    const SourceFormat& f = format();
    const std::uint64_t data =
        static_cast<std::uint64_t>(f.frames) * static_cast<std::uint64_t>(f.frame_bytes());
    return plan_mono_clip(f, data, f.sample_width * 8, first, length);
}

std::int64_t mul_saturated(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        // An overflowing product has no zero factor, so the signs alone tell which limit it
        // passed.
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    }
    return r;
}

ClipFrames plan_mono_clip(const SourceFormat& format, std::uint64_t data_bytes, unsigned bits,
                          std::int64_t first, std::int64_t length) {
    ClipFrames clip;
    const std::int64_t frame = format.frame_bytes();
    if (frame <= 0) return clip;  // no samples of whole bytes
    const auto frame_size = static_cast<std::uint64_t>(frame);
    // Splits a byte count into whole frames and a rest: 10 bytes of 4-byte frames give count 2 and
    // a 2-byte tail. Silence and begin stay as set so far, both 0 on the early returns.
    const auto copying = [&](std::uint64_t bytes) {
        clip.count = static_cast<std::int64_t>(bytes / frame_size);
        clip.tail.resize(static_cast<std::size_t>(bytes % frame_size));
        return clip;
    };
    // No clip asked for, or a start at or past the end: the whole source.
    if (first <= 0 && length <= 0) return copying(data_bytes);
    // Saturation keeps a huge start from wrapping round to a small offset that would look inside
    // the data.
    if (first >= 0 && static_cast<std::uint64_t>(mul_saturated(first, frame)) >= data_bytes) {
        return copying(data_bytes);
    }
    // A start before the source's first frame: that many frames of silence
    // first (at most the clip's length), then the source from frame 0.
    std::int64_t source_frames = length;
    if (first < 0) {
        // Adding 1 before negating keeps the lowest int64 from overflowing. For first -3 and
        // length 10, min(2, 9) + 1 gives 3 frames of silence, leaving 7 from the source.
        clip.silence = length > 0 ? std::min(-(first + 1), length - 1) + 1 : 0;
        source_frames = length - clip.silence;
    } else {
        clip.begin = first;
    }
    const std::uint64_t begin = static_cast<std::uint64_t>(clip.begin) * frame_size;
    const std::int64_t length_bytes = mul_saturated(source_frames, frame);
    std::uint64_t end = begin;
    // A start inside the source with no length leaves end at begin, so the clip is empty.
    if (length_bytes > 0) {
        end = std::min(begin + static_cast<std::uint64_t>(length_bytes), data_bytes);
    }
    const std::uint64_t copy_bytes = end > begin ? end - begin : 0;
    const auto silence_bytes = static_cast<std::uint64_t>(mul_saturated(clip.silence, frame));
    // Silence is tested first so that the subtraction cannot wrap below 0.
    if (silence_bytes > kMaxWavDataSize || copy_bytes > kMaxWavDataSize - silence_bytes) {
        canonical_wav_header(format.channels, format.sample_rate, bits,
                             silence_bytes + copy_bytes);  // throws: too large
    }
    return copying(copy_bytes);
}

std::int64_t read_frames_at(const ByteSource& bytes, std::uint64_t offset,
                            const SourceFormat& format, std::int64_t first, std::int64_t count,
                            std::span<std::byte> out) {
    // Frames cut off before 0 leave no gap in `out`: first -2 and count 5 copy frames 0 to 2 to
    // its start and return 3.
    const FrameRange range = frame_range(first, count, format.frames);
    if (range.end <= range.begin) return 0;
    const auto frame = static_cast<std::uint64_t>(format.frame_bytes());
    const std::uint64_t size = static_cast<std::uint64_t>(range.end - range.begin) * frame;
    bytes.read(offset + static_cast<std::uint64_t>(range.begin) * frame,
               out.first(static_cast<std::size_t>(size)));
    return range.end - range.begin;
}

void MemoryByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    // An empty vector may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

void SpanByteSource::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

}  // namespace zembrix::audio
