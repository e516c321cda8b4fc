#pragma once

// WAV containers: reading the payload and format of a WAV file, in memory or
// read by range from a file, slicing sample frames out of one (the slice gets
// a canonical 44-byte header), and joining two mono streams into stereo. The
// headers of the files we write are composed in audio/wav_header.hpp.
//
// The reading operations never reject what they cannot interpret: input that
// is too short, not RIFF/WAVE, or lacks the chunk sought gives a fixed
// fall-back result. They only ever read inside the input they are given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/bytes.hpp"
#include "audio/pcm_format.hpp"
#include "audio/source.hpp"
#include "audio/wav_header.hpp"

namespace zembrix::audio {

// Bytes per sample (bits per sample / 8, rounded down) and rate in Hz.
// (2, 48000) where no format can be read.
struct WavFormat {
    unsigned sample_width = 2;
    std::uint32_t sample_rate = 48000;
    bool operator==(const WavFormat&) const = default;
};

// True when `data` begins as a WAV file does: "RIFF" (or the 64-bit forms
// "RF64" and "BW64"), then "WAVE" at byte 8.
// The reader hands every audio essence over in this form, so a stream that
// does not begin so (a picture, compressed or empty data) is not audio.
bool is_riff_wave(std::span<const std::byte> data);

// The payload of the first "data" chunk (cut at the end of the input), or
// `data` unchanged. The result is a view of `data`.
std::span<const std::byte> strip_wav_header(std::span<const std::byte> data);
// The same on bytes held by value: keeps their storage, narrows the view.
Bytes strip_wav_header(Bytes&& data);

// Width and rate from the first "fmt " chunk, or the default.
// Throws Error when that chunk is cut short by the end of the input.
WavFormat detect_wav_format(std::span<const std::byte> wav_data);

// What that same chunk says beyond the width and rate: the channel count, the
// bits per sample as stated, and whether the samples are floating point (format
// tag 3, or the extensible tag 0xFFFE whose sub-format is 3). Where no format
// can be read: the default format, 1 channel, 16 bits, integer samples.
struct WavFormatDetails {
    WavFormat format;  // as detect_wav_format gives it
    std::uint16_t channels = 1;
    std::uint16_t bits_per_sample = 16;
    bool is_float = false;
    // The format tag (an extensible format's sub-format): 1 integer PCM, 3
    // float, anything else compressed.
    std::uint16_t coding = 1;
};
// The same walk and failure as detect_wav_format.
WavFormatDetails detect_wav_format_details(std::span<const std::byte> wav_data);

// A new WAV file (canonical header, source's channels/rate/bits) holding up to
// `length_frames` frames from `start_frame` on, cut at the data's end. A start
// below 0 gives (-start_frame) frames of silence first, then the source from
// frame 0. Gives `wav_data` unchanged (a view) when there is no "data" chunk or
// the start lies at or past the declared data size.
// Throws Error on a cut-short "fmt " chunk or header values that do not fit.
Bytes slice_wav_data(std::span<const std::byte> wav_data, std::int64_t start_frame,
                     std::int64_t length_frames);

// What the operations above read of a WAV file, found from its chunk headers
// alone, so that a file read by range follows the same rules as one in memory.
struct WavLayout {
    std::uint64_t size = 0;  // of the whole file
    bool riff_wave = false;  // is_riff_wave of its first bytes
    // detect_wav_format_details: its result, or the message it throws; a
    // first "fmt " chunk whose rate sample_rate_problem refuses gives that
    // message (and `unsupported_rate`): the file holds no audio we read.
    WavFormatDetails details;
    std::string details_error;
    bool unsupported_rate = false;
    // strip_wav_header: the payload of the first "data" chunk (cut at the end
    // of the file), or the whole file.
    std::uint64_t payload_offset = 0;
    std::uint64_t payload_size = 0;
    // slice_wav_data: whether there is a "data" chunk, its declared size, the
    // channels and bits of the last "fmt " chunk before it (1 and 16 without
    // one), or the message it throws.
    bool has_data = false;
    std::uint64_t declared = 0;
    std::uint16_t slice_channels = 1;
    std::uint32_t slice_rate = 48000;
    std::uint16_t slice_bits = 16;
    std::string slice_error;
};
WavLayout read_wav_layout(const ByteSource& file);

// The detect_wav_format_details of a layout; throws Error as that does.
const WavFormatDetails& checked_details(const WavLayout& layout);

// What slice_wav_data makes of a file, without its bytes: either the input as
// it is (`whole`), or a canonical header, `silence_bytes` zero bytes and
// `copy_bytes` bytes of the file from `copy_offset` on.
struct WavSlice {
    bool whole = true;
    std::uint64_t silence_bytes = 0;
    std::uint64_t copy_offset = 0;
    std::uint64_t copy_bytes = 0;
    std::array<std::byte, kWavHeaderSize> header{};
};
// Throws Error as slice_wav_data does.
WavSlice plan_wav_slice(const WavLayout& layout, std::int64_t start_frame,
                        std::int64_t length_frames);

// A WAV file read by range: its layout and, through FrameSource, the frames of
// its payload in the format its "fmt " chunk states (the default format where
// it has none; no frames where the format cannot be read).
class WavSource final : public FrameSource {
  public:
    explicit WavSource(std::shared_ptr<const ByteSource> file);

    const SourceFormat& format() const override { return format_; }
    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override;
    // What its header says: an empty file, the format's problem, the payload.
    SourceTerms terms() const override;
    // Cut as slice_wav_data cuts the file, in frames of its format.
    ClipFrames mono_clip(std::int64_t first, std::int64_t length) const override;

    const WavLayout& layout() const { return layout_; }
    const ByteSource& bytes() const { return *file_; }
    bool empty() const { return layout_.size == 0; }

  private:
    std::shared_ptr<const ByteSource> file_;
    WavLayout layout_;
    SourceFormat format_;
};

// What create_stereo_wav writes of two streams: the left's width and rate, and
// as many frames as the shorter holds. Throws Error on a format it refuses.
struct StereoPlan {
    WavFormat format;
    std::uint64_t frames = 0;
};
StereoPlan plan_stereo_wav(const WavSource& left, const WavSource& right);

// Interleaves two mono streams (WAV files or bare PCM, the format taken from the
// left) into a 2-channel WAV file at `output_path`, written atomically: an older
// file of that name stays as it was when anything fails. Returns true; every
// failure is thrown (Error for content, std::system_error for the file system).
// The same from two files read by range, a block at a time.
bool create_stereo_wav(const WavSource& left, const WavSource& right,
                       const std::filesystem::path& output_path);
bool create_stereo_wav(std::span<const std::byte> left_data, std::span<const std::byte> right_data,
                       const std::filesystem::path& output_path);

}  // namespace zembrix::audio
