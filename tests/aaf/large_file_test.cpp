// A file larger than 4 GiB (4096-byte sectors): 64-bit stream sizes, sector
// offsets beyond 32 bits, and raw PCM beyond 4 GiB made an RF64 file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "aaf/model.hpp"
#include "aaf/reader.hpp"
#include "audio/wav.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/folders.hpp"

namespace zembrix::aaf {
namespace {

namespace aw = aaf_writer;
namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kLargePcm = 4'600'000'000ull;  // more than 4 GiB and than a RIFF file holds

// Block k of the stream: its number in the first 8 bytes, then a ramp.
void block_pattern(std::uint64_t offset, std::span<std::byte> out) {
    static const auto ramp = [] {
        std::array<std::byte, kBlock> r{};
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::byte(i & 0xff);
        return r;
    }();
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const std::uint64_t k = at / kBlock;
        std::array<std::byte, kBlock> block = ramp;
        std::memcpy(block.data(), &k, 8);
        const std::size_t from = at % kBlock;
        const std::size_t n = std::min<std::size_t>(kBlock - from, out.size() - done);
        std::memcpy(out.data() + done, block.data() + from, n);
        done += n;
    }
}

TEST(LargeFile, StreamsBeyondFourGigabytes) {
    const test::TempDir dir;
    if (fs::space(dir.path()).available < (10ull << 30)) {
        GTEST_SKIP() << "less than 10 GiB free in " << dir.path() << "; large-file test skipped";
    }
    aw::Document doc;
    const aw::AudioChain big = doc.add_generated_audio(
        {.name = "big", .format = aw::EssenceFormat::pcm, .channels = 2, .bits = 16}, kLargePcm,
        block_pattern);
    const aw::Bytes small_pcm = aw::ramp_pcm(3000, 1, 16);
    doc.add_embedded_audio({.name = "small", .format = aw::EssenceFormat::wav, .pcm = small_pcm});
    aw::Mob& comp = doc.add_composition("Large");
    comp.slots.push_back(aw::timeline_slot(1, "Audio 1", aw::Rational{48000, 1},
                                           aw::source_clip(big.master, 1, 1000)));
    const fs::path file = dir / "large.aaf";
    aw::write_aaf(doc, file, {.sector_size = 4096, .sort_sets = false});
    ASSERT_GT(fs::file_size(file), 4ull << 30);

    File f = File::open(file);
    EXPECT_EQ(f.sector_size(), 4096u);
    const auto essences = f.essence_data();
    ASSERT_EQ(essences.size(), 2u);
    EXPECT_EQ(essences[0].stored_size(), kLargePcm);
    // Raw PCM this large is an RF64 file, its sizes in the "ds64" chunk.
    const std::shared_ptr<const audio::ByteSource> wide = essences[0].open();
    const audio::WavLayout layout = audio::read_wav_layout(*wide);
    EXPECT_EQ(wide->size(), 80 + kLargePcm);
    std::byte head[4];
    wide->read(0, head);
    EXPECT_EQ(std::memcmp(head, "RF64", 4), 0);
    EXPECT_TRUE(layout.has_data);
    EXPECT_EQ(layout.declared, kLargePcm);
    EXPECT_EQ(layout.payload_offset, 80u);
    EXPECT_EQ(layout.payload_size, kLargePcm);
    EXPECT_EQ(layout.details.channels, 2);
    {
        std::byte got[9], want[9];
        wide->read(80 + kLargePcm - 9, got);
        block_pattern(kLargePcm - 9, want);
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
    }
    // The small essence reads whole and exact.
    EXPECT_EQ(essences[1].read(), aw::wav_file(1, 48000, 16, small_pcm));
    EXPECT_EQ(f.top_level_compositions().at(0).slots().at(0).segment()->referenced_mob()->name(),
              "big");

    // Pieces of the large stream, before and after the 4 GiB mark and at its end.
    detail::Reader r(detail::Source::open_file(file));
    const auto data = r.strong_collection(*r.content(), 0x1902);
    const std::uint32_t sid = r.data_stream(*data.at(0).node, 0x2702).value();
    for (std::uint64_t at : std::initializer_list<std::uint64_t>{
             0, 1ull << 31, (4ull << 30) - 4, (4ull << 30) + 12345, kLargePcm - 9}) {
        std::byte got[9], want[9];
        r.cfb().read(sid, at, sizeof got, got);
        block_pattern(at, want);
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "at " << at;
    }
}

// 512-byte sectors: beyond about 6.8 MiB the FAT sectors are listed by DIFAT
// sectors as well as by the header.
TEST(LargeFile, DifatChainOfSmallSectors) {
    aw::Document doc;
    const aw::Bytes pcm = aw::ramp_pcm(3'150'000, 2, 16);  // 12.6 MB
    doc.add_embedded_audio(
        {.name = "long", .format = aw::EssenceFormat::pcm, .channels = 2, .pcm = pcm});
    const aw::Bytes bytes = aw::write_aaf_bytes(doc);
    std::uint32_t difat_sectors = 0;
    std::memcpy(&difat_sectors, bytes.data() + 0x48, 4);
    ASSERT_GT(difat_sectors, 0u);
    File f = File::open_bytes(bytes);
    const auto stored = f.essence_data().at(0).read_stored();
    EXPECT_EQ(stored, pcm);
}

}  // namespace
}  // namespace zembrix::aaf
