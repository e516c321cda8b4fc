#pragma once

// PCM audio read by range: what the track writers need of an essence, whether
// it is embedded in the AAF file or lies in a media file beside it. A source
// copies only the frames asked for; nothing holds a whole essence in memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zembrix::audio {

// The layout of the frames a source delivers.
struct SourceFormat {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    // Bytes per sample as delivered (bits per sample / 8, rounded down, as
    // WavFormat has it); a frame is channels * sample_width bytes.
    unsigned sample_width = 2;
    // Bits per sample as the essence states them.
    std::uint16_t bits_per_sample = 16;
    bool is_float = false;
    // Whole frames the source holds.
    std::int64_t frames = 0;

    std::int64_t frame_bytes() const {
        return static_cast<std::int64_t>(channels) * static_cast<std::int64_t>(sample_width);
    }
};

// What the timeline's rules take from a source beside its format.
struct SourceTerms {
    // No bytes at all (an empty stream): its clips play nothing, silently.
    bool empty = false;
    // Why the format cannot be read ("" when it can); the source gives no
    // frames then. `unsupported_rate` when that is a rate the readers refuse.
    std::string problem;
    bool unsupported_rate = false;
    // Bytes of sample data: the frames', and a last partial frame's where a
    // WAV file's data ends in one.
    std::uint64_t data_bytes = 0;
};

// What a clip plays of a source: `silence` frames of silence, then `count`
// frames of the source from `begin` on, then `tail`, the bytes of a partial
// frame after them (where a WAV file's data ends in one).
struct ClipFrames {
    std::int64_t silence = 0;
    std::int64_t begin = 0;
    std::int64_t count = 0;
    std::vector<std::byte> tail;
};

// An essence's PCM frames: interleaved, little-endian, signed integers (or
// floats where `is_float`), at the source's own width and rate.
class FrameSource {
  public:
    virtual ~FrameSource() = default;

    virtual const SourceFormat& format() const = 0;

    // Copies frames [first, first + count), cut to [0, frames), into `out`
    // from its start; returns the number of frames copied. `out` must hold at
    // least that many frames. Throws on a read that fails (a damaged sector
    // chain, an I/O error); a range outside the source copies nothing.
    virtual std::int64_t read_frames(std::int64_t first, std::int64_t count,
                                     std::span<std::byte> out) const = 0;

    // By default: bytes, a format that can be read, data of whole frames.
    virtual SourceTerms terms() const;

    // The frames of a clip of a mono source that starts at frame `first` and
    // lasts `length` frames, when either is above 0 (else the whole source):
    // the frames before 0 as silence, the rest cut at the source's end; a
    // start at or past the end gives the whole source. Throws SizeError when
    // the clip's bytes do not fit a WAV file.
    virtual ClipFrames mono_clip(std::int64_t first, std::int64_t length) const;
};

// What mono_clip gives for a source of `format` whose sample data is
// `data_bytes` bytes: its whole frames and, where the data ends in one, a
// partial frame. `tail` is sized to the bytes of that partial frame the clip
// plays, for the source to fill; nothing is read here. No frames at all for a
// format without whole bytes per frame. Throws SizeError, naming the format
// with `bits` bits per sample, when the clip's bytes do not fit a WAV file.
ClipFrames plan_mono_clip(const SourceFormat& format, std::uint64_t data_bytes, unsigned bits,
                          std::int64_t first, std::int64_t length);

// a * b, saturated to the int64 range.
std::int64_t mul_saturated(std::int64_t a, std::int64_t b);

// The frames [first, first + count) cut to [0, frames), as a half-open range
// (begin >= end when nothing is left); safe for any arguments.
struct FrameRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};
inline FrameRange frame_range(std::int64_t first, std::int64_t count, std::int64_t frames) {
    if (count <= 0 || first >= frames) return {};
    std::int64_t end = 0;
    if (__builtin_add_overflow(first, count, &end) || end > frames) end = frames;
    return {first < 0 ? 0 : first, end};
}

// Bytes read by range: an embedded stream as a WAV file, a media file, bytes in
// memory. Reads from several threads at once are allowed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t size() const = 0;
    // Copies bytes [offset, offset + out.size()), which the caller has checked
    // lie inside. Throws on a read that fails.
    virtual void read(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// FrameSource::read_frames of frames of `format` that lie in `bytes` from
// byte `offset` on, with nothing between them.
std::int64_t read_frames_at(const ByteSource& bytes, std::uint64_t offset,
                            const SourceFormat& format, std::int64_t first, std::int64_t count,
                            std::span<std::byte> out);

// Bytes held in memory.
class MemoryByteSource final : public ByteSource {
  public:
    explicit MemoryByteSource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<std::byte> out) const override;

  private:
    std::vector<std::byte> bytes_;
};

// Bytes seen through a view of storage owned elsewhere, which must outlive it.
class SpanByteSource final : public ByteSource {
  public:
    explicit SpanByteSource(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<std::byte> out) const override;

  private:
    std::span<const std::byte> bytes_;
};

}  // namespace zembrix::audio
