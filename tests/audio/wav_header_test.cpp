// The headers of files the track writers write, byte for byte, against the
// bytes of the format's definition laid out by hand: canonical RIFF/WAVE,
// WAVE_FORMAT_EXTENSIBLE with the speaker masks, Broadcast WAV's "bext", RF64.

#include "audio/wav_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audio/track.hpp"
#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

// Bytes written as hex pairs; spaces between fields are ignored.
Buf hex(const std::string& digits) {
    // Digits collect in `pair` and become a byte once two are present, so "80bb0000" gives 80 bb
    // 00 00. The space test comes before collecting, which lets a space fall anywhere without
    // breaking a pair. A single digit left at the end adds no byte.
    Buf b;
    std::string pair;
    for (char c : digits) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            b.push_back(static_cast<std::byte>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return b;
}

// A text field of `size` bytes, zero-padded.
Buf field(const std::string& s, std::size_t size) {
    Buf b = text(s);
    // Growing the buffer fills it with zero bytes. A string longer than `size` would be cut here
    // instead, so the field keeps its width either way.
    b.resize(size);
    return b;
}

// 01:00:00:00 at 48 kHz as TimeReference.
const BroadcastExtension kBwfFields{.description = "Music",
                                    .originator = "Zembrix",
                                    .originator_reference = "",
                                    .origination_date = "2026-12-21",
                                    .origination_time = "17:20:05",
                                    .time_reference = 3600 * 48000,
                                    .coding_history = ""};

// One track to write and the header expected for it. `frames` counts samples per channel, and
// `bwf` selects whether kBwfFields goes into the file.
struct WrittenCase {
    const char* name;
    std::int64_t channels, rate, bits, frames;
    bool bwf;
    Buf header;  // laid out by hand
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of dumping the struct's raw bytes.
void PrintTo(const WrittenCase& c, std::ostream* os) {
    *os << c.name;
}

// The subformat GUID of integer PCM, KSDATAFORMAT_SUBTYPE_PCM.
const std::string kPcmGuid = "01000000 0000 1000 8000 00aa00389b71";

// Sizes are little-endian and follow from the frames. stereo_24 holds 2 * 2 * 3 = 12 data bytes
// (0c), so its RIFF size is 36 + 12 = 48 (30). With the 40-byte "fmt " of the multichannel cases
// the base is 60: 5.1 has 36 data bytes and 96 (60). The broadcast case adds a "bext" of 8 + 602
// bytes: 36 + 610 + 6 = 652 (028c). Its time reference 172,800,000 is 0x0A4CB800, stored as
// 00b84c0a.
std::vector<WrittenCase> written_cases() {
    return {
        {"mono_16", 1, 48000, 16, 2, false,
         cat({text("RIFF"), hex("28000000"), text("WAVEfmt "),
              hex("10000000 0100 0100 80bb0000 00770100 0200 1000"), text("data"),
              hex("04000000")})},
        {"stereo_24", 2, 44100, 24, 2, false,
         cat({text("RIFF"), hex("30000000"), text("WAVEfmt "),
              hex("10000000 0100 0200 44ac0000 98090400 0600 1800"), text("data"),
              hex("0c000000")})},
        {"surround_5_1_24", 6, 48000, 24, 2, false,
         cat({text("RIFF"), hex("60000000"), text("WAVEfmt "),
              hex("28000000 feff 0600 80bb0000 002f0d00 1200 1800 1600 1800 3f000000" + kPcmGuid),
              text("data"), hex("24000000")})},
        {"surround_7_1_16", 8, 48000, 16, 2, false,
         cat({text("RIFF"), hex("5c000000"), text("WAVEfmt "),
              hex("28000000 feff 0800 80bb0000 00b80b00 1000 1000 1600 1000 3f060000" + kPcmGuid),
              text("data"), hex("20000000")})},
        {"quad_16_no_mask", 4, 48000, 16, 1, false,
         cat({text("RIFF"), hex("44000000"), text("WAVEfmt "),
              hex("28000000 feff 0400 80bb0000 00dc0500 0800 1000 1600 1000 00000000" + kPcmGuid),
              text("data"), hex("08000000")})},
        {"broadcast_mono_24", 1, 48000, 24, 2, true,
         cat({text("RIFF"), hex("8c020000"), text("WAVE"), text("bext"), hex("5a020000"),
              field("Music", 256), field("Zembrix", 32), field("", 32), text("2026-12-21"),
              text("17:20:05"), hex("00b84c0a 00000000 0100"), field("", 64 + 190), text("fmt "),
              hex("10000000 0100 0100 80bb0000 80320200 0300 1800"), text("data"),
              hex("06000000")})},
    };
}

class WrittenHeader : public ::testing::TestWithParam<WrittenCase> {};

// Runs the writer that matches the channel count with no clips at all, then splits the file into
// header and payload by the payload's computed length.
TEST_P(WrittenHeader, IsTheFormatsBytes) {
    const WrittenCase& c = GetParam();
    const TempDir dir;
    const auto path = dir / "track.wav";
    WavExtras extras;
    if (c.bwf) extras.bext = kBwfFields;
    if (c.channels == 1) {
        create_consolidated_track({}, c.frames, c.rate, 1, c.bits, path, extras);
    } else if (c.channels == 2) {
        create_consolidated_stereo_track({}, {}, c.frames, c.rate, c.bits, path, extras);
    } else {
        // One empty clip list per channel: the writer is given no separate channel count, so the
        // outer vector's size carries it.
        create_consolidated_multichannel_track(
            std::vector<std::vector<PreparedClip>>(static_cast<std::size_t>(c.channels)), c.frames,
            c.rate, c.bits, path, extras);
    }
    const Buf file = read_bytes(path);
    // Six channels of 24 bits with 2 frames give 2 * 6 * 3 = 36 bytes.
    const std::size_t data = static_cast<std::size_t>(c.frames * c.channels * (c.bits / 8));
    // Has to be an ASSERT: in a file shorter than `data` bytes the iterator arithmetic below would
    // leave the buffer.
    ASSERT_EQ(file.size(), c.header.size() + data);
    EXPECT_EQ(Buf(file.begin(), file.end() - static_cast<std::ptrdiff_t>(data)), c.header);
    // Without clips the track is silence, which for these integer widths is zero bytes.
    EXPECT_EQ(Buf(file.end() - static_cast<std::ptrdiff_t>(data), file.end()), Buf(data));
}

// The case name becomes part of the test name, so it must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, WrittenHeader, ::testing::ValuesIn(written_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Past 4 GiB of data (no file written: the header alone): "RF64", the sizes in
// "ds64" right after "WAVE", 0xFFFFFFFF in the RIFF and data sizes.
TEST(WrittenHeaderRf64, FourGibOfMono16) {
    WavHeaderFormat format;
    format.channels = 1;
    format.sample_rate = 48000;
    format.bits_per_sample = 16;
    // 2^32 data bytes of 2-byte frames are 2^31 frames, the third "ds64" value. The header takes
    // 12 + 36 + 24 + 8 = 80 bytes, so the first value, the RIFF size, is 2^32 + 80 - 8, written
    // 48000000 01000000. The closing zero is the length of an empty size table.
    const Buf expected = cat(
        {text("RF64"), hex("ffffffff"), text("WAVE"), text("ds64"),
         hex("1c000000 4800000001000000 0000000001000000 0000008000000000 00000000"), text("fmt "),
         hex("10000000 0100 0100 80bb0000 00770100 0200 1000"), text("data"), hex("ffffffff")});
    EXPECT_EQ(wav_header(format, std::uint64_t{1} << 32), expected);
}

}  // namespace
}  // namespace zembrix::audio
