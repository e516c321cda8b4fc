#pragma once

// Finding the media files that linked sources name. A locator is data: it is
// decoded into a path and looked for on the local file system only, never
// fetched, run or handed to anything that could.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::timeline {

// A locator decoded into a path.
struct DecodedLocator {
    // The path for messages: its root ("/", "C:", "//server") and components
    // joined with "/".
    std::string path;
    // The components after the root, in order ("." and empty ones left out).
    std::vector<std::string> components;
    // A local absolute path ("/..."), not a drive letter, share or remote URL.
    bool absolute_here = false;
};

// Decodes a NetworkLocator URL or TextLocator path: "file://" URLs with or
// without a host ("localhost" is none, another host a UNC server), other
// schemes by their path, percent-encoding (as UTF-8 bytes) in URLs, Windows
// drive letters ("/C:/...", "c:\..."), backslashes as separators. Nullopt when
// it names no file (empty, or a NUL byte once decoded).
std::optional<DecodedLocator> decode_locator(std::string_view locator);

// The places to look for a decoded locator, in order: the path itself when it
// is absolute here; then, for `aaf_dir` and then each of `media_dirs`, the
// folder joined with the last k components, k from all of them down to 1. A
// candidate with a ".." component is left out: it could leave the folder.
std::vector<std::filesystem::path> media_candidates(
    const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
    const std::vector<std::filesystem::path>& media_dirs);

// The first candidate that is an existing regular file.
std::optional<std::filesystem::path> find_media_file(
    const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
    const std::vector<std::filesystem::path>& media_dirs);

// The 64 hex digits of a MobID's text form ("urn:smpte:umid:060a2b34...."),
// in the byte order an MXF file package UMID has; empty when it is not one.
std::string mob_id_umid_hex(std::string_view mob_id_text);

// The MXF files directly inside folders, by file package UMID; each folder is
// listed and its files read once, when first asked for.
class MxfIndex {
  public:
    std::optional<std::filesystem::path> find(const std::string& umid_hex,
                                              const std::vector<std::filesystem::path>& folders);

  private:
    std::map<std::filesystem::path, std::map<std::string, std::filesystem::path>> folders_;
};

}  // namespace zembrix::timeline
