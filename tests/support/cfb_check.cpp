/*
 * Parses a compound file (a file system of storages and streams inside one file) from memory and
 * checks its structure, then checks the AAF object tree stored in it. The constructor follows the
 * sector tables, loads the directory and maps full paths to directory entries; the lookup methods
 * and check_objects() all work from that map. Findings are gathered as text in problems, while
 * red-black and set-order deviations are merely counted. check_objects() first loads the table of
 * property paths, then descends from the root object, because weak references are resolved through
 * that table.
 */
#include "tests/support/cfb_check.hpp"

#include <cstring>
#include <set>
#include <stdexcept>

namespace zembrix::aaf_writer::check {

namespace {

// Assembles a little-endian value from the highest byte down, so bytes 01 02 00 00 give 0x201.
// There is no range check: the caller must make sure that at + 4 lies within b.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Stops at the first zero unit or after the given number of bytes, and ignores an odd last byte.
// Units of 0x80 and above become '?', so the result is meant for comparing and reporting ASCII
// names.
std::string utf16_ascii(const Bytes& b, std::size_t at, std::size_t bytes) {
    std::string s;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::uint16_t c = u16(b, at + i);
        if (c == 0) break;
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

}  // namespace

// The stages run in a fixed order: header, DIFAT, FAT, directory, MiniFAT, mini stream, then the
// tree walk. Each one reads through tables filled before it. A fault that would make later offsets
// meaningless ends the construction early; others are noted and parsing goes on.
CompoundFile::CompoundFile(Bytes file) : file_(std::move(file)) {
    if (file_.size() < 512) {
        problems.push_back("shorter than a header");
        return;
    }
    std::memcpy(header_clsid.bytes.data(), file_.data() + 8, 16);
    const std::uint16_t shift = u16(file_, 0x1e);
    if (shift != 9 && shift != 12) {
        problems.push_back("bad sector shift");
        return;
    }
    // Shift 9 gives 512-byte sectors and goes with major version 3; shift 12 gives 4096-byte
    // sectors and version 4.
    sector_size = 1u << shift;
    if (u16(file_, 0x1a) != (shift == 9 ? 3 : 4)) problems.push_back("major version mismatch");
    if (file_.size() % sector_size)
        problems.push_back("file size not a multiple of the sector size");
    // The header takes up the first sector-sized slot and isn't numbered. Sector s therefore
    // starts at (s + 1) * sector_size: with 512-byte sectors, sector 0 is at 512 and sector 3 at
    // 2048.
    const std::uint64_t sectors = file_.size() / sector_size - 1;
    const std::uint32_t fat_count = u32(file_, 0x2c);
    difat_sectors = u32(file_, 0x48);

    std::vector<std::uint32_t> fat_sectors;
    // The header has room for 109 FAT sector numbers, filling it from 0x4c exactly to byte 512.
    // Further numbers come from the DIFAT chain below.
    for (std::uint32_t i = 0; i < 109 && i < fat_count; ++i)
        fat_sectors.push_back(u32(file_, 0x4c + 4 * i));
    std::uint32_t difat = u32(file_, 0x44);
    for (std::uint32_t d = 0; d < difat_sectors; ++d) {
        if (difat >= sectors) {
            problems.push_back("DIFAT chain leaves the file");
            return;
        }
        const std::size_t base = (std::size_t{difat} + 1) * sector_size;
        // The last slot of a DIFAT sector links to the next one, so a 512-byte sector carries 127
        // FAT sector numbers and its link at offset 508.
        for (std::uint32_t k = 0; k + 1 < sector_size / 4 && fat_sectors.size() < fat_count; ++k)
            fat_sectors.push_back(u32(file_, base + 4 * k));
        difat = u32(file_, base + sector_size - 4);
    }
    // The loop above runs by the count in the header, so the end marker has to turn up exactly
    // after that many sectors. Without DIFAT sectors the start field isn't judged.
    if (difat_sectors && difat != 0xfffffffe) problems.push_back("DIFAT chain not ended");
    if (fat_sectors.size() != fat_count) problems.push_back("FAT sector count mismatch");
    for (std::uint32_t s : fat_sectors) {
        if (s >= sectors) {
            problems.push_back("FAT sector outside the file");
            return;
        }
        const std::size_t base = (std::size_t{s} + 1) * sector_size;
        for (std::uint32_t k = 0; k < sector_size / 4; ++k)
            fat_.push_back(u32(file_, base + 4 * k));
    }
    if (fat_.size() < sectors) problems.push_back("FAT does not cover every sector");
    // This needs a second pass: the table entry describing a FAT sector may sit in a FAT sector
    // that is loaded later.
    for (std::uint32_t s : fat_sectors)
        if (s < fat_.size() && fat_[s] != 0xfffffffd)
            problems.push_back("FAT sector not marked FATSECT");

    const auto dir = chain(u32(file_, 0x30), fat_, "directory");
    // The directory sector count is compared just for 4096-byte sectors; with 512-byte sectors the
    // field is not looked at.
    if (shift == 12 && u32(file_, 0x28) != dir.size())
        problems.push_back("directory sector count mismatch");
    for (std::uint32_t s : dir) {
        const std::size_t base = (std::size_t{s} + 1) * sector_size;
        // Directory entries are 128 bytes, so a 512-byte sector holds 4. Unused entries are stored
        // too, because left, right and child are indexes into the full list.
        for (std::uint32_t k = 0; k < sector_size / 128; ++k) {
            const std::size_t p = base + 128 * k;
            Entry e;
            e.name = utf16_ascii(file_, p, u16(file_, p + 0x40));
            e.type = static_cast<std::uint8_t>(file_[p + 0x42]);
            // colours_ runs parallel to entries_: both grow once per entry and share the same
            // index. Keep the two pushes together.
            colours_.push_back(static_cast<std::uint8_t>(file_[p + 0x43]));
            e.left = u32(file_, p + 0x44);
            e.right = u32(file_, p + 0x48);
            e.child = u32(file_, p + 0x4c);
            std::memcpy(e.clsid.bytes.data(), file_.data() + p + 0x50, 16);
            e.start = u32(file_, p + 0x74);
            e.size = u32(file_, p + 0x78);
            // The upper half of the size counts for 4096-byte sectors alone; otherwise it is
            // ignored and the size stays 32 bits wide.
            if (shift == 12) e.size |= static_cast<std::uint64_t>(u32(file_, p + 0x7c)) << 32;
            entries_.push_back(e);
        }
    }
    if (entries_.empty() || entries_[0].type != 5) {
        problems.push_back("no root entry");
        return;
    }
    const auto minifat_chain = chain(u32(file_, 0x3c), fat_, "MiniFAT");
    for (std::uint32_t s : minifat_chain) {
        const std::size_t base = (std::size_t{s} + 1) * sector_size;
        for (std::uint32_t k = 0; k < sector_size / 4; ++k)
            minifat_.push_back(u32(file_, base + 4 * k));
    }
    {
        // The root entry's own chain holds the mini stream, the pool from which small streams are
        // cut in 64-byte pieces. It is copied in whole sectors, so the buffer may be longer than
        // the recorded size. It must be loaded before walk(), which checks mini sectors against
        // it.
        const auto ms = chain(entries_[0].start, fat_, "mini stream");
        for (std::uint32_t s : ms) {
            const auto* p = file_.data() + (std::size_t{s} + 1) * sector_size;
            mini_stream_.insert(mini_stream_.end(), p, p + sector_size);
        }
        if (mini_stream_.size() < entries_[0].size)
            problems.push_back("mini stream shorter than its size");
    }
    // Walking starts at the root's child, so the root itself never enters paths_; clsid() handles
    // the empty path separately for that reason.
    walk(entries_[0].child, "", 0);
    // Every storage, and the root, owns a separate sibling tree. A tree adds one violation for a
    // red top node and another if its black height is inconsistent, so one tree can count twice.
    for (const auto& e : entries_) {
        if (e.type != 1 && e.type != 5) continue;
        if (e.child < entries_.size() && colours_[e.child] == 0) ++red_black_violations;
        if (black_height(e.child, 0) < 0) ++red_black_violations;
    }
}

// Returns the number of black nodes on any way down from this node, or -1 if the ways differ, a
// red node has a red child, or a link is bad. Colour 0 is red. A black leaf yields 1 and a red
// leaf 0; a black node with a single black leaf below it sees 1 against 0 and yields -1.
int CompoundFile::black_height(std::uint32_t node, int depth) {
    if (node == 0xffffffff) return 0;
    if (node >= entries_.size() || depth > 64) return -1;
    const bool red = colours_[node] == 0;
    const Entry& e = entries_[node];
    for (std::uint32_t c : {e.left, e.right})
        if (red && c < entries_.size() && colours_[c] == 0) return -1;
    const int l = black_height(e.left, depth + 1);
    const int r = black_height(e.right, depth + 1);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (red ? 0 : 1);
}

// Follows table links from start to the end marker and returns the sector numbers in order. A link
// outside the table or a sector seen before is reported under the name in what, and the part
// collected so far is returned. A start equal to the end marker gives an empty chain without a
// report.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start,
                                               const std::vector<std::uint32_t>& table,
                                               const std::string& what) {
    std::vector<std::uint32_t> out;
    std::set<std::uint32_t> seen;
    for (std::uint32_t s = start; s != 0xfffffffe;) {
        if (s >= table.size() || !seen.insert(s).second) {
            problems.push_back("broken chain of " + what);
            break;
        }
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// Visits a sibling tree in order (left, node, right) and records each full path in paths_. The
// depth grows with sibling links as well as with nested storages, and stops at 64, which also ends
// a walk caught in circular links.
void CompoundFile::walk(std::uint32_t node, const std::string& prefix, int depth) {
    if (node == 0xffffffff) return;
    if (node >= entries_.size() || depth > 64) {
        problems.push_back("bad directory link under " + prefix);
        return;
    }
    const Entry& e = entries_[node];
    walk(e.left, prefix, depth + 1);
    const std::string path = prefix + e.name;
    // The first entry to claim a path keeps it; a later one with the same path is reported but not
    // stored.
    if (!paths_.emplace(path, node).second) problems.push_back("entry reached twice: " + path);
    // Directory names sort by length first and then by content, so "b" comes before "aa". Equal
    // names count as out of order.
    if (e.left != 0xffffffff && e.left < entries_.size()) {
        const auto& l = entries_[e.left].name;
        if (l.size() > e.name.size() || (l.size() == e.name.size() && l >= e.name))
            problems.push_back("siblings out of order at " + path);
    }
    if (e.type == 1) walk(e.child, path + "/", depth + 1);
    if (e.type == 2) {
        // Every stream must be readable to its full size.
        const bool mini = e.size < 4096;
        // Streams under 4096 bytes live in the mini stream and are chained through the MiniFAT;
        // from 4096 on they use ordinary sectors and the FAT. read_entry() must apply the same
        // limit.
        const auto c = chain(e.start, mini ? minifat_ : fat_, path);
        const std::uint64_t unit = mini ? 64 : sector_size;
        // The division rounds up: 100 bytes need 2 mini sectors, and 5000 bytes need 10 sectors of
        // 512. Empty streams are exempt from the length check.
        if (e.size && c.size() != (e.size + unit - 1) / unit)
            problems.push_back("chain length of " + path + " does not match its size");
        for (std::uint32_t s : c) {
            // The last byte of sector s lies just before (s + 2) * sector_size, since the header
            // slot comes first. Mini sectors have no such offset.
            if (!mini && (std::size_t{s} + 2) * sector_size > file_.size())
                problems.push_back("sector beyond end in " + path);
            if (mini && (std::size_t{s} + 1) * 64 > mini_stream_.size())
                problems.push_back("mini sector beyond end in " + path);
        }
    }
    walk(e.right, prefix, depth + 1);
}

// The copy ends at the full size, at the end marker or at a link outside the table, so a damaged
// chain gives a result shorter than e.size.
Bytes CompoundFile::read_entry(std::uint32_t index) const {
    const Entry& e = entries_[index];
    Bytes out;
    out.reserve(e.size);
    const bool mini = e.size < 4096;
    const auto& table = mini ? minifat_ : fat_;
    const std::uint64_t unit = mini ? 64 : sector_size;
    for (std::uint32_t s = e.start; s != 0xfffffffe && out.size() < e.size && s < table.size();
         s = table[s]) {
        const std::byte* p = mini ? mini_stream_.data() + std::size_t{s} * 64
                                  : file_.data() + (std::size_t{s} + 1) * sector_size;
        // The last piece is trimmed to what remains: a 100-byte stream is read as 64 and then 36
        // bytes.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(unit, e.size - out.size()));
        out.insert(out.end(), p, p + n);
    }
    return out;
}

// An unknown path makes at() throw std::out_of_range, so use has() first where the entry may be
// absent.
Bytes CompoundFile::stream(const std::string& path) const {
    return read_entry(paths_.at(path));
}
// True for storages as well as streams; a caller that needs a particular kind must look at the
// entry's type.
bool CompoundFile::has(const std::string& path) const {
    return paths_.count(path) > 0;
}
Auid CompoundFile::clsid(const std::string& path) const {
    return path.empty() ? entries_[0].clsid : entries_[paths_.at(path)].clsid;
}
std::uint64_t CompoundFile::stream_size(const std::string& path) const {
    return entries_[paths_.at(path)].size;
}

// Lists direct children by name alone. With the paths "x", "x/p" and "x/p/q", asking for "x"
// returns just "p"; an empty argument lists the top level.
std::vector<std::string> CompoundFile::children(const std::string& storage_path) const {
    std::vector<std::string> out;
    const std::string prefix = storage_path.empty() ? "" : storage_path + "/";
    for (const auto& [p, i] : paths_) {
        if (p.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = p.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos) out.push_back(rest);
    }
    return out;
}

// Reads a marker, a count, 6-byte entries (pid, form, length) and then the values, packed in entry
// order. With 2 entries the values start at byte 16. On a fault the properties read so far are
// returned. *problem is written only on a fault, so pass a valid pointer to an empty string.
std::vector<Property> CompoundFile::parse_properties(const Bytes& s, std::string* problem) {
    std::vector<Property> props;
    if (s.size() < 4 || s[0] != std::byte{0x4c} || s[1] != std::byte{0x20}) {
        *problem = "bad properties header";
        return props;
    }
    const std::uint16_t n = u16(s, 2);
    std::size_t at = 4 + 6u * n;
    if (at > s.size()) {
        *problem = "properties entries beyond the stream";
        return props;
    }
    for (std::uint16_t i = 0; i < n; ++i) {
        Property p;
        p.pid = u16(s, 4 + 6 * i);
        p.form = u16(s, 6 + 6 * i);
        const std::uint16_t len = u16(s, 8 + 6 * i);
        if (at + len > s.size()) {
            *problem = "property value beyond the stream";
            return props;
        }
        p.value.assign(s.begin() + at, s.begin() + at + len);
        at += len;
        props.push_back(std::move(p));
    }
    if (at != s.size()) *problem = "trailing bytes after the property values";
    return props;
}

// Fills tags_ before checking any object, because resolve_weak() looks tags up there. tags_ is
// appended to and not cleared, so call this once per file.
void CompoundFile::check_objects() {
    if (!has("referenced properties")) {
        problems.push_back("no referenced properties stream");
    } else {
        const Bytes t = stream("referenced properties");
        if (t.size() < 7) {
            problems.push_back("referenced properties too short");
        } else {
            const std::uint16_t count = u16(t, 1);
            const std::uint32_t pids = u32(t, 3);
            if (t.size() != 7 + 2ull * pids)
                problems.push_back("referenced properties size mismatch");
            std::vector<std::uint16_t> cur;
            // The pids form one flat list in which a zero closes a path: 5, 7, 0, 9, 0 becomes {5,
            // 7} and {9}. A path's position in tags_ is the tag that weak references carry.
            for (std::uint32_t i = 0; i < pids && 7 + 2 * i + 1 < t.size(); ++i) {
                const std::uint16_t p = u16(t, 7 + 2 * i);
                if (p == 0) {
                    tags_.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(p);
                }
            }
            if (tags_.size() != count)
                problems.push_back("referenced properties path count mismatch");
        }
    }
    check_object("", 0);
}

// The storage path an object property (a strong reference) leads to, or "".
static std::string strong_child(const std::vector<Property>& props, std::uint16_t pid) {
    for (const auto& p : props)
        if (p.pid == pid && p.form == 0x22) return utf16_ascii(p.value, 0, p.value.size());
    return "";
}

// Returns "" when the target exists, otherwise the reason it doesn't. For the path {5, 7, 9}, pid
// 5 of the root and then pid 7 of its child are followed as strong references, and pid 9 must be a
// strong reference set in the storage reached, whose index is searched for key.
std::string CompoundFile::resolve_weak(std::uint16_t tag, const Bytes& key) {
    if (tag >= tags_.size()) return "tag " + std::to_string(tag) + " not in the table";
    const auto& path = tags_[tag];
    std::string storage;
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::string problem;
        const auto props = parse_properties(
            stream(storage.empty() ? "properties" : storage + "/properties"), &problem);
        if (i + 1 < path.size()) {
            const std::string c = strong_child(props, path[i]);
            if (c.empty()) return "path element 0x" + hex(path[i]) + " is not a strong reference";
            storage = storage.empty() ? c : storage + "/" + c;
            continue;
        }
        for (const auto& p : props) {
            if (p.pid != path[i] || p.form != 0x3a) continue;
            const std::string base = utf16_ascii(p.value, 0, p.value.size());
            const Bytes index = stream(storage + "/" + base + " index");
            const std::size_t ks = static_cast<std::uint8_t>(index[14]);
            // Index entries are 8 bytes followed by the key, so 16-byte keys put them at 15, 39,
            // 63 and so on. The scan is linear and doesn't rely on the set being sorted.
            for (std::size_t at = 15; at + 8 + ks <= index.size(); at += 8 + ks)
                if (ks == key.size() && std::memcmp(index.data() + at + 8, key.data(), ks) == 0)
                    return "";
            return "key not found in " + storage + "/" + base;
        }
        return "last path element 0x" + hex(path[i]) + " is not a strong reference set";
    }
    return "empty path";
}

// Checks one object's properties and recurses into the objects it owns; the root is the empty
// path. Faults are recorded and checking continues with the next property where possible.
void CompoundFile::check_object(const std::string& path, int depth) {
    const std::string prefix = path.empty() ? "" : path + "/";
    if (depth > 100) {
        problems.push_back("objects nested too deep at " + path);
        return;
    }
    if (!has(prefix + "properties")) {
        problems.push_back("no properties stream in " + (path.empty() ? "root" : path));
        return;
    }
    std::string problem;
    const auto props = parse_properties(stream(prefix + "properties"), &problem);
    if (!problem.empty()) problems.push_back(problem + " in " + path);
    std::set<std::uint16_t> pids;
    for (const auto& p : props) {
        if (!pids.insert(p.pid).second)
            problems.push_back("pid 0x" + hex(p.pid) + " twice in " + path);
        // Decoded for every property, but used just by the forms whose value starts with a name.
        const std::string name = utf16_ascii(p.value, 0, p.value.size());
        switch (p.form) {
            case 0x22:
                // The child must be a storage (type 1); a stream of the same name doesn't count.
                // has() comes first because at() throws on an unknown path.
                if (!has(prefix + name) || entries_[paths_.at(prefix + name)].type != 1)
                    problems.push_back("missing child " + prefix + name);
                else
                    check_object(prefix + name, depth + 1);
                break;
            case 0x32:
            case 0x3a: {
                if (!has(prefix + name + " index")) {
                    problems.push_back("missing index " + prefix + name);
                    break;
                }
                const Bytes index = stream(prefix + name + " index");
                const std::uint32_t n = u32(index, 0);
                const bool set = p.form == 0x3a;
                // Set indexes have a 15-byte head with the key size in byte 14, and entries of 8
                // bytes plus the key. Vector indexes have a 12-byte head and 4-byte entries. Three
                // elements thus take 15 + 3 * 24 = 87 bytes for a set with 16-byte keys, and 24
                // bytes for a vector.
                const std::size_t ks = set ? static_cast<std::uint8_t>(index[14]) : 0;
                const std::size_t entry = set ? 8 + ks : 4;
                const std::size_t head = set ? 15 : 12;
                if (index.size() != head + n * entry) {
                    problems.push_back("index size mismatch " + prefix + name);
                    break;
                }
                Bytes prev;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint32_t key = u32(index, head + i * entry);
                    // The element's storage name carries its number in lower-case hex without
                    // padding: 31 gives "name{1f}".
                    const std::string child = prefix + name + "{" + hex(key) + "}";
                    if (!has(child)) {
                        problems.push_back("missing element " + child);
                        continue;
                    }
                    check_object(child, depth + 1);
                    if (set) {
                        Bytes k(index.begin() + head + i * entry + 8,
                                index.begin() + head + (i + 1) * entry);
                        // Keys are compared bytewise with the previous element that was present.
                        // Each descending neighbour pair adds one to the count, equal keys do not,
                        // and nothing goes into problems.
                        if (!prev.empty() && std::memcmp(prev.data(), k.data(), ks) > 0)
                            sets_unsorted++;
                        prev = k;
                    }
                }
                break;
            }
            case 0x12:
            case 0x1a: {
                if (!has(prefix + name + " index")) {
                    problems.push_back("missing weak index " + prefix + name);
                    break;
                }
                const Bytes index = stream(prefix + name + " index");
                // Weak collections store a count, the tag at byte 4, the key size at byte 8 and
                // the bare keys from byte 9. One tag serves all keys, so every element must be
                // found in the same target set. Two 16-byte keys make 41 bytes.
                const std::uint32_t n = u32(index, 0);
                const std::size_t ks = static_cast<std::uint8_t>(index[8]);
                if (index.size() != 9 + n * ks) {
                    problems.push_back("weak index size mismatch " + prefix + name);
                    break;
                }
                for (std::uint32_t i = 0; i < n; ++i) {
                    const Bytes k(index.begin() + 9 + i * ks, index.begin() + 9 + (i + 1) * ks);
                    const std::string r = resolve_weak(u16(index, 4), k);
                    if (!r.empty()) problems.push_back("weak vector in " + path + ": " + r);
                }
                break;
            }
            case 0x02: {
                // A single weak reference holds its tag in the first two bytes, the key size in
                // byte 4 and the key from byte 5, so a 16-byte key makes 21 bytes. The minimum
                // length is tested first because byte 4 is read next.
                if (p.value.size() < 5 ||
                    p.value.size() != 5u + static_cast<std::uint8_t>(p.value[4])) {
                    problems.push_back("bad weak reference in " + path);
                    break;
                }
                const Bytes k(p.value.begin() + 5, p.value.end());
                const std::string r = resolve_weak(u16(p.value, 0), k);
                if (!r.empty())
                    problems.push_back("weak reference 0x" + hex(p.pid) + " in " + path + ": " + r);
                break;
            }
            case 0x42: {
                // The name of the data stream starts after the first byte of the value, unlike the
                // reference forms, where it starts at byte 0.
                const std::string sname = utf16_ascii(p.value, 1, p.value.size() - 1);
                if (!has(prefix + sname))
                    problems.push_back("missing data stream " + prefix + sname);
                break;
            }
            // Accepted as a known form; its value isn't examined.
            case 0x82:
                break;
            default:
                problems.push_back("unknown stored form in " + path);
        }
    }
}

}  // namespace zembrix::aaf_writer::check
