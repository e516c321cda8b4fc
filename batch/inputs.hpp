#pragma once

// The list of input files a batch takes, as the window and the headless tool
// build it: each path once, in the order added; a folder adds its ".aaf" entries.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zembrix::batch {

// True when `name` ends in ".aaf", in any letter case.
bool has_aaf_extension(std::string_view name);

// The names of the entries directly in `folder`, in bytewise order, so that a
// folder gives the same batch on every run. When the folder cannot be listed,
// `error` is set and nothing is given.
std::vector<std::filesystem::path> folder_entry_names(const std::filesystem::path& folder,
                                                      std::error_code& error);

// Why `folder` cannot take a batch's output, or nothing when a file can be made
// in it. With `create`, a missing folder is made first, with its parents.
std::optional<std::string> output_folder_problem(const std::filesystem::path& folder, bool create);

class InputList {
  public:
    // Adds `path` unless the same text is already there; true when added.
    bool add(const std::string& path);
    // Adds "folder/name" for each of `names`, in their order, that ends in ".aaf"
    // (`folder` keeps a trailing '/' of its own); gives the names added.
    std::vector<std::string> add_folder_entries(const std::string& folder,
                                                const std::vector<std::string>& names);
    // Removes the path at `index`; an index past the end is ignored.
    void remove(std::size_t index);
    void clear() { paths_.clear(); }

    const std::vector<std::string>& paths() const { return paths_; }
    std::size_t size() const { return paths_.size(); }
    bool empty() const { return paths_.empty(); }

  private:
    std::vector<std::string> paths_;
};

}  // namespace zembrix::batch
