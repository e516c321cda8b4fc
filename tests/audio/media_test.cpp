// Media files read by range: our WAV and AIFF readers and the FFmpeg path.

#include "audio/media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/audio_support.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/process.hpp"

namespace zembrix::audio {
namespace {

namespace aw = aaf_writer;
using test::Buf;

// Frames [first, first + count) of a source, read in one call.
Buf read(const FrameSource& s, std::int64_t first, std::int64_t count) {
    Buf out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0) * s.format().frame_bytes()));
    const std::int64_t got = s.read_frames(first, count, out);
    out.resize(static_cast<std::size_t>(got * s.format().frame_bytes()));
    return out;
}

Buf slice(const Buf& pcm, std::size_t frame_bytes, std::size_t first, std::size_t count) {
    return Buf(pcm.begin() + static_cast<std::ptrdiff_t>(first * frame_bytes),
               pcm.begin() + static_cast<std::ptrdiff_t>((first + count) * frame_bytes));
}

// An extensible format chunk: 24-bit samples, sub-format PCM.
Buf extensible_fmt(unsigned channels, std::uint32_t rate) {
    Buf b;
    test::put_le(b, 0xFFFE, 2);
    test::put_le(b, channels, 2);
    test::put_le(b, rate, 4);
    test::put_le(b, rate * channels * 3, 4);
    test::put_le(b, channels * 3, 2);
    test::put_le(b, 24, 2);
    test::put_le(b, 22, 2);    // extension size
    test::put_le(b, 24, 2);    // valid bits
    test::put_le(b, 0x3f, 4);  // channel mask
    Buf guid = {std::byte{1},    std::byte{0},    std::byte{0},    std::byte{0},
                std::byte{0},    std::byte{0},    std::byte{0x10}, std::byte{0},
                std::byte{0x80}, std::byte{0},    std::byte{0},    std::byte{0xaa},
                std::byte{0},    std::byte{0x38}, std::byte{0x9b}, std::byte{0x71}};
    b.insert(b.end(), guid.begin(), guid.end());
    return b;
}

struct PcmCase {
    const char* name;
    Buf file;
    std::uint16_t channels;
    std::uint32_t rate;
    unsigned width;
    Buf pcm;  // what the reader must deliver
};

std::vector<PcmCase> pcm_cases() {
    const Buf mono16 = aw::ramp_pcm(500, 1, 16);
    const Buf six24 = aw::ramp_pcm(300, 6, 24);
    const Buf eight = aw::ramp_pcm(400, 1, 8);
    const Buf stereo24 = aw::ramp_pcm(250, 2, 24, 3);
    Buf bext(602, std::byte{0x41});
    Buf streaming = test::riff({test::chunk("fmt ", test::fmt_payload(1, 48000, 16)),
                                test::chunk("data", mono16, 0xFFFFFFFF)});
    return {
        {"wav 16-bit mono", aw::wav_file(1, 48000, 16, mono16), 1, 48000, 2, mono16},
        {"wav 24-bit 6 channels", aw::wav_file(6, 44100, 24, six24), 6, 44100, 3, six24},
        {"wav 8-bit, unsigned as stored", aw::wav_file(1, 8000, 8, eight), 1, 8000, 1, eight},
        {"wav extensible 24-bit",
         test::riff({test::chunk("fmt ", extensible_fmt(6, 48000)), test::chunk("data", six24)}), 6,
         48000, 3, six24},
        {"bwf with bext and junk before the data",
         test::riff({test::chunk("fmt ", test::fmt_payload(1, 48000, 16)),
                     test::chunk("bext", bext), test::chunk("JUNK", Buf(7)),
                     test::chunk("data", mono16)}),
         1, 48000, 2, mono16},
        {"wav data size left at 0xFFFFFFFF", streaming, 1, 48000, 2, mono16},
        {"aiff 16-bit big-endian", aw::aiff_file(aw::EssenceFormat::aiff, 1, 44100, 16, mono16), 1,
         44100, 2, mono16},
        {"aiff-c sowt 24-bit stereo",
         aw::aiff_file(aw::EssenceFormat::aifc_sowt, 2, 48000, 24, stereo24), 2, 48000, 3,
         stereo24},
        {"aiff-c none 24-bit stereo",
         aw::aiff_file(aw::EssenceFormat::aifc_none, 2, 96000, 24, stereo24), 2, 96000, 3,
         stereo24},
        {"aiff 8-bit signed, delivered unsigned",
         aw::aiff_file(aw::EssenceFormat::aiff, 1, 8000, 8, eight), 1, 8000, 1, eight},
    };
}

