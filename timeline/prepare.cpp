#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/gain.hpp"
#include "audio/pcm.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"
#include "common/printable.hpp"
#include "timeline/extractor.hpp"
#include "timeline/session.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

namespace {

// A clip's gain and fades (fade lengths in track samples), applied to any
// part of it with the clip's own indices.
struct ClipLevels {
    ClipLevels(const TimelineClip& clip, audio::Fade fade_in_samples, audio::Fade fade_out_samples)
        : gain_constant(clip.gain_constant),
          gain_automation(clip.gain_automation),
          gain(clip.gain_constant || !clip.gain_automation.empty()),
          fades(clip.fade_in_frames > 0 || clip.fade_out_frames > 0),
          fade_in(fade_in_samples),
          fade_out(fade_out_samples) {}

    // The samples from `sample` on of a clip of `bytes` bytes.
    void apply(std::span<std::byte> part, int width, std::uint64_t sample,
               std::uint64_t bytes) const {
        if (gain) {
            audio::_apply_gain_to_part(part, width, sample, bytes, gain_constant, gain_automation);
        }
        if (fades) audio::_apply_fades_to_part(part, width, sample, bytes, fade_in, fade_out);
    }

    std::optional<double> gain_constant;
    std::vector<audio::GainCurve> gain_automation;
    bool gain;
    bool fades;
    audio::Fade fade_in, fade_out;
};

// What a clip of an essence at the track's rate is made of, and the making of
// any part of it: one channel of the essence's frames as the clip's rules cut
// them (its silence, frames and a partial frame's tail), at the track's width,
// with gain and fades.
struct MonoClip {
    const audio::FrameSource* source;
    unsigned channel;
    audio::ClipFrames frames;
    int from;   // the essence's width
    int width;  // the track's
    std::uint64_t bytes;
    ClipLevels levels;

    // Bytes [a, a + to.size()) of the clip at the essence's width; `a` is a
    // whole sample.
    void fill(std::uint64_t a, std::span<std::byte> to) const {
        const auto f = static_cast<std::uint64_t>(from);
        const std::uint64_t b = a + to.size();
        const std::uint64_t data = static_cast<std::uint64_t>(frames.silence) * f;
        const std::uint64_t tail = data + static_cast<std::uint64_t>(frames.count) * f;
        if (a < data) std::memset(to.data(), 0, static_cast<std::size_t>(std::min(b, data) - a));
        if (a < tail && b > data) {
            const std::uint64_t lo = std::max(a, data), hi = std::min(b, tail);
            read((lo - data) / f, (hi - lo) / f, to.subspan(static_cast<std::size_t>(lo - a)));
        }
        for (std::uint64_t i = std::max(a, tail); i < b; ++i) {
            to[static_cast<std::size_t>(i - a)] = frames.tail[static_cast<std::size_t>(i - tail)];
        }
    }

    // The channel's samples [first, first + count) of the clip's frames.
    void read(std::uint64_t first, std::uint64_t count, std::span<std::byte> to) const {
        const std::int64_t at = frames.begin + static_cast<std::int64_t>(first);
        const auto n = static_cast<std::int64_t>(count);
        if (source->format().channels == 1) {
            const std::int64_t got = source->read_frames(at, n, to);
            if (got != n)
                throw audio::Error("source ended early: frame " + std::to_string(at + got));
            return;
        }
        const auto f = static_cast<std::uint64_t>(from);
        const std::size_t frame = source->format().frame_bytes();
        constexpr std::uint64_t kBlock = 4096;
        std::vector<std::byte> block(static_cast<std::size_t>(std::min(count, kBlock)) * frame);
        for (std::uint64_t i = 0; i < count;) {
            const std::uint64_t k = std::min(kBlock, count - i);
            const std::int64_t from_frame = at + static_cast<std::int64_t>(i);
            const std::int64_t got =
                source->read_frames(from_frame, static_cast<std::int64_t>(k), block);
            if (got != static_cast<std::int64_t>(k)) {
                throw audio::Error("source ended early: frame " + std::to_string(from_frame + got));
            }
            const std::byte* src = block.data() + channel * f;
            std::byte* dst = to.data() + i * f;
            for (std::uint64_t j = 0; j < k; ++j) std::memcpy(dst + j * f, src + j * frame, f);
            i += k;
        }
    }

