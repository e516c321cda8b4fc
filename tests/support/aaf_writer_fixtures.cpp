// Ready-made documents for large-file tests and benchmarks.

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer {

namespace {

// Builds two kinds of test document: one with a single large generated essence, and one with many
// short clips spread over several tracks. The large essence is never held here as a buffer:
// pattern_bytes goes into the document as a generator and computes any range of the data from its
// absolute offset, one 8-byte pattern_word at a time. Both builders add their essences first,
// because the clips of the composition refer to the master mobs this creates.
std::uint64_t pattern_word(std::uint64_t index) {
    std::uint64_t x = (index + 1) * 0x9e3779b97f4a7c15ull;
    return x ^ (x >> 29);
}

}  // namespace

// A byte depends only on its absolute offset, so chunks of any size join into the same data. With
// offset 5 and 20 bytes, the head gives 3 bytes, the word loop 16 and the tail 1.
void pattern_bytes(std::uint64_t offset, std::span<std::byte> out) {
    std::size_t i = 0;
    // Unaligned head and tail byte by byte, whole words in between.
    while (i < out.size() && (offset + i) % 8 != 0) {
        out[i] = static_cast<std::byte>(pattern_word((offset + i) / 8) >> (8 * ((offset + i) % 8)));
        ++i;
    }
    std::uint64_t word = (offset + i) / 8;
    for (; i + 8 <= out.size(); i += 8, ++word) {
        const std::uint64_t v = pattern_word(word);
        // memcpy stores the word in native order, which matches the shifts of the head and tail
        // only on a little-endian machine.
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < out.size(); ++i)
        out[i] = static_cast<std::byte>(pattern_word((offset + i) / 8) >> (8 * ((offset + i) % 8)));
}

Document large_essence_document(std::uint64_t pcm_bytes, EssenceFormat format) {
    if (format != EssenceFormat::pcm && format != EssenceFormat::wav)
        throw std::invalid_argument("large_essence_document: pcm or wav only");
    Document doc;
    const AudioChain chain = doc.add_generated_audio(
        {.name = "large", .format = format, .channels = 2, .sample_rate = 48000, .bits = 16},
        pcm_bytes, pattern_bytes);
    // Two channels of 16 bits make 4 bytes a frame, so 1000000 bytes give 250000 frames; a
    // remainder is dropped.
    const std::int64_t frames = static_cast<std::int64_t>(pcm_bytes / 4);
    Mob& comp = doc.add_composition("Large");
    comp.slots.push_back(timeline_slot(1, "Audio 1", Rational{48000, 1},
                                       sequence({source_clip(chain.master, 1, frames)})));
    return doc;
}

Document timeline_document(const TimelineShape& shape) {
    if (shape.tracks == 0 || shape.essences == 0)
        throw std::invalid_argument("timeline_document: needs tracks and essences");
    Document doc;
    std::vector<MobId> masters;
    const auto frames = static_cast<std::size_t>(shape.essence_seconds * 48000);
    for (std::size_t e = 0; e < shape.essences; ++e) {
        masters.push_back(
            doc.add_embedded_audio(
                   {.name = "source " + std::to_string(e + 1),
                    .format = EssenceFormat::wav,
                    .pcm = ramp_pcm(frames, 1, 16, static_cast<std::uint32_t>(e + 1))})
                .master);
    }
    std::vector<std::vector<Component>> tracks(shape.tracks);
    const std::int64_t essence_units = static_cast<std::int64_t>(
        shape.essence_seconds * shape.edit_rate.numerator / shape.edit_rate.denominator);
    // Clips are dealt round robin: with 2 tracks, clips 0, 2 and 4 go to the first and 1 and 3 to
    // the second.
    for (std::size_t i = 0; i < shape.clips; ++i) {
        auto& seq = tracks[i % shape.tracks];
        const std::size_t n = i / shape.tracks;  // clip number within its track
        if (shape.gap > 0) seq.push_back(filler(shape.gap));
        if (shape.fade > 0 && n % 2 == 1) seq.push_back(transition(shape.fade));
        // Keeps the clip inside its source. With 250 units and a clip of 100, room is 150, and
        // clip 30 starts at 210 % 151 = 59. A clip longer than the source starts at 0.
        const std::int64_t room = std::max<std::int64_t>(0, essence_units - shape.clip_length);
        const std::int64_t start = room ? static_cast<std::int64_t>(i * 7) % (room + 1) : 0;
        std::vector<Parameter> params = {
            constant(ids::param_amplitude(),
                     Indirect::rational(static_cast<std::int32_t>(400 + i % 600), 1000))};
        // Zero turns curves off and must be tested before the modulo.
        if (shape.curve_every && i % shape.curve_every == 0) {
            const std::int32_t l = static_cast<std::int32_t>(shape.clip_length);
            params.push_back(varying(ids::param_avid_control_clip_ratio(),
                                     {{{0, l}, Indirect::rational(1, 1), std::nullopt},
                                      {{l / 2, l}, Indirect::rational(1, 2), std::nullopt},
                                      {{l, l}, Indirect::rational(1, 1), std::nullopt}}));
        }
        seq.push_back(
            operation_group(ids::op_mono_audio_gain(),
                            {source_clip(masters[i % masters.size()], 1, shape.clip_length, start)},
                            std::move(params)));
    }
    Mob& comp = doc.add_composition("Timeline");
    for (std::size_t t = 0; t < shape.tracks; ++t)
        comp.slots.push_back(timeline_slot(static_cast<std::uint32_t>(t + 1),
                                           "Audio " + std::to_string(t + 1), shape.edit_rate,
                                           sequence(std::move(tracks[t]))));
    doc.add_parameter_definition(ids::param_amplitude(), "Amplitude");
    return doc;
}

}  // namespace zembrix::aaf_writer
