// Audio payloads for the AAF writer: test signals, WAV and AIFF files.

#include <stdexcept>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer {

Bytes ramp_pcm(std::size_t, std::uint16_t, std::uint16_t, std::uint32_t) {
    throw std::logic_error("ramp_pcm: not yet");
}
Bytes wav_file(std::uint16_t, std::uint32_t, std::uint16_t, const Bytes&) {
    throw std::logic_error("wav_file: not yet");
}
Bytes aiff_file(EssenceFormat, std::uint16_t, std::uint32_t, std::uint16_t, const Bytes&) {
    throw std::logic_error("aiff_file: not yet");
}
Bytes wav_header(std::uint16_t, std::uint32_t, std::uint16_t, std::uint64_t) {
    throw std::logic_error("wav_header: not yet");
}

}  // namespace zembrix::aaf_writer