TEST(MediaFiles, OwnReadersDeliverTheStoredFramesByRange) {
    test::TempDir dir;
    for (const PcmCase& c : pcm_cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "media.bin";
        aw::write_file(path, c.file);
        const auto source = open_media_file(path);
        const SourceFormat& f = source->format();
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.sample_rate, c.rate);
        EXPECT_EQ(f.sample_width, c.width);
        const std::size_t fb = c.channels * c.width;
        const auto frames = static_cast<std::int64_t>(c.pcm.size() / fb);
        ASSERT_EQ(f.frames, frames);
        EXPECT_EQ(read(*source, 0, frames), c.pcm);
        EXPECT_EQ(read(*source, 17, 40), slice(c.pcm, fb, 17, 40));
        // Cut to the source: before its start, past its end, beyond it.
        EXPECT_EQ(read(*source, -10, 20), slice(c.pcm, fb, 0, 10));
        EXPECT_EQ(read(*source, frames - 5, 50), slice(c.pcm, fb, frames - 5, 5));
        EXPECT_TRUE(read(*source, frames, 10).empty());
        EXPECT_TRUE(read(*source, INT64_MAX - 1, 10).empty());
    }
}

TEST(MediaFiles, DamagedFilesAreErrorsAndShortDataIsCut) {
    test::TempDir dir;
    const Buf pcm = aw::ramp_pcm(100, 1, 16);
    Buf aiff = aw::aiff_file(aw::EssenceFormat::aiff, 1, 48000, 16, pcm);
    aiff.resize(30);  // inside the COMM chunk
    const std::vector<std::pair<const char*, Buf>> damaged = {
        {"empty file", {}},
        {"RIFF header only", test::text("RIFF\x10\0\0\0WAVE")},
        {"wav without data chunk",
         test::riff({test::chunk("fmt ", test::fmt_payload(1, 48000, 16))})},
        {"aiff COMM cut short", aiff},
        {"text, not media", test::text("not audio at all, just some words in a file\n")},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        aw::write_file(dir / "bad.wav", bytes);
        EXPECT_THROW(open_media_file(dir / "bad.wav"), Error);
    }
    EXPECT_THROW(open_media_file(dir / "missing.wav"), Error);
    EXPECT_THROW(open_media_file(dir.path()), Error);

    // A data chunk that claims more than the file holds gives what is there.
    Buf cut = aw::wav_file(1, 48000, 16, pcm);
    cut.resize(cut.size() - 21);
    aw::write_file(dir / "cut.wav", cut);
    const auto source = open_media_file(dir / "cut.wav");
    EXPECT_EQ(source->format().frames, 89);
    EXPECT_EQ(read(*source, 0, 100), slice(pcm, 2, 0, 89));

    // A file that shrinks after opening fails the read instead of giving stale bytes.
    std::filesystem::resize_file(dir / "cut.wav", 60);
    EXPECT_THROW(read(*source, 0, 89), Error);
}

