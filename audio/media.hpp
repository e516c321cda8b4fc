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
#include "audio/media_file.hpp"
#include "audio/mxf.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

// A media file's audio as frames read by range. WAV files are read as they
// are, with the rules of an embedded essence's WAV view; AIFF files and
// everything FFmpeg reads (only as local files, no network or other protocol)
// give their PCM bit for bit at its stored width (bits per sample counting
// the whole bytes each sample is delivered in), compressed audio decoded and
// scaled to `decoded_width` bytes (2, 3 or 4). Frames a file cannot give
// read as silence.
// Throws Error naming what is wrong when the file cannot be read as audio.
std::shared_ptr<const FrameSource> open_media_file(const std::filesystem::path& path,
                                                   unsigned decoded_width = 2);

// Throws when no WAV file could hold the frames of this format: Error for
// frames of no bytes and for values that do not fit a header's fields,
// SizeError for more bytes than 63 bits count. Media are refused so at opening.
void check_fits_wav(const SourceFormat& format);

}  // namespace zembrix::audio
