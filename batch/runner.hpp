#pragma once

// The batch: every input file in list order through the extraction stages,
// one FileResult each, then the report.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/log.hpp"

namespace zembrix::batch {

struct FileResult {
    std::string filename;
    bool success = false;
    std::optional<std::string> warning;
    std::optional<std::string> error;
};

// The last component of a path text.
std::string file_name(std::string_view path);
// `filename` without its extension (".aaf" and "..aaf" keep theirs).
std::string base_name(std::string_view filename);
// The output folder joined with "{base_name}_extracted".
std::filesystem::path file_output_dir(const std::string& output_base_dir,
                                      const std::string& base_name);

// What the worker hands to the UI thread (or the headless tool). Each is
// called on the worker thread; the window posts them through its ordered hand-over.
struct BatchCallbacks {
    std::function<void(int value)> progress;  // after each file: idx
    std::function<void(const std::string& title, const std::string& text)> completion;
    std::function<void()> restore_buttons;  // last, after both flags are reset
};

class BatchRunner {
public:
    BatchRunner(Log& log, std::atomic<bool>& processing, std::atomic<bool>& stop_requested,
                BatchCallbacks callbacks);

    // The body of the worker thread. Nothing escapes it.
    void _process_batch_thread(std::vector<std::string> file_list, std::string output_base_dir);

    bool _extract_single_file(const std::filesystem::path& input_file,
                              const std::filesystem::path& output_dir,
                              const std::string& base_name);

    // Writes "extraction_report.txt" into `output_dir`; never fails outward.
    void _generate_extraction_report(const std::string& output_dir,
                                     const std::vector<FileResult>& results);

    const std::vector<FileResult>& results() const { return results_; }

private:
    Log& log_;
    std::atomic<bool>& processing_;
    std::atomic<bool>& stop_requested_;
    BatchCallbacks callbacks_;
    std::vector<FileResult> results_;
};

}  // namespace zembrix::batch
