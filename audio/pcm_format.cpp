/*
 * Judges a PCM format by its numbers alone and returns the reason against it as text, where an
 * empty string means acceptable.
 */
#include "audio/pcm_format.hpp"

namespace zembrix::audio {

std::string sample_rate_problem(std::uint64_t rate) {
    if (rate >= kMinSampleRate && rate <= kMaxSampleRate) return {};
    return "unsupported sample rate " + std::to_string(rate) + " Hz";
}

std::string wav_format_problem(std::uint64_t channels, std::uint64_t rate, std::uint64_t bits) {
    if (channels == 0 || channels > 65535) {
        return "unusable channel count " + std::to_string(channels);
    }
    if (bits == 0 || bits > 64) return "unusable sample size of " + std::to_string(bits) + " bits";
    if (rate == 0) return "the sample rate is 0";
    // Bytes per frame, with bits rounded up to whole bytes: 2 channels of 20 bits take 2 * 3 = 6.
    const std::uint64_t align = channels * ((bits + 7) / 8);
    if (align > 65535 || align * rate > 0xffffffffull)
        return "the format does not fit a WAV header";
    return {};
}

}  // namespace zembrix::audio
