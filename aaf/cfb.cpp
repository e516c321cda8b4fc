/*
 * Opens a compound file once, checks its structure, and then turns ranges of stream bytes into
 * reads of file bytes. The constructor fills the tables in a fixed order: header fields, FAT,
 * directory with mini stream and MiniFAT, storage tree, and last the test that no sector has two
 * claimants. Later calls only look things up in these tables. A read goes through extents, which
 * walks the stream's chain in the FAT or, below the cutoff size, in the MiniFAT, checks each link
 * on the way and yields file pieces that the source then copies. Faults in the file and wrong
 * requests by a caller both end in an Error, with different wording.
 */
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
// Numbers above this are chain marks, not sectors, so a chain that runs into one of them other
// than kEndOfChain is treated as damaged.
constexpr std::uint32_t kMaxRegSect = 0xfffffffa;
constexpr std::uint32_t kMiniSectorSize = 64;
// Bounds the nesting that link_tree accepts; path derives its own loop limit from it, so the two
// must change together.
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
    // A chain expected to have more than 64 units gets a bitmap over the whole universe; a shorter
    // one gets a plain list that is searched linearly, which avoids a table-sized allocation for
    // each small read. Units passed to add must be below `universe`, as the bitmap is indexed
    // unchecked.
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

[[noreturn]] void read_beyond_end(const DirEntry& e) {
    throw Error("internal: read beyond the end of stream '" + e.name + "'");
}

// A range that does not lie in its stream is the caller's fault.
inline void check_in_stream(const DirEntry& e, std::uint64_t offset, std::uint64_t count) {
    // Comparing with the difference instead of adding offset and count keeps huge values from
    // wrapping round; the first test ensures that the subtraction cannot go below zero.
    if (offset > e.size || count > e.size - offset) read_beyond_end(e);
}

[[noreturn]] void claims_too_much(const DirEntry& e) {
    damaged("stream " + in_quotes(e.name) + " claims " + std::to_string(e.size) +
            " bytes, more than the file holds");
}

// `where`: "file" or "mini stream".
[[noreturn]] void points_past_end(const DirEntry& e, std::string_view where, std::uint32_t s) {
    damaged("stream " + in_quotes(e.name) + " points past the end of the " + std::string(where) +
            " (sector " + std::to_string(s) + ")");
}

// Checks unit `s`, the i-th of a stream's chain, before it is used: the chain
// neither ends early, nor leaves the table, nor comes back to a unit.
void check_chain_link(const DirEntry& e, std::uint64_t i, std::uint32_t s, std::size_t table_size,
                      Visited& seen) {
    if (s == kEndOfChain) {
        damaged("sector chain of stream " + in_quotes(e.name) + " ends after " + std::to_string(i) +
                " sectors, before the stream's " + std::to_string(e.size) + " bytes");
    }
    // This must come before seen.add, which may use `s` as an index, and before the caller looks
    // up the next link in the table.
    if (s > kMaxRegSect || s >= table_size) {
        damaged("sector chain of stream " + in_quotes(e.name) +
                " points past the end of the file (sector " + std::to_string(s) + ")");
    }
    if (!seen.add(s)) {
        damaged("sector chain of stream " + in_quotes(e.name) + " loops at sector " +
                std::to_string(s));
    }
}

// Adds file bytes [file_off, file_off + len) after the pieces so far, joined to
// the last piece when they follow it in the file.
void append_piece(std::vector<Source::Piece>& pieces, std::uint64_t file_off, std::uint64_t len) {
    // With a last piece at file offset 1024 of 512 bytes, new bytes at 1536 extend it to 1024
    // bytes, so a stream stored in one run becomes a single piece.
    if (!pieces.empty() && pieces.back().file_offset + pieces.back().size == file_off) {
        pieces.back().size += len;
        return;
    }
    // Destination offsets run on without gaps: each new piece starts where the one before it ends,
    // and the first starts at 0.
    const std::uint64_t written =
        pieces.empty() ? 0 : pieces.back().dest_offset + pieces.back().size;
    pieces.push_back({file_off, len, written});
}

}  // namespace

