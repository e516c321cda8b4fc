/*
 * Finds the PCM samples inside an AIFF or AIFF-C container and serves them as frames in WAV byte
 * order. aiff_layout() checks the FORM header, lets walk() step through the chunks to collect the
 * coding from COMM and the sample range from SSND, then has finish() validate the result and count
 * frames. The layout it returns drives PcmFileSource, which turns a frame range into a byte range,
 * reads it and converts it in place with aiff_samples_to_wav().
 */
#include "audio/aiff.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "audio/bytes.hpp"
#include "audio/pcm_format.hpp"
#include "common/endian.hpp"

namespace zembrix::audio {

namespace {

// Bounds the work on hostile-looking sizes: an empty chunk advances the walk by only 8 bytes, yet
// costs a read. 1,024 chunks are visited; one more header throws.
constexpr int kMaxChunks = 1024;

void read_into(const ReadAt& read, std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    read(offset, count, reinterpret_cast<std::byte*>(out));
}

// A chunk header: its four-character ID and declared payload size.
struct ChunkHead {
    std::uint64_t body;       // offset of the payload
    std::uint64_t size;       // declared size
    // Smaller than `size` when the header claims more than the container holds, so payload reads
    // are bounded by this.
    std::uint64_t available;  // the part of it inside the container
    std::array<char, 4> id;
};

// Visits the chunks from offset 12 on until `visit` returns false.
template <typename Visit>
void walk(std::uint64_t size, const ReadAt& read, const char* what, Visit&& visit) {
    std::uint64_t pos = 12;
    for (int chunks = 0; pos + 8 <= size; ++chunks) {
        if (chunks == kMaxChunks) throw Error(std::string(what) + " data has too many chunks");
        std::uint8_t head[8];
        read_into(read, pos, 8, head);
        ChunkHead c{};
        c.body = pos + 8;
        c.size = be32(head + 4);
        c.available = std::min<std::uint64_t>(c.size, size - c.body);
        std::memcpy(c.id.data(), head, 4);
        if (!visit(c)) return;
        // An odd payload is followed by a pad byte its size does not count: 5 bytes at offset 20
        // put the next header at 26. Stepping by the declared size also ends the walk after a
        // chunk that runs past the container.
        pos = c.body + c.size + (c.size & 1);
    }
}

// The array type admits only four-character literals, which with their terminating zero are 5
// long.
bool is(const ChunkHead& c, const char (&id)[5]) {
    return std::memcmp(c.id.data(), id, 4) == 0;
}

// Checks channels and width and fills in the frame count.
PcmLayout finish(PcmLayout layout, std::uint64_t data_size, const char* what) {
    SourceFormat& f = layout.format;
    // The frame size divides the data size below, so zero channels and zero-bit samples must be
    // refused first.
    if (f.channels == 0) throw Error(std::string(what) + " data has 0 channels");
    if (const std::string problem = sample_rate_problem(f.sample_rate); !problem.empty()) {
        throw Error(problem);
    }
    if (f.bits_per_sample == 0 || f.bits_per_sample > 32) {
        throw Error(std::string(what) + " data has " + std::to_string(f.bits_per_sample) +
                    "-bit samples");
    }
    // Rounds up to whole bytes: 20-bit samples take 3 bytes, 12-bit ones 2.
    f.sample_width = (f.bits_per_sample + 7u) / 8u;
    // A partial frame at the end is not counted: 1,003 bytes of 16-bit stereo, 4 bytes a frame,
    // give 250 frames.
    f.frames = static_cast<std::int64_t>(data_size / static_cast<std::uint64_t>(f.frame_bytes()));
    return layout;
}

}  // namespace

// Two bytes hold the sign and a biased exponent, the next eight a mantissa with its integer bit
// stored. For 40 0E AC 44 followed by zeros, the exponent is 16398 - 16383 = 15, and the mantissa
// shifted right by 63 - 15 = 48 leaves 0xAC44, or 44,100.
std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p) {
    if (p[0] & 0x80) return std::nullopt;
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383;
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
    // Values below 1 truncate to 0. With the next check this keeps the exponent in 0 to 31, so the
    // shift is 32 to 63 and the result fits 32 bits.
    if (mantissa == 0 || exponent < 0) return 0;
    if (exponent > 31) return std::nullopt;
    return static_cast<std::uint32_t>(mantissa >> (63 - exponent));
}

