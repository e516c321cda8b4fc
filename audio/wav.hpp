#pragma once

// WAV containers: reading the payload and format of an in-memory WAV file,
// slicing sample frames out of one, the canonical 44-byte header that every
// WAV file we write begins with, and joining two mono streams into stereo.
//
// The reading operations never reject what they cannot interpret: input that
// is too short, not RIFF/WAVE, or lacks the chunk sought gives a fixed
// fall-back result. They only ever read inside the buffer they are given.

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
#include "audio/source.hpp"

namespace zembrix::audio {

// Bytes per sample (bits per sample / 8, rounded down) and rate in Hz.
// (2, 48000) where no format can be read.
struct WavFormat {
    unsigned sample_width = 2;
    std::uint32_t sample_rate = 48000;
    bool operator==(const WavFormat&) const = default;
};

inline constexpr std::size_t kWavHeaderSize = 44;
// The largest data size the canonical header can carry (RIFF size = 36 + data size).
inline constexpr std::uint64_t kMaxWavDataSize = 4'294'967'259ULL;

// True when `data` begins as a WAV file does: "RIFF" (or the 64-bit forms
// "RF64" and "BW64"), then "WAVE" at byte 8.
// The reader hands every audio essence over in this form, so a stream that
// does not begin so (a picture, compressed or empty data) is not audio.
bool is_riff_wave(std::span<const std::byte> data);

// The canonical header: RIFF/WAVE, a 16-byte "fmt " chunk with format tag 1,
// then the "data" chunk header. Block align = channels * (bits_per_sample / 8),
// byte rate = sample_rate * block align. Throws Error when a value does not fit
// its field (negative values, channels/bits/block align above 65535, sample or
// byte rate above 4294967295), SizeError for a data size above kMaxWavDataSize.
std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::uint64_t data_size);
// The same with the block align given, for samples of a width that is not a
// whole number of bytes (20 bits in 3 bytes): byte rate = sample_rate * block_align.
std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::int64_t block_align,
                                                           std::uint64_t data_size);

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
std::vector<std::byte> bext_chunk(const BroadcastExtension& bext);

// What a writer may put into a WAV file beyond the canonical header. Empty by
// default: the file is the canonical header and its data, byte for byte.
struct WavExtras {
    std::optional<BroadcastExtension> bext;  // between "WAVE" and "fmt "
};

// What the "fmt " chunk of a file we write states.
struct WavHeaderFormat {
    std::int64_t channels = 1;
    std::int64_t sample_rate = 48000;
    std::int64_t bits_per_sample = 16;
    // Bytes per frame; 0 for channels * (bits_per_sample / 8).
    std::int64_t block_align = 0;
    // 1 integer PCM, 3 floating point.
    std::uint16_t format_tag = 1;
    // WAVE_FORMAT_EXTENSIBLE (cbSize 22, valid bits = bits_per_sample, the
    // format tag's sub-format GUID) with the channel mask of the count.
    bool extensible = false;
};

// The speaker mask of a multichannel file: 6 channels L R C LFE Ls Rs (0x3F),
// 8 channels L R C LFE Ls Rs Lss Rss (0x63F); 0 (no assignment) for any other count.
std::uint32_t channel_mask(std::int64_t channels);

// The header of a WAV file we write, `data_size` bytes of data following it:
// "RIFF"/"WAVE", the extras' chunks, "fmt ", the "data" chunk header. When the
// data does not fit a 32-bit RIFF size, the file is RF64 instead: "RF64" and
// sizes of 0xFFFFFFFF, the real sizes in a "ds64" chunk right after "WAVE"
// (RIFF size, data size, sample count = whole frames of the data, no table).
// A file that fits, without
// extensible format and extras, has exactly the canonical 44-byte header.
// Throws Error when a value does not fit its field, as canonical_wav_header
// does, or when the data size does not fit in 63 bits ("too large for one file").
std::vector<std::byte> wav_header(const WavHeaderFormat& format, std::uint64_t data_size,
                                  const WavExtras& extras = {});
// The header of a track file of `frames` frames: 1 or 2 channels in the plain
// PCM format, 3 or more in the extensible format with their channel mask.
std::vector<std::byte> wav_header(std::int64_t channels, std::int64_t sample_rate,
                                  std::int64_t bits_per_sample, std::int64_t frames,
                                  const WavExtras& extras = {});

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
// The sample rates the readers take for audio: 1,000 to 768,000 Hz.
inline constexpr std::uint64_t kMinSampleRate = 1000;
inline constexpr std::uint64_t kMaxSampleRate = 768000;
// "unsupported sample rate {rate} Hz" for a rate outside them; empty for one inside.
std::string sample_rate_problem(std::uint64_t rate);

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

    const WavLayout& layout() const { return layout_; }
    const ByteSource& bytes() const { return *file_; }
    bool empty() const { return layout_.size == 0; }

  private:
    std::shared_ptr<const ByteSource> file_;
    WavLayout layout_;
    SourceFormat format_;
};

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
