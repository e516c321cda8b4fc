#pragma once

// Frames seen as the bytes of a WAV file, for the readers that parse WAV files.

#include <memory>

#include "audio/source.hpp"

namespace zembrix::audio {

// The frames of `source` as the bytes of a WAV file: a canonical header (the
// float tag for float samples; RF64 when the data does not fit a RIFF header)
// and the frames. Frames the source cannot give read as silence. Throws Error
// when the format does not fit a WAV header.
std::shared_ptr<const ByteSource> as_wav_file(std::shared_ptr<const FrameSource> source);

}  // namespace zembrix::audio