// The order matters: read_directory follows chains through the FAT, link_tree needs the entries,
// and the claim check needs the parents that link_tree sets. An Error from any step leaves no
// object behind.
Cfb::Cfb(Source source) : source_(std::make_shared<const Source>(std::move(source))) {
    read_header();
    read_fat();
    read_directory();
    link_tree();
    check_sector_claims();
}

void Cfb::read_header() {
    const std::uint64_t size = source_->size();
    std::uint8_t p[512] = {};
    // A file shorter than 512 bytes is read as far as it goes. The signature is tested first, so a
    // short file of another kind is reported as not AAF, not as a truncated header.
    source_->read_at(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 512)), p);
    if (size < 8 || std::memcmp(p, kMagic, 8) != 0) {
        throw Error("not an AAF file: no compound-file signature");
    }
    if (size < 512) {
        damaged("the compound-file header is cut short (" + std::to_string(size) + " bytes)");
    }
    // The 436 bytes from 0x4c run exactly to the end of the 512-byte header and hold 109 sector
    // numbers of 4 bytes each.
    std::memcpy(header_difat_.data(), p + 0x4c, header_difat_.size());
    std::memcpy(header_clsid_.data(), p + 8, 16);
    if (le16(p + 0x1c) != 0xfffe) damaged("the compound-file header has no valid byte-order mark");
    sector_shift_ = le16(p + 0x1e);
    // Only 512 and 4096 byte sectors pass, which also keeps the shift below, and the later ones by
    // sector_shift_, in range.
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
    // The header takes up one whole sector, and a partial sector at the end is counted. For 1300
    // bytes and 512-byte sectors, 788 bytes follow the header and give 2 sectors, the second
    // holding 276 bytes.
    file_sectors_ =
        size > sector_size_ ? (size - sector_size_ + sector_size_ - 1) / sector_size_ : 0;
}

// Collects the numbers of the sectors that hold the FAT, first from the header and then from the
// DIFAT chain, and loads those sectors into one flat table in which fat_[s] is the sector after s.
void Cfb::read_fat() {
    const std::uint64_t size = source_->size();
    // Checked before the reserve and resize below, so that a damaged count cannot ask for far more
    // memory than the file could fill.
    if (fat_count_ > file_sectors_) {
        damaged("the header lists " + std::to_string(fat_count_) +
                " FAT sectors but the file has only " + std::to_string(file_sectors_) + " sectors");
    }
    auto sector_offset = [&](std::uint32_t s, std::string_view what) -> std::uint64_t {
        if (s >= file_sectors_) {
            damaged("the " + std::string(what) + " points past the end of the file (sector " +
                    std::to_string(s) + ")");
        }
        // Sector 0 starts right after the header sector, hence the + 1. The range test above still
        // admits a partial last sector, so the end is tested separately.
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
        fat_sectors.push_back(le32(header_difat_.data() + 4 * i));
    }
    // The last 4 bytes of a DIFAT sector link to the next one; a 512-byte sector therefore lists
    // 127 FAT sectors, not 128.
    const std::uint32_t per_difat = sector_size_ / 4 - 1;
    std::uint32_t difat = difat_start_;
    Visited seen(file_sectors_, file_sectors_);
    std::uint64_t difat_read = 0;
    std::vector<std::uint8_t> sector(sector_size_);
    while (fat_sectors.size() < fat_count_) {
        if (difat == kEndOfChain || difat == kFreeSect) {
            damaged("the DIFAT lists " + std::to_string(fat_sectors.size()) + " of the " +
                    std::to_string(fat_count_) + " FAT sectors the header announces");
        }
        if (difat >= file_sectors_) {
            damaged("the DIFAT chain points past the end of the file (sector " +
                    std::to_string(difat) + ")");
        }
        // `difat` was found to be below file_sectors_ just above, which is the size `seen` was
        // made for.
        if (!seen.add(difat) || ++difat_read > file_sectors_) {
            damaged("the DIFAT chain loops at sector " + std::to_string(difat));
        }
        difat_sectors_.push_back(difat);
        source_->read_at(sector_offset(difat, "DIFAT"), sector_size_, sector.data());
        const std::uint8_t* d = sector.data();
        for (std::uint32_t i = 0; i < per_difat && fat_sectors.size() < fat_count_; ++i) {
            fat_sectors.push_back(le32(d + 4 * i));
        }
        difat = le32(d + 4 * per_difat);
    }

    const std::uint32_t per_sector = sector_size_ / 4;
    fat_.resize(static_cast<std::size_t>(fat_count_) * per_sector);
    // Called for its checks alone, as read_sectors does not test where its sectors lie.
    for (std::uint32_t s : fat_sectors) sector_offset(s, "FAT");
    read_sectors(fat_sectors, [&](std::size_t i, const std::uint8_t* f) {
        for (std::uint32_t k = 0; k < per_sector; ++k) fat_[i * per_sector + k] = le32(f + 4 * k);
    });
}

