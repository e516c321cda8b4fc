// Audio payloads for the AAF writer: test signals, WAV and AIFF files, and the
// document helpers that embed them with their source and master mobs.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer {

namespace {

// Builds audio payloads, in memory or through a callback, and records them in a Document as linked
// mobs. Small byte helpers append integers and tags to a growing buffer; the WAV and AIFF builders
// compose headers from them and add samples that arrive as little-endian PCM. The Document methods
// turn a payload into an Essence and a Descriptor, and add_chain ties both to a source mob and to
// a master mob that refers to it. split_channels reshapes a chain that is already in the document,
// so it has to run after the call that added it.
void put_le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}
void put_be(Bytes& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}
void put_tag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}
// Saturates instead of wrapping, so a payload too large for a 32-bit size field is recorded as
// 0xffffffff rather than as a small, plausible size.
std::uint32_t clamp32(std::uint64_t v) {
    return v > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(v);
}

// 80-bit IEEE extended, big-endian, of a whole number.
void put_extended(Bytes& out, std::uint32_t value) {
    // Zero has no set bit for the search below to stop at, so it is written directly as ten zero
    // bytes.
    if (value == 0) {
        for (int i = 0; i < 10; ++i) out.push_back(std::byte{0});
        return;
    }
    // The highest set bit becomes the explicit leading one of the 64-bit mantissa. For 48000, e is
    // 15, so the exponent field is 16383 + 15 = 16398 and the mantissa is 0xbb80 followed by 48
    // zero bits.
    int e = 31;
    while (!(value & (1u << e))) --e;
    const std::uint64_t mantissa = static_cast<std::uint64_t>(value) << (63 - e);
    put_be(out, 16383 + e, 2);
    put_be(out, mantissa, 8);
}

bool is_aiff(EssenceFormat f) {
    return f == EssenceFormat::aiff || f == EssenceFormat::aifc_none ||
           f == EssenceFormat::aifc_sowt;
}

// FORM header up to and including the SSND chunk's offset and block size fields.
Bytes aiff_header(EssenceFormat format, std::uint16_t channels, std::uint32_t sample_rate,
                  std::uint16_t bits, std::uint64_t data_bytes) {
    const bool aifc = format != EssenceFormat::aiff;
    // Bits round up to whole bytes per sample, so 20-bit stereo takes 2 * 3 = 6 bytes per frame.
    const std::uint32_t block = channels * ((bits + 7u) / 8u);
    const std::uint64_t frames = block ? data_bytes / block : 0;
    Bytes comm;
    put_be(comm, channels, 2);
    put_be(comm, clamp32(frames), 4);
    put_be(comm, bits, 2);
    put_extended(comm, sample_rate);
    if (aifc) {
        const bool sowt = format == EssenceFormat::aifc_sowt;
        put_tag(comm, sowt ? "sowt" : "NONE");
        const char* name = sowt ? "" : "not compressed";
        const auto len = static_cast<std::uint8_t>(std::strlen(name));
        comm.push_back(static_cast<std::byte>(len));
        for (std::uint8_t i = 0; i < len; ++i) comm.push_back(static_cast<std::byte>(name[i]));
        // The length byte and the text together must fill an even number of bytes: "not
        // compressed" gives 1 + 14 = 15, so a pad byte follows. The length byte itself does not
        // count the pad.
        if ((1 + len) % 2) comm.push_back(std::byte{0});
    }
    Bytes chunks;
    if (aifc) {
        put_tag(chunks, "FVER");
        put_be(chunks, 4, 4);
        put_be(chunks, 0xa2805140u, 4);
    }
    put_tag(chunks, "COMM");
    put_be(chunks, comm.size(), 4);
    chunks.insert(chunks.end(), comm.begin(), comm.end());
    put_tag(chunks, "SSND");
    // This size covers the offset and block size fields plus the samples, but not the pad byte.
    // The FORM size below does include the pad, because it spans everything after its own size
    // field.
    put_be(chunks, clamp32(8 + data_bytes), 4);
    put_be(chunks, 0, 4);  // offset
    put_be(chunks, 0, 4);  // block size
    Bytes h;
    put_tag(h, "FORM");
    put_be(h, clamp32(4 + chunks.size() + data_bytes + (data_bytes % 2)), 4);
    put_tag(h, aifc ? "AIFC" : "AIFF");
    h.insert(h.end(), chunks.begin(), chunks.end());
    return h;
}

