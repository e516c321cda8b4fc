/*
 * Serves an essence stream of a compound file either as the bytes of a WAV file or as audio
 * frames. examine() looks at the stream's size and first 12 bytes, then at the descriptor, and
 * returns a Stored record with the kind, format and byte range; open_essence and
 * open_essence_frames switch on that record. Bare samples go out through an EssenceStream, with a
 * WAV header in front for the byte view and none for the frame view, while other data passes
 * through at its stored offsets. Formats are checked while opening, and sample bytes are fetched,
 * with AIFF ones converted, when a range is read.
 */
#include "aaf/essence.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "aaf/bytes.hpp"
#include "audio/aiff.hpp"
#include "audio/bare_pcm.hpp"
#include "audio/pcm_format.hpp"
#include "audio/wav.hpp"

namespace zembrix::aaf::detail {

namespace {

struct Format {
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t bits;
};

// Bits round up to whole bytes: 20-bit stereo takes 2 * ((20 + 7) / 8) = 6 bytes a frame.
std::uint32_t block_align_of(const Format& f) {
    return f.channels * ((f.bits + 7) / 8);
}

// Checks that a format can stand in a WAV header; throws naming the essence.
void check_format(const Format& f, const std::string& label) {
    const std::string problem = audio::wav_format_problem(f.channels, f.rate, f.bits);
    if (!problem.empty()) throw Error("essence " + label + ": " + problem);
}

// The header of the samples as WAV: canonical, or RF64 past 4 GiB. Samples of a
// width that is not a whole number of bytes sit in ceil(bits / 8) bytes each,
// which the block align says.
std::vector<std::byte> wav_header_of(const Format& f, std::uint64_t data_size,
                                     const std::string& label) {
    audio::WavHeaderFormat format;
    format.channels = f.channels;
    format.sample_rate = f.rate;
    format.bits_per_sample = f.bits;
    format.block_align = block_align_of(f);
    // The audio error is rethrown as this namespace's Error with the label in front, so a caller
    // handles one type and learns which essence failed.
    try {
        return audio::wav_header(format, data_size);
    } catch (const audio::Error& e) {
        throw Error("essence " + label + ": " + e.what());
    }
}

// A stream range behind an optional canonical header; AIFF samples converted
// as read.
class EssenceStream final : public audio::ByteSource {
  public:
    // `offset` and `size` give a range within stream `sid`, resolved here to pieces of the file.
    // Keeping a share of the source lets reads go on without the Cfb. width_ is computed from
    // aiff_, so it must stay declared after it.
    EssenceStream(const Cfb& cfb, std::uint32_t sid, std::uint64_t offset, std::uint64_t size,
                  std::vector<std::byte> header = {},
                  std::optional<audio::PcmLayout> aiff = std::nullopt)
        : source_(cfb.shared_source()),
          pieces_(cfb.extents(sid, offset, size)),
          header_(std::move(header)),
          data_size_(size),
          aiff_(std::move(aiff)),
          width_(aiff_ && aiff_->big_endian ? aiff_->format.sample_width : 1) {}

    std::uint64_t size() const override { return header_.size() + data_size_; }

    // Offsets count from the start of the header. With a 44-byte header, a read of 100 bytes at
    // offset 40 copies 4 header bytes and then data bytes [0, 96). The range must lie within
    // size(), as no bound is tested here.
    void read(std::uint64_t offset, std::span<std::byte> out) const override {
        std::size_t done = 0;
        if (offset < header_.size()) {
            done = std::min<std::size_t>(out.size(), header_.size() - offset);
            std::memcpy(out.data(), header_.data() + offset, done);
        }
        if (done == out.size()) return;
        // This cannot wrap below zero: either the read starts at or past the header's end, or the
        // copy above ran up to that end and offset + done equals header_.size().
        const std::uint64_t a = offset + done - header_.size();
        read_data(a, a + (out.size() - done), out.data() + done);
    }

  private:
    // Data bytes [a, b) as stored.
    void copy_stored(std::uint64_t a, std::uint64_t b, std::byte* out) const {
        // Bulk reads go out in parallel.
        constexpr std::uint64_t kBulk = 64ull << 20;
        // `a` moves forward in the loop, so its start is kept for the size test and for the bulk
        // destinations.
        const std::uint64_t from = a;
        std::vector<Source::Piece> bulk;
        // Finds the first piece that starts after `a`; the piece before it holds `a`. This needs
        // the pieces sorted by dest_offset and the first of them to start no later than `a`.
        auto it = std::upper_bound(
            pieces_.begin(), pieces_.end(), a,
            [](std::uint64_t at, const Source::Piece& p) { return at < p.dest_offset; });
        for (--it; a < b; ++it) {
            const std::uint64_t within = a - it->dest_offset;
            const std::uint64_t n = std::min(b - a, it->size - within);
            // The test uses the length of the whole request, so one call never mixes the two
            // branches. In the bulk branch `out` therefore still points at the start when
            // copy_many runs, and each piece's destination is counted from there.
            if (b - from >= kBulk) {
                bulk.push_back({it->file_offset + within, n, a - from});
            } else {
                source_->read_at(it->file_offset + within, static_cast<std::size_t>(n), out);
                out += n;
            }
            a += n;
        }
        if (!bulk.empty()) source_->copy_many(bulk, reinterpret_cast<std::uint8_t*>(out));
    }

