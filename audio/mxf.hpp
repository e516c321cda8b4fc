#pragma once

// What the media folders' MXF files say about themselves.

#include <filesystem>
#include <optional>
#include <string>

namespace zembrix::audio {

// The file package UMID of an MXF file (the package its essence container
// holds) as 64 lower-case hex digits; nullopt when the file is not MXF or
// names none. Reads the header partition only, at most 16 MiB of it, however
// large or damaged the file. Never throws.
std::optional<std::string> mxf_file_package_umid(const std::filesystem::path& path);

}  // namespace zembrix::audio
