#pragma once

// The FFmpeg side of audio/media.hpp: media files that are neither WAV nor AIFF.

#include <filesystem>
#include <memory>

#include "audio/media_file.hpp"
#include "audio/source.hpp"

namespace zembrix::audio {

// See open_media_file; throws Error when FFmpeg cannot read audio from the file.
std::unique_ptr<FrameSource> open_with_ffmpeg(std::shared_ptr<const MediaFile> file,
                                              unsigned decoded_width);

}  // namespace zembrix::audio
