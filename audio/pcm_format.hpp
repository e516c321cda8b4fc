#pragma once

// What the readers ask of a stored PCM format before they read its samples:
// WAV and AIFF files, media FFmpeg decodes and the essences embedded in an AAF
// file are checked here.

#include <cstdint>
#include <string>

namespace zembrix::audio {

// The sample rates the readers take for audio: 1,000 to 768,000 Hz.
inline constexpr std::uint64_t kMinSampleRate = 1000;
inline constexpr std::uint64_t kMaxSampleRate = 768000;
// "unsupported sample rate {rate} Hz" for a rate outside them; empty for one inside.
std::string sample_rate_problem(std::uint64_t rate);

// Why samples of `channels` channels at `rate` Hz, of `bits` bits each stored
// in ceil(bits / 8) bytes, cannot stand behind a WAV header: "unusable channel
// count N", "unusable sample size of N bits", "the sample rate is 0" or "the
// format does not fit a WAV header"; empty when they can.
std::string wav_format_problem(std::uint64_t channels, std::uint64_t rate, std::uint64_t bits);

}  // namespace zembrix::audio