std::optional<PcmLayout> aiff_layout(std::uint64_t size, const ReadAt& read) {
    if (size < 12) return std::nullopt;
    std::uint8_t head[12];
    read_into(read, 0, 12, head);
    if (std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0)) {
        return std::nullopt;
    }
    const bool aifc = head[11] == 'C';
    std::optional<PcmLayout> layout;
    // An unknown coding is only noted during the walk: the file is not damaged, so the answer is
    // nullopt and not an Error.
    bool known_coding = true;
    std::uint64_t data_offset = 0, data_size = 0;
    bool have_data = false;
    walk(size, read, "AIFF", [&](const ChunkHead& c) {
        if (is(c, "COMM")) {
            // AIFF-C appends a four-byte compression type to the 18 bytes both forms share.
            if (c.available < (aifc ? 22u : 18u)) throw Error("AIFF COMM chunk is cut short");
            std::uint8_t comm[22] = {};
            read_into(read, c.body, aifc ? 22 : 18, comm);
            const auto rate = extended_to_uint(comm + 8);
            if (!rate) throw Error("AIFF sample rate cannot be read");
            PcmLayout l;
            l.format.channels = be16(comm);
            l.format.bits_per_sample = be16(comm + 6);
            l.format.sample_rate = *rate;
            l.big_endian = true;
            l.signed_8bit = true;
            if (aifc) {
                // "sowt" marks little-endian samples; plain AIFF, "NONE" and "twos" keep the
                // big-endian default.
                if (std::memcmp(comm + 18, "sowt", 4) == 0) {
                    l.big_endian = false;
                } else if (std::memcmp(comm + 18, "NONE", 4) != 0 &&
                           std::memcmp(comm + 18, "twos", 4) != 0) {
                    known_coding = false;
                }
            }
            layout = l;
        } else if (is(c, "SSND") && !have_data) {
            if (c.available < 8) throw Error("AIFF SSND chunk is cut short");
            std::uint8_t ssnd[8];
            read_into(read, c.body, 8, ssnd);
            // The payload opens with an offset and a block size, 4 bytes each. With 1,008 bytes
            // available and an offset of 16, samples start 24 bytes into the payload and fill 984.
            // An offset past the end is cut and leaves no data.
            const std::uint64_t skip = std::min<std::uint64_t>(be32(ssnd), c.available - 8);
            data_offset = c.body + 8 + skip;
            data_size = c.available - 8 - skip;
            have_data = true;
        }
        // The walk goes on to the end because COMM and SSND may come in either order.
        return true;
    });
    if (!layout) throw Error("AIFF data has no COMM chunk");
    if (!known_coding) return std::nullopt;  // compressed samples: another reader's job
    if (!have_data) throw Error("AIFF data has no SSND chunk");
    layout->data_offset = data_offset;
    return finish(*layout, data_size, "AIFF");
}

void aiff_samples_to_wav(const PcmLayout& layout, std::span<std::byte> samples) {
    const unsigned w = layout.format.sample_width;
    auto* s = reinterpret_cast<std::uint8_t*>(samples.data());
    const std::size_t bytes = samples.size();
    if (w == 1) {
        // 8-bit samples are delivered unsigned, as WAV stores them.
        if (layout.signed_8bit) {
            // Flipping the top bit adds 128: -128 (0x80) becomes 0x00 and 0 becomes 0x80.
            for (std::size_t i = 0; i < bytes; ++i) s[i] ^= 0x80;
        }
    } else if (layout.big_endian) {
        // Bytes after the last whole sample stay as they are. The width must be at least 1, as
        // finish() makes it, or the loop would not advance.
        for (std::size_t i = 0; i + w <= bytes; i += w) std::reverse(s + i, s + i + w);
    }
}

namespace {

// PCM of an AIFF file, read by range and delivered little-endian.
class PcmFileSource final : public FrameSource {
  public:
    PcmFileSource(std::shared_ptr<const ByteSource> file, const PcmLayout& layout)
        : file_(std::move(file)), layout_(layout) {}

    const SourceFormat& format() const override { return layout_.format; }

    // Cuts the request to the frames that exist, so the result can be below `count`, and checks
    // `out` before reading. No read position is kept; each call works out its own offset.
    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override {
        const SourceFormat& f = layout_.format;
        const auto [begin, end] = frame_range(first, count, f.frames);
        if (end <= begin) return 0;
        const std::int64_t frames = end - begin;
        const std::size_t bytes = static_cast<std::size_t>(frames * f.frame_bytes());
        if (out.size() < bytes) throw Error("frame buffer too small for the frames asked for");
        file_->read(layout_.data_offset + static_cast<std::uint64_t>(begin * f.frame_bytes()),
                    out.first(bytes));
        aiff_samples_to_wav(layout_, out.first(bytes));
        return frames;
    }

  private:
    std::shared_ptr<const ByteSource> file_;
    PcmLayout layout_;
};

}  // namespace

// The two are not compared here, so `layout` has to describe this same `file`.
std::shared_ptr<const FrameSource> aiff_frames(std::shared_ptr<const ByteSource> file,
                                               const PcmLayout& layout) {
    return std::make_shared<const PcmFileSource>(std::move(file), layout);
}

}  // namespace zembrix::audio