// Rates from 1,000 to 768,000 Hz are audio; any other makes the file
// unreadable with its reason, whichever reader takes it.
TEST(MediaFiles, RatesOutsideTheAudioRangeAreRefusedByEveryReader) {
    test::TempDir dir;
    const Buf pcm = aw::ramp_pcm(100, 1, 16);
    // A Core Audio file, which FFmpeg reads: its rate is a big-endian double.
    const auto caf = [&pcm](std::uint32_t rate) {
        Buf b = test::text("caff");
        const auto put = [&b](std::uint64_t v, int bytes) {
            for (int k = bytes - 1; k >= 0; --k) b.push_back(static_cast<std::byte>(v >> (8 * k)));
        };
        put(0x00010000, 4);  // version 1, no flags
        b.insert(b.end(), {std::byte{'d'}, std::byte{'e'}, std::byte{'s'}, std::byte{'c'}});
        put(32, 8);
        const double r = rate;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &r, 8);
        put(bits, 8);
        b.insert(b.end(), {std::byte{'l'}, std::byte{'p'}, std::byte{'c'}, std::byte{'m'}});
        for (const std::uint32_t v : {2u, 2u, 1u, 1u, 16u}) put(v, 4);  // little-endian 16-bit mono
        b.insert(b.end(), {std::byte{'d'}, std::byte{'a'}, std::byte{'t'}, std::byte{'a'}});
        put(4 + pcm.size(), 8);
        put(0, 4);
        b.insert(b.end(), pcm.begin(), pcm.end());
        return b;
    };
    for (const std::uint32_t rate : {0u, 999u, 1000u, 768000u, 768001u, 2'000'000'000u}) {
        const bool audio = rate >= 1000 && rate <= 768000;
        const std::vector<std::pair<const char*, Buf>> files = {
            {"rate.wav", aw::wav_file(1, rate, 16, pcm)},
            {"rate.aif", aw::aiff_file(aw::EssenceFormat::aiff, 1, rate, 16, pcm)},
            {"rate.caf", caf(rate)},
        };
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz");
            aw::write_file(dir / name, bytes);
            if (audio) {
                const auto source = open_media_file(dir / name);
                EXPECT_EQ(source->format().sample_rate, rate);
                EXPECT_EQ(read(*source, 0, 100), pcm);
                continue;
            }
            try {
                open_media_file(dir / name);
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                if (rate > 0 || std::string(name) != "rate.caf") {
                    EXPECT_EQ(std::string(e.what()),
                              "unsupported sample rate " + std::to_string(rate) + " Hz");
                }
            }
        }
    }
}

// A source whose stated length, in bytes, does not fit 64 bits (as a
// container's duration can state it) is refused, not wrapped into a small file.
TEST(MediaFiles, AStatedLengthBeyondAnyFileIsRefused) {
    struct Stated final : FrameSource {
        SourceFormat f{.channels = 8, .sample_width = 4, .bits_per_sample = 32};
        const SourceFormat& format() const override { return f; }
        std::int64_t read_frames(std::int64_t, std::int64_t, std::span<std::byte>) const override {
            return 0;
        }
    };
    auto source = std::make_shared<Stated>();
    source->f.frames = std::int64_t{1} << 62;
    EXPECT_THROW(check_fits_wav(source->format()), SizeError);
}

