#include "audio/wav.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/atomic_file.hpp"
#include "audio/kernels.hpp"

namespace zembrix::audio {

namespace {

std::uint16_t get_u16(const std::byte* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1])
                                                                        << 8);
}

std::uint32_t get_u32(const std::byte* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u16(std::byte* p, std::uint64_t v) {
    p[0] = static_cast<std::byte>(v);
    p[1] = static_cast<std::byte>(v >> 8);
}

void put_u32(std::byte* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

bool id_is(const std::byte* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

struct Chunk {
    std::uint64_t offset;  // of the chunk's ID
    const std::byte* id;
    std::uint32_t size;  // declared payload size
};

// Visits the chunks of a RIFF/WAVE buffer until `visit` returns false.
// Returns false when the buffer is not one (shorter than 44 bytes, wrong tags).
template <typename Visit>
bool walk_chunks(std::span<const std::byte> data, Visit&& visit) {
    if (data.size() < kWavHeaderSize || !is_riff_wave(data)) return false;
    const std::uint64_t size = data.size();
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        const Chunk chunk{offset, data.data() + offset, get_u32(data.data() + offset + 4)};
        if (!visit(chunk)) break;
        offset += 8 + std::uint64_t{chunk.size} + (chunk.size & 1u);
    }
    return true;
}

constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct FmtFields {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t bits_per_sample;
    bool is_float;
};

FmtFields read_fmt(std::span<const std::byte> data, const Chunk& chunk) {
    // The fields sit at fixed offsets whatever size the chunk declares; the
    // last one, bits per sample, ends 24 bytes after the chunk's ID.
    const std::uint64_t offset = chunk.offset;
    if (offset + 24 > data.size()) {
        throw Error("WAV format chunk at offset " + std::to_string(offset) +
                    " is cut short by the end of the data (" + std::to_string(data.size()) +
                    " bytes)");
    }
    const std::byte* p = data.data() + offset;
    const std::uint16_t tag = get_u16(p + 8);
    bool is_float = tag == kFormatFloat;
    // The extensible format names its sample coding in the sub-format GUID
    // (payload offset 24), whose first two bytes are the plain format tag.
    if (tag == kFormatExtensible && chunk.size >= 40 && offset + 8 + 26 <= data.size()) {
        is_float = get_u16(p + 8 + 24) == kFormatFloat;
    }
    return FmtFields{get_u16(p + 10), get_u32(p + 12), get_u16(p + 22), is_float};
}

[[noreturn]] void does_not_fit(const char* field, std::int64_t value, std::uint64_t limit) {
    throw Error(std::string("WAV header value does not fit: ") + field + " " +
                std::to_string(value) + " (at most " + std::to_string(limit) + ")");
}

// a * b, saturated to the int64 range.
std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    }
    return r;
}

}  // namespace

bool is_riff_wave(std::span<const std::byte> data) {
    return data.size() >= 12 && id_is(data.data(), "RIFF") && id_is(data.data() + 8, "WAVE");
}

std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::uint64_t data_size) {
    constexpr std::uint64_t u16_max = 0xFFFF;
    constexpr std::uint64_t u32_max = 0xFFFF'FFFF;
    if (channels < 0 || static_cast<std::uint64_t>(channels) > u16_max)
        does_not_fit("channels", channels, u16_max);
    if (sample_rate < 0 || static_cast<std::uint64_t>(sample_rate) > u32_max)
        does_not_fit("sample rate", sample_rate, u32_max);
    if (bits_per_sample < 0 || static_cast<std::uint64_t>(bits_per_sample) > u16_max)
        does_not_fit("bits per sample", bits_per_sample, u16_max);
    const std::int64_t block_align = channels * (bits_per_sample / 8);
    if (static_cast<std::uint64_t>(block_align) > u16_max)
        does_not_fit("block align", block_align, u16_max);
    const std::int64_t byte_rate = sample_rate * block_align;
    if (static_cast<std::uint64_t>(byte_rate) > u32_max)
        does_not_fit("byte rate", byte_rate, u32_max);
    if (data_size > kMaxWavDataSize) {
        throw Error("WAV data of " + std::to_string(data_size) +
                    " bytes is too large for one file (at most " + std::to_string(kMaxWavDataSize) +
                    " bytes)");
    }

    std::array<std::byte, kWavHeaderSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data_size);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, static_cast<std::uint64_t>(channels));
    put_u32(h.data() + 24, static_cast<std::uint64_t>(sample_rate));
    put_u32(h.data() + 28, static_cast<std::uint64_t>(byte_rate));
    put_u16(h.data() + 32, static_cast<std::uint64_t>(block_align));
    put_u16(h.data() + 34, static_cast<std::uint64_t>(bits_per_sample));
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_size);
    return h;
}

std::span<const std::byte> strip_wav_header(std::span<const std::byte> data) {
    std::span<const std::byte> result = data;
    walk_chunks(data, [&](const Chunk& c) {
        if (!id_is(c.id, "data")) return true;
        const std::uint64_t start = c.offset + 8;  // <= data.size() by the walk's loop test
        const std::uint64_t count = std::min<std::uint64_t>(c.size, data.size() - start);
        result = data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
        return false;
    });
    return result;
}