    // Whole samples in place.
    void convert(std::byte* p, std::uint64_t n) const {
        if (aiff_) audio::aiff_samples_to_wav(*aiff_, std::span(p, static_cast<std::size_t>(n)));
    }

    void read_data(std::uint64_t a, std::uint64_t b, std::byte* out) const {
        // Samples that convert byte by byte (or not at all) need no care at the ends.
        if (width_ == 1) {
            copy_stored(a, b, out);
            convert(out, b - a);
            return;
        }
        // Samples cut by the range's ends are converted whole, then cut.
        const std::uint64_t a1 = (a + width_ - 1) / width_ * width_;
        const std::uint64_t b1 = std::max(a1, b / width_ * width_);
        auto partial = [&](std::uint64_t sample, std::uint64_t from, std::uint64_t to) {
            // Holds one stored sample, so width_ must not exceed 8.
            std::byte one[8];
            copy_stored(sample, sample + width_, one);
            convert(one, width_);
            std::memcpy(out + (from - a), one + (from - sample),
                        static_cast<std::size_t>(to - from));
        };
        // No sample bound falls inside the range. With 3-byte samples, [4, 5) gives a1 = 6, past
        // b, so the sample at 4 - 4 % 3 = 3 is converted and its middle byte copied out.
        if (a1 > b) {  // inside one sample
            partial(a - a % width_, a, b);
            return;
        }
        if (a < a1) partial(a1 - width_, a, a1);
        if (a1 < b1) {
            copy_stored(a1, b1, out + (a1 - a));
            convert(out + (a1 - a), b1 - a1);
        }
        if (b1 < b) partial(b1, b1, b);
    }

    std::shared_ptr<const Source> source_;
    std::vector<Source::Piece> pieces_;
    std::vector<std::byte> header_;
    std::uint64_t data_size_;
    std::optional<audio::PcmLayout> aiff_;  // how the samples are stored, for AIFF
    std::uint32_t width_;                   // bytes converted together
};

using Stream = std::shared_ptr<const audio::ByteSource>;

// How a stream holds its audio, found from its first bytes and its descriptor.
struct Stored {
    enum class Kind {
        empty,    // no bytes at all
        wav,      // a RIFF/WAVE file
        samples,  // raw PCM or uncompressed AIFF: `format` from `offset` on, `size` bytes
        other,    // anything else: pictures, compressed AIFF
    };
    Kind kind = Kind::other;
    Format format{};
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<audio::PcmLayout> aiff;  // how AIFF samples are stored
};

// For kinds that carry no sample range: format, offset and size keep their defaults, and the
// switches below do not read them for these kinds.
Stored of_kind(Stored::Kind kind) {
    Stored stored;
    stored.kind = kind;
    return stored;
}

// The stream states no format itself, so the descriptor must give all three values, and every byte
// from offset 0 on counts as sample data.
Stored from_pcm(const Cfb& cfb, std::uint32_t sid, const Descriptor& d, const std::string& label) {
    const auto channels = d.channels();
    const auto rate = d.audio_sampling_rate();
    const auto bits = d.quantization_bits();
    if (!channels || !rate || !bits) {
        throw Error("essence " + label + ": its PCM descriptor lacks " +
                    std::string(!channels ? "Channels"
                                : !rate   ? "AudioSamplingRate"
                                          : "QuantizationBits"));
    }
    // Both terms are tested before they are used: dividing by zero is undefined, and a negative
    // rate would turn into a huge unsigned one.
    if (rate->denominator <= 0 || rate->numerator <= 0) {
        throw Error("essence " + label + ": invalid sample rate " +
                    std::to_string(rate->numerator) + "/" + std::to_string(rate->denominator));
    }
    // The division drops any fraction: 48000000/1001 becomes 47952 Hz.
    const Format f{*channels, static_cast<std::uint32_t>(rate->numerator / rate->denominator),
                   *bits};
    check_format(f, label);
    return {Stored::Kind::samples, f, 0, cfb.entry(sid).size, std::nullopt};
}

Stored from_aiff(const Cfb& cfb, std::uint32_t sid, const std::string& label) {
    const std::uint64_t size = cfb.entry(sid).size;
    std::optional<audio::PcmLayout> layout;
    try {
        // The parser asks for the bytes it wants by position, so the stream need not be loaded to
        // find the layout.
        layout = audio::aiff_layout(size, [&](std::uint64_t at, std::size_t n, std::byte* out) {
            cfb.read(sid, at, n, out);
        });
    } catch (const audio::Error& e) {
        throw Error("essence " + label + ": its " + e.what());
    }
    if (!layout) return {};  // compressed samples: left as they are
    const audio::SourceFormat& sf = layout->format;
    const Format format{sf.channels, sf.sample_rate, sf.bits_per_sample};
    check_format(format, label);
    // Widening the frame count first keeps the product in 64 bits: 1,000,000,000 frames of 6 bytes
    // make 6,000,000,000, more than 32 bits can hold.
    const std::uint64_t data_size = static_cast<std::uint64_t>(sf.frames) * block_align_of(format);
    return {Stored::Kind::samples, format, layout->data_offset, data_size, *layout};
}

// The stream's own signature outranks the descriptor: a stream that begins as RIFF/WAVE is taken
// as such even under a PCMDescriptor, so its header is not mistaken for samples.
Stored examine(const Cfb& cfb, std::uint32_t sid, const std::optional<Descriptor>& descriptor,
               const std::string& label) {
    const std::uint64_t size = cfb.entry(sid).size;
    // Tested before any size is relied on, since normalise_essence allocates its whole output from
    // it.
    if (size > cfb.source().size()) {
        throw Error("damaged file: essence " + label + " claims " + std::to_string(size) +
                    " bytes, more than the file holds");
    }
    // An empty stream holds no audio in any format: it stays empty.
    if (size == 0) return of_kind(Stored::Kind::empty);
    // A stream shorter than 12 bytes cannot show either signature, so it skips both tests, but its
    // descriptor can still make it PCM.
    std::uint8_t head[12] = {};
    if (size >= 12) cfb.read(sid, 0, 12, head);
    if (size >= 12 && audio::is_riff_wave(std::as_bytes(std::span(head)))) {
        return of_kind(Stored::Kind::wav);
    }
    if (size >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
        return from_aiff(cfb, sid, label);
    }
    if (descriptor && descriptor->is("PCMDescriptor"))
        return from_pcm(cfb, sid, *descriptor, label);
    return {};
}

// The samples of a stream that holds them bare, AIFF's converted as read.
Stream samples_of(const Cfb& cfb, std::uint32_t sid, const Stored& stored,
                  std::vector<std::byte> header = {}) {
    return std::make_shared<EssenceStream>(cfb, sid, stored.offset, stored.size, std::move(header),
                                           stored.aiff);
}

// With no header and no AIFF layout given, offsets in the result equal offsets in the stream and
// no byte is changed.
Stream as_stored(const Cfb& cfb, std::uint32_t sid) {
    return std::make_shared<EssenceStream>(cfb, sid, 0, cfb.entry(sid).size);
}

}  // namespace

std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p) {
    return audio::extended_to_uint(p);
}

