#include "audio/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/endian.hpp"
#include "audio/ffmpeg_media.hpp"

namespace zembrix::audio {

namespace {

constexpr int kMaxChunks = 1024;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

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
        pos = c.body + c.size + (c.size & 1);
    }
}

bool is(const ChunkHead& c, const char (&id)[5]) {
    return std::memcmp(c.id.data(), id, 4) == 0;
}

// Checks channels and width and fills in the frame count.
PcmLayout finish(PcmLayout layout, std::uint64_t data_size, const char* what) {
    SourceFormat& f = layout.format;
    if (f.channels == 0) throw Error(std::string(what) + " data has 0 channels");
    if (const std::string problem = sample_rate_problem(f.sample_rate); !problem.empty()) {
        throw Error(problem);
    }
    if (f.bits_per_sample == 0 || f.bits_per_sample > 32) {
        throw Error(std::string(what) + " data has " + std::to_string(f.bits_per_sample) +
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
    walk(size, read, "AIFF", [&](const ChunkHead& c) {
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
    if (!layout) throw Error("AIFF data has no COMM chunk");
    if (!known_coding) return std::nullopt;  // compressed samples: another reader's job
    if (!have_data) throw Error("AIFF data has no SSND chunk");
    layout->data_offset = data_offset;
    return finish(*layout, data_size, "AIFF");
}

struct MediaFile::Handle {
    std::filesystem::path path;
    // What the file was when first opened; set by the first open.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    int fd = -1;
    int users = 0;  // reads holding `fd`
    bool idle = false;
    std::list<Handle*>::iterator idle_at;  // in the pool's idle list when `idle`
};

namespace {

// The descriptors of every MediaFile: at most kMaxOpenMediaFiles open, those
// no read holds in a list from least to most recently used.
struct MediaFilePool {
    using Handle = MediaFile::Handle;

    static MediaFilePool& instance() {
        static MediaFilePool* pool = new MediaFilePool;  // outlives every static MediaFile
        return *pool;
    }

    // The handle's descriptor, opened when it is not; give it back when done.
    int borrow(Handle& h) {
        std::unique_lock lock(mutex);
        while (h.fd < 0 && open >= kMaxOpenMediaFiles && !close_idle()) freed.wait(lock);
        if (h.fd < 0) reopen(h);
        if (h.idle) {
            idle.erase(h.idle_at);
            h.idle = false;
        }
        ++h.users;
        return h.fd;
    }

    void give_back(Handle& h) {
        {
            const std::lock_guard lock(mutex);
            if (--h.users > 0) return;
            h.idle_at = idle.insert(idle.end(), &h);
            h.idle = true;
        }
        freed.notify_all();
    }

    void forget(Handle& h) {
        {
            const std::lock_guard lock(mutex);
            if (h.idle) idle.erase(h.idle_at);
            h.idle = false;
            close_fd(h);
        }
        freed.notify_all();
    }

    std::size_t open_count() {
        const std::lock_guard lock(mutex);
        return open;
    }

  private:
    // Closes the least recently used idle descriptor; false when none is idle.
    bool close_idle() {
        if (idle.empty()) return false;
        Handle& h = *idle.front();
        idle.pop_front();
        h.idle = false;
        close_fd(h);
        return true;
    }

    void close_fd(Handle& h) {
        if (h.fd < 0) return;
        ::close(h.fd);
        h.fd = -1;
        --open;
    }

    void reopen(Handle& h) {
        int fd = -1;
        while ((fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
            if (errno == EINTR) continue;
            // The process's own limit is lower than ours: make room if we can.
            if ((errno == EMFILE || errno == ENFILE) && close_idle()) continue;
            throw Error(std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Error("not a regular file");
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (!h.known) {
            h.known = true;
            h.device = st.st_dev;
            h.inode = st.st_ino;
            h.size = size;
            h.modified = st.st_mtim;
        } else if (st.st_dev != h.device || st.st_ino != h.inode || size != h.size ||
                   st.st_mtim.tv_sec != h.modified.tv_sec ||
                   st.st_mtim.tv_nsec != h.modified.tv_nsec) {
            ::close(fd);
            throw Error("the file was replaced or changed while it was read");
        }
        h.fd = fd;
        ++open;
    }

    std::mutex mutex;
    std::condition_variable freed;
    std::list<Handle*> idle;
    std::size_t open = 0;
};

// A borrowed descriptor, given back at the end of the scope.
class Borrowed {
  public:
    explicit Borrowed(MediaFile::Handle& h) : h_(h), fd_(MediaFilePool::instance().borrow(h)) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() { MediaFilePool::instance().give_back(h_); }
    int fd() const { return fd_; }

  private:
    MediaFile::Handle& h_;
    int fd_;
};

}  // namespace

MediaFile::MediaFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
    handle_->path = path_;
    const Borrowed first(*handle_);
    size_ = handle_->size;
}

MediaFile::~MediaFile() {
    MediaFilePool::instance().forget(*handle_);
}

std::size_t MediaFile::read_some(std::uint64_t offset, std::span<std::byte> out) const {
    const Borrowed file(*handle_);
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(file.fd(), out.data() + got, out.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("read failed: ") + std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void MediaFile::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (read_some(offset, out) < out.size())
        throw Error("the file ends before its audio data does");
}

std::size_t open_media_files() {
    return MediaFilePool::instance().open_count();
}

namespace {

// PCM of an AIFF file, read by range and delivered little-endian.
class PcmFileSource final : public FrameSource {
  public:
    PcmFileSource(std::shared_ptr<const MediaFile> file, const PcmLayout& layout)
        : file_(std::move(file)), layout_(layout) {}

    const SourceFormat& format() const override { return layout_.format; }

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
    std::shared_ptr<const MediaFile> file_;
    PcmLayout layout_;
};

// The WAV file of a FrameSource's frames (canonical, RF64 past 4 GiB).
class FramesAsWav final : public ByteSource {
  public:
    explicit FramesAsWav(std::shared_ptr<const FrameSource> source) : source_(std::move(source)) {
        const SourceFormat& f = source_->format();
        frame_ = static_cast<std::uint64_t>(f.frame_bytes());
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
        format.format_tag = f.is_float ? kFormatFloat : kFormatPcm;
        header_ = wav_header(format, data);
        size_ = header_.size() + data;
    }

    std::uint64_t size() const override { return size_; }

    void read(std::uint64_t offset, std::span<std::byte> out) const override {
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
            std::fill(out.begin() + got * static_cast<std::int64_t>(frame_), out.end(),
                      std::byte{0});
            return;
        }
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

// MXF (SMPTE 377): the header partition pack within the first 64 KiB (after
// a run-in), then the header metadata of HeaderByteCount bytes, local sets of
// 2-byte tags and lengths. Only that much of a file is ever read, and no more
// than kMxfHeaderLimit of it.
constexpr std::size_t kMxfRunIn = 65536;
constexpr std::uint64_t kMxfHeaderLimit = std::uint64_t{16} << 20;
constexpr std::uint8_t kMxfLabel[4] = {0x06, 0x0e, 0x2b, 0x34};

// A key of the SMPTE registry `category` (byte 4, 5) and items 8 to 12, the
// version byte 7 left open.
bool mxf_key(const std::uint8_t* k, std::uint8_t registry, std::uint8_t structure,
             const std::array<std::uint8_t, 5>& items) {
    return std::memcmp(k, kMxfLabel, 4) == 0 && k[4] == registry && k[5] == structure &&
           k[6] == 0x01 && std::memcmp(k + 8, items.data(), items.size()) == 0;
}

// A BER length at `p` of at most `left` bytes: its value and size, or nullopt.
std::optional<std::pair<std::uint64_t, std::size_t>> ber_length(const std::uint8_t* p,
                                                                std::size_t left) {
    if (left == 0) return std::nullopt;
    if (p[0] < 0x80) return std::pair<std::uint64_t, std::size_t>{p[0], 1};
    const std::size_t n = p[0] & 0x7f;
    if (n == 0 || n > 8 || n + 1 > left) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 1; i <= n; ++i) v = v << 8 | p[i];
    return std::pair<std::uint64_t, std::size_t>{v, n + 1};
}

std::string hex_text(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// The 32-byte value of local tag `tag` in a local set's value, when present.
const std::uint8_t* local_umid(const std::uint8_t* p, std::size_t size, std::uint16_t tag) {
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint16_t t = be16(p + at);
        const std::size_t len = be16(p + at + 2);
        if (at + 4 + len > size) return nullptr;
        if (t == tag && len == 32) return p + at + 4;
        at += 4 + len;
    }
    return nullptr;
}

// Reads up to `count` bytes at `offset`; the number read.
std::size_t read_some(int fd, std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::optional<std::string> header_package_umid(int fd, std::uint64_t size) {
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(size, kMxfRunIn + 16 + 9 + 40));
    head.resize(read_some(fd, 0, head.size(), head.data()));
    // The header partition pack: 06 0e 2b 34 02 05 01 xx 0d 01 02 01 01 02 ..
    std::size_t at = 0;
    for (;; ++at) {
        if (at > kMxfRunIn || at + 16 > head.size()) return std::nullopt;
        if (mxf_key(&head[at], 0x02, 0x05, {0x0d, 0x01, 0x02, 0x01, 0x01}) && head[at + 13] == 0x02)
            break;
    }
    const auto pack = ber_length(&head[at + 16], head.size() - at - 16);
    if (!pack || pack->first < 40) return std::nullopt;
    const std::size_t value = at + 16 + pack->second;
    if (value + 40 > head.size()) return std::nullopt;
    std::uint64_t header_bytes = 0;
    for (int i = 0; i < 8; ++i) header_bytes = header_bytes << 8 | head[value + 32 + i];
    const std::uint64_t start = value + pack->first;
    if (start >= size) return std::nullopt;
    const std::uint64_t length = std::min({header_bytes, kMxfHeaderLimit, size - start});
    std::vector<std::uint8_t> meta(static_cast<std::size_t>(length));
    meta.resize(read_some(fd, start, meta.size(), meta.data()));

    // The package whose essence the file holds: EssenceContainerData's
    // LinkedPackageUID; else the one SourcePackage there is.
    std::vector<const std::uint8_t*> sources;
    for (std::size_t k = 0; k + 17 <= meta.size();) {
        const auto len = ber_length(&meta[k + 16], meta.size() - k - 16);
        if (!len || len->first > meta.size() - k - 16 - len->second) break;
        const std::uint8_t* set = &meta[k + 16 + len->second];
        const auto size_of_set = static_cast<std::size_t>(len->first);
        if (mxf_key(&meta[k], 0x02, 0x53, {0x0d, 0x01, 0x01, 0x01, 0x01}) && meta[k + 13] == 0x01) {
            if (meta[k + 14] == 0x23) {
                if (const std::uint8_t* umid = local_umid(set, size_of_set, 0x2701))
                    return hex_text(umid, 32);
            } else if (meta[k + 14] == 0x37) {
                if (const std::uint8_t* umid = local_umid(set, size_of_set, 0x4401))
                    sources.push_back(umid);
            }
        }
        k += 16 + len->second + size_of_set;
    }
    if (sources.size() == 1) return hex_text(sources.front(), 32);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> mxf_file_package_umid(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> umid;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            umid = header_package_umid(fd, static_cast<std::uint64_t>(st.st_size));
        } catch (const std::exception&) {
            // Out of memory for a header: no package.
        }
    }
    ::close(fd);
    return umid;
}

std::shared_ptr<const ByteSource> as_wav_file(std::shared_ptr<const FrameSource> source) {
    return std::make_shared<const FramesAsWav>(std::move(source));
}

std::shared_ptr<const WavSource> open_media_file(const std::filesystem::path& path,
                                                 unsigned decoded_width) {
    auto file = std::make_shared<const MediaFile>(path);
    const std::uint64_t size = file->size();
    std::byte head[12] = {};
    if (size >= 12) file->read(0, head);
    if (is_riff_wave(head)) {
        auto wav = std::make_shared<const WavSource>(file);
        const WavLayout& layout = wav->layout();
        const WavFormatDetails& details = checked_details(layout);
        if (!layout.has_data) throw Error("WAV file without a data chunk");
        if (details.coding == kFormatPcm || details.coding == kFormatFloat) return wav;
        // Compressed samples in a WAV file: FFmpeg decodes them.
    } else {
        const ReadAt read = [&file](std::uint64_t offset, std::size_t count, std::byte* out) {
            file->read(offset, std::span<std::byte>(out, count));
        };
        if (std::optional<PcmLayout> layout = aiff_layout(size, read)) {
            return std::make_shared<const WavSource>(
                as_wav_file(std::make_shared<const PcmFileSource>(file, *layout)));
        }
    }
    return std::make_shared<const WavSource>(
        as_wav_file(open_with_ffmpeg(std::move(file), decoded_width)));
}

}  // namespace zembrix::audio
