/*
 * Builds the bytes that stand before the sample data of a WAV file, either as a fixed 44-byte
 * array or as a vector that grows with the optional chunks. Both forms take the same path: the
 * block align is settled, the "fmt " values and the data size are checked, and only then are the
 * chunks appended in file order through a LeFieldWriter. The overload that takes a frame count
 * turns it into bytes and hands over to the general one. No state is kept between calls, and a
 * value that does not fit ends in an exception, not in a partial header.
 */
#include "audio/wav_header.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>

#include "audio/bytes.hpp"
#include "audio/ds64.hpp"
#include "audio/le_fields.hpp"

namespace zembrix::audio {

namespace {

// The bytes of the extensible format's sub-format GUID after its first two,
// which are the plain format tag.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The values of a "fmt " chunk, each checked against its field.
struct FmtValues {
    // Held 64 bits wide although the fields take 16 or 32 bits. The put functions test no ranges
    // themselves, so fill this through checked_fmt.
    std::uint64_t channels, sample_rate, byte_rate, block_align, bits_per_sample;
};

// Takes the value signed, so that a negative one appears in the message as the caller gave it.
[[noreturn]] void does_not_fit(const char* field, std::int64_t value, std::uint64_t limit) {
    throw Error(std::string("WAV header value does not fit: ") + field + " " +
                std::to_string(value) + " (at most " + std::to_string(limit) + ")");
}

std::uint64_t checked(const char* field, std::int64_t value, std::uint64_t limit) {
    // The sign is tested before the cast, so the unsigned comparison sees only values from 0 up.
    // The limit itself passes: 65535 channels are accepted, 65536 throw.
    if (value < 0 || static_cast<std::uint64_t>(value) > limit) does_not_fit(field, value, limit);
    return static_cast<std::uint64_t>(value);
}

FmtValues checked_fmt(std::int64_t channels, std::int64_t sample_rate, std::int64_t bits_per_sample,
                      std::int64_t block_align) {
    constexpr std::uint64_t u16_max = 0xFFFF;
    constexpr std::uint64_t u32_max = 0xFFFF'FFFF;
    FmtValues v{};
    v.channels = checked("channels", channels, u16_max);
    v.sample_rate = checked("sample rate", sample_rate, u32_max);
    v.bits_per_sample = checked("bits per sample", bits_per_sample, u16_max);
    v.block_align = checked("block align", block_align, u16_max);
    // Must stay after the checks of both factors: they bound the product by 4294967295 * 65535,
    // which fits a signed 64-bit value. Stereo 24-bit at 48000 Hz gives 48000 * 6 = 288000.
    v.byte_rate = checked("byte rate", sample_rate * block_align, u32_max);
    return v;
}

// "RIFF" (or "RF64"), the size, "WAVE".
void put_riff(LeFieldWriter& out, bool rf64, std::uint64_t riff_size) {
    if (rf64) {
        // The real size is not written here; riff_size goes unused in this branch, and the caller
        // must put it into the "ds64" chunk that follows.
        out.id("RF64").u32(0xFFFF'FFFFu);
    } else {
        out.id("RIFF").u32(riff_size);
    }
    out.id("WAVE");
}

// The "fmt " chunk: 16 bytes of payload, or 40 in the extensible format, whose
// sub-format then carries `format_tag`.
void put_fmt_chunk(LeFieldWriter& out, const FmtValues& v, std::uint16_t format_tag,
                   bool extensible) {
    out.id("fmt ")
        .u32(extensible ? 40 : 16)
        .u16(extensible ? kWaveFormatExtensible : format_tag)
        .u16(v.channels)
        .u32(v.sample_rate)
        .u32(v.byte_rate)
        .u16(v.block_align)
        .u16(v.bits_per_sample);
    // The plain payload is complete at this point: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    if (!extensible) return;
    // cbSize counts the bytes after itself: 2 + 4 + 2 + 14 = 22. With the 16 before it and its own
    // 2 that makes the 40 stated as the chunk size.
    out.u16(22)                  // cbSize
        .u16(v.bits_per_sample)  // valid bits per sample
        .u32(channel_mask(static_cast<std::int64_t>(v.channels)))
        .u16(format_tag)
        .bytes(std::as_bytes(std::span(kSubFormatTail)));
}

}  // namespace

std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::uint64_t data_size) {
    // The division drops a partial byte: 16 bits give 2 bytes per sample, but 20 bits also give 2,
    // so samples of 20 bits in 3 bytes need the overload with an explicit block align.
    return canonical_wav_header(channels, sample_rate, bits_per_sample,
                                channels * (bits_per_sample / 8), data_size);
}

std::array<std::byte, kWavHeaderSize> canonical_wav_header(std::int64_t channels,
                                                           std::int64_t sample_rate,
                                                           std::int64_t bits_per_sample,
                                                           std::int64_t block_align,
                                                           std::uint64_t data_size) {
    const FmtValues fmt = checked_fmt(channels, sample_rate, bits_per_sample, block_align);
    // Keeps both 32-bit sizes in range: at the limit the RIFF size is 36 + 4294967259 =
    // 4294967295, the largest the field holds.
    if (data_size > kMaxWavDataSize) {
        throw SizeError("WAV data of " + std::to_string(data_size) +
                        " bytes is too large for one file (at most " +
                        std::to_string(kMaxWavDataSize) + " bytes)");
    }
    std::vector<std::byte> fields;
    fields.reserve(kWavHeaderSize);
    LeFieldWriter out(fields);
    // A RIFF size leaves out its own id and size field, 8 bytes: 1000 bytes of data give 44 - 8 +
    // 1000 = 1036.
    put_riff(out, false, kWavHeaderSize - 8 + data_size);
    put_fmt_chunk(out, fmt, kWaveFormatPcm, false);
    out.id("data").u32(data_size);
    std::array<std::byte, kWavHeaderSize> h{};
    // The chunks come to 12 + 24 + 8 = 44 bytes, which fills the array exactly. A field added
    // above without raising kWavHeaderSize would make this copy run past its end.
    std::copy(fields.begin(), fields.end(), h.begin());
    return h;
}

// Each mask has as many bits set as there are channels: six in 0x3F, eight in 0x63F.
std::uint32_t channel_mask(std::int64_t channels) {
    switch (channels) {
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return 0;
    }
}

std::vector<std::byte> wav_header(const WavHeaderFormat& format, std::uint64_t data_size,
                                  const WavExtras& extras) {
    const std::int64_t block_align = format.block_align != 0
                                         ? format.block_align
                                         : format.channels * (format.bits_per_sample / 8);
    const FmtValues fmt =
        checked_fmt(format.channels, format.sample_rate, format.bits_per_sample, block_align);
    // Built before any size is worked out, because its length counts towards the header; without
    // the extra it is empty and adds nothing.
    const std::vector<std::byte> bext =
        extras.bext ? bext_chunk(*extras.bext) : std::vector<std::byte>{};
    const std::uint64_t fmt_size = format.extensible ? 40 : 16;
    // RIFF, size and WAVE take 12 bytes, and the "fmt " and "data" chunk headers 8 each. Without
    // extras this is 12 + 0 + 8 + 16 + 8 = 44.
    const std::uint64_t plain_size = 12 + bext.size() + 8 + fmt_size + 8;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Subtracts from the limit instead of adding to data_size, so the test itself cannot wrap.
    // Room for the "ds64" chunk is held back even when none is needed, so the sums below stay
    // within 63 bits.
    if (data_size > kLargest - plain_size - kDs64ChunkSize) {
        throw SizeError("WAV data of " + std::to_string(data_size) +
                        " bytes is too large for one file");
    }
    // Decided on the size without "ds64". With a 44-byte header, 4294967259 bytes of data still
    // make a RIFF file, and one byte more makes it RF64.
    const bool rf64 = plain_size - 8 + data_size > 0xFFFF'FFFFu;
    const std::uint64_t header_size = plain_size + (rf64 ? kDs64ChunkSize : 0);
    const std::uint64_t riff_size = header_size - 8 + data_size;

    std::vector<std::byte> header;
    header.reserve(static_cast<std::size_t>(header_size));
    LeFieldWriter out(header);
    put_riff(out, rf64, riff_size);
    if (rf64) {
        // Rounds down to whole frames: 1001 bytes at 4 per frame count as 250. The block align can
        // be 0 here, for example with fewer than 8 bits per sample, hence the test before
        // dividing.
        const std::uint64_t frames = fmt.block_align > 0 ? data_size / fmt.block_align : 0;
        put_ds64_chunk(out, Ds64Sizes{riff_size, data_size, frames});
    }
    out.bytes(bext);
    put_fmt_chunk(out, fmt, format.format_tag, format.extensible);
    out.id("data").u32(rf64 ? 0xFFFF'FFFFu : data_size);
    return header;
}

std::vector<std::byte> wav_header(std::int64_t channels, std::int64_t sample_rate,
                                  std::int64_t bits_per_sample, std::int64_t frames,
                                  const WavExtras& extras) {
    WavHeaderFormat format;
    format.channels = channels;
    format.sample_rate = sample_rate;
    format.bits_per_sample = bits_per_sample;
    // format.block_align stays 0, so the general overload derives the same product as the one used
    // for the data size below.
    format.extensible = channels >= 3;
    const std::int64_t block_align = channels * (bits_per_sample / 8);
    std::int64_t data_size = 0;
    // The built-in multiplies and reports overflow in one step, so an oversized product is caught
    // without signed overflow. 48000 frames of 4 bytes give 192000.
    if (frames < 0 || block_align < 0 || __builtin_mul_overflow(frames, block_align, &data_size)) {
        throw SizeError("WAV data of " + std::to_string(frames) + " frames of " +
                        std::to_string(block_align) + " bytes is too large for one file");
    }
    return wav_header(format, static_cast<std::uint64_t>(data_size), extras);
}

}  // namespace zembrix::audio
