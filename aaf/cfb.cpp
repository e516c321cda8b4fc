#include "aaf/cfb.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "aaf/bytes.hpp"
#include "aaf/model.hpp"

namespace zembrix::aaf::detail {

namespace {

constexpr std::uint32_t kEndOfChain = 0xfffffffe;
constexpr std::uint32_t kFreeSect = 0xffffffff;
constexpr std::uint32_t kMaxRegSect = 0xfffffffa;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr int kMaxStorageDepth = 100;
constexpr std::uint8_t kMagic[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};

[[noreturn]] void damaged(const std::string& what) {
    throw Error("damaged file: " + what);
}

std::string in_quotes(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// Remembers which units a chain has visited, to find loops.
class Visited {
  public:
    Visited(std::size_t universe, std::uint64_t expected) {
        if (expected > 64) bits_.assign(universe, false);
    }
    // False when `unit` was seen before.
    bool add(std::uint32_t unit) {
        if (!bits_.empty()) {
            if (bits_[unit]) return false;
            bits_[unit] = true;
            return true;
        }
        if (std::find(small_.begin(), small_.end(), unit) != small_.end()) return false;
        small_.push_back(unit);
        return true;
    }

  private:
    std::vector<bool> bits_;
    std::vector<std::uint32_t> small_;
};

}  // namespace

Cfb::Cfb(Source source) : source_(std::make_shared<const Source>(std::move(source))) {
    read_header();
    read_fat();
    read_directory();
    link_tree();
    check_sector_claims();
}

void Cfb::read_header() {
    const std::uint8_t* p = source_->data();
    const std::uint64_t size = source_->size();
    if (size < 8 || std::memcmp(p, kMagic, 8) != 0) {
        throw Error("not an AAF file: no compound-file signature");
    }
    if (size < 512) {
        damaged("the compound-file header is cut short (" + std::to_string(size) + " bytes)");
    }
    std::memcpy(header_clsid_.data(), p + 8, 16);
    if (le16(p + 0x1c) != 0xfffe) damaged("the compound-file header has no valid byte-order mark");
    sector_shift_ = le16(p + 0x1e);
    if (sector_shift_ != 9 && sector_shift_ != 12) {
        damaged("unsupported sector size (shift " + std::to_string(sector_shift_) + ")");
    }
    sector_size_ = 1u << sector_shift_;
    if (le16(p + 0x20) != 6) {
        damaged("unsupported mini-sector size (shift " + std::to_string(le16(p + 0x20)) + ")");
    }
    fat_count_ = le32(p + 0x2c);
    dir_start_ = le32(p + 0x30);
    mini_cutoff_ = le32(p + 0x38);
    if (mini_cutoff_ != 4096) {
        damaged("unsupported mini-stream cutoff " + std::to_string(mini_cutoff_));
    }
    minifat_start_ = le32(p + 0x3c);
    minifat_count_ = le32(p + 0x40);
    difat_start_ = le32(p + 0x44);
    difat_count_ = le32(p + 0x48);
    file_sectors_ =
        size > sector_size_ ? (size - sector_size_ + sector_size_ - 1) / sector_size_ : 0;
}

void Cfb::read_fat() {
    const std::uint8_t* p = source_->data();
    const std::uint64_t size = source_->size();
    if (fat_count_ > file_sectors_) {
        damaged("the header lists " + std::to_string(fat_count_) +
                " FAT sectors but the file has only " + std::to_string(file_sectors_) + " sectors");
    }
    auto sector_offset = [&](std::uint32_t s, std::string_view what) -> std::uint64_t {
        if (s >= file_sectors_) {
            damaged("the " + std::string(what) + " points past the end of the file (sector " +
                    std::to_string(s) + ")");
        }
        const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) << sector_shift_;
        if (off + sector_size_ > size) {
            damaged("the " + std::string(what) + " sector " + std::to_string(s) +
                    " is cut short by the end of the file");
        }
        return off;
    };

