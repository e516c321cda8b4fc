// Damaged files: each corruption gives an aaf::Error with a message a person
// can act on, never a crash, a hang or another kind of failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "aaf/model.hpp"
#include "aaf/reader.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/folders.hpp"

namespace zembrix::aaf {
namespace {

namespace aw = aaf_writer;
using Bytes = std::vector<std::byte>;

// A small file: one WAV essence large enough for regular sectors, one composition
// with a gain group (whose Rational value declares a record type).
Bytes sample_file(std::uint32_t sector_size) {
    aw::Document doc;
    const aw::AudioChain a = doc.add_embedded_audio(
        {.name = "tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(6000, 1, 16)});
    aw::Mob& comp = doc.add_composition("Seed");
    comp.slots.push_back(aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::sequence(
            {aw::filler(3),
             aw::operation_group(
                 aw::ids::op_mono_audio_gain(), {aw::source_clip(a.master, 1, 8, 1)},
                 {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2))})})));
    return aw::write_aaf_bytes(doc, {.sector_size = sector_size});
}

// Opens, walks everything the stages reach and reads every essence.
void walk_all(const Bytes& bytes) {
    File f = File::open_bytes(bytes);
    std::function<void(const Component&, int)> walk = [&](const Component& c, int depth) {
        ASSERT_LT(depth, 200);
        (void)c.length();
        (void)c.referenced_mob();
        for (const Parameter& p : c.parameters()) {
            (void)p.name();
            (void)p.value();
        }
        for (const Component& x : c.components().value_or(std::vector<Component>{}))
            walk(x, depth + 1);
    };
    for (const Mob& m : f.mobs()) {
        (void)m.name();
        for (const Slot& s : m.slots()) {
            if (auto seg = s.segment()) walk(*seg, 0);
        }
    }
    for (const EssenceData& e : f.essence_data()) (void)e.read();
}

std::string error_of(const Bytes& bytes) {
    try {
        walk_all(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

std::size_t find(const Bytes& bytes, const std::string& pattern, std::size_t from = 0) {
    auto it = std::search(bytes.begin() + from, bytes.end(), pattern.begin(), pattern.end(),
                          [](std::byte b, char c) { return b == std::byte(c); });
    if (it == bytes.end()) throw std::runtime_error("pattern not found");
    return static_cast<std::size_t>(it - bytes.begin());
}

std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::byte((v >> (8 * i)) & 0xff);
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b[at + i]);
    return v;
}

// The directory entry of the named stream or storage.
std::size_t entry_of(const Bytes& b, const std::string& name) {
    return find(b, utf16(name) + std::string("\0\0", 2));
}

struct Corruption {
    const char* name;
    std::uint32_t sector_size;
    std::function<void(Bytes&)> apply;
    const char* message;  // expected in the error
};

class Corruptions : public ::testing::TestWithParam<Corruption> {};

TEST_P(Corruptions, GiveAClearError) {
    const Corruption& c = GetParam();
    Bytes bytes = sample_file(c.sector_size);
    ASSERT_EQ(error_of(bytes), "");
    c.apply(bytes);
    const std::string message = error_of(bytes);
    EXPECT_NE(message.find(c.message), std::string::npos) << "message: " << message;
}

const Corruption kCorruptions[] = {
    {"Empty", 512, [](Bytes& b) { b.clear(); }, "not an AAF file: no compound-file signature"},
    {"PlainText", 512, [](Bytes& b) { std::memcpy(b.data(), "hello world", 11); },
     "not an AAF file: no compound-file signature"},
    {"HeaderCutShort", 512, [](Bytes& b) { b.resize(300); }, "header is cut short"},
    {"SectorShift", 512, [](Bytes& b) { b[0x1e] = std::byte{20}; }, "unsupported sector size"},
    {"FatCountBeyondFile", 512, [](Bytes& b) { put32(b, 0x2c, 0x7fffffff); },
     "FAT sectors but the file has only"},
    {"DirectoryStartPastEnd", 4096, [](Bytes& b) { put32(b, 0x30, 0x00ffffff); },
     "sector chain of stream 'directory' points past the end of the file"},
    {"EssenceChainLoops", 512,
     [](Bytes& b) {
         const std::size_t e = entry_of(b, "Data-2702");
         const std::uint32_t start = get32(b, e + 0x74);
         const std::uint32_t fat0 = get32(b, 0x4c);
         put32(b, (fat0 + 1) * 512 + 4 * (start + 1), start);  // second sector back to the first
     },
     "sector chain of stream 'Data-2702' loops at sector"},
    {"EssenceChainEndsEarly", 4096,
     [](Bytes& b) {
         const std::size_t e = entry_of(b, "Data-2702");
         const std::uint32_t start = get32(b, e + 0x74);
         const std::uint32_t fat0 = get32(b, 0x4c);
         put32(b, (fat0 + 1) * 4096 + 4 * start, 0xfffffffe);
     },
     "sector chain of stream 'Data-2702' ends after 1 sectors"},
    {"EssenceSizeAbsurd", 512,
     [](Bytes& b) { put32(b, entry_of(b, "Data-2702") + 0x78, 0xfffffff0); },
     "claims 4294967280 bytes, more than the file holds"},
    {"EssenceSizeAbsurd4k", 4096,
     [](Bytes& b) { put32(b, entry_of(b, "Data-2702") + 0x7c, 0x00100000); },
     "more than the file holds"},
    {"DirectoryCycle", 512,
     [](Bytes& b) {
         const std::size_t content = entry_of(b, "Content-3b03");
         const std::size_t header = entry_of(b, "Header-2");
         // Content-3b03's sibling link leads back to Header-2, its own parent
         // (the directory sits in consecutive sectors from its start sector).
         const std::size_t dir = (get32(b, 0x30) + 1) * 512;
         put32(b, content + 0x44, static_cast<std::uint32_t>((header - dir) / 128));
     },
     "the compound-file directory has a cycle"},
    {"LinkToMissingEntry", 512,
     [](Bytes& b) { put32(b, entry_of(b, "Header-2") + 0x4c, 0x00ffffff); },
     "which does not exist"},
    {"IndexCountExceedsSize", 512,
     [](Bytes& b) {
         // The Mobs set index: count, two free keys, key PID 0x4401, key size 32.
         const std::size_t at = find(b, std::string("\xff\xff\xff\xff\x01\x44\x20", 7));
         put32(b, at - 8, 1000000);
     },
     "lists 1000000 entries but holds only"},
    {"ChildStorageMissing", 512,
     [](Bytes& b) {
         // The Content storage renamed: Header-2's reference to it no longer leads anywhere.
         const std::size_t at = entry_of(b, "Content-3b03");
         b[at] = std::byte{'X'};
     },
     "'Content-3b03' of object 'Header-2' is missing"},
    {"ContentStoredAsData", 512,
     [](Bytes& b) {
         // Header's Content (local id 0x3b03, strong reference form 0x22) as plain data.
         const std::size_t at = find(b, std::string("\x03\x3b\x22\x00", 4));
         b[at + 2] = std::byte{0x82};
     },
     "property Header::Content of 'Header-2' is stored as form 0x0082"},
    // Sectors claimed twice: each claimant would read (and hold) the same bytes.
    {"EssenceStartsInTheDirectory", 512,
     [](Bytes& b) { put32(b, entry_of(b, "Data-2702") + 0x74, get32(b, 0x30)); },
     "streams 'directory' and 'Header-2/Content-3b03/EssenceData-1902{0}/Data-2702' share sector"},
    {"EssenceStartsInTheFat", 4096,
     [](Bytes& b) { put32(b, entry_of(b, "Data-2702") + 0x74, get32(b, 0x4c)); },
     "streams 'FAT' and 'Header-2/Content-3b03/EssenceData-1902{0}/Data-2702' share sector"},
    {"EssenceStartsInTheMiniStream", 512,
     [](Bytes& b) {
         put32(b, entry_of(b, "Data-2702") + 0x74, get32(b, entry_of(b, "Root Entry") + 0x74));
     },
     "streams 'Root Entry' and 'Header-2/Content-3b03/EssenceData-1902{0}/Data-2702' share sector"},
    {"PropertiesShareAMiniSector", 512,
     [](Bytes& b) {
         // Two property streams held in the mini stream (below 4096 bytes).
         std::vector<std::size_t> small;
         for (std::size_t at = 0; small.size() < 2; ++at) {
             at = find(b, utf16("properties") + std::string("\0\0", 2), at);
             if (get32(b, at + 0x78) < 4096) small.push_back(at);
         }
         put32(b, small[1] + 0x74, get32(b, small[0] + 0x74));
     },
     "/properties' share mini sector "},
};

INSTANTIATE_TEST_SUITE_P(DamagedFiles, Corruptions, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a file and flipped bytes across it: an aaf::Error or a good
// read, nothing else (sanitizers watch the reads).
TEST(DamagedFiles, TruncationsAndBitFlips) {
    for (std::uint32_t sector : {512u, 4096u}) {
        const Bytes good = sample_file(sector);
        for (std::size_t len = 0; len < good.size(); len += 509) {
            Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_NO_FATAL_FAILURE(error_of(cut));
        }
        for (std::size_t at = 0; at < good.size(); at += 97) {
            Bytes flipped = good;
            flipped[at] ^= std::byte{0x5a};
            EXPECT_NO_FATAL_FAILURE(error_of(flipped));
        }
    }
}

// A weak reference collection whose keys have no size would list billions of
// entries in a few bytes: refused at once.
TEST(DamagedFiles, WeakCollectionWithEmptyKeys) {
    Bytes b = sample_file(512);
    // The MemberTypes index of a record type: count, tag, key PID 0x0005, key size 16.
    std::size_t at = 0;
    for (std::size_t from = 0;; from = at + 1) {
        at = find(b, std::string("\x05\x00\x10", 3), from);
        if (get32(b, at - 4) != 0xffffffff && b[at - 1] == std::byte{0}) break;
    }
    b[at + 2] = std::byte{0};
    put32(b, at - 6, 0x7fffffff);
    const detail::Reader r(detail::Source::from_bytes(b));
    std::string message;
    for (std::uint32_t sid = 0; sid < r.cfb().entry_count(); ++sid) {
        const auto type = r.cfb().entry(sid).type;
        if (type != detail::DirEntry::storage || r.cfb().entry(sid).parent == detail::kNoStream) {
            continue;
        }
        const detail::Node& n = r.node(sid);
        for (const detail::Property& p : n.props) {
            if (p.form != detail::sf_weak_vector) continue;
            try {
                (void)r.weak_collection(n, p.pid);
            } catch (const Error& e) {
                message = e.what();
            }
        }
    }
    EXPECT_NE(message.find("has keys of 0 bytes"), std::string::npos) << message;
}

// Several EssenceData on one sector chain would each read (and hold) the whole
// chain: refused when the file is opened, before any essence is read.
TEST(DamagedFiles, EssencesOnOneChainAreRefusedAtOpen) {
    aw::Document doc;
    for (std::uint32_t i = 1; i <= 3; ++i)
        doc.add_embedded_audio({.name = "t", .pcm = aw::ramp_pcm(3000 * i, 1, 16, i)});
    Bytes b = aw::write_aaf_bytes(doc);
    std::vector<std::size_t> entries;
    const std::string name = utf16("Data-2702") + std::string("\0\0", 2);
    for (std::size_t at = find(b, name); entries.size() < 3; at = find(b, name, at + 1))
        if (at % 128 == 0) entries.push_back(at);
    for (std::size_t e : entries) {
        put32(b, e + 0x74, get32(b, entries[2] + 0x74));
        put32(b, e + 0x78, get32(b, entries[2] + 0x78));
    }
    try {
        (void)File::open_bytes(b);
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "damaged file: streams 'Header-2/Content-3b03/EssenceData-1902{0}/Data-2702' and "
                  "'Header-2/Content-3b03/EssenceData-1902{1}/Data-2702' share sector " +
                      std::to_string(get32(b, entries[2] + 0x74)));
    }
}

TEST(DamagedFiles, UnterminatedNameIsReadToItsEnd) {
    Bytes b = sample_file(512);
    const std::size_t at = find(b, utf16("Seed") + std::string("\0\0", 2));
    b[at + 8] = std::byte{'X'};  // the terminator becomes a character
    File f = File::open_bytes(b);
    EXPECT_EQ(f.top_level_compositions().at(0).name(), "SeedX");
}

TEST(DamagedFiles, SelfReferencingMobResolvesWithoutLooping) {
    aw::Document doc;
    aw::Mob& comp = doc.add_composition("Loop");
    comp.slots.push_back(
        aw::timeline_slot(1, "A", aw::Rational{25, 1}, aw::source_clip(comp.id, 1, 5)));
    File f = File::open_bytes(aw::write_aaf_bytes(doc));
    const Mob top = f.top_level_compositions().at(0);
    const auto again = top.slots().at(0).segment()->referenced_mob();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->mob_id(), top.mob_id());
}

TEST(OpenFailures, NameThePathAndTheReason) {
    const struct {
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {"/nonexistent/take1.aaf",
         "cannot open '/nonexistent/take1.aaf': No such file or directory"},
        {std::filesystem::temp_directory_path(), "not a file"},
        {"/dev/null", "not a file"},
    };
    for (const auto& c : cases) {
        try {
            File::open(c.path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A FIFO would block the open until a writer comes: refused at once instead.
TEST(OpenFailures, FifoIsNotAFileAndDoesNotBlock) {
    const test::TempDir dir;
    const std::filesystem::path fifo = dir / "fifo.aaf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&]() -> std::string {
        try {
            File::open(fifo);
        } catch (const Error& e) {
            return e.what();
        }
        return "opened";
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the open blocks";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
    }
    EXPECT_EQ(opening.get(), "cannot open '" + fifo.string() + "': not a file");
}

}  // namespace
}  // namespace zembrix::aaf