// The file_package_umid FFmpeg gives the file's audio stream, in lower case.
std::string probed_file_package_umid(const std::filesystem::path& file) {
    std::string out = zembrix::test::run({.args = {"ffprobe", "-v", "error", "-show_entries",
                                                   "stream_tags=file_package_umid", "-of",
                                                   "default=nw=1:nk=1", file.string()},
                                          .capture_out = true})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

TEST(MediaFiles, MxfOpAtomPcmIsReadBitForBitWithItsPackageUmid) {
    test::TempDir dir;
    for (const auto& [bits, codec] : {std::pair{16, "pcm_s16le"}, std::pair{24, "pcm_s24le"}}) {
        SCOPED_TRACE(codec);
        const Buf pcm = aw::ramp_pcm(48000, 1, static_cast<std::uint16_t>(bits));
        aw::write_file(dir / "in.wav",
                       aw::wav_file(1, 48000, static_cast<std::uint16_t>(bits), pcm));
        aw::wav_to_mxf_opatom(dir / "in.wav", dir / "a.mxf", codec);
        const auto source = open_media_file(dir / "a.mxf");
        const unsigned w = static_cast<unsigned>(bits / 8);
        EXPECT_EQ(source->format().sample_width, w);
        EXPECT_EQ(source->format().sample_rate, 48000u);
        ASSERT_EQ(source->format().frames, 48000);
        EXPECT_EQ(read(*source, 0, 48000), pcm);
        // Forward, then back again: the same frames.
        EXPECT_EQ(read(*source, 30000, 1000), slice(pcm, w, 30000, 1000));
        EXPECT_EQ(read(*source, 100, 1000), slice(pcm, w, 100, 1000));
        EXPECT_EQ(read(*source, 47990, 100), slice(pcm, w, 47990, 10));

        // The package FFmpeg reads as the file's, from the header alone.
        const auto umid = mxf_file_package_umid(dir / "a.mxf");
        ASSERT_TRUE(umid.has_value());
        EXPECT_EQ("0x" + *umid, probed_file_package_umid(dir / "a.mxf"));
    }
    EXPECT_EQ(mxf_file_package_umid(dir / "in.wav"), std::nullopt);
    EXPECT_EQ(mxf_file_package_umid(dir / "none.mxf"), std::nullopt);
}

TEST(MediaFiles, DamagedFfmpegMediaReadAsFarAsTheyGo) {
    test::TempDir dir;
    const Buf pcm = aw::ramp_pcm(48000, 1, 16);
    aw::write_file(dir / "in.wav", aw::wav_file(1, 48000, 16, pcm));
    aw::wav_to_mxf_opatom(dir / "in.wav", dir / "a.mxf", "pcm_s16le");
    aw::run_ffmpeg(
        {"-i", (dir / "in.wav").string(), "-c:a", "libmp3lame", (dir / "a.mp3").string()});

    // An MXF file cut in half: the frames it still holds, silence after them.
    std::filesystem::resize_file(dir / "a.mxf", std::filesystem::file_size(dir / "a.mxf") / 2);
    const auto mxf = open_media_file(dir / "a.mxf");
    const std::int64_t frames = mxf->format().frames;
    const Buf all = read(*mxf, 0, frames);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(frames) * 2);
    std::size_t same = 0;
    while (same < all.size() && same < pcm.size() && all[same] == pcm[same]) ++same;
    EXPECT_GT(same, 2u * 10000);
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(same + 64), all.end(),
                            [](std::byte b) { return b == std::byte{0}; }));

    // An MP3 with garbage in its middle decodes around it.
    Buf mp3 = test::read_bytes(dir / "a.mp3");
    for (std::size_t i = mp3.size() / 3; i < mp3.size() / 2; ++i) mp3[i] = std::byte{0x5a};
    aw::write_file(dir / "b.mp3", mp3);
    const auto damaged = open_media_file(dir / "b.mp3");
    EXPECT_GT(damaged->format().frames, 0);
    EXPECT_EQ(read(*damaged, 0, damaged->format().frames).size(),
              static_cast<std::size_t>(damaged->format().frames) * 2);
}

// A 1 kHz sine at half of full scale, 16-bit mono.
Buf sine_pcm(std::size_t frames, std::uint32_t rate, std::uint16_t channels = 1) {
    std::vector<std::int64_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int64_t>(16384 * std::sin(2 * M_PI * 1000.0 * i / rate));
        for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(v);
    }
    return test::pcm(samples, 2);
}

