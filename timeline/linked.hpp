#pragma once

// Finding the media files that linked sources name. A locator is data: it is
// decoded into a path and looked for on the local file system only, never
// fetched, run or handed to anything that could.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/model.hpp"
#include "audio/wav.hpp"
#include "common/log.hpp"
#include "timeline/essence_cache.hpp"
#include "timeline/records.hpp"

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

// Locators longer than this are refused unread: no file system has such paths.
inline constexpr std::size_t kMaxLocatorBytes = 4096;

// Calls `visit` with each place to look for a decoded locator, in order, one
// at a time, until it returns true: the path itself when it is absolute here;
// then, for `aaf_dir` and then each of `media_dirs`, the folder joined with
// the last k components, k from all of them down to 1. A candidate with a ".."
// component is left out (it could leave the folder), and so is one longer
// than kMaxLocatorBytes. True when `visit` returned true.
bool visit_media_candidates(const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
                            const std::vector<std::filesystem::path>& media_dirs,
                            const std::function<bool(const std::filesystem::path&)>& visit);

// The first candidate that is an existing regular file.
std::optional<std::filesystem::path> find_media_file(
    const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
    const std::vector<std::filesystem::path>& media_dirs);

// The 64 hex digits of a MobID's text form ("urn:smpte:umid:060a2b34...."),
// in the byte order an MXF file package UMID has; empty when it is not one.
std::string mob_id_umid_hex(std::string_view mob_id_text);

// How far below a media folder MXF files are looked for ("Avid MediaFiles/MXF/1").
inline constexpr unsigned kMediaFolderLevels = 6;

// MXF files by file package UMID. Each folder is listed and its files' headers
// read once, when first asked for; one index serves a whole batch.
class MxfIndex {
  public:
    // The first MXF file, in path order, in `folder` or up to `levels` folders
    // below it whose package UMID is `umid_hex`. Symbolic links are not followed.
    std::optional<std::filesystem::path> find(const std::string& umid_hex,
                                              const std::filesystem::path& folder, unsigned levels);

  private:
    std::map<std::pair<std::filesystem::path, unsigned>,
             std::map<std::string, std::filesystem::path>>
        folders_;
};

// The linked sources that the sound clips of `composition` play: those of
// `linked` with a sound descriptor that a clip's mob chain reaches before any
// essence of `embedded`. Pictures, data and sources no clip plays are left
// out; the order of `linked` stays.
std::vector<aaf::LinkedSource> played_linked_sources(const aaf::Mob& composition,
                                                     std::vector<aaf::LinkedSource> linked,
                                                     const EssenceCache& embedded);

// A linked source whose media file was found and opened.
struct LinkedMedia {
    std::string mob_id;
    std::filesystem::path file;
    std::shared_ptr<const audio::FrameSource> source;  // its frames, for the essence cache
};

// What became of a file's linked sources.
struct LinkedMediaScan {
    std::size_t total = 0;              // linked sources
    std::vector<LinkedMedia> found;     // in the order of the sources
    std::vector<MissingMedia> missing;  // distinct paths, in the order of the sources
    std::size_t found_sources() const { return found.size(); }
};

// Finds and opens the media of each linked source: its locators in order
// (find_media_file; a locator longer than kMaxLocatorBytes is refused), then
// an MXF file whose package UMID is its MobID, directly in `aaf_dir` or
// anywhere below a media folder (`mxf`: the batch's index; absent: one for
// this call). A file named by several sources is opened once. Compressed media are decoded to
// `track_width` when given, else to the width of the first media opened, else
// to the descriptor's QuantizationBits (16 when it states no usable width).
// Never throws for a missing or damaged file: it is listed as missing.
LinkedMediaScan open_linked_media(const std::vector<aaf::LinkedSource>& sources,
                                  const std::filesystem::path& aaf_dir,
                                  const std::vector<std::filesystem::path>& media_dirs,
                                  std::optional<unsigned> track_width = std::nullopt,
                                  MxfIndex* mxf = nullptr);

// "  Linked media: {found} of {total} source(s) found", then up to five
// "    [!] Missing media: {path}" lines (with the reason for files that could
// not be read) and "    [!] … and {k} more" for the rest. Nothing without
// linked sources.
void log_linked_media(Log& log, const LinkedMediaScan& scan);

// "Missing media: {k} of {n} source(s); their clips are silent" when k of the
// scan's n sources have no media; empty when every source has its media.
std::string partial_media_warning(const LinkedMediaScan& scan);

// "Media shorter than its clips: {file} ({seconds} s silent)" for each media
// file of the scan that clips reach past the end of, the silence summed over
// its clips (two decimals), in the order of the scan's files.
std::vector<std::string> short_media_warnings(const std::vector<TimelineClip>& clips,
                                              const LinkedMediaScan& scan);

// "Linked media not found: {k} file(s), e.g. {path}"; empty when none is missing.
std::string missing_media_error(const LinkedMediaScan& scan);

}  // namespace zembrix::timeline