    std::vector<std::uint32_t>& fat_sectors = fat_sectors_;
    fat_sectors.reserve(fat_count_);
    for (std::uint32_t i = 0; i < 109 && fat_sectors.size() < fat_count_; ++i) {
        fat_sectors.push_back(le32(p + 0x4c + 4 * i));
    }
    const std::uint32_t per_difat = sector_size_ / 4 - 1;
    std::uint32_t difat = difat_start_;
    Visited seen(file_sectors_, file_sectors_);
    std::uint64_t difat_read = 0;
    while (fat_sectors.size() < fat_count_) {
        if (difat == kEndOfChain || difat == kFreeSect) {
            damaged("the DIFAT lists " + std::to_string(fat_sectors.size()) + " of the " +
                    std::to_string(fat_count_) + " FAT sectors the header announces");
        }
        if (difat >= file_sectors_) {
            damaged("the DIFAT chain points past the end of the file (sector " +
                    std::to_string(difat) + ")");
        }
        if (!seen.add(difat) || ++difat_read > file_sectors_) {
            damaged("the DIFAT chain loops at sector " + std::to_string(difat));
        }
        difat_sectors_.push_back(difat);
        const std::uint8_t* d = p + sector_offset(difat, "DIFAT");
        for (std::uint32_t i = 0; i < per_difat && fat_sectors.size() < fat_count_; ++i) {
            fat_sectors.push_back(le32(d + 4 * i));
        }
        difat = le32(d + 4 * per_difat);
    }

    const std::uint32_t per_sector = sector_size_ / 4;
    fat_.resize(static_cast<std::size_t>(fat_count_) * per_sector);
    for (std::size_t i = 0; i < fat_sectors.size(); ++i) {
        const std::uint8_t* f = p + sector_offset(fat_sectors[i], "FAT");
        for (std::uint32_t k = 0; k < per_sector; ++k) fat_[i * per_sector + k] = le32(f + 4 * k);
    }
}

std::vector<std::uint32_t> Cfb::follow_chain(std::uint32_t start, std::uint64_t max_sectors,
                                             std::string_view what) const {
    std::vector<std::uint32_t> chain;
    Visited seen(fat_.size(), max_sectors);
    std::uint32_t s = start;
    while (s != kEndOfChain) {
        if (s > kMaxRegSect || s >= fat_.size() || s >= file_sectors_) {
            damaged("sector chain of stream " + in_quotes(what) +
                    " points past the end of the file (sector " + std::to_string(s) + ")");
        }
        if (!seen.add(s)) {
            damaged("sector chain of stream " + in_quotes(what) + " loops at sector " +
                    std::to_string(s));
        }
        if (chain.size() >= max_sectors) {
            damaged("sector chain of stream " + in_quotes(what) + " is longer than the stream");
        }
        chain.push_back(s);
        s = fat_[s];
    }
    return chain;
}

void Cfb::read_directory() {
    const std::uint8_t* p = source_->data();
    const std::vector<std::uint32_t> dir = follow_chain(dir_start_, file_sectors_, "directory");
    const std::uint64_t size = source_->size();
    const std::uint32_t per_sector = sector_size_ / 128;
    entries_.reserve(dir.size() * per_sector);
    for (std::uint32_t s : dir) {
        const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) << sector_shift_;
        if (off + sector_size_ > size) damaged("the directory is cut short by the end of the file");
        for (std::uint32_t k = 0; k < per_sector; ++k) {
            const std::uint8_t* e = p + off + 128 * k;
            DirEntry d;
            const std::uint16_t name_len = std::min<std::uint16_t>(le16(e + 0x40), 64);
            d.name = utf16le_to_utf8(e, name_len);
            d.type = e[0x42];
            if (d.type != DirEntry::storage && d.type != DirEntry::stream &&
                d.type != DirEntry::root) {
                d.type = DirEntry::unused;
            }
            d.left = le32(e + 0x44);
            d.right = le32(e + 0x48);
            d.child = le32(e + 0x4c);
            std::memcpy(d.clsid.data(), e + 0x50, 16);
            d.start = le32(e + 0x74);
            d.size = sector_shift_ == 9 ? le32(e + 0x78) : le64(e + 0x78);
            entries_.push_back(std::move(d));
        }
    }
    if (entries_.empty() || entries_[0].type != DirEntry::root) {
        damaged("the compound-file directory has no root entry");
    }