template <typename Use>
void Cfb::read_sectors(const std::vector<std::uint32_t>& sectors, Use&& use) const {
    // Neighbouring sectors are read together, up to this many bytes at a time.
    constexpr std::size_t kRunBytes = std::size_t{1} << 20;
    // One run is at most 1 MiB: 2048 sectors of 512 bytes or 256 of 4096.
    const std::size_t per_run = std::max<std::size_t>(1, kRunBytes >> sector_shift_);
    std::vector<std::uint8_t> run;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t n = 1;
        // The sum is formed in 64 bits, so a sector number near the 32-bit limit cannot wrap and
        // seem to be followed by a low one.
        while (i + n < sectors.size() && n < per_run &&
               sectors[i + n] == std::uint64_t{sectors[i]} + n) {
            ++n;
        }
        run.resize(n << sector_shift_);
        source_->read_at((std::uint64_t{sectors[i]} + 1) << sector_shift_, run.size(), run.data());
        // The buffer is reused for the next run, so `use` must take what it needs from the bytes
        // during the call.
        for (std::size_t k = 0; k < n; ++k) use(i + k, run.data() + (k << sector_shift_));
        i += n;
    }
}

// Returns the sectors of a chain in order. A chain longer than `max_sectors` is damaged, but a
// shorter one is returned as it is, so a caller that needs an exact length must compare it. The
// last sector may be cut short by the end of the file; callers check that too where they read
// whole sectors.
std::vector<std::uint32_t> Cfb::follow_chain(std::uint32_t start, std::uint64_t max_sectors,
                                             std::string_view what) const {
    std::vector<std::uint32_t> chain;
    Visited seen(fat_.size(), max_sectors);
    std::uint32_t s = start;
    while (s != kEndOfChain) {
        // The FAT can have more entries than the file has sectors, so both limits are needed. A
        // link marked free is caught here as well.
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

// Decodes the 128-byte directory entries in file order, so that an entry's index in entries_ is
// the number by which the others link to it, then loads the mini stream's sector list and the
// MiniFAT.
void Cfb::read_directory() {
    // The directory's length is not known beforehand, so the number of sectors in the file serves
    // as the limit.
    const std::vector<std::uint32_t> dir = follow_chain(dir_start_, file_sectors_, "directory");
    const std::uint64_t size = source_->size();
    const std::uint32_t per_sector = sector_size_ / 128;
    const auto ends_in_file = [&](std::uint32_t s) {
        return ((static_cast<std::uint64_t>(s) + 1) << sector_shift_) + sector_size_ <= size;
    };
    if (!std::all_of(dir.begin(), dir.end(), ends_in_file)) {
        damaged("the directory is cut short by the end of the file");
    }
    entries_.reserve(dir.size() * per_sector);
    read_sectors(dir, [&](std::size_t, const std::uint8_t* sector) {
        for (std::uint32_t k = 0; k < per_sector; ++k) {
            const std::uint8_t* e = sector + 128 * k;
            DirEntry d;
            // The name field is 64 bytes long; a larger stored length would run into the fields
            // behind it.
            const std::uint16_t name_len = std::min<std::uint16_t>(le16(e + 0x40), 64);
            d.name = utf16le_to_utf8(e, name_len);
            d.type = e[0x42];
            if (d.type != DirEntry::storage && d.type != DirEntry::stream &&
                d.type != DirEntry::root) {
                // Unknown types do no harm in an entry nobody links to; link_tree refuses them
                // once they are linked.
                d.type = DirEntry::unused;
            }
            d.left = le32(e + 0x44);
            d.right = le32(e + 0x48);
            d.child = le32(e + 0x4c);
            std::memcpy(d.clsid.data(), e + 0x50, 16);
            d.start = le32(e + 0x74);
            // With 512-byte sectors only the low 32 bits count as the size, and the upper half is
            // ignored.
            d.size = sector_shift_ == 9 ? le32(e + 0x78) : le64(e + 0x78);
            entries_.push_back(std::move(d));
        }
    });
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
    // Rounds up: a mini stream of 5000 bytes in 512-byte sectors needs 10. The test against the
    // file size above keeps the sum from overflowing.
    const std::uint64_t mini_sectors = (ministream_size_ + sector_size_ - 1) / sector_size_;
    if (mini_sectors > 0) {
        ministream_sectors_ = follow_chain(root.start, mini_sectors, "Root Entry");
        // follow_chain has refused a longer chain already, so the list now has exactly
        // mini_sectors entries and unit_offset can index it by position.
        if (ministream_sectors_.size() < mini_sectors) {
            damaged("sector chain of stream 'Root Entry' ends before the mini stream does");
        }
    }
    if (minifat_count_ > 0 && minifat_start_ != kEndOfChain) {
        const std::vector<std::uint32_t> mf =
            follow_chain(minifat_start_, file_sectors_, "MiniFAT");
        const std::uint32_t per = sector_size_ / 4;
        if (!std::all_of(mf.begin(), mf.end(), ends_in_file)) {
            damaged("the MiniFAT is cut short by the end of the file");
        }
        minifat_.resize(mf.size() * per);
        read_sectors(mf, [&](std::size_t i, const std::uint8_t* f) {
            for (std::uint32_t k = 0; k < per; ++k) minifat_[i * per + k] = le32(f + 4 * k);
        });
    }
}

// Turns the left, right and child links into a sorted child list for each storage. Both levels use
// explicit stacks instead of recursion, so a long one-sided chain of siblings cannot exhaust the
// call stack.
void Cfb::link_tree() {
    const std::size_t n = entries_.size();
    std::vector<bool> visited(n, false);
    // The root counts as visited from the start, so a link back to entry 0 is reported as a cycle.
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
            // The marks hold for the whole directory, not just one storage: an entry thus has at
            // most one parent, and the loops must end.
            if (visited[sid]) {
                damaged("the compound-file directory has a cycle (entry " + std::to_string(sid) +
                        " is linked twice)");
            }
            visited[sid] = true;
            DirEntry& e = entries_[sid];
            if (e.type == DirEntry::unused || e.type == DirEntry::root) {
                damaged("directory entry " + std::to_string(sid) + " is linked but not in use");
            }
            // Entries that no link reaches keep kNoStream here, which is how walk_claims knows to
            // skip them.
            e.parent = w.storage;
            kids.push_back(sid);
            stack.push_back(e.right);
            stack.push_back(e.left);
            if (e.type == DirEntry::storage) storages.push_back({sid, w.depth + 1});
        }
        // child does a binary search over this list, so both must compare names the same way, byte
        // by byte. The order of siblings in the file plays no part.
        std::sort(kids.begin(), kids.end(), [this](std::uint32_t a, std::uint32_t b) {
            return entries_[a].name < entries_[b].name;
        });
    }
}