    void operator()(std::int64_t first, std::span<std::byte> out) const {
        const auto sample = static_cast<std::uint64_t>(first);
        const auto f = static_cast<std::uint64_t>(from);
        if (from == width) {
            fill(sample * f, out);
        } else {
            std::vector<std::byte> stored(
                static_cast<std::size_t>(out.size() / static_cast<std::uint64_t>(width) * f));
            fill(sample * f, stored);
            audio::convert_sample_width_into(stored, from, width, out);
        }
        levels.apply(out, width, sample, bytes);
    }
};

// What a clip of an essence at another rate is made of, and the making of any
// part of it: one channel of the essence cut at its own rate, resampled to the
// track's a piece at a time with the essence around the cut as context, with
// gain and fades. Parts are made by several threads at once, each part by a
// resampler of its own started at its first sample, so that its samples
// depend only on where it lies, never on which part a thread made before it:
// a rerun writes the same bytes.
struct ResampledClip {
    class Channel {
      public:
        Channel(const audio::FrameSource& source, unsigned channel, std::int64_t first,
                std::int64_t count, int width, std::uint32_t rate)
            : source_(source),
              channel_(channel),
              first_(first),
              count_(count),
              width_(width),
              rate_(rate),
              frames_(make()->frames()) {}  // throws what cannot be made

        std::int64_t frames() const { return frames_; }

        // A resampler for one part; it holds its buffers only while it lives.
        std::unique_ptr<audio::ResampledChannel> make() const {
            return std::make_unique<audio::ResampledChannel>(source_, channel_, first_, count_,
                                                             width_, rate_);
        }

      private:
        const audio::FrameSource& source_;
        unsigned channel_;
        std::int64_t first_, count_;
        int width_;
        std::uint32_t rate_;
        std::int64_t frames_;
    };
    std::shared_ptr<Channel> channel;
    int width;
    ClipLevels levels;

    std::uint64_t bytes() const {
        return static_cast<std::uint64_t>(channel->frames()) * static_cast<std::uint64_t>(width);
    }

    void operator()(std::int64_t first, std::span<std::byte> out) const {
        channel->make()->read(first, out);
        levels.apply(out, width, static_cast<std::uint64_t>(first), bytes());
    }
};

// The frames of channel `channel` a clip plays, cut as read_channel cuts
// them: from `first` on for `length` frames when either is above 0, else
// whole. Sets the clip's frames; returns its bytes at the essence's width.
std::uint64_t channel_clip(MonoClip& clip, std::int64_t first, std::int64_t length) {
    const std::int64_t frames = clip.source->format().frames;
    if (first <= 0 && length <= 0) {
        first = 0;
        length = frames;
    }
    const audio::FrameRange range = audio::frame_range(first, length, frames);
    if (length <= 0 || range.begin >= range.end) return 0;
    clip.frames.begin = range.begin;
    clip.frames.count = range.end - range.begin;
    // The frames before 0 that the clip asks for; fewer than `length`.
    clip.frames.silence = first < 0 ? -first : 0;
    // Checked as the buffer of the whole clip would be (SizeError when too large).
    return audio::pcm_buffer_bytes(clip.frames.silence + clip.frames.count, clip.from);
}

// The frames of a mono essence a clip plays (FrameSource::mono_clip); returns
// its bytes at the essence's width.
std::uint64_t mono_clip(MonoClip& clip, std::int64_t first, std::int64_t length) {
    clip.frames = clip.source->mono_clip(first, length);
    const auto frame = static_cast<std::uint64_t>(clip.source->format().frame_bytes());
    return static_cast<std::uint64_t>(clip.frames.silence + clip.frames.count) * frame +
           clip.frames.tail.size();
}

// Where a clip lies on the track and how it fades, in track samples.
struct ClipPlace {
    std::int64_t position = 0;
    std::int64_t length = 0;
    audio::Fade fade_in, fade_out;
};

// The clips prepared with gain, with fades and resampled, for the log.
struct Counts {
    std::size_t gained = 0;
    std::size_t faded = 0;
    std::size_t resampled = 0;
};

// A clip of an essence at the track's rate, made when it is laid in, and only
// the part that lands in the track; what can fail in making it is checked here.
audio::PreparedClip at_track_rate(const audio::FrameSource& essence, std::uint32_t channel,
                                  const TimelineClip& clip, const ClipPlace& place, int width,
                                  Counts& counts) {
    const audio::SourceFormat& format = essence.format();
    MonoClip mono{&essence,
                  channel - 1,
                  {},
                  static_cast<int>(format.sample_width),
                  width,
                  0,
                  ClipLevels(clip, place.fade_in, place.fade_out)};
    mono.bytes = format.channels == 1 ? mono_clip(mono, start_samples(clip), place.length)
                                      : channel_clip(mono, start_samples(clip), place.length);
    if (mono.from != width) {
        (void)audio::convert_sample_width({}, mono.from, width);  // throws for other widths
        mono.bytes =
            mono.bytes / static_cast<std::uint64_t>(mono.from) * static_cast<std::uint64_t>(width);
    }
    if (mono.levels.gain) {
        audio::_check_gain(mono.bytes, width, mono.levels.gain_constant,
                           mono.levels.gain_automation);
        ++counts.gained;
    }
    if (mono.levels.fades) {
        audio::check_sample_width(width);
        ++counts.faded;
    }
    audio::PreparedClip made(place.position, {}, place.length);
    made.rendered_size = mono.bytes;
    made.render = std::move(mono);
    return made;
}

// A clip of an essence at another rate: cut at the essence's own rate, then
// brought to the track's as it is laid in; what can fail in making it is
// checked here.
audio::PreparedClip resampled(const audio::FrameSource& essence, std::uint32_t channel,
                              const TimelineClip& clip, const ClipPlace& place, int width,
                              std::uint32_t track_rate, Counts& counts) {
    TimelineClip own = clip;
    own.audio_rate = essence.format().sample_rate;
    std::int64_t first = start_samples(own);
    std::int64_t length = to_samples(clip.length, own.audio_rate, clip.edit_rate);
    if (first <= 0 && length <= 0) {
        first = 0;
        length = essence.format().frames;
    }
    ResampledClip resampling{std::make_shared<ResampledClip::Channel>(essence, channel - 1, first,
                                                                      length, width, track_rate),
                             width, ClipLevels(clip, place.fade_in, place.fade_out)};
    ++counts.resampled;
    const ClipLevels& levels = resampling.levels;
    if (levels.gain) {
        audio::_check_gain(resampling.bytes(), width, levels.gain_constant, levels.gain_automation);
        ++counts.gained;
    }
    counts.faded += levels.fades ? 1 : 0;
    audio::PreparedClip made(place.position, {}, place.length);
    made.rendered_size = resampling.bytes();
    made.render = std::move(resampling);
    return made;
}

}  // namespace