// Converts a sample frame count to a length in edit units, returning 0 when the rate's denominator
// or the sample rate is zero. When the edit rate equals the sample rate the count passes through
// without floating point.
std::int64_t frames_to_edit_units(std::uint64_t frames, std::uint32_t sample_rate, Rational rate) {
    if (rate.denominator == 0 || sample_rate == 0) return 0;
    if (rate.numerator == static_cast<std::int32_t>(sample_rate) && rate.denominator == 1)
        return static_cast<std::int64_t>(frames);
    // The cast below truncates, so a partly filled last edit unit is not counted: 48000 frames at
    // 48000 Hz and 30000/1001 give 29.97, hence 29.
    const long double units = static_cast<long double>(frames) * rate.numerator /
                              (static_cast<long double>(rate.denominator) * sample_rate);
    return static_cast<std::int64_t>(units);
}

}  // namespace

// Returns interleaved little-endian samples that depend only on the arguments, so a test can
// regenerate the same bytes for comparison. Bits round up to whole bytes per sample.
Bytes ramp_pcm(std::size_t frames, std::uint16_t channels, std::uint16_t bits, std::uint32_t seed) {
    const int width = (bits + 7) / 8;
    Bytes out;
    out.reserve(frames * channels * width);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // A sawtooth per channel with its own step and phase, never silent for long.
            const std::uint32_t step = 97u + 31u * c + 7u * seed;
            const std::uint32_t phase = 7919u * (c + 1) + 104729u * seed;
            // Samples come from the low 16 bits of v, and their wrap-around makes the sawtooth.
            // With c = 0 and seed = 0 the step is 97, so the wave repeats about every 676 frames.
            const std::uint32_t v = static_cast<std::uint32_t>(i) * step + phase;
            if (width == 1) {
                out.push_back(static_cast<std::byte>(v >> 8));  // unsigned as stored
            } else {
                const std::uint32_t sample = v << (32 - 16);  // 16 useful bits, top-aligned
                // The low half repeats the 16-bit value so that wider samples have non-trivial low
                // bytes. For v = 0x1234, full is 0x12341234; the loop emits its top bytes, lowest
                // first: 34 12 for 16 bits, 12 34 12 for 24 bits.
                const std::uint32_t full = sample | (v & 0xffffu);
                for (int b = 4 - width; b < 4; ++b)
                    out.push_back(static_cast<std::byte>((full >> (8 * b)) & 0xff));
            }
        }
    }
    return out;
}

Bytes wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits,
                 std::uint64_t data_bytes) {
    const std::uint32_t align = channels * ((bits + 7u) / 8u);
    Bytes h;
    put_tag(h, "RIFF");
    // The header is 44 bytes and the first 8 are outside the RIFF size, which leaves 36. Five data
    // bytes give 36 + 5 + 1 = 42, while the data chunk's own size stays 5.
    put_le(h, clamp32(36 + data_bytes + (data_bytes % 2)), 4);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le(h, 16, 4);
    put_le(h, 1, 2);
    put_le(h, channels, 2);
    put_le(h, sample_rate, 4);
    put_le(h, static_cast<std::uint64_t>(sample_rate) * align, 4);
    put_le(h, align, 2);
    put_le(h, bits, 2);
    put_tag(h, "data");
    put_le(h, clamp32(data_bytes), 4);
    return h;
}

Bytes wav_file(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits,
               const Bytes& pcm) {
    Bytes f = wav_header(channels, sample_rate, bits, pcm.size());
    f.insert(f.end(), pcm.begin(), pcm.end());
    // The pad byte keeps the chunk at an even length; wav_header has already counted it in the
    // RIFF size.
    if (pcm.size() % 2) f.push_back(std::byte{0});
    return f;
}

// Takes the same little-endian PCM as wav_file and converts it to the byte order and signedness of
// the chosen format. Throws std::invalid_argument for wav and pcm.
Bytes aiff_file(EssenceFormat format, std::uint16_t channels, std::uint32_t sample_rate,
                std::uint16_t bits, const Bytes& pcm) {
    if (!is_aiff(format)) throw std::invalid_argument("aiff_file: not an AIFF format");
    Bytes f = aiff_header(format, channels, sample_rate, bits, pcm.size());
    const std::size_t width = (bits + 7u) / 8u;
    const std::size_t start = f.size();
    f.insert(f.end(), pcm.begin(), pcm.end());
    if (width == 1) {
        // AIFF 8-bit samples are signed.
        for (std::size_t i = start; i < f.size(); ++i)
            f[i] = static_cast<std::byte>(static_cast<std::uint8_t>(f[i]) ^ 0x80);
    } else if (format != EssenceFormat::aifc_sowt) {
        // Reverses each sample in place to make it big-endian; sowt skips this because it stores
        // little-endian samples. The loop bound leaves an incomplete sample at the end untouched.
        for (std::size_t i = start; i + width <= f.size(); i += width)
            for (std::size_t a = 0, b = width - 1; a < b; ++a, --b) std::swap(f[i + a], f[i + b]);
    }
    if (pcm.size() % 2) f.push_back(std::byte{0});
    return f;
}