namespace {

// Owners beyond any directory entry stand for the file's own structures.
constexpr std::uint32_t kFatOwner = 0xfffffff0, kDifatOwner = 0xfffffff1,
                        kDirectoryOwner = 0xfffffff2, kMiniFatOwner = 0xfffffff3;

// The units (sectors or mini sectors) already claimed, one bit each.
class Claimed {
  public:
    // Rounds up to whole 64-bit words: 70 units take 2 words, and unit 69 is bit 5 of word 1.
    explicit Claimed(std::uint64_t units) : bits_(static_cast<std::size_t>((units + 63) / 64)) {}
    // Marks `unit`; false when it was marked already.
    bool mark(std::uint32_t unit) {
        std::uint64_t& word = bits_.at(unit / 64);
        const std::uint64_t bit = std::uint64_t{1} << (unit % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }

  private:
    std::vector<std::uint64_t> bits_;
};

// What `take` answers: the unit was free and is now claimed, it was claimed before, or the walk
// should end.
enum class Claim { taken, held, stop };

}  // namespace

// The order of claims depends only on tables that stay fixed during the walk, so a second walk
// meets the same units in the same order. check_sector_claims relies on this to find the earlier
// claimant.
template <typename Take, typename Shared>
void Cfb::walk_claims(Take&& take, Shared&& shared) const {
    bool stopped = false;
    // A structure's units; the FAT may list a sector twice, which is no claim by another.
    const auto claim_all = [&](std::vector<std::uint32_t> list, std::uint32_t owner) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (std::uint32_t s : list) {
            // After a stop the later claim_all calls still run, and this makes each of them return
            // without claiming.
            if (stopped) return;
            const Claim c = take(false, s, owner);
            if (c == Claim::stop) stopped = true;
            if (c == Claim::held) shared(false, s, owner);
        }
    };
    claim_all(fat_sectors_, kFatOwner);
    claim_all(difat_sectors_, kDifatOwner);
    claim_all(follow_chain(dir_start_, file_sectors_, "directory"), kDirectoryOwner);
    if (minifat_count_ > 0 && minifat_start_ != kEndOfChain)
        claim_all(follow_chain(minifat_start_, file_sectors_, "MiniFAT"), kMiniFatOwner);
    claim_all(ministream_sectors_, root_sid());

