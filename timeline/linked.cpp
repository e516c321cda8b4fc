/*
 * Finds the external media files that a composition plays and reports those that are missing or
 * too short. The linked sources are first cut down to the ones its clips reach; each one's
 * locators are then decoded into path components and tried beside the AAF file and in the media
 * folders, and the package id is looked up among MXF files when no locator leads to a file. The
 * outcome is collected in one LinkedMediaScan, from which the log lines, warnings and error text
 * are built, so the scan has to be complete before they are called.
 */
#include "timeline/linked.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <utility>

#include "audio/media.hpp"
#include "common/ascii.hpp"
#include "common/printable.hpp"
#include "timeline/text.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

namespace {

// "%XX" sequences as the bytes they stand for; a "%" without two hex digits stays.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string: "a%20b" becomes "a b", while a trailing "%2" is
        // copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
            hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The scheme of a URL ("file", "http"), when `s` starts with one. A single
// letter before ':' is a drive, not a scheme.
std::optional<std::string_view> url_scheme(std::string_view s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
    // A character that no scheme may hold, such as a slash or space before the colon, makes the
    // whole text a plain path.
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return s.substr(0, colon);
}

bool is_drive(std::string_view p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p.size() == 2 || p[2] == '/');
}

std::vector<std::string> split(std::string_view p) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= p.size()) {
        const std::size_t slash = std::min(p.find('/', at), p.size());
        const std::string_view part = p.substr(at, slash - at);
        // Doubled slashes and "." vanish, so "a//./b" gives a and b. ".." is kept, because the
        // candidate search has to know where it occurs.
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = slash + 1;
    }
    return parts;
}

}  // namespace

std::optional<DecodedLocator> decode_locator(std::string_view locator) {
    std::string path;
    std::string server;  // a host that is not this one
    bool remote = false;
    if (const auto scheme = url_scheme(locator)) {
        std::string_view rest = locator.substr(scheme->size() + 1);
        const bool file = iequals(*scheme, "file");
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
            const std::string host = percent_decode(rest.substr(0, end));
            rest.remove_prefix(end);
            if (!host.empty() && !iequals(host, "localhost")) {
                if (file) {
                    server = host;
                } else {
                    remote = true;
                }
            }
        }
        // Any scheme but "file" is remote. Its path is still decoded, so the file can be found by
        // name in the search folders, but it is not tried as a local absolute path.
        remote = remote || !file;
        path = percent_decode(rest);
    } else {
        // Text without a scheme is not percent-decoded: a "%20" in a plain path is part of the
        // file name.
        path = std::string(locator);
    }
    // Tested after decoding, since "%00" yields a null character, at which system calls would end
    // the path.
    if (path.find('\0') != std::string::npos || server.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Done before the prefix tests below, so they need to know only the forward-slash form of each
    // Windows path.
    std::replace(path.begin(), path.end(), '\\', '/');
    // Windows long-path forms: "\\?\C:\..." and "\\?\UNC\server\share\...".
    if (path.starts_with("//?/")) {
        path.erase(0, 4);
        if (path.size() >= 4 && iequals(path.substr(0, 4), "UNC/")) {
            // "//?/UNC/srv/share/a.wav" is now "//srv/share/a.wav" and takes the server branch
            // below; "//?/C:/a.wav" has become "C:/a.wav" and takes the drive branch.
            path.replace(0, 4, "//");
        }
    }

    DecodedLocator out;
    std::string root;
    std::string_view rest = path;
    if (!server.empty()) {
        root = "//" + server;
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        root = "//" + std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    } else if (is_drive(rest) || (rest.starts_with('/') && is_drive(rest.substr(1)))) {
        if (rest.starts_with('/')) rest.remove_prefix(1);
        root = std::string(1, rest[0]) + ":";
        rest.remove_prefix(2);
    } else if (rest.starts_with('/')) {
        root = "/";
        // Server and drive paths do not get here, so for them only the trailing components are
        // searched for in the folders.
        out.absolute_here = !remote;
    }
    out.components = split(rest);
    // A locator of nothing but separators and dots names no file.
    if (out.components.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& c : out.components) joined += (joined.empty() ? "" : "/") + c;
    // The root "/" already ends in a separator, the others do not: "C:" and "Media/a.wav" give
    // "C:/Media/a.wav".
    out.path = root.empty() ? joined : (root == "/" ? "/" : root + "/") + joined;
    return out;
}