std::vector<audio::PreparedClip> Extractor::_prepare_clips_data(
    const std::vector<TimelineClip>& clips, const EssenceCache& essence_cache,
    const audio::WavFormat& track) {
    const int width = static_cast<int>(track.sample_width);

    std::vector<audio::PreparedClip> prepared;
    Counts counts;
    const auto skip = [this](const TimelineClip& clip, const std::string& reason) {
        log_.log("    [!] Skipped clip '" + printable(clip.source_name) + "': " + reason);
    };
    const auto prepare = [&](const TimelineClip& clip) {
        const audio::FrameSource* essence = essence_cache.find(clip.essence_mob_id);
        if (essence == nullptr) return;
        const audio::SourceTerms terms = essence->terms();
        if (terms.empty) return;
        if (terms.unsupported_rate) {
            skip(clip, terms.problem);
            return;
        }
        if (!terms.problem.empty()) throw audio::Error(terms.problem);
        const audio::SourceFormat& format = essence->format();
        // A clip plays one channel of a multichannel essence: the one its
        // essence search ended at.
        const std::uint32_t channel = played_channel(clip, format);
        if (channel == 0) {
            skip(clip, std::to_string(format.channels) + "-channel " +
                           std::to_string(format.sample_rate) + " Hz audio does not match the " +
                           std::to_string(track.sample_rate) + " Hz mono track");
            return;
        }
        const auto samples = [&clip](std::int64_t units) {
            return to_samples(units, clip.audio_rate, clip.edit_rate);
        };
        ClipPlace place;
        place.length = samples(clip.length);
        place.position = samples(clip.position);
        place.fade_in = {samples(clip.fade_in_frames), clip.fade_in_curve};
        place.fade_out = {samples(clip.fade_out_frames), clip.fade_out_curve};
        prepared.push_back(
            format.sample_rate == track.sample_rate
                ? at_track_rate(*essence, channel, clip, place, width, counts)
                : resampled(*essence, channel, clip, place, width, track.sample_rate, counts));
    };
    // A clip whose numbers do not fit (its length, start or position in
    // samples, its bytes) cannot be played; the track's other clips can.
    for (const TimelineClip& clip : clips) {
        try {
            prepare(clip);
        } catch (const audio::SizeError& e) {
            skip(clip, e.what());
        } catch (const aaf::Error& e) {
            skip(clip, e.what());
        }
    }
    if (counts.resampled > 0) {
        log_.log("    [i] Resampled " + std::to_string(counts.resampled) + " clip(s) to " +
                 std::to_string(track.sample_rate) + " Hz");
    }
    if (counts.gained > 0)
        log_.log("    [i] Gain applied to " + std::to_string(counts.gained) + " clip(s)");
    if (counts.faded > 0)
        log_.log("    [i] Fades applied to " + std::to_string(counts.faded) + " clip(s)");
    return prepared;
}

}  // namespace zembrix::timeline