    // The mini stream (held by the root entry) and its allocation table.
    const DirEntry& root = entries_[0];
    ministream_size_ = root.size;
    if (ministream_size_ > size) {
        damaged("the mini stream claims " + std::to_string(ministream_size_) +
                " bytes, more than the file holds");
    }
    const std::uint64_t mini_sectors = (ministream_size_ + sector_size_ - 1) / sector_size_;
    if (mini_sectors > 0) {
        ministream_sectors_ = follow_chain(root.start, mini_sectors, "Root Entry");
        if (ministream_sectors_.size() < mini_sectors) {
            damaged("sector chain of stream 'Root Entry' ends before the mini stream does");
        }
    }
    if (minifat_count_ > 0 && minifat_start_ != kEndOfChain) {
        const std::vector<std::uint32_t> mf =
            follow_chain(minifat_start_, file_sectors_, "MiniFAT");
        const std::uint32_t per = sector_size_ / 4;
        minifat_.resize(mf.size() * per);
        for (std::size_t i = 0; i < mf.size(); ++i) {
            const std::uint64_t off = (static_cast<std::uint64_t>(mf[i]) + 1) << sector_shift_;
            if (off + sector_size_ > size)
                damaged("the MiniFAT is cut short by the end of the file");
            for (std::uint32_t k = 0; k < per; ++k) minifat_[i * per + k] = le32(p + off + 4 * k);
        }
    }
}

void Cfb::link_tree() {
    const std::size_t n = entries_.size();
    std::vector<bool> visited(n, false);
    visited[0] = true;
    children_.assign(n, {});
    struct Work {
        std::uint32_t storage;
        int depth;
    };
    std::vector<Work> storages{{0, 0}};
    std::vector<std::uint32_t> stack;
    while (!storages.empty()) {
        const Work w = storages.back();
        storages.pop_back();
        if (w.depth > kMaxStorageDepth) {
            damaged("objects are nested deeper than " + std::to_string(kMaxStorageDepth) +
                    " levels");
        }
        std::vector<std::uint32_t>& kids = children_[w.storage];
        stack.clear();
        stack.push_back(entries_[w.storage].child);
        while (!stack.empty()) {
            const std::uint32_t sid = stack.back();
            stack.pop_back();
            if (sid == kNoStream) continue;
            if (sid >= n) {
                damaged("directory entry " + in_quotes(entries_[w.storage].name) +
                        " links to entry " + std::to_string(sid) + ", which does not exist");
            }
            if (visited[sid]) {
                damaged("the compound-file directory has a cycle (entry " + std::to_string(sid) +
                        " is linked twice)");
            }
            visited[sid] = true;
            DirEntry& e = entries_[sid];
            if (e.type == DirEntry::unused || e.type == DirEntry::root) {
                damaged("directory entry " + std::to_string(sid) + " is linked but not in use");
            }
            e.parent = w.storage;
            kids.push_back(sid);
            stack.push_back(e.right);
            stack.push_back(e.left);
            if (e.type == DirEntry::storage) storages.push_back({sid, w.depth + 1});
        }
        std::sort(kids.begin(), kids.end(), [this](std::uint32_t a, std::uint32_t b) {
            return entries_[a].name < entries_[b].name;
        });
    }
}

namespace {

// Which stream holds each sector: a sector given to two is a damaged file (and
// would let one stream's bytes be read, and held, once per claimant).
class SectorClaims {
  public:
    static constexpr std::uint32_t kFree = 0xffffffff;

    SectorClaims(std::uint64_t units, const char* unit_name)
        : owner_(static_cast<std::size_t>(units), kFree), unit_name_(unit_name) {}

    // Gives `unit` to `owner`; false when `owner` already holds it (a loop,
    // which reading the stream reports).
    template <typename NameOf>
    bool claim(std::uint32_t unit, std::uint32_t owner, const NameOf& name_of) {
        std::uint32_t& slot = owner_.at(unit);
        if (slot == owner) return false;
        if (slot != kFree) {
            damaged("streams " + in_quotes(name_of(slot)) + " and " + in_quotes(name_of(owner)) +
                    " share " + unit_name_ + " " + std::to_string(unit));
        }
        slot = owner;
        return true;
    }
    std::uint64_t size() const { return owner_.size(); }

  private:
    std::vector<std::uint32_t> owner_;
    const char* unit_name_;
};

}  // namespace

