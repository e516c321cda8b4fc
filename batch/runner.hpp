#pragma once

// The batch: every input file in list order through the extraction stages,
// one FileResult each, then the report (batch/report.hpp).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/report.hpp"
#include "batch/staging.hpp"
#include "common/log.hpp"
#include "timeline/input.hpp"
#include "timeline/linked.hpp"
#include "timeline/records.hpp"
#include "timeline/stages.hpp"

namespace zembrix::batch {

// The last component of a path text.
std::string file_name(std::string_view path);
// `filename` without its extension (".aaf" and "..aaf" keep theirs).
std::string base_name(std::string_view filename);
// The output folder joined with "{base_name}_extracted": an input's first
// choice of subfolder, which this does not change. Within a batch, a later
// input whose folder it would repeat gets "_2", "_3", ... after it
// (output_subfolders).
std::filesystem::path file_output_dir(const std::string& output_base_dir,
                                      const std::string& base_name);

// The subfolders a batch of `inputs` uses, in list order (file_output_dir,
// with "_2", "_3", ... for later inputs of a name already taken).
std::vector<std::filesystem::path> output_subfolders(const std::string& output_base_dir,
                                                     const std::vector<std::string>& inputs);

// Why a file that a tool writes beside the batch (its JSON summary, a list)
// at `file` would overwrite what the batch reads or writes: an input, a file
// inside one of the batch's output subfolders, or the report; nothing when it
// is none of them. Paths are compared as the file system resolves them.
std::optional<std::string> batch_file_clash(const std::filesystem::path& file,
                                            const std::vector<std::string>& inputs,
                                            const std::string& output_base_dir);

// Where the file being processed stands.
struct FileProgress {
    std::size_t index = 0;  // from 1
    std::size_t total = 0;
    std::string base_name;
    // What its stages write (timeline::OutputOptions::on_progress); empty
    // before they write anything.
    std::string writing;
    double fraction = 0.0;  // of `writing`
};

// What the worker hands to the UI thread (or the headless tool). Each is
// called on the worker thread; the window posts them through its ordered hand-over.
struct BatchCallbacks {
    std::function<void(int value)> progress;  // after each file: idx
    // When a file starts (after its header lines) and, with the default
    // stages, as they write its files: often, the receiver limits its own work.
    std::function<void(const FileProgress&)> file_progress;
    // Before the batch-end lines: the report's, the summary, or the lines of
    // a failure outside any file.
    std::function<void()> batch_end;
    std::function<void(const std::string& title, const std::string& text)> completion;
    std::function<void()> restore_buttons;  // last, after both flags are reset
};

// The parts of the runner a caller may put others in place of (the tests do):
// the extraction stages it calls for one input and the report's clock. An empty
// hook means the runner's own: the real stage of timeline/stages.hpp, bound to
// the runner's Log, or the local clock. A stage hook throws
// timeline::FileFailure to fail the file with that cause: no later stage runs.
struct StageHooks {
    std::function<std::pair<bool, std::string>(const std::filesystem::path& input_file)>
        verify_references;
    std::function<int(const std::filesystem::path& input_file,
                      const std::filesystem::path& output_dir, const std::string& base_name)>
        extract_timeline_clips;
    std::function<bool(const std::filesystem::path& input_file,
                       const std::filesystem::path& output_dir, const std::string& base_name)>
        extract_essence_objects;
    // The date line's text; empty: the local date and time.
    std::function<std::string()> report_date_time;
};

// The settings of a batch, as the window and the headless tool take them from
// their user: where linked media are looked for and how the files are written.
struct BatchOptions {
    // Folders the timeline stage searches for linked media, after the folder
    // of each input.
    std::vector<std::filesystem::path> media_dirs;
    // Track files as Broadcast WAV, dated with the batch's start.
    bool bwf = false;
    // Tracks muted in the editor are rendered too.
    bool all_tracks = false;
    // The rate and width of every track file; absent: the played sources'
    // (timeline::OutputOptions).
    std::optional<std::uint32_t> sample_rate;
    std::optional<unsigned> bits_per_sample;
    // The repair of clips that all start at their source's first sample.
    bool repair = true;
    // Every track file starts at its composition's earliest clip
    // (timeline::OutputOptions::start_at_first_clip).
    bool start_at_first_clip = false;
};

class BatchRunner {
  public:
    BatchRunner(Log& log, std::atomic<bool>& processing, std::atomic<bool>& stop_requested,
                BatchCallbacks callbacks, BatchOptions options = {}, StageHooks stages = {});
    // The default stages refer to the runner: it stays where it was made.
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // The body of the worker thread. Nothing escapes it.
    void _process_batch_thread(std::vector<std::string> file_list, std::string output_base_dir);