// Offers candidate paths until `visit` accepts one and returns whether that happened. The absolute
// path comes first, then the input's folder, then the media folders in their given order. In each
// folder the longest run of trailing components goes first, so A/B/c.wav is tried as A/B/c.wav,
// B/c.wav and c.wav, and a match that shares more of the original path wins over a bare file name.
bool visit_media_candidates(const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
                            const std::vector<std::filesystem::path>& media_dirs,
                            const std::function<bool(const std::filesystem::path&)>& visit) {
    const std::vector<std::string>& parts = locator.components;
    // The first component from which on no ".." follows.
    std::size_t clean = parts.size();
    while (clean > 0 && parts[clean - 1] != "..") --clean;
    if (locator.absolute_here && clean == 0 && locator.path.size() <= kMaxLocatorBytes &&
        visit(locator.path)) {
        return true;
    }
    // Suffix lengths: the longest that fits within the limit beside `folder` first.
    const auto visit_folder = [&](const std::filesystem::path& folder) {
        std::size_t suffix = 0;  // bytes of parts[from..] joined, with separators
        std::vector<std::size_t> from_sizes(parts.size() + 1, 0);
        // Summed from the back so that each length is known before a path is built. With A and
        // b.wav the entries are 8 and 6, and the folder "/p" adds 2: "/p/A/b.wav" has 10 bytes.
        for (std::size_t from = parts.size(); from-- > clean;) {
            suffix += parts[from].size() + 1;
            from_sizes[from] = suffix;
        }
        const std::size_t base = folder.native().size();
        for (std::size_t from = clean; from < parts.size(); ++from) {
            if (base + from_sizes[from] > kMaxLocatorBytes) continue;
            std::filesystem::path p = folder;
            for (std::size_t i = from; i < parts.size(); ++i) p /= parts[i];
            if (visit(p)) return true;
        }
        return false;
    };
    if (visit_folder(aaf_dir)) return true;
    for (const std::filesystem::path& folder : media_dirs) {
        if (visit_folder(folder)) return true;
    }
    return false;
}

std::optional<std::filesystem::path> find_media_file(
    const DecodedLocator& locator, const std::filesystem::path& aaf_dir,
    const std::vector<std::filesystem::path>& media_dirs) {
    std::optional<std::filesystem::path> found;
    visit_media_candidates(locator, aaf_dir, media_dirs, [&](const std::filesystem::path& p) {
        std::error_code ec;
        // The error code keeps an unreadable or absent path from throwing; it just counts as no
        // match and the search goes on.
        if (!std::filesystem::is_regular_file(p, ec)) return false;
        found = p;
        return true;
    });
    return found;
}

std::string mob_id_umid_hex(std::string_view mob_id_text) {
    constexpr std::string_view prefix = "urn:smpte:umid:";
    if (!mob_id_text.starts_with(prefix)) return {};
    std::string hex;
    for (char c : mob_id_text.substr(prefix.size())) {
        if (c == '.') continue;
        if (hex_digit(c) < 0) return {};
        hex += lower_ascii(c);
    }
    // Anything but exactly 64 digits gives an empty string, which the index lookup takes as no
    // match.
    return hex.size() == 64 ? hex : std::string();
}

std::optional<std::filesystem::path> MxfIndex::find(const std::string& umid_hex,
                                                    const std::filesystem::path& folder,
                                                    unsigned levels) {
    if (umid_hex.empty()) return std::nullopt;
    // The key includes the depth, as the same folder searched deeper holds other files. Each pair
    // is scanned once; later lookups use the stored map and do not see files added since.
    auto [it, fresh] = folders_.try_emplace({folder, levels});
    if (fresh) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        std::filesystem::recursive_directory_iterator entries(
            folder, std::filesystem::directory_options::skip_permission_denied, ec);
        for (const std::filesystem::recursive_directory_iterator end; !ec && entries != end;
             entries.increment(ec)) {
            std::error_code type_ec;
            // The link's own status is asked for, so symbolic links, being neither directory nor
            // regular file here, are skipped.
            const std::filesystem::file_status status = entries->symlink_status(type_ec);
            if (std::filesystem::is_directory(status)) {
                // Entries directly in `folder` have depth 0. With `levels` 0 no subfolder is
                // entered; with 1 the direct subfolders are, but not theirs.
                if (static_cast<unsigned>(entries.depth()) >= levels)
                    entries.disable_recursion_pending();
            } else if (std::filesystem::is_regular_file(status) &&
                       iequals(entries->path().extension().string(), ".mxf")) {
                files.push_back(entries->path());
            }
        }
        // Directory order is unspecified. After sorting, try_emplace keeps the first path for a
        // package id that occurs twice, so the choice is the same on each scan of the same files.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& p : files) {
            if (auto umid = audio::mxf_file_package_umid(p)) it->second.try_emplace(*umid, p);
        }
    }
    if (auto hit = it->second.find(umid_hex); hit != it->second.end()) return hit->second;
    return std::nullopt;
}