void Cfb::check_sector_claims() const {
    // Owners beyond any directory entry stand for the file's own structures.
    constexpr std::uint32_t kFat = 0xfffffff0, kDifat = 0xfffffff1, kDirectory = 0xfffffff2,
                            kMiniFat = 0xfffffff3;
    const auto name_of = [this](std::uint32_t owner) -> std::string {
        switch (owner) {
            case kFat:
                return "FAT";
            case kDifat:
                return "DIFAT";
            case kDirectory:
                return "directory";
            case kMiniFat:
                return "MiniFAT";
            default:
                return path(owner);
        }
    };

    SectorClaims sectors(file_sectors_, "sector");
    const auto claim_all = [&](const std::vector<std::uint32_t>& list, std::uint32_t owner) {
        for (std::uint32_t s : list) sectors.claim(s, owner, name_of);
    };
    claim_all(fat_sectors_, kFat);
    claim_all(difat_sectors_, kDifat);
    claim_all(follow_chain(dir_start_, file_sectors_, "directory"), kDirectory);
    if (minifat_count_ > 0 && minifat_start_ != kEndOfChain)
        claim_all(follow_chain(minifat_start_, file_sectors_, "MiniFAT"), kMiniFat);
    claim_all(ministream_sectors_, root_sid());

    // Each linked stream claims the units its size needs. A chain that breaks
    // off is left to the read of that stream, which names the fault.
    SectorClaims mini((ministream_size_ + kMiniSectorSize - 1) / kMiniSectorSize, "mini sector");
    for (std::uint32_t sid = 1; sid < entries_.size(); ++sid) {
        const DirEntry& e = entries_[sid];
        if (e.type != DirEntry::stream || e.parent == kNoStream || e.size == 0) continue;
        const bool is_mini = e.size < mini_cutoff_;
        const std::uint32_t unit = is_mini ? kMiniSectorSize : sector_size_;
        const std::vector<std::uint32_t>& table = is_mini ? minifat_ : fat_;
        SectorClaims& claims = is_mini ? mini : sectors;
        std::uint32_t s = e.start;
        for (std::uint64_t left = (e.size + unit - 1) / unit; left > 0; --left) {
            if (s >= table.size() || s >= claims.size() || !claims.claim(s, sid, name_of)) break;
            s = table[s];
        }
    }
}

std::optional<std::uint32_t> Cfb::child(std::uint32_t storage, std::string_view name) const {
    const std::vector<std::uint32_t>& kids = children_.at(storage);
    auto it = std::lower_bound(
        kids.begin(), kids.end(), name,
        [this](std::uint32_t sid, std::string_view n) { return entries_[sid].name < n; });
    if (it != kids.end() && entries_[*it].name == name) return *it;
    return std::nullopt;
}

const std::vector<std::uint32_t>& Cfb::children(std::uint32_t storage) const {
    return children_.at(storage);
}

std::string Cfb::path(std::uint32_t sid) const {
    std::vector<std::uint32_t> up;
    for (std::uint32_t s = sid; s != 0 && s != kNoStream && up.size() <= kMaxStorageDepth + 1;
         s = entries_[s].parent) {
        up.push_back(s);
    }
    std::string out;
    for (auto it = up.rbegin(); it != up.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += entries_[*it].name;
    }
    return out.empty() ? std::string("Root Entry") : out;
}