    bool _extract_single_file(const std::filesystem::path& input_file,
                              const std::filesystem::path& output_dir,
                              const std::string& base_name);

    // Writes "extraction_report.txt" into `output_dir`; never fails outward.
    void _generate_extraction_report(const std::string& output_dir,
                                     const std::vector<FileResult>& results);

    // Adds a warning to the record of the file being processed (its record
    // ends "with warnings"); for the stages, which the runner's own stages
    // reach through timeline::OutputOptions::on_warning.
    void warn(const std::string& text) { warnings_.push_back(text); }

    // The records of the last batch, in processing order.
    const std::vector<FileResult>& results() const { return results_; }
    // The message of the last report failure; absent when the report was saved.
    const std::optional<std::string>& report_error() const { return report_error_; }
    // True when the last batch's report was written.
    bool report_saved() const { return report_saved_; }
    // True when the last batch ended through a failure outside any file.
    bool critical_error() const { return critical_error_; }

  private:
    // The counts and subfolders of the running batch; what it reads (its
    // inputs and media folders, each named and resolved), which no subfolder
    // it replaces may hold.
    struct BatchProgress {
        int successful = 0;
        int failed = 0;
        std::set<std::filesystem::path> used_dirs;
        std::vector<std::pair<std::string, std::filesystem::path>> reads;
    };
    // The steps of _process_batch_thread.
    void begin_batch();
    void log_batch_start(std::size_t total_files, const std::string& output_base_dir);
    // One input: its subfolder, the pre-check and the extraction, logged and
    // counted; a failure of the file becomes its record.
    FileResult process_one_file(const std::string& path, std::size_t idx, std::size_t total_files,
                                const std::string& output_base_dir, BatchProgress& progress);
    // The steps of process_one_file, for the input `run` stands for.
    struct FileRun;
    // Hands the input's start to the file_progress callback.
    void report_file_started(std::size_t idx, std::size_t total_files, const std::string& base);
    // Puts back results a run that is gone left aside, notes whether the
    // subfolder holds earlier results, and makes the staging folder.
    void prepare_subfolder(FileRun& run, const BatchProgress& progress);
    // The pre-check of the input's essence references: its warning, logged.
    void pre_check(const std::string& path, FileResult& result);
    // The extraction stages: nothing when they extracted the input, else the
    // record's error.
    std::optional<std::string> run_stages(const std::string& path, const FileRun& run,
                                          const std::string& base);
    // The stages' log lines name paths as given again; the stages' warnings go
    // to the record, naming the subfolder.
    void finish_stages(const FileRun& run, FileResult& result);
    // The outcome of the stages, counted and logged.
    void record_success(const FileRun& run, FileResult& result, const std::string& base,
                        BatchProgress& progress);
    void record_failure(const FileRun& run, FileResult& result, const std::string& base,
                        std::string error, BatchProgress& progress);
    // Removes a staging folder that was not put in place, and the files
    // recorded written into it.
    void discard_staging(FileRun& run);
    // In the handler of a failure of the input: the record fails with its
    // message, whatever its outcome was.
    void record_file_failure(FileRun& run, FileResult& result, BatchProgress& progress);
    void log_batch_summary(const std::string& output_base_dir, const BatchProgress& progress);
    void show_completion(const std::string& output_base_dir, const BatchProgress& progress);
    // The input file the default stages share, opened by the first that reads
    // it; another path is opened afresh.
    timeline::InputFile& opened(const std::filesystem::path& input_file);

    Log& log_;
    // What the default stages log through: their lines name the subfolder, not
    // the staging folder they write in.
    StagedNamesLog stage_log_{log_};
    std::atomic<bool>& processing_;
    std::atomic<bool>& stop_requested_;
    BatchCallbacks callbacks_;
    StageHooks stages_;
    BatchOptions options_;
    // The default stages' options for the running batch; the files they report
    // written and missing are gathered until the input's record takes them.
    timeline::OutputOptions output_;
    std::vector<timeline::WrittenFile> written_;
    // The warnings of the file being processed, and the failure that ended its
    // timeline stage before any track was written.
    std::vector<std::string> warnings_;
    std::optional<std::string> timeline_error_;
    std::vector<timeline::MissingMedia> missing_;
    FileProgress file_progress_;
    std::shared_ptr<timeline::MxfIndex> mxf_index_;
    // The file being processed, as its default stages share it (closed when it is done).
    std::optional<timeline::InputFile> input_;
    std::vector<FileResult> results_;
    std::optional<std::string> report_error_;
    bool report_saved_ = false;
    bool critical_error_ = false;
};

}  // namespace zembrix::batch
