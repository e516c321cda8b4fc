// The raw path's records of the files it writes: what each written file's own
// header gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/source.hpp"
#include "audio/wav.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
namespace aw = zembrix::aaf_writer;

class RawRecords : public AafFixture, public ::testing::Test {
  protected:
    // `bytes` with an empty chunk of `size` bytes put before its first chunk.
    static void put_chunk_first(aw::Bytes& bytes, const char (&id)[5], std::uint32_t size) {
        aw::Bytes chunk(8 + size, std::byte{0});
        for (int i = 0; i < 4; ++i) {
            chunk[i] = std::byte(id[i]);
            chunk[4 + i] = std::byte((size >> (8 * i)) & 0xff);
        }
        bytes.insert(bytes.begin() + 12, chunk.begin(), chunk.end());
        const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = std::byte((riff >> (8 * i)) & 0xff);
    }
};

// Streams of every layout the raw path writes: 24-bit 5.1, a stereo stream
// whose format follows a 70 KiB chunk, a mono stream with a chunk after its
// data, and an 8-bit pair joined to stereo.
TEST_F(RawRecords, AreWhatTheWrittenHeadersSay) {
    tone("surround", 2000, 1, 6, 48000, 24);
    tone("far", 3000, 2, 2);
    put_chunk_first(doc.essences.back().bytes, "JUNK", 70 * 1024);
    tone("tail", 1001, 3);
    for (char c : std::string("LIST\x04\0\0\0abcd", 12))
        doc.essences.back().bytes.push_back(std::byte(c));
    tone("left", 20'000, 4, 1, 22050, 8);
    tone("right", 20'100, 5, 1, 22050, 8);
    const std::filesystem::path input = dir.path() / "input.aaf";
    aw::write_aaf(doc, input, {.sort_sets = false});

    std::vector<WrittenFile> records;
    OutputOptions output;
    output.on_written = [&](const WrittenFile& file) { records.push_back(file); };
    Extractor stages(log, {}, output);
    ASSERT_TRUE(stages._extract_essence_objects(input, out(), "take"));
    ASSERT_EQ(records.size(), outputs().size());
    for (const WrittenFile& record : records) {
        SCOPED_TRACE(record.name);
        const std::vector<std::byte> bytes = testing::read_bytes(out() / record.name);
        const audio::WavLayout layout = audio::read_wav_layout(audio::SpanByteSource(bytes));
        const audio::WavFormatDetails& details = audio::checked_details(layout);
        EXPECT_EQ(record.channels, details.channels);
        EXPECT_EQ(record.sample_rate, details.format.sample_rate);
        EXPECT_EQ(record.bits_per_sample, details.bits_per_sample);
        EXPECT_EQ(record.frames, (bytes.size() - layout.payload_offset) /
                                     (details.channels * details.format.sample_width));
        EXPECT_EQ(record.bytes, bytes.size());
        EXPECT_FALSE(record.group);
    }
    const auto named = [&](const std::string& name) {
        for (const WrittenFile& record : records)
            if (record.name == name) return record;
        return WrittenFile{};
    };
    EXPECT_EQ(named("take_music_02_6ch.wav").frames, 2000u);
    EXPECT_EQ(named("take_music_01_2ch.wav").channels, 2u);
    EXPECT_EQ(named("take_music_01_2ch.wav").frames, 3000u);
    EXPECT_EQ(named("take_music_01_stereo.wav").frames, 20'000u);
    EXPECT_EQ(named("take_music_01_stereo.wav").bits_per_sample, 8u);
}

}  // namespace
}  // namespace zembrix::timeline