    // Each linked stream claims the units its size needs. A chain that breaks
    // off, or comes back to a unit of its own (a loop), is left to the read of
    // that stream, which names the fault.
    const std::uint64_t mini_units = (ministream_size_ + kMiniSectorSize - 1) / kMiniSectorSize;
    for (std::uint32_t sid = 1; sid < entries_.size() && !stopped; ++sid) {
        const DirEntry& e = entries_[sid];
        // Entries outside the tree and empty streams claim nothing, whatever their start field
        // says.
        if (e.type != DirEntry::stream || e.parent == kNoStream || e.size == 0) continue;
        const bool is_mini = e.size < mini_cutoff_;
        const std::uint32_t unit = is_mini ? kMiniSectorSize : sector_size_;
        const std::vector<std::uint32_t>& table = is_mini ? minifat_ : fat_;
        const std::uint64_t units = is_mini ? mini_units : file_sectors_;
        std::uint32_t s = e.start;
        // Only the units that the size calls for are claimed; links beyond them are not followed.
        const std::uint64_t needed = (e.size + unit - 1) / unit;
        for (std::uint64_t step = 0; step < needed; ++step) {
            // Keeps `s` inside both the table and the bit set that `take` marks; reading the
            // stream reports such a link.
            if (s >= table.size() || s >= units) break;
            const Claim c = take(is_mini, s, sid);
            if (c == Claim::stop) return;
            if (c == Claim::held) {
                // Its own earlier unit? The chain again, as far as it came.
                std::uint32_t t = e.start;
                std::uint64_t k = 0;
                for (; k < step && t != s; ++k) t = table[t];
                // Take a chain 5, 6, 5: at step 2 unit 5 is held, the replay meets it at k = 0,
                // and it is the stream's own loop. In a chain 5, 6, 9 with 9 held, the replay
                // passes 5 and 6, k reaches 2, and 9 belongs to another.
                if (k == step) shared(is_mini, s, sid);
                break;
            }
            s = table[s];
        }
    }
}

