// The Compound File Binary layer of the AAF writer.
//
// Layout, all chains contiguous: header, directory, MiniFAT, mini stream,
// regular streams in directory order, FAT, DIFAT. The FAT is computed before
// anything is written, so streams (also generated ones of many GiB) go out in
// one sequential pass.

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tests/support/aaf_writer_internal.hpp"

namespace zembrix::aaf_writer::detail {

namespace {

// Serializes a tree of storages and streams as a compound file and passes the bytes to a sink.
// DirectoryBuilder flattens the tree into a list of entries, and write_cfb then gives each stream
// a start sector, sizes the FAT and DIFAT, and writes every part through SectorWriter. The entries
// are the shared state: layout fills in their start sectors, and writing walks them again in the
// same order. Both passes must therefore select the same streams, or the recorded positions no
// longer match the output.
constexpr std::uint32_t kFreeSect = 0xffffffff;
constexpr std::uint32_t kEndOfChain = 0xfffffffe;
constexpr std::uint32_t kFatSect = 0xfffffffd;
constexpr std::uint32_t kDifSect = 0xfffffffc;
constexpr std::uint32_t kNoStream = 0xffffffff;
// Streams below this size go to the mini stream; one of exactly 4096 bytes already uses regular
// sectors.
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr std::uint64_t kMiniSector = 64;

// One directory entry before serialization. Its index in the entries vector is its stream id, and
// left, right and child hold such ids.
struct Entry {
    std::u16string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    bool red = false;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    Auid clsid;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
    const CfbStream* stream = nullptr;
};

// Widens an ASCII name and throws if it has other characters or is too long. The limit of 31
// leaves room for a terminator in the 64-byte name field of a directory entry.
std::u16string to_u16(const std::string& ascii) {
    std::u16string s;
    for (unsigned char c : ascii) {
        if (c >= 0x80) throw std::runtime_error("compound-file name is not ASCII: " + ascii);
        s.push_back(c);
    }
    if (s.size() > 31) throw std::runtime_error("compound-file name longer than 31: " + ascii);
    return s;
}

// The compound-file order of sibling names: shorter first, then by upper-cased code units.
bool name_less(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Converting only a to z is enough because to_u16 admits ASCII alone. Case must fold
        // upwards: '_' lies between the two alphabets, so "a" sorts before "_" as 'A' but would
        // sort after it in lower case.
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return x < y;
    }
    return false;
}

// Flattens the storage tree into entries, with the root at index 0. Entries keep pointers to the
// caller's streams, so the tree must stay alive and unchanged until writing is done.
class DirectoryBuilder {
  public:
    std::vector<Entry> entries;

    void add_root(const CfbStorage& root) {
        Entry e;
        e.name = u"Root Entry";
        e.type = 5;
        e.clsid = root.clsid;
        entries.push_back(std::move(e));
        add_children(0, root);
    }