TEST(MediaFiles, CompressedAudioIsDecodedToTheAskedWidth) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::vector<std::string> encode;
    };
    const std::vector<Case> cases = {
        {"mp3 mono", 1, {"-c:a", "libmp3lame", "-b:a", "192k", (dir / "a.mp3").string()}},
        {"aac 6 channels in mp4", 6, {"-c:a", "aac", "-b:a", "384k", (dir / "a.mp4").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aw::write_file(dir / "in.wav",
                       aw::wav_file(c.channels, 44100, 16, sine_pcm(44100, 44100, c.channels)));
        std::vector<std::string> args = {"-i", (dir / "in.wav").string()};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        aw::run_ffmpeg(args);
        const std::filesystem::path file = c.encode.back();

        const auto s16 = open_media_file(file, 2);
        const auto s24 = open_media_file(file, 3);
        EXPECT_EQ(s16->format().channels, c.channels);
        EXPECT_EQ(s16->format().sample_rate, 44100u);
        EXPECT_EQ(s16->format().sample_width, 2u);
        EXPECT_EQ(s24->format().sample_width, 3u);
        const std::int64_t frames = s16->format().frames;
        EXPECT_EQ(s24->format().frames, frames);
        EXPECT_GE(frames, 44100 - 1152);
        EXPECT_LE(frames, 44100 + 2 * 1152);

        const auto a = test::samples_of(read(*s16, 0, frames), 2);
        const auto b = test::samples_of(read(*s24, 0, frames), 3);
        ASSERT_EQ(a.size(), b.size());
        double energy = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Both scale the same decoded value: 2^15 and 2^23, truncated toward zero.
            ASSERT_EQ(a[i], b[i] / 256) << "sample " << i;
            if (i % c.channels == 0 && i >= a.size() / 4 && i < a.size() * 3 / 4) {
                energy += static_cast<double>(a[i]) * static_cast<double>(a[i]);
            }
        }
        // The first channel's level over the middle half (the encoder low-passes
        // the LFE channel of 5.1): a sine of amplitude 16384 has an RMS of 11585.
        const double rms = std::sqrt(energy / static_cast<double>(a.size() / 2 / c.channels));
        EXPECT_NEAR(rms, 11585.0, 11585.0 * 0.05);
        // A read further back than the last one gives the same frames.
        const Buf late = read(*s16, frames / 2, 500);
        const Buf early = read(*s16, 100, 500);
        EXPECT_EQ(early, read(*open_media_file(file, 2), 100, 500));
        EXPECT_EQ(late, read(*open_media_file(file, 2), frames / 2, 500));
    }
}

// Clips of a compressed (or FFmpeg-read) file read in reverse order, and
// forward far apart, give the frames of one read from the start, sample for
// sample: each read seeks to a packet before it and decodes from there (AAC
// with noise substitution, as FFmpeg encodes it by default, from the start:
// its decoder's noise depends on everything decoded before).
TEST(MediaFiles, ReadsBackwardAndFarAheadGiveTheFramesOfAForwardRead) {
    test::TempDir dir;
    // 30 s of a stereo sweep: no two places sound alike.
    aw::run_ffmpeg({"-f", "lavfi", "-i",
                    "aevalsrc=sin(2*PI*(200+40*t)*t)|0.5*sin(2*PI*(300+25*t)*t):s=48000:d=30",
                    "-c:a", "pcm_s16le", (dir / "in.wav").string()});
    const std::vector<std::vector<std::string>> encodings = {
        {"-c:a", "libmp3lame", "-b:a", "128k", "a.mp3"},
        {"-c:a", "libmp3lame", "-q:a", "4", "vbr.mp3"},
        {"-c:a", "aac", "-b:a", "128k", "a.m4a"},
        {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "no noise coding.m4a"},
        {"-c:a", "flac", "a.flac"},
        {"-c:a", "libvorbis", "a.ogg"},
        {"-c:a", "libopus", "a.opus"},
        {"-c:a", "pcm_s16le", "-f", "mxf_opatom", "-ac", "1", "a.mxf"},
    };
    for (std::vector<std::string> encode : encodings) {
        const std::filesystem::path file = dir / encode.back();
        SCOPED_TRACE(file.filename().string());
        encode.back() = file.string();
        encode.insert(encode.begin(), {"-i", (dir / "in.wav").string()});
        aw::run_ffmpeg(encode);

        const auto forward = open_media_file(file, 3);
        const std::int64_t frames = forward->format().frames;
        ASSERT_GT(frames, 48000 * 29);
        const Buf all = read(*forward, 0, frames);
        const std::size_t fb = static_cast<std::size_t>(forward->format().frame_bytes());
        // Ten clips of a second from the end to the start, the first reaching
        // the end of the file; then three of them, each far ahead of the last.
        std::vector<std::int64_t> starts;
        for (int i = 9; i >= 0; --i) starts.push_back(i * (frames - 48000) / 9);
        const auto backward = open_media_file(file, 3);
        for (const std::int64_t start : starts) {
            SCOPED_TRACE(start);
            ASSERT_EQ(read(*backward, start, 48000),
                      slice(all, fb, static_cast<std::size_t>(start), 48000));
        }
        const auto ahead = open_media_file(file, 3);
        for (const std::int64_t start : {starts[9], starts[5], starts[1]}) {
            SCOPED_TRACE(start);
            ASSERT_EQ(read(*ahead, start, 48000),
                      slice(all, fb, static_cast<std::size_t>(start), 48000));
        }
    }
}