// The first walk keeps one bit per unit, which tells that a unit is taken but not by whom. Only
// when a clash turns up does a second walk look for the first owner, so an intact file is walked
// once.
void Cfb::check_sector_claims() const {
    // A sector given to two claimants is a damaged file (and would let one
    // stream's bytes be read, and held, once per claimant).
    const auto name_of = [this](std::uint32_t owner) -> std::string {
        switch (owner) {
            case kFatOwner:
                return "FAT";
            case kDifatOwner:
                return "DIFAT";
            case kDirectoryOwner:
                return "directory";
            case kMiniFatOwner:
                return "MiniFAT";
            default:
                // The mini stream's sectors are claimed under the root's number, which path turns
                // into "Root Entry".
                return path(owner);
        }
    };
    const std::uint64_t mini_units = (ministream_size_ + kMiniSectorSize - 1) / kMiniSectorSize;
    Claimed sectors(file_sectors_), mini(mini_units);
    const auto take = [&](bool is_mini, std::uint32_t unit, std::uint32_t) {
        return (is_mini ? mini : sectors).mark(unit) ? Claim::taken : Claim::held;
    };
    const auto shared = [&](bool is_mini, std::uint32_t unit, std::uint32_t owner) {
        // The claims again, from the start, up to the first claim of this unit: by whom.
        Claimed again(file_sectors_), again_mini(mini_units);
        std::uint32_t first = owner;
        walk_claims(
            [&](bool m, std::uint32_t u, std::uint32_t o) {
                // Sectors and mini sectors are numbered separately, so the kind has to match as
                // well as the number.
                if (m == is_mini && u == unit) {
                    first = o;
                    return Claim::stop;
                }
                // The second walk needs fresh bit sets: `held` answers cut a stream's claims
                // short, and they must fall where they fell the first time.
                return (m ? again_mini : again).mark(u) ? Claim::taken : Claim::held;
            },
            [](bool, std::uint32_t, std::uint32_t) {});
        damaged("streams " + in_quotes(name_of(first)) + " and " + in_quotes(name_of(owner)) +
                " share " + (is_mini ? "mini sector " : "sector ") + std::to_string(unit));
    };
    walk_claims(take, shared);
}

// Finds a name by exact, case-sensitive match in the order that link_tree sorted. An entry without
// children, such as a stream, gives nullopt; a number outside the directory throws from at().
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

// Climbs from the entry to the root and joins the names in reverse. The root itself gives "Root
// Entry", and an entry outside the tree gives just its own name. `sid` must be a valid entry
// number, as it is not checked here.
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

inline Cfb::StreamChain Cfb::chain_of(const DirEntry& e) const {
    // A stream of 4095 bytes lies in 64 mini sectors; one of 4096 bytes lies in regular sectors.
    const bool mini = e.size < mini_cutoff_;
    const StreamChain chain{mini, mini ? kMiniSectorSize : sector_size_, mini ? &minifat_ : &fat_};
    const std::uint64_t units = (e.size + chain.unit - 1) / chain.unit;
    const std::uint64_t capacity = mini ? ministream_size_ : source_->size();
    // The size is tested first: for a size near the 64-bit limit the sum in `units` may wrap, but
    // such a stream exceeds the capacity anyway.
    if (e.size > capacity || units > chain.table->size()) claims_too_much(e);
    return chain;
}