  private:
    // Appends all children of one storage, links them as a search tree under the parent, and only
    // then descends into the sub-storages. Entries are addressed by index throughout, since
    // appending can reallocate the vector.
    void add_children(std::uint32_t parent, const CfbStorage& storage) {
        std::vector<std::uint32_t> kids;
        for (const auto& s : storage.streams) {
            Entry e;
            e.name = to_u16(s.name);
            e.type = 2;
            e.size = s.stream_size();
            e.stream = &s;
            kids.push_back(static_cast<std::uint32_t>(entries.size()));
            entries.push_back(std::move(e));
        }
        std::vector<std::pair<std::uint32_t, const CfbStorage*>> sub;
        for (const auto& st : storage.storages) {
            Entry e;
            e.name = to_u16(st.name);
            e.type = 1;
            e.clsid = st.clsid;
            e.start = 0;
            kids.push_back(static_cast<std::uint32_t>(entries.size()));
            sub.emplace_back(kids.back(), &st);
            entries.push_back(std::move(e));
        }
        // Only the ids are sorted. The entries keep their insertion order, which later decides the
        // order of stream data in the file.
        std::sort(kids.begin(), kids.end(), [&](std::uint32_t a, std::uint32_t b) {
            return name_less(entries[a].name, entries[b].name);
        });
        for (std::size_t i = 1; i < kids.size(); ++i) {
            // After sorting, equal names are neighbours, so one pass finds them. The comparison
            // ignores case, so "Data" and "DATA" also count as duplicates.
            if (!name_less(entries[kids[i - 1]].name, entries[kids[i]].name))
                throw std::runtime_error("two children of one storage share a name");
        }
        if (!kids.empty()) {
            // max_depth is the depth of the deepest level, floor(log2(n)). Five children give
            // depth 2 with an incomplete last level, whose nodes become red; seven fill all
            // levels, so -1 leaves every node black.
            int max_depth = 0;
            std::size_t n = kids.size();
            while ((std::size_t{1} << (max_depth + 1)) <= n) ++max_depth;
            const bool perfect = n + 1 == (std::size_t{1} << (max_depth + 1));
            entries[parent].child = build_tree(kids, 0, kids.size(), 0, perfect ? -1 : max_depth);
        }
        for (const auto& [sid, st] : sub) add_children(sid, *st);
    }

    // A balanced tree over kids[lo, hi); the nodes of the last, incomplete level are red,
    // which keeps every path at the same black height.
    std::uint32_t build_tree(const std::vector<std::uint32_t>& kids, std::size_t lo, std::size_t hi,
                             int depth, int red_depth) {
        if (lo >= hi) return kNoStream;
        // Takes the lower middle, so the two halves differ by at most one node. For five kids the
        // root is index 2, with 0 and 3 below it and 1 and 4 on the last level.
        const std::size_t mid = lo + (hi - lo - 1) / 2;
        const std::uint32_t sid = kids[mid];
        entries[sid].red = depth == red_depth;
        entries[sid].left = build_tree(kids, lo, mid, depth + 1, red_depth);
        entries[sid].right = build_tree(kids, mid + 1, hi, depth + 1, red_depth);
        return sid;
    }
};

void put32(std::byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}
void put16(std::byte* p, std::uint16_t v) {
    p[0] = static_cast<std::byte>(v & 0xff);
    p[1] = static_cast<std::byte>(v >> 8);
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Buffers output for the sink; generators fill the buffer in place.
class SectorWriter {
  public:
    // Keeps a reference to the sink, which must outlive the writer. Output reaches it in pieces of
    // up to kBuffer bytes, and the last piece only when flush is called.
    SectorWriter(const ByteSink& sink, std::uint32_t sector_size)
        : sink_(sink), sector_size_(sector_size), buffer_(new std::byte[kBuffer]) {}
    void write(std::span<const std::byte> data) {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), kBuffer - used_);
            std::memcpy(buffer_.get() + used_, data.data(), n);
            used_ += n;
            written_ += n;
            data = data.subspan(n);
            if (used_ == kBuffer) flush();
        }
    }
    // Works from the total written rather than the buffer position, so flushes in between do not
    // disturb the alignment.
    void pad_to_sector() {
        const std::uint64_t rem = written_ % sector_size_;
        if (rem == 0) return;
        const Bytes zeros(sector_size_ - rem);
        write(zeros);
    }
    // Room for `n` bytes (at most kBuffer), counted as written.
    std::span<std::byte> reserve(std::size_t n) {
        // The span has to be contiguous, so the buffer is emptied first if the rest is too short.
        // The caller must fill the whole span before the next call on the writer, which may flush
        // it to the sink.
        if (kBuffer - used_ < n) flush();
        std::byte* p = buffer_.get() + used_;
        used_ += n;
        written_ += n;
        return {p, n};
    }
    void flush() {
        if (used_) sink_(std::span<const std::byte>(buffer_.get(), used_));
        used_ = 0;
    }
    std::uint64_t written() const { return written_; }
    static constexpr std::size_t kBuffer = std::size_t{8} << 20;

  private:
    const ByteSink& sink_;
    std::uint32_t sector_size_;
    std::unique_ptr<std::byte[]> buffer_;  // not zeroed: every byte is written before use
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// Copies stored bytes, or lets the generator fill the output buffer in chunks of at most 1 MiB,
// which always fit into kBuffer. Offsets passed to the generator rise without gaps from 0.
void write_stream_bytes(SectorWriter& out, const CfbStream& s) {
    if (!s.generate) {
        out.write(s.bytes);
        return;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::uint64_t off = 0; off < s.size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.size - off));
        s.generate(off, out.reserve(n));
        off += n;
    }
}

}  // namespace

