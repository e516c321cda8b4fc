#pragma once

// Media files beside an AAF file, read by range as FrameSources: WAV (PCM,
// WAVE_FORMAT_EXTENSIBLE, BWF) and AIFF / AIFF-C with our own readers, every
// other container or codec through FFmpeg's libraries. Nothing here reads a
// whole file into memory: a source reads the frames asked for from the file.
// This file picks the reader for a file; the readers are in audio/wav.hpp,
// audio/aiff.hpp and audio/ffmpeg_media.hpp, the files they read through in
// audio/media_file.hpp.

#include <filesystem>
#include <memory>

#include "audio/aiff.hpp"
#include "audio/frames_as_wav.hpp"
#include "audio/media_file.hpp"
#include "audio/mxf.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

// A media file's audio as a WAV file read by range, with the rules of an
// embedded essence's view. WAV files are read as they are; AIFF files and
// everything FFmpeg reads (only as local files, no network or other protocol)
// are seen through a canonical header (RF64 past 4 GiB): PCM bit for bit at
// its stored width, compressed audio decoded and scaled to `decoded_width`
// bytes (2, 3 or 4).
// Throws Error naming what is wrong when the file cannot be read as audio.
std::shared_ptr<const WavSource> open_media_file(const std::filesystem::path& path,
                                                 unsigned decoded_width = 2);

}  // namespace zembrix::audio