std::vector<Source::Piece> Cfb::extents(std::uint32_t sid, std::uint64_t offset,
                                        std::uint64_t count) const {
    const DirEntry& e = entries_.at(sid);
    if (e.type != DirEntry::stream) throw Error("internal: '" + e.name + "' is not a stream");
    if (offset > e.size || count > e.size - offset) {
        throw Error("internal: read beyond the end of stream '" + e.name + "'");
    }
    std::vector<Source::Piece> pieces;
    if (count == 0) return pieces;
    const bool mini = e.size < mini_cutoff_;
    const std::uint32_t unit = mini ? kMiniSectorSize : sector_size_;
    const std::vector<std::uint32_t>& table = mini ? minifat_ : fat_;
    const std::uint64_t units = (e.size + unit - 1) / unit;
    const std::uint64_t capacity = mini ? ministream_size_ : source_->size();
    if (e.size > capacity || units > table.size()) {
        damaged("stream " + in_quotes(e.name) + " claims " + std::to_string(e.size) +
                " bytes, more than the file holds");
    }
    const std::uint64_t first = offset / unit;
    const std::uint64_t last = (offset + count - 1) / unit;  // inclusive
    const std::uint64_t file_size = source_->size();

    // Contiguous pieces are coalesced into one.
    std::uint64_t written = 0;
    auto add = [&](std::uint64_t file_off, std::uint64_t len) {
        if (!pieces.empty() && pieces.back().file_offset + pieces.back().size == file_off) {
            pieces.back().size += len;
        } else {
            pieces.push_back({file_off, len, written});
        }
        written += len;
    };

    Visited seen(table.size(), last + 1);
    std::uint32_t s = e.start;
    for (std::uint64_t i = 0; i <= last; ++i) {
        if (s == kEndOfChain) {
            damaged("sector chain of stream " + in_quotes(e.name) + " ends after " +
                    std::to_string(i) + " sectors, before the stream's " + std::to_string(e.size) +
                    " bytes");
        }
        if (s > kMaxRegSect || s >= table.size()) {
            damaged("sector chain of stream " + in_quotes(e.name) +
                    " points past the end of the file (sector " + std::to_string(s) + ")");
        }
        if (!seen.add(s)) {
            damaged("sector chain of stream " + in_quotes(e.name) + " loops at sector " +
                    std::to_string(s));
        }
        if (i >= first) {
            const std::uint64_t begin = i == first ? offset % unit : 0;
            const std::uint64_t end = i == last ? (offset + count - 1) % unit + 1 : unit;
            std::uint64_t file_off;
            if (mini) {
                const std::uint64_t mo = static_cast<std::uint64_t>(s) * kMiniSectorSize;
                if (mo + end > ministream_size_ ||
                    mo / sector_size_ >= ministream_sectors_.size()) {
                    damaged("stream " + in_quotes(e.name) +
                            " points past the end of the mini stream (sector " + std::to_string(s) +
                            ")");
                }
                file_off = ((static_cast<std::uint64_t>(ministream_sectors_[mo / sector_size_]) + 1)
                            << sector_shift_) +
                           mo % sector_size_;
            } else {
                file_off = (static_cast<std::uint64_t>(s) + 1) << sector_shift_;
            }
            if (file_off + end > file_size) {
                damaged("stream " + in_quotes(e.name) +
                        " points past the end of the file (sector " + std::to_string(s) + ")");
            }
            add(file_off + begin, end - begin);
        }
        if (i < last) s = table[s];
    }
    return pieces;
}

void Cfb::read(std::uint32_t sid, std::uint64_t offset, std::uint64_t count, void* dest) const {
    const std::vector<Source::Piece> pieces = extents(sid, offset, count);
    // The copies go out in batches.
    auto* out = static_cast<std::uint8_t*>(dest);
    std::vector<Source::Piece> batch;
    std::uint64_t batch_bytes = 0;
    for (const Source::Piece& piece : pieces) {
        if (batch.size() >= 16384 || batch_bytes >= (256ull << 20)) {
            source_->copy_many(batch, out);
            batch.clear();
            batch_bytes = 0;
        }
        batch.push_back(piece);
        batch_bytes += piece.size;
    }
    source_->copy_many(batch, out);
}

const DirEntry& Cfb::held_stream(std::uint32_t sid) const {
    const DirEntry& e = entries_.at(sid);
    const std::uint64_t capacity = e.size < mini_cutoff_ ? ministream_size_ : source_->size();
    if (e.size > capacity) {
        damaged("stream " + in_quotes(e.name) + " claims " + std::to_string(e.size) +
                " bytes, more than the file holds");
    }
    return e;
}

std::vector<std::uint8_t> Cfb::read_all(std::uint32_t sid) const {
    const DirEntry& e = held_stream(sid);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(e.size));
    read(sid, 0, e.size, out.data());
    return out;
}

std::vector<std::byte> Cfb::read_bytes(std::uint32_t sid, std::uint64_t offset, std::uint64_t count,
                                       std::size_t prefix) const {
    const DirEntry& e = held_stream(sid);
    if (offset > e.size || count > e.size - offset) {
        throw Error("internal: read beyond the end of stream '" + e.name + "'");
    }
    std::vector<std::byte> out = Source::allocate(prefix + static_cast<std::size_t>(count));
    read(sid, offset, count, out.data() + prefix);
    return out;
}

}  // namespace zembrix::aaf::detail
