#pragma once

// Small AAF files built for one behaviour each, and running the stages on them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "support.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/files.hpp"
#include "timeline/extractor.hpp"

namespace zembrix::timeline::testing {

namespace aw = zembrix::aaf_writer;

using zembrix::test::read_bytes;

inline std::vector<std::byte> to_bytes(const aw::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A document, the folder it is written to, and the stages' log.
class AafFixture {
  public:
    aw::Document doc;
    TempDir dir;
    RecordingLog log;
    Extractor extractor{log};

    // A mono 16-bit (by default) embedded WAV of `frames` frames at `rate`.
    aw::AudioChain tone(const std::string& name, std::size_t frames, std::uint32_t seed = 1,
                        std::uint16_t channels = 1, std::uint32_t rate = 48000,
                        std::uint16_t bits = 16) {
        return doc.add_embedded_audio({.name = name,
                                       .format = aw::EssenceFormat::wav,
                                       .channels = channels,
                                       .sample_rate = rate,
                                       .bits = bits,
                                       .pcm = aw::ramp_pcm(frames, channels, bits, seed),
                                       .edit_rate = std::nullopt});
    }

    aw::Mob& composition(std::vector<aw::Slot> slots) {
        aw::Mob& comp = doc.add_composition("Timeline");
        comp.slots = std::move(slots);
        return comp;
    }

    std::filesystem::path write(const std::string& name = "input.aaf") {
        std::filesystem::path path = dir.path() / name;
        aw::write_aaf(doc, path);
        return path;
    }

    std::filesystem::path out() {
        std::filesystem::path path = dir.path() / "out";
        std::filesystem::create_directories(path);
        return path;
    }

    // Runs the timeline stage into out().
    int extract(const std::filesystem::path& input) {
        return extractor._extract_timeline_clips(input, out(), "take");
    }

    std::vector<std::string> outputs() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The PCM data of a written track.
    std::vector<std::byte> track_pcm(const std::string& name) {
        std::vector<std::byte> wav = read_bytes(out() / name);
        std::span<const std::byte> pcm = audio::strip_wav_header(wav);
        return {pcm.begin(), pcm.end()};
    }
};

// One sample of little-endian signed PCM.
inline std::int32_t sample_at(const std::vector<std::byte>& pcm, std::size_t index, int width = 2) {
    std::uint32_t raw = 0;
    for (int b = 0; b < width; ++b) {
        raw |= std::to_integer<std::uint32_t>(pcm.at(index * width + b)) << (8 * b);
    }
    const int unused = 32 - 8 * width;
    return static_cast<std::int32_t>(raw << unused) >> unused;
}

// A sine of `frames` frames at `bits` and `level` (of full scale), `channels`
// interleaved (channel c a little shifted): two loud ones clamp where they overlap.
inline aw::Bytes sine(std::size_t frames, std::uint16_t bits, double period, double level = 0.9,
                      std::uint16_t channels = 1) {
    const int width = bits / 8;
    const double peak = std::ldexp(level, bits - 1);
    aw::Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const auto v = static_cast<std::int32_t>(
                peak * std::sin(6.283185307179586 * static_cast<double>(i) / (period + c)));
            for (int b = 0; b < width; ++b) {
                out.push_back(
                    static_cast<std::byte>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xff));
            }
        }
    }
    return out;
}

// A clip inside a Mono Audio Gain group with one parameter.
inline aw::Component gained(aw::Component clip, aw::Parameter parameter) {
    return aw::operation_group(aw::ids::op_mono_audio_gain(), {std::move(clip)},
                               {std::move(parameter)});
}

// A control point (tn/td, vn/vd) of a varying parameter.
inline aw::ControlPoint point(std::int32_t tn, std::int32_t td, std::int32_t vn, std::int32_t vd) {
    return {.time = {tn, td}, .value = aw::Indirect::rational(vn, vd), .edit_hint = std::nullopt};
}

}  // namespace zembrix::timeline::testing