// Computes the complete layout first and then writes it front to back, so the sink never needs to
// seek. Sector numbers exclude the header: sector n begins at byte (n + 1) * sector_size.
void write_cfb(const CfbStorage& root, const Auid& header_clsid, std::uint32_t sector_size,
               const ByteSink& sink) {
    if (sector_size != 512 && sector_size != 4096)
        throw std::runtime_error("sector size must be 512 or 4096");
    const std::uint64_t ss = sector_size;
    const std::uint64_t per_fat = ss / 4;

    DirectoryBuilder dir;
    dir.add_root(root);
    auto& entries = dir.entries;

    // Mini stream: small streams, 64-byte mini sectors, each chain contiguous.
    std::uint64_t mini_sectors = 0;
    std::vector<std::uint32_t> minifat;
    for (auto& e : entries) {
        // Empty streams are skipped and keep kEndOfChain as their start, so they occupy no sector
        // at all.
        if (e.type != 2 || e.size == 0 || e.size >= kMiniCutoff) continue;
        const std::uint64_t n = ceil_div(e.size, kMiniSector);
        e.start = static_cast<std::uint32_t>(mini_sectors);
        // Each entry names the next mini sector and the last one ends the chain. A 150-byte stream
        // starting at mini sector 5 needs three sectors, which gives the links 6, 7 and
        // kEndOfChain.
        for (std::uint64_t i = 0; i < n; ++i)
            minifat.push_back(i + 1 == n ? kEndOfChain
                                         : static_cast<std::uint32_t>(mini_sectors + i + 1));
        mini_sectors += n;
    }
    const std::uint64_t mini_bytes = mini_sectors * kMiniSector;
    const std::uint64_t minifat_sectors = ceil_div(minifat.size() * 4, ss);
    const std::uint64_t ministream_sectors = ceil_div(mini_bytes, ss);
    // A directory entry takes 128 bytes, so a 512-byte sector holds four of them and a 4096-byte
    // sector holds 32.
    const std::uint64_t dir_sectors = ceil_div(entries.size() * 128, ss);

    // Regular sectors, in layout order.
    std::uint64_t next = 0;
    const std::uint64_t dir_start = next;
    next += dir_sectors;
    const std::uint64_t minifat_start = next;
    next += minifat_sectors;
    const std::uint64_t ministream_start = next;
    next += ministream_sectors;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chains;  // start, count
    chains.emplace_back(dir_start, dir_sectors);
    chains.emplace_back(minifat_start, minifat_sectors);
    chains.emplace_back(ministream_start, ministream_sectors);
    std::vector<const Entry*> big;
    for (auto& e : entries) {
        if (e.type != 2 || e.size < kMiniCutoff) continue;
        if (sector_size == 512 && e.size > 0x80000000ull)
            throw std::runtime_error("a stream over 2 GiB needs 4096-byte sectors");
        const std::uint64_t n = ceil_div(e.size, ss);
        e.start = static_cast<std::uint32_t>(next);
        chains.emplace_back(next, n);
        // The pointer stays valid because no entry is added once add_root has returned.
        big.push_back(&e);
        next += n;
    }
    const std::uint64_t data_sectors = next;
    std::uint64_t fat_sectors = 0, difat_sectors = 0;
    // The FAT also has to describe its own sectors and those of the DIFAT, so the counts are
    // repeated until they settle. With 1020 data sectors and 128 entries per sector, the first
    // pass gives 8, but 1028 sectors need 9, and 1029 still fit in 9.
    for (;;) {
        const std::uint64_t total = data_sectors + fat_sectors + difat_sectors;
        const std::uint64_t f = ceil_div(total, per_fat);
        // The header lists the first 109 FAT sectors. The rest go to DIFAT sectors, each of which
        // gives up its last entry to the link to the next one.
        const std::uint64_t d = f > 109 ? ceil_div(f - 109, per_fat - 1) : 0;
        if (f == fat_sectors && d == difat_sectors) break;
        fat_sectors = f;
        difat_sectors = d;
    }
    const std::uint64_t fat_start = data_sectors;
    const std::uint64_t difat_start = fat_start + fat_sectors;
    const std::uint64_t total_sectors = difat_start + difat_sectors;
    // Sector numbers must stay below the range of special markers such as kDifSect and
    // kEndOfChain.
    if (total_sectors >= 0xfffffffaull)
        throw std::runtime_error("file too large for a compound file");

    // Entries past the last used sector keep kFreeSect, which fills up the final FAT sector. An
    // empty chain has a count of 0 and leaves no mark.
    std::vector<std::uint32_t> fat(fat_sectors * per_fat, kFreeSect);
    for (const auto& [start, count] : chains) {
        for (std::uint64_t i = 0; i < count; ++i)
            fat[start + i] =
                i + 1 == count ? kEndOfChain : static_cast<std::uint32_t>(start + i + 1);
    }
    for (std::uint64_t i = 0; i < fat_sectors; ++i) fat[fat_start + i] = kFatSect;
    for (std::uint64_t i = 0; i < difat_sectors; ++i) fat[difat_start + i] = kDifSect;

    // The root entry describes the mini stream as a whole: its first regular sector and its length
    // in full mini sectors. This has to be set before the directory is written.
    entries[0].start = mini_sectors ? static_cast<std::uint32_t>(ministream_start) : kEndOfChain;
    entries[0].size = mini_bytes;

    SectorWriter out(sink, sector_size);

    // Header.
    {
        // The header takes a whole sector, so with 4096-byte sectors the zeros after its fields
        // serve as padding.
        Bytes h(ss, std::byte{0});
        static const std::uint8_t magic[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
        std::memcpy(h.data(), magic, 8);
        std::memcpy(h.data() + 8, header_clsid.bytes.data(), 16);
        put16(&h[0x18], 0x003e);
        put16(&h[0x1a], sector_size == 512 ? 3 : 4);
        put16(&h[0x1c], 0xfffe);
        // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and 6 below for the
        // 64-byte mini sectors.
        put16(&h[0x1e], sector_size == 512 ? 9 : 12);
        put16(&h[0x20], 6);
        // The directory sector count is recorded only with 4096-byte sectors; the 512-byte version
        // requires zero here.
        put32(&h[0x28], sector_size == 512 ? 0 : static_cast<std::uint32_t>(dir_sectors));
        put32(&h[0x2c], static_cast<std::uint32_t>(fat_sectors));
        put32(&h[0x30], static_cast<std::uint32_t>(dir_start));
        put32(&h[0x38], static_cast<std::uint32_t>(kMiniCutoff));
        put32(&h[0x3c], minifat_sectors ? static_cast<std::uint32_t>(minifat_start) : kEndOfChain);
        put32(&h[0x40], static_cast<std::uint32_t>(minifat_sectors));
        put32(&h[0x44], difat_sectors ? static_cast<std::uint32_t>(difat_start) : kEndOfChain);
        put32(&h[0x48], static_cast<std::uint32_t>(difat_sectors));
        for (std::uint64_t i = 0; i < 109; ++i)
            put32(&h[0x4c + 4 * i],
                  i < fat_sectors ? static_cast<std::uint32_t>(fat_start + i) : kFreeSect);
        out.write(h);
    }

    // Directory.
    {
        Bytes d(dir_sectors * ss, std::byte{0});
        for (std::uint64_t i = 0; i < dir_sectors * ss / 128; ++i) {
            std::byte* p = d.data() + i * 128;
            // Unused slots in the last directory sector stay zero except for their three links,
            // because 0 would be the valid id of the root.
            if (i >= entries.size()) {
                put32(p + 0x44, kNoStream);
                put32(p + 0x48, kNoStream);
                put32(p + 0x4c, kNoStream);
                continue;
            }
            const Entry& e = entries[i];
            for (std::size_t c = 0; c < e.name.size(); ++c) put16(p + 2 * c, e.name[c]);
            // The length is in bytes and includes the terminator, so "Root Entry" with 10
            // characters gives 22. The terminator itself comes from the zeroed buffer.
            put16(p + 0x40, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
            p[0x42] = static_cast<std::byte>(e.type);
            p[0x43] = static_cast<std::byte>(e.red ? 0 : 1);
            put32(p + 0x44, e.left);
            put32(p + 0x48, e.right);
            put32(p + 0x4c, e.child);
            if (e.type != 2) std::memcpy(p + 0x50, e.clsid.bytes.data(), 16);
            put32(p + 0x74, e.type == 1 ? 0 : e.start);
            put32(p + 0x78, static_cast<std::uint32_t>(e.size));
            // The upper half of the size is written only with 4096-byte sectors. For 512 the
            // layout above has already rejected streams over 2 GiB.
            put32(p + 0x7c, sector_size == 512 ? 0 : static_cast<std::uint32_t>(e.size >> 32));
        }
        out.write(d);
    }

    // MiniFAT and mini stream.
    {
        // Filling with 0xff makes every unused entry read as kFreeSect.
        Bytes m(minifat_sectors * ss, std::byte{0xff});
        for (std::size_t i = 0; i < minifat.size(); ++i) put32(m.data() + 4 * i, minifat[i]);
        out.write(m);
        for (const auto& e : entries) {
            // Must match the condition used when mini sectors were assigned, since the start
            // numbers count exactly these streams in this order.
            if (e.type != 2 || e.size == 0 || e.size >= kMiniCutoff) continue;
            write_stream_bytes(out, *e.stream);
            // Fills the last mini sector, so the next stream begins where its start number says. A
            // 100-byte stream takes two mini sectors and gets 28 bytes of padding.
            const Bytes pad(ceil_div(e.size, kMiniSector) * kMiniSector - e.size);
            out.write(pad);
        }
        out.pad_to_sector();
    }

    // Regular streams.
    for (const Entry* e : big) {
        write_stream_bytes(out, *e->stream);
        out.pad_to_sector();
    }

    // FAT, then DIFAT.
    {
        Bytes f(fat.size() * 4);
        for (std::size_t i = 0; i < fat.size(); ++i) put32(f.data() + 4 * i, fat[i]);
        out.write(f);
        // The 0xff fill marks unused entries as free. With 300 FAT sectors of 512 bytes, 191 are
        // left after the header's 109: the first DIFAT sector lists 127 of them, the second 64,
        // and its last entry ends the chain.
        Bytes x(difat_sectors * ss, std::byte{0xff});
        std::uint64_t fat_index = 109;
        for (std::uint64_t s = 0; s < difat_sectors; ++s) {
            std::byte* p = x.data() + s * ss;
            for (std::uint64_t k = 0; k + 1 < per_fat; ++k, ++fat_index)
                if (fat_index < fat_sectors)
                    put32(p + 4 * k, static_cast<std::uint32_t>(fat_start + fat_index));
            put32(p + 4 * (per_fat - 1), s + 1 < difat_sectors
                                             ? static_cast<std::uint32_t>(difat_start + s + 1)
                                             : kEndOfChain);
        }
        out.write(x);
    }
    out.flush();
    // Compares the output with the planned layout, counting the header as one more sector. A part
    // of the wrong length would have shifted everything written after it.
    if (out.written() != (total_sectors + 1) * ss)
        throw std::logic_error("compound-file layout: size mismatch");
}

}  // namespace zembrix::aaf_writer::detail