namespace {

// Describes the essence for the source mob. Formats with a header carry it as the summary, while
// raw PCM has none and so spells out channels, sampling rate and bit depth in fields.
Descriptor descriptor_for(const EmbeddedAudio& a, std::uint64_t frames, const Bytes& header) {
    Descriptor d;
    d.sample_rate = {static_cast<std::int32_t>(a.sample_rate), 1};
    d.length = static_cast<std::int64_t>(frames);
    d.locators = a.locators;
    switch (a.format) {
        case EssenceFormat::wav:
            d.kind = Descriptor::Kind::wave;
            d.summary = header;
            break;
        case EssenceFormat::pcm:
            d.kind = Descriptor::Kind::pcm;
            d.channels = a.channels;
            d.audio_sampling_rate = d.sample_rate;
            d.quantization_bits = a.bits;
            break;
        default:
            d.kind = Descriptor::Kind::aifc;
            // The summary is the FORM header up to the sound data, as exporters store it.
            d.summary = header;
            break;
    }
    return d;
}

// Returns the bytes that precede the samples in the stored essence, which is nothing for raw PCM.
Bytes format_header(const EmbeddedAudio& a, std::uint64_t data_bytes) {
    if (a.format == EssenceFormat::wav)
        return wav_header(a.channels, a.sample_rate, a.bits, data_bytes);
    if (a.format == EssenceFormat::pcm) return {};
    return aiff_header(a.format, a.channels, a.sample_rate, a.bits, data_bytes);
}

}  // namespace

// Stores the whole payload in memory. A zero block size is rejected first because the frame count
// divides by it; bytes beyond the last whole frame stay in the essence but are not counted in the
// length.
AudioChain Document::add_embedded_audio(const EmbeddedAudio& audio) {
    const std::uint64_t block = audio.channels * ((audio.bits + 7u) / 8u);
    if (block == 0) throw std::invalid_argument("add_embedded_audio: no channels or bits");
    const std::uint64_t frames = audio.pcm.size() / block;
    Essence e;
    Bytes header = format_header(audio, audio.pcm.size());
    switch (audio.format) {
        case EssenceFormat::wav:
            e.bytes = wav_file(audio.channels, audio.sample_rate, audio.bits, audio.pcm);
            break;
        case EssenceFormat::pcm:
            e.bytes = audio.pcm;
            break;
        default:
            e.bytes =
                aiff_file(audio.format, audio.channels, audio.sample_rate, audio.bits, audio.pcm);
            break;
    }
    // The last 16 bytes of an AIFF header are the SSND tag, size, offset and block size, four
    // bytes each. Only the summary is shortened; the essence keeps its full header.
    if (audio.format != EssenceFormat::wav && audio.format != EssenceFormat::pcm)
        header.resize(header.size() - 16);  // without the SSND chunk
    return add_chain(audio, frames, descriptor_for(audio, frames, header), std::move(e));
}

// Variant for payloads too large to hold in memory: the essence gets a size and a callback instead
// of bytes. audio.pcm is not read here. The callback's output is stored unchanged, so it must
// already have the byte order of the format.
AudioChain Document::add_generated_audio(
    EmbeddedAudio audio, std::uint64_t data_bytes,
    std::function<void(std::uint64_t offset, std::span<std::byte> out)> pcm) {
    const std::uint64_t block = audio.channels * ((audio.bits + 7u) / 8u);
    if (block == 0) throw std::invalid_argument("add_generated_audio: no channels or bits");
    const std::uint64_t frames = data_bytes / block;
    const Bytes header = format_header(audio, data_bytes);
    Essence e;
    e.size = header.size() + data_bytes;
    // The header and callback are captured by value because the essence outlives this call. A
    // request may straddle the boundary: with a 44-byte header, offset 40 and 100 bytes wanted, 4
    // come from the header and pcm is asked for 96 at offset 0.
    e.generate = [header, pcm](std::uint64_t offset, std::span<std::byte> out) {
        while (!out.empty() && offset < header.size()) {
            out[0] = header[offset];
            out = out.subspan(1);
            ++offset;
        }
        if (!out.empty()) pcm(offset - header.size(), out);
    };
    Bytes summary = header;
    if (audio.format != EssenceFormat::wav && audio.format != EssenceFormat::pcm)
        summary.resize(summary.size() - 16);
    return add_chain(audio, frames, descriptor_for(audio, frames, summary), std::move(e));
}