Bytes strip_wav_header(Bytes&& data) {
    const std::span<const std::byte> payload = strip_wav_header(data.span());
    const auto offset = static_cast<std::size_t>(payload.data() - data.data());
    return std::move(data.narrow(offset, payload.size()));
}

WavFormatDetails detect_wav_format_details(std::span<const std::byte> wav_data) {
    WavFormatDetails details;
    walk_chunks(wav_data, [&](const Chunk& c) {
        if (!id_is(c.id, "fmt ")) return true;
        const FmtFields f = read_fmt(wav_data, c);
        details = WavFormatDetails{WavFormat{f.bits_per_sample / 8u, f.sample_rate}, f.channels,
                                   f.bits_per_sample, f.is_float};
        return false;
    });
    return details;
}

WavFormat detect_wav_format(std::span<const std::byte> wav_data) {
    return detect_wav_format_details(wav_data).format;
}

Bytes slice_wav_data(std::span<const std::byte> wav_data, std::int64_t start_frame,
                     std::int64_t length_frames) {
    FmtFields fmt{1, 48000, 16, false};
    bool have_data = false;
    std::uint64_t payload_start = 0;
    std::uint64_t declared = 0;
    walk_chunks(wav_data, [&](const Chunk& c) {
        if (id_is(c.id, "fmt ")) {
            fmt = read_fmt(wav_data, c);
            return true;
        }
        if (id_is(c.id, "data")) {
            have_data = true;
            payload_start = c.offset + 8;
            declared = c.size;
            return false;
        }
        return true;
    });
    if (!have_data) return Bytes::view_of(wav_data);

    const std::int64_t bytes_per_frame =
        std::int64_t{fmt.bits_per_sample / 8} * std::int64_t{fmt.channels};
    const std::int64_t start_byte = mul_sat(start_frame, bytes_per_frame);
    if (start_byte >= 0 && static_cast<std::uint64_t>(start_byte) >= declared) {
        return Bytes::view_of(wav_data);
    }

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
    const std::int64_t length_bytes = mul_sat(source_frames, bytes_per_frame);
    std::uint64_t end = begin;
    if (length_bytes > 0) {
        end = std::min<std::uint64_t>(begin + static_cast<std::uint64_t>(length_bytes), declared);
    }
    // Cut at the end of the input.
    const std::uint64_t available = wav_data.size() - payload_start;
    const std::uint64_t copy_end = std::min(end, available);
    const std::uint64_t copy_bytes = copy_end > begin ? copy_end - begin : 0;
    const std::uint64_t silence_bytes =
        static_cast<std::uint64_t>(mul_sat(silence_frames, bytes_per_frame));
    if (silence_bytes > kMaxWavDataSize || copy_bytes > kMaxWavDataSize - silence_bytes) {
        canonical_wav_header(fmt.channels, fmt.sample_rate, fmt.bits_per_sample,
                             kMaxWavDataSize + 1);  // throws: too large
    }
    const std::uint64_t data_size = silence_bytes + copy_bytes;
    const auto header =
        canonical_wav_header(fmt.channels, fmt.sample_rate, fmt.bits_per_sample, data_size);

    std::vector<std::byte> out(kWavHeaderSize + static_cast<std::size_t>(data_size));
    std::memcpy(out.data(), header.data(), header.size());
    if (copy_bytes > 0) {
        std::memcpy(out.data() + kWavHeaderSize + silence_bytes,
                    wav_data.data() + payload_start + begin, static_cast<std::size_t>(copy_bytes));
    }
    return Bytes(std::move(out));
}

bool create_stereo_wav(std::span<const std::byte> left_data, std::span<const std::byte> right_data,
                       const std::filesystem::path& output_path) {
    const WavFormat format = detect_wav_format(left_data);
    const unsigned width = format.sample_width;
    if (width == 0 || width > 4) {
        throw Error("unsupported sample width: " + std::to_string(width) + " bytes");
    }
    if (format.sample_rate == 0) throw Error("unsupported sample rate: 0 Hz");
    const std::span<const std::byte> left = strip_wav_header(left_data);
    const std::span<const std::byte> right = strip_wav_header(right_data);
    const std::size_t frames = std::min(left.size(), right.size()) / width;
    const std::uint64_t data_size = std::uint64_t{2} * frames * width;
    const auto header = canonical_wav_header(2, format.sample_rate, width * 8, data_size);

    write_file_atomically(output_path, [&](const ChunkSink& sink) {
        sink(header);
        constexpr std::size_t kFramesPerChunk = 1 << 16;
        std::vector<std::byte> chunk(std::min<std::size_t>(frames, kFramesPerChunk) * 2 * width);
        for (std::size_t first = 0; first < frames; first += kFramesPerChunk) {
            const std::size_t count = std::min(kFramesPerChunk, frames - first);
            const std::byte* l = left.data() + first * width;
            const std::byte* r = right.data() + first * width;
            detail::with_byte_width(
                width, [&](auto w) { detail::interleave_pair<w()>(l, r, chunk.data(), count); });
            sink(std::span<const std::byte>(chunk.data(), count * 2 * width));
        }
    });
    return true;
}

}  // namespace zembrix::audio