std::vector<aaf::LinkedSource> played_linked_sources(const aaf::Mob& composition,
                                                     std::vector<aaf::LinkedSource> linked,
                                                     const EssenceCache& embedded) {
    std::set<std::string, std::less<>> sound;
    for (const aaf::LinkedSource& s : linked) {
        if (s.descriptor.describes_sound()) sound.insert(s.mob_id);
    }
    std::set<std::string, std::less<>> played;
    // Embedded essences end the search too, although they are not recorded below: a clip that
    // reaches one does not mark a linked source as played.
    const auto is_essence = [&](std::string_view id) {
        return embedded.contains(id) || sound.contains(id);
    };
    // Clips of one mob and slot end at the same essence: each is searched once.
    std::set<std::pair<std::string, std::optional<std::uint32_t>>> searched;
    for (const aaf::Slot& slot : composition.slots()) {
        const std::optional<aaf::Component> segment = slot.segment();
        if (!segment || !plays_sound(*segment)) continue;
        for (const FoundClip& found : _find_source_clips(*segment, 0)) {
            const std::optional<aaf::Mob> mob = found.component.referenced_mob();
            const std::optional<std::string> id = mob ? mob->mob_id() : std::nullopt;
            if (!id) continue;
            const std::optional<std::uint32_t> slot_id = found.component.source_mob_slot_id();
            // A clip without a slot id has a key of its own, apart from those of the numbered
            // slots of the same mob.
            if (!searched.emplace(*id, slot_id).second) continue;
            if (const auto match = _find_essence_mob_id(*mob, is_essence, slot_id)) {
                if (sound.contains(match->mob_id)) played.insert(match->mob_id);
            }
        }
    }
    // Sources without a sound descriptor go too, since only ids in `sound` enter `played`. The
    // rest keep their order.
    std::erase_if(linked, [&](const aaf::LinkedSource& s) { return !played.contains(s.mob_id); });
    return linked;
}

namespace {

constexpr std::size_t kMissingLines = 5;

unsigned descriptor_width(const aaf::Descriptor& d) {
    const std::uint32_t bits = d.quantization_bits().value_or(16);
    // Rounds up to whole bytes: 20 bits give 27 / 8 = 3. Results outside 2 to 4, such as 1 for 8
    // bits, become 2.
    const unsigned width = (bits + 7) / 8;
    return width >= 2 && width <= 4 ? width : 2;
}

}  // namespace

LinkedMediaScan open_linked_media(const std::vector<aaf::LinkedSource>& sources,
                                  const std::filesystem::path& aaf_dir,
                                  const std::vector<std::filesystem::path>& media_dirs,
                                  std::optional<unsigned> track_width, MxfIndex* mxf) {
    LinkedMediaScan scan;
    scan.total = sources.size();
    MxfIndex own;
    // Without a shared index the scans last only for this call.
    MxfIndex& index = mxf ? *mxf : own;
    const auto find_mxf = [&](const std::string& umid) -> std::optional<std::filesystem::path> {
        if (umid.empty()) return std::nullopt;
        // The input's own folder is searched without its subfolders, the media folders down to
        // kMediaFolderLevels.
        if (auto hit = index.find(umid, aaf_dir, 0)) return hit;
        for (const std::filesystem::path& folder : media_dirs) {
            if (auto hit = index.find(umid, folder, kMediaFolderLevels)) return hit;
        }
        return std::nullopt;
    };
    std::map<std::filesystem::path, std::shared_ptr<const audio::FrameSource>> opened;
    std::map<std::string, bool> listed;  // missing paths already listed
    for (const aaf::LinkedSource& s : sources) {
        std::optional<std::string> shown;
        std::optional<std::filesystem::path> file;
        std::string refused;
        for (const std::string& text : s.locators) {
            if (text.size() > kMaxLocatorBytes) {
                // `shown` keeps the first locator that can be displayed, cut here to 200 bytes. A
                // refused locator does not end the loop, as a later one may still lead to a file.
                if (!shown) shown = text.substr(0, 200) + "\u2026";
                refused = "path longer than " + std::to_string(kMaxLocatorBytes) + " bytes";
                continue;
            }
            const std::optional<DecodedLocator> d = decode_locator(text);
            if (!d) continue;
            if (!shown) shown = d->path;
            if ((file = find_media_file(*d, aaf_dir, media_dirs))) break;
        }
        // Only after every locator has failed, because this may read each MXF file in the folders.
        if (!file) file = find_mxf(mob_id_umid_hex(s.mob_id));
        const std::string path = shown.value_or(s.locators.empty() ? s.mob_id : s.locators.front());
        std::string reason = file ? std::string() : refused;
        if (file) {
            auto it = opened.find(*file);
            if (it == opened.end()) {
                // The track's width decides when it is known; otherwise the first file found sets
                // it for those opened later, if it has at least 2 bytes per sample, and the
                // source's own descriptor is the last resort.
                const unsigned width =
                    track_width ? *track_width
                    : !scan.found.empty() && scan.found.front().source->format().sample_width >= 2
                        ? scan.found.front().source->format().sample_width
                        : descriptor_width(s.descriptor);
                try {
                    it = opened.emplace(*file, audio::open_media_file(*file, width)).first;
                } catch (const std::exception& e) {
                    reason = e.what();
                }
            }
            if (it != opened.end()) {
                // Sources that resolve to one file share its open reader, while each keeps its own
                // entry under its mob id.
                scan.found.push_back({s.mob_id, *file, it->second});
                continue;
            }
        }
        // Sources with the same shown path are listed once, so `missing` can be shorter than the
        // number of sources not found.
        if (listed.emplace(path, true).second) scan.missing.push_back({path, reason});
    }
    return scan;
}