// Common end of both add functions: creates the two mobs, links them and stores the essence.
// Without an explicit edit rate, the sample rate is used and one edit unit is one frame.
AudioChain Document::add_chain(const EmbeddedAudio& audio, std::uint64_t frames,
                               Descriptor descriptor, Essence essence) {
    const Rational rate =
        audio.edit_rate.value_or(Rational{static_cast<std::int32_t>(audio.sample_rate), 1});
    const std::int64_t length = frames_to_edit_units(frames, audio.sample_rate, rate);
    AudioChain chain;
    chain.source = new_mob_id();
    chain.master = new_mob_id();

    Mob source;
    source.kind = Mob::Kind::source;
    source.id = chain.source;
    // The clip names a default MobId and slot 0 instead of another mob, so the chain of references
    // ends at this source.
    source.slots.push_back(timeline_slot(1, std::nullopt, rate, source_clip(MobId{}, 0, length)));
    source.descriptor = std::move(descriptor);

    Mob master;
    master.kind = Mob::Kind::master;
    master.id = chain.master;
    master.name = audio.name;
    master.slots.push_back(
        timeline_slot(1, std::nullopt, rate, source_clip(chain.source, 1, length)));

    mobs.push_back(std::move(master));
    mobs.push_back(std::move(source));
    // The shared id ties the essence data to its source mob. When embed is off, the mobs and the
    // descriptor with its locators remain, but no essence is stored.
    essence.mob_id = chain.source;
    if (audio.embed) essences.push_back(std::move(essence));
    return chain;
}

// Adds each channel as its own chain, then merges the masters into one that has a slot per
// channel. The source mobs stay separate and are returned in channel order.
MultichannelChain Document::add_multichannel_audio(std::string name,
                                                   const std::vector<EmbeddedAudio>& channels) {
    Mob master;
    master.kind = Mob::Kind::master;
    master.name = std::move(name);
    MultichannelChain chain;
    for (const auto& channel : channels) {
        const AudioChain single = add_embedded_audio(channel);
        // Keep the source mob, move the single master's slot into the shared master.
        auto it = std::find_if(mobs.begin(), mobs.end(),
                               [&](const Mob& m) { return m.id == single.master; });
        // The slot is moved out before the erase destroys its mob. Its clip refers to the source
        // mob, so it stays valid without the single master.
        Slot slot = std::move(it->slots.front());
        mobs.erase(it);
        // Every single master used slot id 1, so the ids are renumbered from 1 to be unique within
        // the shared master.
        slot.id = static_cast<std::uint32_t>(master.slots.size() + 1);
        master.slots.push_back(std::move(slot));
        chain.sources.push_back(single.source);
    }
    master.id = new_mob_id();
    chain.master = master.id;
    mobs.push_back(std::move(master));
    return chain;
}

// Replaces the single slot of both mobs with one slot per track number, and returns clips that
// refer to the new master slots. Both mobs of the chain must be in the document, and the source
// must still have its first slot.
std::vector<Component> Document::split_channels(
    const AudioChain& chain, const std::vector<std::optional<std::uint32_t>>& track_numbers,
    Rational edit_rate, std::int64_t length) {
    Mob* source = find(chain.source);
    Mob* master = find(chain.master);
    // Copied before the slots are cleared, as it is the template for all new source slots. They
    // keep its edit rate and segment, while the master slots use the edit_rate and length passed
    // in.
    const Slot file_slot = source->slots.front();
    source->slots.clear();
    master->slots.clear();
    std::vector<Component> inputs;
    for (std::uint32_t k = 1; k <= track_numbers.size(); ++k) {
        Slot slot = file_slot;
        slot.id = k;
        slot.physical_track_number = track_numbers[k - 1];
        source->slots.push_back(slot);
        master->slots.push_back(
            timeline_slot(k, std::nullopt, edit_rate, source_clip(chain.source, k, length)));
        inputs.push_back(source_clip(chain.master, k, length));
    }
    return inputs;
}

// Adds a master with one slot per source, numbered from 1 in the given order. Each clip refers to
// slot 1 of its source.
MobId Document::add_master(std::string name, const std::vector<MobId>& sources, Rational edit_rate,
                           std::int64_t length) {
    Mob master;
    master.kind = Mob::Kind::master;
    master.id = new_mob_id();
    master.name = std::move(name);
    std::uint32_t slot = 1;
    for (const auto& s : sources)
        master.slots.push_back(
            timeline_slot(slot++, std::nullopt, edit_rate, source_clip(s, 1, length)));
    mobs.push_back(std::move(master));
    // The local master has been moved from, so the id is read from the stored mob.
    return mobs.back().id;
}

}  // namespace zembrix::aaf_writer