// However many media files are read, at most kMaxOpenMediaFiles are open
// (and as many demuxers), each opened again when read; one replaced meanwhile
// is refused.
TEST(MediaFiles, AtMostSixtyFourAreOpenAtOnce) {
    test::TempDir dir;
    const std::size_t before = open_media_files();
    std::vector<std::shared_ptr<const FrameSource>> sources;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i);
        const Buf pcm = aw::ramp_pcm(100 + i, 1, 16);
        if (i % 2 == 0) {
            aw::write_file(dir / (name + ".wav"), aw::wav_file(1, 48000, 16, pcm));
        } else {
            aw::write_file(dir / (name + ".aif"),
                           aw::aiff_file(aw::EssenceFormat::aiff, 1, 48000, 16, pcm));
        }
        sources.push_back(open_media_file(dir / (name + (i % 2 == 0 ? ".wav" : ".aif"))));
        EXPECT_LE(open_media_files(), before + kMaxOpenMediaFiles);
    }
    aw::write_file(dir / "in.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(4800, 1, 16)));
    aw::wav_to_mxf_opatom(dir / "in.wav", dir / "m.mxf", "pcm_s16le");
    for (int i = 0; i < 70; ++i) {
        const std::filesystem::path copy = dir / ("m" + std::to_string(i) + ".mxf");
        std::filesystem::copy_file(dir / "m.mxf", copy);
        sources.push_back(open_media_file(copy));
    }
    EXPECT_EQ(open_media_files(), before + kMaxOpenMediaFiles);
    // Read in turn from several threads at once, each file's first half, then
    // its second (its demuxer closed meanwhile for the MXF files): the frames
    // of each file.
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int half = 0; half < 2; ++half) {
                for (std::size_t i = static_cast<std::size_t>(t); i < sources.size(); i += 8) {
                    const bool mxf = i >= 200;
                    const std::int64_t frames = mxf ? 4800 : 100 + static_cast<std::int64_t>(i);
                    const std::int64_t first = half * (frames / 2);
                    const Buf all = aw::ramp_pcm(frames, 1, 16);
                    if (read(*sources[i], first, frames - frames / 2) !=
                        slice(all, 2, first, frames - frames / 2))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(open_media_files(), before + kMaxOpenMediaFiles);

    // Reading as many other files closes f0.wav's descriptor, whichever
    // thread read it last; a file of that name now is another file.
    for (std::size_t i = 1; i <= kMaxOpenMediaFiles; ++i) read(*sources[i], 0, 1);
    std::filesystem::remove(dir / "f0.wav");
    aw::write_file(dir / "f0.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(120, 1, 16)));
    EXPECT_THROW(read(*sources[0], 0, 100), Error);
    sources.clear();
    EXPECT_EQ(open_media_files(), before);
}

}  // namespace
}  // namespace zembrix::audio
