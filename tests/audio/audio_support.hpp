#pragma once

// Small builders for WAV and PCM fixtures, for the audio tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"

namespace zembrix::audio::test {

using Buf = std::vector<std::byte>;

inline void put_le(Buf& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
}

inline std::uint64_t get_le(std::span<const std::byte> b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

inline Buf text(const std::string& s) {
    Buf b;
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return b;
}

inline Buf cat(std::initializer_list<Buf> parts) {
    Buf out;
    for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Samples as little-endian PCM of `width` bytes.
inline Buf pcm(const std::vector<std::int64_t>& samples, int width) {
    Buf b;
    for (std::int64_t s : samples) put_le(b, static_cast<std::uint64_t>(s), width);
    return b;
}

inline std::vector<std::int64_t> samples_of(std::span<const std::byte> b, int width) {
    std::vector<std::int64_t> out;
    const int shift = 64 - 8 * width;
    for (std::size_t at = 0; at + width <= b.size(); at += width) {
        out.push_back(static_cast<std::int64_t>(get_le(b, at, width) << shift) >> shift);
    }
    return out;
}

// A chunk: ID, declared size (defaults to the payload's), payload, pad byte when odd.
inline Buf chunk(const std::string& id, const Buf& payload, std::int64_t declared = -1) {
    Buf b = text(id);
    put_le(b, declared < 0 ? payload.size() : static_cast<std::uint64_t>(declared), 4);
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() % 2) b.push_back(std::byte{0});
    return b;
}

inline Buf fmt_payload(unsigned channels, std::uint32_t rate, unsigned bits) {
    Buf b;
    put_le(b, 1, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, std::uint64_t{rate} * channels * (bits / 8), 4);
    put_le(b, channels * (bits / 8), 2);
    put_le(b, bits, 2);
    return b;
}

// "RIFF" size "WAVE" followed by the chunks.
inline Buf riff(std::initializer_list<Buf> chunks) {
    Buf body = cat(chunks);
    Buf b = text("RIFF");
    put_le(b, 4 + body.size(), 4);
    Buf wave = text("WAVE");
    b.insert(b.end(), wave.begin(), wave.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The 64-bit form: "RF64" (or `form`), size 0xFFFFFFFF, "WAVE", the chunks.
inline Buf rf64(std::initializer_list<Buf> chunks, const std::string& form = "RF64") {
    Buf b = riff(chunks);
    const Buf id = text(form);
    std::copy(id.begin(), id.end(), b.begin());
    for (int i = 4; i < 8; ++i) b[i] = std::byte{0xFF};
    return b;
}

// A "ds64" chunk's payload: RIFF size, data size, sample count, no table.
inline Buf ds64(std::uint64_t riff_size, std::uint64_t data_size, std::uint64_t frames) {
    Buf b;
    put_le(b, riff_size, 8);
    put_le(b, data_size, 8);
    put_le(b, frames, 8);
    put_le(b, 0, 4);
    return chunk("ds64", b);
}

inline Buf wav(unsigned channels, std::uint32_t rate, unsigned bits, const Buf& data) {
    return riff({chunk("fmt ", fmt_payload(channels, rate, bits)), chunk("data", data)});
}

using zembrix::test::read_bytes;
using zembrix::test::write_text_file;

// The fields of a canonical header.
struct Header {
    std::uint64_t riff_size, fmt_size, format_tag, channels, sample_rate, byte_rate, block_align,
        bits, data_size;
};

inline Header header_of(std::span<const std::byte> b) {
    EXPECT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 8, 8), "WAVEfmt ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 36, 4), "data");
    return Header{get_le(b, 4, 4),  get_le(b, 16, 4), get_le(b, 20, 2),
                  get_le(b, 22, 2), get_le(b, 24, 4), get_le(b, 28, 4),
                  get_le(b, 32, 2), get_le(b, 34, 2), get_le(b, 40, 4)};
}

using zembrix::test::TempDir;

// A sine of `frequency` Hz at `amplitude` (1.0: full scale) as `frames` samples
// at `rate`, rounded to integers of `width` bytes.
inline std::vector<std::int64_t> tone(double frequency, double amplitude, std::uint32_t rate,
                                      std::size_t frames, int width) {
    const double full = std::ldexp(1.0, 8 * width - 1) - 1.0;
    std::vector<std::int64_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = std::llround(amplitude * full *
                              std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

// What a tone measures as between samples `from` and `to`: its frequency from
// the rising zero crossings (interpolated between samples) and its RMS level
// relative to full scale.
struct ToneMeasure {
    double frequency = 0.0;
    double rms = 0.0;
};
inline ToneMeasure measure_tone(const std::vector<std::int64_t>& s, std::uint32_t rate, int width,
                                std::size_t from, std::size_t to) {
    double first = -1.0, last = -1.0;
    std::size_t crossings = 0;
    double sum = 0.0;
    const double full = std::ldexp(1.0, 8 * width - 1);
    for (std::size_t i = from; i < to && i + 1 < s.size(); ++i) {
        const double a = static_cast<double>(s[i]) / full;
        sum += a * a;
        if (s[i] < 0 && s[i + 1] >= 0) {
            const double at = static_cast<double>(i) +
                              static_cast<double>(-s[i]) / static_cast<double>(s[i + 1] - s[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    ToneMeasure m;
    if (crossings > 1) m.frequency = static_cast<double>(crossings - 1) * rate / (last - first);
    m.rms = std::sqrt(sum / static_cast<double>(to - from));
    return m;
}

}  // namespace zembrix::audio::test
