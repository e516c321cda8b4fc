#include "audio/wav.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/ds64.hpp"
#include "audio/kernels.hpp"
#include "common/atomic_file.hpp"
#include "common/endian.hpp"

namespace zembrix::audio {

namespace {

bool id_is(const std::byte* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

struct FmtFields {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t bits_per_sample;
    bool is_float;
    std::uint16_t coding;
};

// The fields of the "fmt " chunk whose ID is at `offset`, or the message of
// its being cut short. They sit at fixed offsets whatever size the chunk
// declares; the last one, bits per sample, ends 24 bytes after the chunk's ID.
bool read_fmt(const ByteSource& file, std::uint64_t offset, std::uint32_t chunk_size,
              FmtFields& fields, std::string& error) {
    const std::uint64_t size = file.size();
    if (offset + 24 > size) {
        error = "WAV format chunk at offset " + std::to_string(offset) +
                " is cut short by the end of the data (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::byte p[24];
    file.read(offset, p);
    const std::uint16_t tag = le16(p + 8);
    std::uint16_t coding = tag;
    // The extensible format names its sample coding in the sub-format GUID
    // (payload offset 24), whose first two bytes are the plain format tag.
    if (tag == kWaveFormatExtensible && chunk_size >= 40 && offset + 8 + 26 <= size) {
        std::byte sub[2];
        file.read(offset + 8 + 24, sub);
        coding = le16(sub);
    }
    fields =
        FmtFields{le16(p + 10), le32(p + 12), le16(p + 22), coding == kWaveFormatFloat, coding};
    return true;
}

// What a 64-bit file's first "ds64" chunk says: the size of a "data" chunk
// that says 0xFFFFFFFF.
struct WideSizes {
    bool wide = false;  // "RF64" or "BW64", whose sizes may stand in "ds64"
    std::optional<std::uint64_t> data_size;
};

// Fills in the file's size and whether it begins as RIFF/WAVE; true when its
// chunks are to be walked: a RIFF/WAVE file at least a canonical header long.
bool take_riff_head(const ByteSource& file, WavLayout& layout, WideSizes& wide) {
    const std::uint64_t size = file.size();
    layout.size = size;
    layout.payload_size = size;
    if (size < 12) return false;
    std::byte tags[12];
    file.read(0, tags);
    layout.riff_wave = is_riff_wave(tags);
    if (size < kWavHeaderSize || !layout.riff_wave) return false;
    wide.wide = !id_is(tags, "RIFF");
    return true;
}

// The size the chunk whose header `head` is at `offset` declares, in a file of
// `size` bytes; the first "ds64" chunk of a 64-bit file is read for its sizes.
std::uint64_t chunk_size(const ByteSource& file, std::uint64_t size, std::uint64_t offset,
                         const std::byte* head, WideSizes& wide) {
    std::uint64_t chunk = le32(head + 4);
    if (wide.wide && id_is(head, "ds64") && chunk >= kDs64SizesBytes && !wide.data_size &&
        offset + 8 + kDs64SizesBytes <= size) {
        std::byte sizes[kDs64SizesBytes];
        file.read(offset + 8, sizes);
        wide.data_size = read_ds64_sizes(sizes).data_size;
    } else if (id_is(head, "data") && chunk == 0xFFFF'FFFFu && wide.data_size) {
        chunk = *wide.data_size;
    }
    return chunk;
}

// A "fmt " chunk as read: its fields, or the message of its being cut short,
// and the problem of the rate it states.
struct FmtChunk {
    bool read = false;
    FmtFields fields{};
    std::string error;
    std::string rate_problem;
};

FmtChunk read_fmt_chunk(const ByteSource& file, std::uint64_t offset, std::uint64_t chunk) {
    FmtChunk fmt;
    fmt.read = read_fmt(file, offset, static_cast<std::uint32_t>(chunk), fmt.fields, fmt.error);
    fmt.rate_problem = fmt.read ? sample_rate_problem(fmt.fields.sample_rate) : "";
    return fmt;
}

// The details the first "fmt " chunk gives, or why it gives none.
void take_details(const FmtChunk& fmt, WavLayout& layout) {
    const FmtFields& f = fmt.fields;
    if (!fmt.rate_problem.empty()) {
        layout.details_error = fmt.rate_problem;
        layout.unsupported_rate = true;
    } else if (fmt.read) {
        layout.details = WavFormatDetails{WavFormat{f.bits_per_sample / 8u, f.sample_rate},
                                          f.channels, f.bits_per_sample, f.is_float, f.coding};
    } else {
        layout.details_error = fmt.error;
    }
}

// The format a slice is made in, from a "fmt " chunk before the first "data"
// chunk, or why none can be made.
void take_slice_format(const FmtChunk& fmt, WavLayout& layout) {
    if (!fmt.rate_problem.empty()) {
        layout.slice_error = fmt.rate_problem;
    } else if (fmt.read) {
        layout.slice_channels = fmt.fields.channels;
        layout.slice_rate = fmt.fields.sample_rate;
        layout.slice_bits = fmt.fields.bits_per_sample;
    } else {
        layout.slice_error = fmt.error;
    }
}

// The first "data" chunk: its header, which ends inside the file, is at
// `offset` and declares `chunk` bytes.
void take_data(std::uint64_t offset, std::uint64_t chunk, WavLayout& layout) {
    layout.has_data = true;
    layout.declared = chunk;
    layout.payload_offset = offset + 8;  // <= size by the walk's test
    layout.payload_size = std::min<std::uint64_t>(chunk, layout.size - layout.payload_offset);
}

// Walks the chunks after the RIFF/WAVE tags until the first "fmt " chunk and
// the first "data" chunk are both known.
void walk_chunks(const ByteSource& file, WideSizes& wide, WavLayout& layout) {
    const std::uint64_t size = layout.size;
    bool have_details = false;
    std::uint64_t offset = 12;
    while (offset + 8 <= size && !(have_details && layout.has_data)) {
        std::byte head[8];
        file.read(offset, head);
        const std::uint64_t chunk = chunk_size(file, size, offset, head, wide);
        if (id_is(head, "fmt ")) {
            const FmtChunk fmt = read_fmt_chunk(file, offset, chunk);
            if (!have_details) {
                have_details = true;
                take_details(fmt, layout);
            }
            if (!layout.has_data && layout.slice_error.empty()) take_slice_format(fmt, layout);
        } else if (id_is(head, "data") && !layout.has_data) {
            take_data(offset, chunk, layout);
        }
        // A 64-bit size may run past every offset: the walk ends there.
        if (chunk > size) break;
        offset += 8 + chunk + (chunk & 1u);
    }
}

}  // namespace

bool is_riff_wave(std::span<const std::byte> data) {
    return data.size() >= 12 &&
           (id_is(data.data(), "RIFF") || id_is(data.data(), "RF64") ||
            id_is(data.data(), "BW64")) &&
           id_is(data.data() + 8, "WAVE");
}

WavLayout read_wav_layout(const ByteSource& file) {
    WavLayout layout;
    WideSizes wide;
    if (take_riff_head(file, layout, wide)) walk_chunks(file, wide, layout);
    return layout;
}

const WavFormatDetails& checked_details(const WavLayout& layout) {
    if (!layout.details_error.empty()) throw Error(layout.details_error);
    return layout.details;
}

WavSlice plan_wav_slice(const WavLayout& layout, std::int64_t start_frame,
                        std::int64_t length_frames) {
    if (!layout.slice_error.empty()) throw Error(layout.slice_error);
    WavSlice slice;
    if (!layout.has_data) return slice;

    const std::int64_t bytes_per_frame =
        std::int64_t{layout.slice_bits / 8} * std::int64_t{layout.slice_channels};
    const std::uint64_t declared = layout.declared;
    const std::int64_t start_byte = mul_saturated(start_frame, bytes_per_frame);
    if (start_byte >= 0 && static_cast<std::uint64_t>(start_byte) >= declared) return slice;

    // A start before the source's first frame: that many frames of silence
    // first (at most the slice's length), then the source from frame 0.
    std::int64_t silence_frames = 0;
    std::int64_t source_frames = length_frames;
    std::int64_t source_start = start_byte;
    if (start_frame < 0) {
        silence_frames =
            length_frames > 0 ? std::min(-(start_frame + 1), length_frames - 1) + 1 : 0;
        source_frames = length_frames - silence_frames;
        source_start = 0;
    }
    const auto begin = static_cast<std::uint64_t>(source_start);
    const std::int64_t length_bytes = mul_saturated(source_frames, bytes_per_frame);
    std::uint64_t end = begin;
    if (length_bytes > 0) {
        end = std::min<std::uint64_t>(begin + static_cast<std::uint64_t>(length_bytes), declared);
    }
    // Cut at the end of the input.
    const std::uint64_t available = layout.size - layout.payload_offset;
    const std::uint64_t copy_end = std::min(end, available);
    const std::uint64_t copy_bytes = copy_end > begin ? copy_end - begin : 0;
    const std::uint64_t silence_bytes =
        static_cast<std::uint64_t>(mul_saturated(silence_frames, bytes_per_frame));
    if (silence_bytes > kMaxWavDataSize || copy_bytes > kMaxWavDataSize - silence_bytes) {
        canonical_wav_header(layout.slice_channels, layout.slice_rate, layout.slice_bits,
                             silence_bytes + copy_bytes);  // throws: too large
    }
    slice.whole = false;
    slice.silence_bytes = silence_bytes;
    slice.copy_offset = layout.payload_offset + begin;
    slice.copy_bytes = copy_bytes;
    slice.header = canonical_wav_header(layout.slice_channels, layout.slice_rate, layout.slice_bits,
                                        silence_bytes + copy_bytes);
    return slice;
}

WavSource::WavSource(std::shared_ptr<const ByteSource> file)
    : file_(std::move(file)), layout_(read_wav_layout(*file_)) {
    if (!layout_.details_error.empty()) {
        format_.frames = 0;
        return;
    }
    const WavFormatDetails& d = layout_.details;
    format_.channels = d.channels;
    format_.sample_rate = d.format.sample_rate;
    format_.sample_width = d.format.sample_width;
    format_.bits_per_sample = d.bits_per_sample;
    format_.is_float = d.is_float;
    const std::int64_t frame = format_.frame_bytes();
    format_.frames =
        frame > 0
            ? static_cast<std::int64_t>(layout_.payload_size / static_cast<std::uint64_t>(frame))
            : 0;
}

std::int64_t WavSource::read_frames(std::int64_t first, std::int64_t count,
                                    std::span<std::byte> out) const {
    return read_frames_at(*file_, layout_.payload_offset, format_, first, count, out);
}

SourceTerms WavSource::terms() const {
    return SourceTerms{layout_.size == 0, layout_.details_error, layout_.unsupported_rate,
                       layout_.payload_size};
}

ClipFrames WavSource::mono_clip(std::int64_t first, std::int64_t length) const {
    WavSlice slice;
    if (first > 0 || length > 0) slice = plan_wav_slice(layout_, first, length);
    if (slice.whole) {
        slice.copy_offset = layout_.payload_offset;
        slice.copy_bytes = layout_.payload_size;
    }
    ClipFrames clip;
    const auto frame = static_cast<std::uint64_t>(format_.frame_bytes());
    if (frame == 0) return clip;  // no samples of whole bytes
    clip.silence = static_cast<std::int64_t>(slice.silence_bytes / frame);
    clip.begin = static_cast<std::int64_t>((slice.copy_offset - layout_.payload_offset) / frame);
    clip.count = static_cast<std::int64_t>(slice.copy_bytes / frame);
    clip.tail.resize(static_cast<std::size_t>(slice.copy_bytes % frame));
    file_->read(slice.copy_offset + static_cast<std::uint64_t>(clip.count) * frame, clip.tail);
    return clip;
}

std::span<const std::byte> strip_wav_header(std::span<const std::byte> data) {
    const WavLayout layout = read_wav_layout(SpanByteSource(data));
    return data.subspan(static_cast<std::size_t>(layout.payload_offset),
                        static_cast<std::size_t>(layout.payload_size));
}

Bytes strip_wav_header(Bytes&& data) {
    const std::span<const std::byte> payload = strip_wav_header(data.span());
    const auto offset = static_cast<std::size_t>(payload.data() - data.data());
    return std::move(data.narrow(offset, payload.size()));
}

WavFormatDetails detect_wav_format_details(std::span<const std::byte> wav_data) {
    return checked_details(read_wav_layout(SpanByteSource(wav_data)));
}

WavFormat detect_wav_format(std::span<const std::byte> wav_data) {
    return detect_wav_format_details(wav_data).format;
}

Bytes slice_wav_data(std::span<const std::byte> wav_data, std::int64_t start_frame,
                     std::int64_t length_frames) {
    const WavSlice slice =
        plan_wav_slice(read_wav_layout(SpanByteSource(wav_data)), start_frame, length_frames);
    if (slice.whole) return Bytes::view_of(wav_data);
    const std::uint64_t data_size = slice.silence_bytes + slice.copy_bytes;
    std::vector<std::byte> out(kWavHeaderSize + static_cast<std::size_t>(data_size));
    std::memcpy(out.data(), slice.header.data(), slice.header.size());
    if (slice.copy_bytes > 0) {
        std::memcpy(out.data() + kWavHeaderSize + slice.silence_bytes,
                    wav_data.data() + slice.copy_offset,
                    static_cast<std::size_t>(slice.copy_bytes));
    }
    return Bytes(std::move(out));
}

StereoPlan plan_stereo_wav(const WavSource& left, const WavSource& right) {
    const WavFormat format = checked_details(left.layout()).format;
    const unsigned width = format.sample_width;
    if (width == 0 || width > 4) {
        throw Error("unsupported sample width: " + std::to_string(width) + " bytes");
    }
    if (format.sample_rate == 0) throw Error("unsupported sample rate: 0 Hz");
    return {format, std::min(left.layout().payload_size, right.layout().payload_size) / width};
}

bool create_stereo_wav(const WavSource& left_file, const WavSource& right_file,
                       const std::filesystem::path& output_path) {
    const StereoPlan plan = plan_stereo_wav(left_file, right_file);
    const WavFormat format = plan.format;
    const std::uint64_t frames = plan.frames;
    const unsigned width = format.sample_width;
    const WavLayout& left = left_file.layout();
    const WavLayout& right = right_file.layout();
    const auto header =
        wav_header(2, format.sample_rate, width * 8, static_cast<std::int64_t>(frames));

    // Block by block: both streams are read a block at a time, never whole.
    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(header);
        constexpr std::uint64_t kFramesPerChunk = 1 << 16;
        const auto block = static_cast<std::size_t>(std::min(frames, kFramesPerChunk));
        std::vector<std::byte> l(block * width), r(block * width), chunk(block * 2 * width);
        for (std::uint64_t first = 0; first < frames; first += kFramesPerChunk) {
            const auto count = static_cast<std::size_t>(std::min(kFramesPerChunk, frames - first));
            const std::uint64_t at = first * width;
            left_file.bytes().read(left.payload_offset + at, std::span(l).first(count * width));
            right_file.bytes().read(right.payload_offset + at, std::span(r).first(count * width));
            detail::with_byte_width(width, [&](auto w) {
                detail::interleave_pair<w()>(l.data(), r.data(), chunk.data(), count);
            });
            sink(std::span<const std::byte>(chunk.data(), count * 2 * width));
        }
    });
    return true;
}

bool create_stereo_wav(std::span<const std::byte> left_data, std::span<const std::byte> right_data,
                       const std::filesystem::path& output_path) {
    return create_stereo_wav(WavSource(std::make_shared<const SpanByteSource>(left_data)),
                             WavSource(std::make_shared<const SpanByteSource>(right_data)),
                             output_path);
}

}  // namespace zembrix::audio
