#pragma once

// One input's AAF file as the stages of its batch item share it: opened and
// parsed once, by the first stage that reads it.

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "aaf/model.hpp"

namespace zembrix::timeline {

class InputFile {
  public:
    explicit InputFile(std::filesystem::path path) : path_(std::move(path)) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The file, opened at the first call. A file that could not be opened
    // throws, at this call and every later one, what opening it threw.
    const aaf::File& file();

  private:
    std::filesystem::path path_;
    std::optional<aaf::File> file_;
    std::exception_ptr open_failure_;
};

}  // namespace zembrix::timeline