inline std::uint64_t Cfb::unit_offset(const DirEntry& e, bool mini, std::uint32_t s,
                                      std::uint64_t end) const {
    std::uint64_t file_off;
    if (mini) {
        // With 512-byte sectors, mini sector 20 starts at byte 1280 of the mini stream, which is
        // byte 256 of its sector at index 2. If that is file sector 7, the result is 8 * 512 + 256
        // = 4352. A mini sector never straddles two sectors, as 64 divides both sector sizes.
        const std::uint64_t mo = static_cast<std::uint64_t>(s) * kMiniSectorSize;
        if (mo + end > ministream_size_ || mo / sector_size_ >= ministream_sectors_.size()) {
            points_past_end(e, "mini stream", s);
        }
        file_off = ((static_cast<std::uint64_t>(ministream_sectors_[mo / sector_size_]) + 1)
                    << sector_shift_) +
                   mo % sector_size_;
    } else {
        file_off = (static_cast<std::uint64_t>(s) + 1) << sector_shift_;
    }
    // Only the first `end` bytes must exist, so a stream may finish in a last sector that the file
    // cuts short.
    if (file_off + end > source_->size()) points_past_end(e, "file", s);
    return file_off;
}

std::vector<Source::Piece> Cfb::extents(std::uint32_t sid, std::uint64_t offset,
                                        std::uint64_t count) const {
    const DirEntry& e = entries_.at(sid);
    if (e.type != DirEntry::stream) throw Error("internal: '" + e.name + "' is not a stream");
    check_in_stream(e, offset, count);
    std::vector<Source::Piece> pieces;
    // An empty range must leave here, because count - 1 below would wrap when offset is 0 too.
    if (count == 0) return pieces;
    const StreamChain chain = chain_of(e);
    const std::uint64_t first = offset / chain.unit;
    const std::uint64_t last = (offset + count - 1) / chain.unit;  // inclusive
    Visited seen(chain.table->size(), last + 1);
    std::uint32_t s = e.start;
    // Chains can only be followed forwards, so the walk starts at the stream's first unit even for
    // a late offset. Units before `first` are checked but give no piece, and the cost grows with
    // the end of the range.
    for (std::uint64_t i = 0; i <= last; ++i) {
        check_chain_link(e, i, s, chain.table->size(), seen);
        if (i >= first) {
            // For offset 700 and count 900 in 512-byte units, first is 1 and last is 3. The pieces
            // are 324 bytes from position 188, a full 512, and the first 64 of the last unit: 900
            // in all.
            const std::uint64_t begin = i == first ? offset % chain.unit : 0;
            const std::uint64_t end =
                i == last ? (offset + count - 1) % chain.unit + 1 : chain.unit;
            append_piece(pieces, unit_offset(e, chain.mini, s, end) + begin, end - begin);
        }
        // The link after the last needed unit is not followed, so a fault further along the chain
        // does not fail this read.
        if (i < last) s = (*chain.table)[s];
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
        // A batch is sent once it has 16384 pieces or 256 MiB. The test comes before the push, so
        // one large piece may take a batch past the byte limit. `out` stays the same for every
        // batch, because each piece carries its own destination offset.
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

// Meant to be called before a buffer is allocated: the similar test in chain_of runs only once the
// read has begun, too late to stop an allocation by a false size.
const DirEntry& Cfb::held_stream(std::uint32_t sid) const {
    const DirEntry& e = entries_.at(sid);
    const std::uint64_t capacity = e.size < mini_cutoff_ ? ministream_size_ : source_->size();
    if (e.size > capacity) claims_too_much(e);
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
    // extents repeats this check, but here it keeps a wrong count from deciding the size of the
    // buffer.
    check_in_stream(e, offset, count);
    std::vector<std::byte> out = Source::allocate(prefix + static_cast<std::size_t>(count));
    read(sid, offset, count, out.data() + prefix);
    return out;
}

}  // namespace zembrix::aaf::detail
