#include "audio/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "audio/ffmpeg_media.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

namespace {

constexpr int kMaxChunks = 1024;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void read_into(const ReadAt& read, std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    read(offset, count, reinterpret_cast<std::byte*>(out));
}

// A chunk header: its four-character ID and declared payload size.
struct ChunkHead {
    std::uint64_t body;       // offset of the payload
    std::uint64_t size;       // declared size
    std::uint64_t available;  // the part of it inside the container
    std::array<char, 4> id;
};

// Visits the chunks from offset 12 on until `visit` returns false.
template <typename Visit>
void walk(std::uint64_t size, const ReadAt& read, bool big_endian, const char* what,
          Visit&& visit) {
    std::uint64_t pos = 12;
    for (int chunks = 0; pos + 8 <= size; ++chunks) {
        if (chunks == kMaxChunks) throw Error(std::string(what) + " file with too many chunks");
        std::uint8_t head[8];
        read_into(read, pos, 8, head);
        ChunkHead c{};
        c.body = pos + 8;
        c.size = big_endian ? be32(head + 4) : le32(head + 4);
        c.available = std::min<std::uint64_t>(c.size, size - c.body);
        std::memcpy(c.id.data(), head, 4);
        if (!visit(c)) return;
        pos = c.body + c.size + (c.size & 1);
    }
}

bool is(const ChunkHead& c, const char (&id)[5]) {
    return std::memcmp(c.id.data(), id, 4) == 0;
}

// Checks channels and width and fills in the frame count.
PcmLayout finish(PcmLayout layout, std::uint64_t data_size, const char* what) {
    SourceFormat& f = layout.format;
    if (f.channels == 0) throw Error(std::string(what) + " file with 0 channels");
    if (f.sample_rate == 0) throw Error(std::string(what) + " file with a sample rate of 0");
    if (f.bits_per_sample == 0 || f.bits_per_sample > 32) {
        throw Error(std::string(what) + " file with " + std::to_string(f.bits_per_sample) +
                    "-bit samples");
    }
    f.sample_width = (f.bits_per_sample + 7u) / 8u;
    f.frames = static_cast<std::int64_t>(data_size / static_cast<std::uint64_t>(f.frame_bytes()));
    return layout;
}

}  // namespace

std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p) {
    if (p[0] & 0x80) return std::nullopt;
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383;
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
    if (mantissa == 0 || exponent < 0) return 0;
    if (exponent > 31) return std::nullopt;
    return static_cast<std::uint32_t>(mantissa >> (63 - exponent));
}