Stream open_essence(const Cfb& cfb, std::uint32_t sid, const std::optional<Descriptor>& descriptor,
                    const std::string& label) {
    const Stored stored = examine(cfb, sid, descriptor, label);
    switch (stored.kind) {
        case Stored::Kind::empty:
            // An empty stream gets no WAV header, even when its descriptor says PCM.
            return std::make_shared<audio::MemoryByteSource>(std::vector<std::byte>{});
        case Stored::Kind::samples:
            return samples_of(cfb, sid, stored, wav_header_of(stored.format, stored.size, label));
        case Stored::Kind::wav:
        case Stored::Kind::other:
            break;
    }
    return as_stored(cfb, sid);
}

std::shared_ptr<const audio::FrameSource> open_essence_frames(
    const Cfb& cfb, std::uint32_t sid, const std::optional<Descriptor>& descriptor,
    const std::string& label) {
    const Stored stored = examine(cfb, sid, descriptor, label);
    switch (stored.kind) {
        case Stored::Kind::wav:
            return std::make_shared<const audio::WavSource>(as_stored(cfb, sid));
        case Stored::Kind::samples: {
            const Format& f = stored.format;
            // Both makers of Kind::samples have run check_format, and these narrowing casts rely
            // on its limits for channels and bits.
            const audio::BarePcmFormat format{static_cast<std::uint16_t>(f.channels), f.rate,
                                              static_cast<std::uint16_t>(f.bits)};
            return std::make_shared<const audio::BarePcmSource>(samples_of(cfb, sid, stored),
                                                                format);
        }
        case Stored::Kind::empty:
        case Stored::Kind::other:
            break;
    }
    return nullptr;
}

std::vector<std::byte> normalise_essence(const Cfb& cfb, std::uint32_t sid,
                                         const std::optional<Descriptor>& descriptor,
                                         const std::string& label) {
    const Stream stream = open_essence(cfb, sid, descriptor, label);
    // The size counts the header too: 1000 data bytes behind a 44-byte header need 1044.
    std::vector<std::byte> out = Source::allocate(static_cast<std::size_t>(stream->size()));
    stream->read(0, out);
    return out;
}

}  // namespace zembrix::aaf::detail
