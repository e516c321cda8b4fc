/*
 * Collects the input paths of a batch and tests whether its output folder can be written to.
 * Listing and choosing are separate steps: folder_entry_names gives every entry unfiltered, and
 * InputList::add_folder_entries later picks the ".aaf" names. InputList::add takes a path whatever
 * its extension.
 */
#include "batch/inputs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/ascii.hpp"

namespace zembrix::batch {

bool has_aaf_extension(std::string_view name) {
    return iends_with(name, ".aaf");
}

std::vector<std::filesystem::path> folder_entry_names(const std::filesystem::path& folder,
                                                      std::error_code& error) {
    std::vector<std::filesystem::path> names;
    error.clear();
    // Opening and advancing both report through error, which ends the loop.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename());
    }
    // Drops what was read before a failure, so a partial listing cannot pass for a whole folder.
    if (error) names.clear();
    std::sort(names.begin(), names.end(),
              [](const std::filesystem::path& a, const std::filesystem::path& b) {
                  return a.native() < b.native();
              });
    return names;
}

std::optional<std::string> output_folder_problem(const std::filesystem::path& folder, bool create) {
    std::error_code ec;
    if (create) std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(folder, ec)) return ec ? ec.message() : "not a folder";
    // Only a file actually made there proves the folder writable (read-only
    // mounts, access lists).
    std::string probe = (folder / ".zembrix-write-test-XXXXXX").string();
    // mkstemp replaces the X's in place, so probe then holds the name unlink needs.
    const int fd = mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return std::nullopt;
}

bool InputList::add(const std::string& path) {
    // Compares text only: "a.aaf" and "./a.aaf" are two entries.
    if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) return false;
    paths_.push_back(path);
    return true;
}

std::vector<std::string> InputList::add_folder_entries(const std::string& folder,
                                                       const std::vector<std::string>& names) {
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    std::vector<std::string> added;
    for (const std::string& name : names) {
        if (has_aaf_extension(name) && add(prefix + name)) added.push_back(name);
    }
    return added;
}

void InputList::remove(std::size_t index) {
    // Later paths move down by one, so indexes held by a caller shift.
    if (index < paths_.size()) paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace zembrix::batch