void log_linked_media(Log& log, const LinkedMediaScan& scan) {
    if (scan.total == 0) return;
    log.log("  Linked media: " + std::to_string(scan.found_sources()) + " of " +
            std::to_string(scan.total) + " source(s) found");
    for (std::size_t i = 0; i < scan.missing.size() && i < kMissingLines; ++i) {
        const MissingMedia& m = scan.missing[i];
        log.log("    [!] Missing media: " + printable(m.path) +
                (m.reason.empty() ? "" : " (" + printable(m.reason) + ")"));
    }
    // With 7 missing entries, five are listed and this line says "and 2 more".
    if (scan.missing.size() > kMissingLines) {
        log.log("    [!] \u2026 and " + std::to_string(scan.missing.size() - kMissingLines) +
                " more");
    }
}

std::string partial_media_warning(const LinkedMediaScan& scan) {
    // Counted from the sources, not from `missing`, which merges equal paths. An empty result
    // means there is nothing to warn of.
    const std::size_t missing = scan.total - scan.found_sources();
    if (missing == 0) return {};
    return "Missing media: " + std::to_string(missing) + " of " + std::to_string(scan.total) +
           " source(s); their clips are silent";
}

std::vector<std::string> short_media_warnings(const std::vector<TimelineClip>& clips,
                                              const LinkedMediaScan& scan) {
    // Seconds of silence per media file, in the order of the scan.
    std::vector<std::pair<const LinkedMedia*, long double>> silent;
    std::map<std::string, std::size_t, std::less<>> by_mob;
    for (const LinkedMedia& media : scan.found) {
        std::size_t at = silent.size();
        // Several mobs may point to one file. They share its entry, so their silence adds up to a
        // single warning.
        for (std::size_t i = 0; i < silent.size(); ++i) {
            if (silent[i].first->file == media.file) at = i;
        }
        if (at == silent.size()) silent.emplace_back(&media, 0.0L);
        by_mob.emplace(media.mob_id, at);
    }
    for (const TimelineClip& clip : clips) {
        const auto hit = by_mob.find(clip.essence_mob_id);
        const aaf::Rational rate = clip.edit_rate;
        // Clips of embedded essences have no entry in `by_mob`. The rate tests also protect the
        // division below.
        if (hit == by_mob.end() || rate.numerator <= 0 || rate.denominator <= 0 || clip.length <= 0)
            continue;
        const audio::SourceFormat& f = silent[hit->second].first->source->format();
        if (f.sample_rate == 0) continue;
        // Seconds per edit unit. At 25/1, a start of 50 and a length of 100 cover 2 s to 6 s;
        // media of 240000 frames at 48000 Hz ends at 5 s, which leaves a gap of 1 s.
        const long double unit = static_cast<long double>(rate.denominator) / rate.numerator;
        const long double start =
            clip.start * unit + (clip.inner_start.denominator != 0
                                     ? static_cast<long double>(clip.inner_start.numerator) /
                                           clip.inner_start.denominator
                                     : 0.0L);
        const long double end = start + clip.length * unit;
        const long double media_end = static_cast<long double>(f.frames) / f.sample_rate;
        // A clip that starts past the end plays the media from its start.
        const long double gap =
            start < media_end ? end - media_end : clip.length * unit - media_end;
        // Less than a sample past the end is the rounding of the clip's edges.
        if (gap >= 1.0L / f.sample_rate) silent[hit->second].second += gap;
    }
    std::vector<std::string> out;
    for (const auto& [media, seconds] : silent) {
        if (seconds <= 0) continue;
        out.push_back("Media shorter than its clips: " + media->file.string() + " (" +
                      format_fixed2(static_cast<double>(seconds)) + " s silent)");
    }
    return out;
}

std::string missing_media_error(const LinkedMediaScan& scan) {
    if (scan.missing.empty()) return {};
    // Counts distinct paths, not sources, and names the first as the example.
    return "Linked media not found: " + std::to_string(scan.missing.size()) + " file(s), e.g. " +
           scan.missing.front().path;
}

}  // namespace zembrix::timeline
