/*
 * Presents samples without a container as frames. The constructor settles the format and frame
 * count that the reads rely on; a refused sample rate is not thrown there but kept in `problem_`,
 * which terms() reports and mono_clip() throws.
 */
#include "audio/bare_pcm.hpp"

#include <utility>

#include "audio/bytes.hpp"
#include "audio/pcm_format.hpp"

namespace zembrix::audio {

BarePcmSource::BarePcmSource(std::shared_ptr<const ByteSource> samples, const BarePcmFormat& stated)
    : samples_(std::move(samples)),
      bits_(stated.bits_per_sample),
      problem_(sample_rate_problem(stated.sample_rate)) {
    if (!problem_.empty()) {
        format_.frames = 0;
        return;
    }
    format_.channels = stated.channels;
    format_.sample_rate = stated.sample_rate;
    format_.sample_width = stated.bits_per_sample / 8u;
    format_.bits_per_sample = stated.bits_per_sample;
    const std::int64_t frame = format_.frame_bytes();
    // Fewer than 8 bits round down to a width of 0, which must not become a divisor.
    format_.frames =
        frame > 0 ? static_cast<std::int64_t>(samples_->size() / static_cast<std::uint64_t>(frame))
                  : 0;
}

std::int64_t BarePcmSource::read_frames(std::int64_t first, std::int64_t count,
                                        std::span<std::byte> out) const {
    return read_frames_at(*samples_, 0, format_, first, count, out);
}

SourceTerms BarePcmSource::terms() const {
    return SourceTerms{false, problem_, !problem_.empty(), samples_->size()};
}

ClipFrames BarePcmSource::mono_clip(std::int64_t first, std::int64_t length) const {
    // An empty request at frame 0 passes even with a problem, as it asks for no samples.
    if (!problem_.empty() && (first > 0 || length > 0)) throw Error(problem_);
    ClipFrames clip = plan_mono_clip(format_, samples_->size(), bits_, first, length);
    const auto frame = static_cast<std::uint64_t>(format_.frame_bytes());
    // The tail lies right after the clip's last whole frame: 1,001 bytes of 16-bit mono hold 500
    // frames, so a clip to the end has its tail at byte 1,000.
    samples_->read(static_cast<std::uint64_t>(clip.begin + clip.count) * frame, clip.tail);
    return clip;
}

}  // namespace zembrix::audio
