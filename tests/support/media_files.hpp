#pragma once

// Media files for linked-media tests: bytes written to disk, and files made
// with the `ffmpeg` program (MXF OP-Atom, MP3, AAC ...), a test-time tool only.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/aaf_writer.hpp"

namespace zembrix::aaf_writer {

// The real exports (tests/corpus) whose linked media lies beside them in the
// corpus: the nine whose media the corpus holds for them, and three Premiere
// exports that link the same tone besides a file that is not there.
inline const std::vector<std::string> kRealExportsWithMedia = {
    "DR_Audio_Levels.aaf",
    "DR_MP3_External.aaf",
    "DR_Mono_Clip_Positioning.aaf",
    "PR_Audio_Levels-noBTM.aaf",
    "PR_Audio_Pan-noBTM.aaf",
    "PR_Fades.aaf",
    "PR_WAV_External_sub_sub_directory_UTF8.aaf",
    "PT_AIFF_External.aaf",
    "PT_UTF8_EssencePath.aaf",
    "PT_WAV_External.aaf",
    "PT_WAV_External_same_directory.aaf",
    "PT_WAV_External_sub_directory.aaf",
};

// Writes `bytes` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Runs `ffmpeg -v error -y ARGS...` (each argument passed as it is, never
// through a shell). Throws std::runtime_error when it fails or is missing.
void run_ffmpeg(const std::vector<std::string>& args);

// A mono WAV file converted to MXF OP-Atom with `codec` (pcm_s16le, pcm_s24le).
void wav_to_mxf_opatom(const std::filesystem::path& wav, const std::filesystem::path& mxf,
                       const std::string& codec);

// The 32-byte MobID whose text is the 64 hex digits `hex` (an MXF package UMID).
MobId mob_id_from_hex(const std::string& hex);

}  // namespace zembrix::aaf_writer
