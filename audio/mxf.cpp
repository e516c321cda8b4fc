#include "audio/mxf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "common/endian.hpp"
#include "common/pread.hpp"

namespace zembrix::audio {

namespace {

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

// Reads up to `count` bytes at `offset`; the number read before the file
// ended or a read failed.
std::size_t read_some(int fd, std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    return pread_some(fd, offset, std::as_writable_bytes(std::span(out, count))).bytes;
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

}  // namespace zembrix::audio
