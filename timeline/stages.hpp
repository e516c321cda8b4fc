#pragma once

// The extraction stages of one input file, as the batch runner calls them.
// None of them fails outward: each logs its own failures and returns a plain result.

#include <filesystem>
#include <string>
#include <utility>

#include "timeline/log.hpp"

namespace zembrix::timeline {

// Pre-check for the reference pattern of a known bad export.
// (true, "OK") when nothing suspicious was found or the file could not be read.
std::pair<bool, std::string> verify_aaf_essence_references(const std::filesystem::path& aaf_path);

// The stages that log: bound to one Log for their lifetime.
class Extractor {
public:
    explicit Extractor(Log& log) : log_(log) {}

    // Rebuilds the first top-level composition's tracks into `output_dir`.
    // Returns the number of track files written.
    int _extract_timeline_clips(const std::filesystem::path& input_file,
                                const std::filesystem::path& output_dir,
                                const std::string& base_name);

    // Fallback: writes the embedded streams themselves. True when it wrote files.
    bool _extract_essence_objects(const std::filesystem::path& input_file,
                                  const std::filesystem::path& output_dir,
                                  const std::string& base_name);

    Log& log() { return log_; }

private:
    Log& log_;
};

}  // namespace zembrix::timeline