std::optional<PcmLayout> wav_layout(std::uint64_t size, const ReadAt& read) {
    if (size < 12) return std::nullopt;
    std::uint8_t head[12];
    read_into(read, 0, 12, head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::optional<PcmLayout> layout;
    bool pcm = true;
    std::uint64_t data_size = 0;
    bool have_data = false;
    walk(size, read, false, "WAV", [&](const ChunkHead& c) {
        if (is(c, "fmt ") && !layout) {
            if (c.available < 16) throw Error("WAV format chunk is cut short");
            std::uint8_t fmt[26] = {};
            read_into(read, c.body,
                      static_cast<std::size_t>(std::min<std::uint64_t>(c.available, 26)), fmt);
            std::uint16_t tag = le16(fmt);
            // The extensible format names its coding in the sub-format GUID,
            // whose first two bytes are the plain format tag.
            if (tag == kFormatExtensible && c.available >= 26) tag = le16(fmt + 24);
            pcm = tag == kFormatPcm || tag == kFormatFloat;
            PcmLayout l;
            l.format.channels = le16(fmt + 2);
            l.format.sample_rate = le32(fmt + 4);
            l.format.bits_per_sample = le16(fmt + 14);
            l.format.is_float = tag == kFormatFloat;
            const std::uint16_t block_align = le16(fmt + 12);
            const unsigned width = (l.format.bits_per_sample + 7u) / 8u;
            if (pcm && block_align != l.format.channels * width) {
                throw Error("WAV block align " + std::to_string(block_align) + " does not match " +
                            std::to_string(l.format.channels) + " channel(s) of " +
                            std::to_string(l.format.bits_per_sample) + "-bit samples");
            }
            layout = l;
        } else if (is(c, "data")) {
            have_data = true;
            if (layout) layout->data_offset = c.body;
            // Streaming writers leave the size at 0 or 0xFFFFFFFF: the data runs to the end.
            data_size = (c.size == 0 || c.size == 0xFFFFFFFFu) ? size - c.body : c.available;
            return false;
        }
        return true;
    });
    if (!layout) throw Error("WAV file without a format chunk");
    if (!pcm) return std::nullopt;  // compressed samples: another reader's job
    if (!have_data) throw Error("WAV file without a data chunk");
    return finish(*layout, data_size, "WAV");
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
    bool known_coding = true;
    std::uint64_t data_offset = 0, data_size = 0;
    bool have_data = false;
    walk(size, read, true, "AIFF", [&](const ChunkHead& c) {
        if (is(c, "COMM")) {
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
            const std::uint64_t skip = std::min<std::uint64_t>(be32(ssnd), c.available - 8);
            data_offset = c.body + 8 + skip;
            data_size = c.available - 8 - skip;
            have_data = true;
        }
        return true;
    });
    if (!layout) throw Error("AIFF file without a COMM chunk");
    if (!known_coding) return std::nullopt;  // compressed samples: another reader's job
    if (!have_data) throw Error("AIFF file without an SSND chunk");
    layout->data_offset = data_offset;
    return finish(*layout, data_size, "AIFF");
}

namespace {

// An open file descriptor, closed on destruction.
class Fd {
  public:
    explicit Fd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw Error(std::string("cannot open: ") + std::strerror(errno));
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { ::close(fd_); }
    int get() const { return fd_; }

    std::uint64_t size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw Error(std::string("cannot read: ") + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Reads exactly `count` bytes at `offset`; throws when the file ends first.
    void read(std::uint64_t offset, std::size_t count, std::byte* out) const {
        while (count > 0) {
            const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw Error(std::string("read failed: ") + std::strerror(errno));
            }
            if (n == 0) throw Error("the file ends before its audio data does");
            out += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
};

// PCM of a WAV or AIFF file, read by range and delivered little-endian.
class PcmFileSource final : public FrameSource {
  public:
    PcmFileSource(std::unique_ptr<Fd> fd, const PcmLayout& layout)
        : fd_(std::move(fd)), layout_(layout) {}

    const SourceFormat& format() const override { return layout_.format; }

    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override {
        const SourceFormat& f = layout_.format;
        const auto [begin, end] = frame_range(first, count, f.frames);
        if (end <= begin) return 0;
        const std::int64_t frames = end - begin;
        const std::size_t bytes = static_cast<std::size_t>(frames * f.frame_bytes());
        if (out.size() < bytes) throw Error("frame buffer too small for the frames asked for");
        fd_->read(layout_.data_offset + static_cast<std::uint64_t>(begin * f.frame_bytes()), bytes,
                  out.data());
        const unsigned w = f.sample_width;
        auto* s = reinterpret_cast<std::uint8_t*>(out.data());
        if (w == 1) {
            // 8-bit samples are delivered unsigned, as WAV stores them.
            if (layout_.signed_8bit) {
                for (std::size_t i = 0; i < bytes; ++i) s[i] ^= 0x80;
            }
        } else if (layout_.big_endian) {
            for (std::size_t i = 0; i + w <= bytes; i += w) std::reverse(s + i, s + i + w);
        }
        return frames;
    }

  private:
    std::unique_ptr<Fd> fd_;
    PcmLayout layout_;
};

}  // namespace

std::unique_ptr<FrameSource> open_media_file(const std::filesystem::path& path,
                                             unsigned decoded_width) {
    auto fd = std::make_unique<Fd>(path);
    const std::uint64_t size = fd->size();
    const ReadAt read = [&fd](std::uint64_t offset, std::size_t count, std::byte* out) {
        fd->read(offset, count, out);
    };
    std::optional<PcmLayout> layout = wav_layout(size, read);
    if (!layout) layout = aiff_layout(size, read);
    if (layout) return std::make_unique<PcmFileSource>(std::move(fd), *layout);
    return open_with_ffmpeg(path, decoded_width);
}

}  // namespace zembrix::audio
