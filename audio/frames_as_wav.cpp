/*
 * Presents decoded frames as one contiguous WAV byte stream without holding the audio in memory.
 * The header is built once at construction, from the source's format; sample bytes are fetched
 * from the source on each read. A read maps its byte offset first onto the header, then onto frame
 * numbers, going through a temporary buffer when the range cuts through a frame.
 */
#include "audio/frames_as_wav.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/bytes.hpp"
#include "audio/wav_header.hpp"

namespace zembrix::audio {

namespace {

// The WAV file of a FrameSource's frames (canonical, RF64 past 4 GiB).
class FramesAsWav final : public ByteSource {
  public:
    explicit FramesAsWav(std::shared_ptr<const FrameSource> source) : source_(std::move(source)) {
        const SourceFormat& f = source_->format();
        frame_ = static_cast<std::uint64_t>(f.frame_bytes());
        // read() divides by frame_, so zero must be refused here; a negative frame count would
        // turn into a huge unsigned one in the multiplication below.
        if (frame_ == 0 || f.frames < 0) throw Error("audio without whole frames");
        std::uint64_t data = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(f.frames), frame_, &data)) {
            throw SizeError("audio of " + std::to_string(f.frames) +
                            " frames does not fit a WAV file");
        }
        WavHeaderFormat format;
        format.channels = f.channels;
        format.sample_rate = f.sample_rate;
        format.bits_per_sample = f.sample_width * 8;
        format.format_tag = f.is_float ? kWaveFormatFloat : kWaveFormatPcm;
        header_ = wav_header(format, data);
        // Counts the frames the format announces, even if the source later delivers fewer; read()
        // fills that gap with zero bytes.
        size_ = header_.size() + data;
    }

    std::uint64_t size() const override { return size_; }

    void read(std::uint64_t offset, std::span<std::byte> out) const override {
        // A read may straddle the header's end. Afterwards either `out` is empty or offset is at
        // least header_.size(), so the subtraction below cannot wrap.
        while (!out.empty() && offset < header_.size()) {
            out[0] = header_[offset++];
            out = out.subspan(1);
        }
        if (out.empty()) return;
        const std::uint64_t at = offset - header_.size();
        const auto first = static_cast<std::int64_t>(at / frame_);
        const std::uint64_t skip = at % frame_;
        if (skip == 0 && out.size() % frame_ == 0) {
            // Whole frames, as the views ask for them: straight into `out`.
            const auto count = static_cast<std::int64_t>(out.size() / frame_);
            const std::int64_t got = source_->read_frames(first, count, out);
            // `got` counts frames, not bytes, and must lie within 0 to count for this iterator to
            // stay inside `out`.
            std::fill(out.begin() + got * static_cast<std::int64_t>(frame_), out.end(),
                      std::byte{0});
            return;
        }
        // Rounds up to cover both partly wanted end frames. With 4-byte frames, 5 bytes at sample
        // offset 6 give first 1, skip 2 and count (2 + 5 + 3) / 4 = 2; bytes 2 to 6 of those 8 are
        // copied.
        const auto count = static_cast<std::int64_t>((skip + out.size() + frame_ - 1) / frame_);
        std::vector<std::byte> frames(static_cast<std::size_t>(count) * frame_);
        const std::int64_t got = source_->read_frames(first, count, frames);
        std::fill(frames.begin() + got * static_cast<std::int64_t>(frame_), frames.end(),
                  std::byte{0});
        std::memcpy(out.data(), frames.data() + skip, out.size());
    }

  private:
    std::shared_ptr<const FrameSource> source_;
    std::vector<std::byte> header_;
    std::uint64_t frame_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace

std::shared_ptr<const ByteSource> as_wav_file(std::shared_ptr<const FrameSource> source) {
    return std::make_shared<const FramesAsWav>(std::move(source));
}

}  // namespace zembrix::audio
