// The batch runner: the worker's loop over the input files, the single-file
// extraction and the batch-end lines.

#include "batch/runner.hpp"

#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "common/printable.hpp"
#include "timeline/extractor.hpp"
#include "timeline/linked.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace zembrix::batch {

namespace {

// Between the files of the batch's log.
const std::string kFileRule(50, '-');

// On Windows both slashes end a folder name; elsewhere a backslash is an ordinary character, so
// "a\b.aaf" is one file name there.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The readable name of an exception's dynamic type.
std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so it must go back through std::free and not
    // delete. The unique_ptr does that after the return value has been copied into a std::string.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
#endif
    // Also the fallback when demangling fails: the text is then the implementation's raw type
    // name.
    return type.name();
}

// The message text of the exception being handled. A file-system failure reads
// as the platform's message and the path it concerns.
std::string current_message() {
    try {
        // Rethrows the active exception to sort it by type, so this may be called only while a
        // handler is running; with no active exception, a bare throw ends the program. The
        // filesystem_error handler has to stand before the std::exception one, its base class, or
        // it would not be reached.
        throw;
    } catch (const std::filesystem::filesystem_error& e) {
        std::string text = e.code().message();
        if (!e.path1().empty()) text += ": " + e.path1().string();
        return text;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The dynamic type of the exception being handled.
std::string current_type() {
    try {
        throw;
    } catch (const std::exception& e) {
        return type_name(typeid(e));
    } catch (...) {
        return "unknown exception";
    }
}

// The record's error for a file a stage failed as a whole.
std::string failure_text(const timeline::FileFailure& failure) {
    switch (failure.cause()) {
        case timeline::FileFailure::Cause::output_not_written:
            return std::string("Could not write output: ") + failure.what();
        case timeline::FileFailure::Cause::input_unreadable:
            return std::string("Cannot read AAF file: ") + failure.what();
        case timeline::FileFailure::Cause::linked_media_missing:
            return failure.what();
    }
    // Reached only for a cause outside the listed enumerators. With no default label in the
    // switch, compilers can warn when a new cause is added and not handled here.
    return failure.what();
}

// Closes the input the stages of a file opened when the file is done, however it ends.
struct ClosesInput {
    // A reference to the runner's own optional, so the reset closes the shared file itself and the
    // next input starts with none open.
    std::optional<timeline::InputFile>& input;
    ~ClosesInput() { input.reset(); }
};

}  // namespace

std::string file_name(std::string_view path) {
    // Walks back from the end to just after the last separator: "in/show.aaf" has 11 characters
    // and i stops at 3, giving "show.aaf". A path without a separator is returned whole, and one
    // that ends in a separator gives an empty name.
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1])) --i;
    return std::string(path.substr(i));
}

std::string base_name(std::string_view filename) {
    // Only the last dot counts: "show.v2.aaf" becomes "show.v2".
    std::size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return std::string(filename);
    std::string_view stem = filename.substr(0, dot);
    // A stem that is empty or made of dots alone is no usable name. For "..aaf" the last dot is at
    // 1, the stem is ".", and the whole name is kept.
    if (stem.find_first_not_of('.') == std::string_view::npos) return std::string(filename);
    return std::string(stem);
}

std::filesystem::path file_output_dir(const std::string& output_base_dir,
                                      const std::string& base_name) {
    return std::filesystem::path(output_base_dir) / (base_name + "_extracted");
}

BatchRunner::BatchRunner(Log& log, std::atomic<bool>& processing, std::atomic<bool>& stop_requested,
                         BatchCallbacks callbacks, BatchOptions options, StageHooks stages)
    : log_(log),
      processing_(processing),
      stop_requested_(stop_requested),
      callbacks_(std::move(callbacks)),
      stages_(std::move(stages)),
      options_(std::move(options)) {
    // Only empty hooks are filled, so a caller's own stage stays in place. The lambdas here
    // capture `this`, which is why the runner must not be copied or moved.
    if (!stages_.verify_references) {
        stages_.verify_references = [this](const std::filesystem::path& input) {
            return timeline::verify_aaf_essence_references(opened(input));
        };
    }
    // The stages report through these callbacks while they run. What they gather is per input:
    // warnings are taken by finish_stages, written and missing files by the batch loop after the
    // input returns.
    output_.on_written = [this](const timeline::WrittenFile& file) { written_.push_back(file); };
    output_.on_warning = [this](const std::string& text) { warn(text); };
    // Kept aside and not yet a warning: _extract_single_file decides what it means once the raw
    // stage has run.
    output_.on_timeline_error = [this](const std::string& text) { timeline_error_ = text; };
    output_.on_missing = [this](const timeline::MissingMedia& m) { missing_.push_back(m); };
    // Without a receiver on_progress is left unset. With one, only the two fields below change per
    // call; index, total and base name stay as report_file_started set them.
    if (callbacks_.file_progress) {
        output_.on_progress = [this](const std::string& writing, double fraction) {
            file_progress_.writing = writing;
            file_progress_.fraction = fraction;
            callbacks_.file_progress(file_progress_);
        };
    }
    if (!stages_.extract_timeline_clips) {
        stages_.extract_timeline_clips = [this](const std::filesystem::path& input,
                                                const std::filesystem::path& out,
                                                const std::string& base) {
            // The extractor is made for each call, so it sees the options and the MXF index that
            // begin_batch set for the current batch, not those from construction time.
            return timeline::Extractor(stage_log_, options_.media_dirs, output_, mxf_index_)
                ._extract_timeline_clips(opened(input), out, base);
        };
    }
    if (!stages_.extract_essence_objects) {
        stages_.extract_essence_objects = [this](const std::filesystem::path& input,
                                                 const std::filesystem::path& out,
                                                 const std::string& base) {
            return timeline::Extractor(stage_log_, options_.media_dirs, output_)
                ._extract_essence_objects(opened(input), out, base);
        };
    }
}

timeline::InputFile& BatchRunner::opened(const std::filesystem::path& input_file) {
    // The pre-check and both default stages ask for the same path, so one opening serves all
    // three. Another path destroys the held file first, so a reference returned earlier must not
    // be used after that. If opening throws, the optional is left empty and the next call tries
    // again.
    if (!input_ || input_->path() != input_file) input_.emplace(input_file);
    return *input_;
}

// Tries the timeline first and falls back to the raw embedded streams only when it gave no clips.
// True means the file counts as done; false means no audio was found or a general error was logged
// here. Only FileFailure leaves this method, for run_stages to turn into the record's error.
bool BatchRunner::_extract_single_file(const std::filesystem::path& input_file,
                                       const std::filesystem::path& output_dir,
                                       const std::string& base_name) {
    try {
        // An error left by the previous input must not be reported as this one's.
        timeline_error_.reset();
        if (stages_.extract_timeline_clips(input_file, output_dir, base_name) > 0) return true;
        // Held until the raw stage has ended: it becomes a warning only if that stage succeeded.
        // If that stage returns false, this text is not added to the record.
        const std::optional<std::string> timeline_error = std::move(timeline_error_);
        log_.log("  [!] No timeline clips, extracting raw essence...");
        const bool raw = stages_.extract_essence_objects(input_file, output_dir, base_name);
        // The embedded streams are no stand-in for tracks the timeline should have given.
        if (raw && timeline_error) {
            warn("Timeline error: " + *timeline_error +
                 "; the embedded streams were written instead");
        }
        return raw;
    } catch (const timeline::NothingPlays&) {
        return true;  // the editor plays nothing: done, with its warning
    } catch (const timeline::FileFailure&) {
        // Passed on so that its cause reaches the record; the handler below would reduce it to a
        // log line and a plain false.
        throw;
    } catch (...) {
        // Logging can throw as well. That second failure is dropped so the method still returns
        // false and the file is recorded as failed.
        try {
            log_.log("  [ERROR] " + printable(current_message()));
        } catch (...) {
        }
    }
    return false;
}

// Clears what the last batch left for the accessors and copies the options into the form the
// stages take. It has to run before any default stage, since the timeline stage is handed the
// index made here.
void BatchRunner::begin_batch() {
    results_.clear();
    report_error_.reset();
    report_saved_ = false;
    critical_error_ = false;
    // MXF files in the media folders are indexed once per batch, as they are asked for.
    mxf_index_ = std::make_shared<timeline::MxfIndex>();
    output_.bwf = options_.bwf;
    output_.all_tracks = options_.all_tracks;
    output_.sample_rate = options_.sample_rate;
    output_.bits_per_sample = options_.bits_per_sample;
    output_.repair = options_.repair;
    output_.start_at_first_clip = options_.start_at_first_clip;
    if (options_.bwf) {
        // "yyyy-mm-dd hh:mm:ss", read once: every file of the batch carries the same.
        const std::string now = report_date_time_now();
        // Characters 0 to 9 are the date and 11 to 18 the time; the space at 10 is skipped.
        output_.origination_date = now.substr(0, 10);
        output_.origination_time = now.substr(11, 8);
    }
}

void BatchRunner::log_batch_start(std::size_t total_files, const std::string& output_base_dir) {
    log_.log("\n" + kDoubleRule);
    log_.log("BATCH EXTRACTION STARTED");
    log_.log(kDoubleRule);
    log_.log("Total files: " + std::to_string(total_files));
    log_.log("Output: " + printable(output_base_dir));
    log_.log("");
}

namespace {

// Inputs of one batch never share a subfolder: a later one with the same base
// name gets "_2", "_3", ... after it.
std::filesystem::path unused_output_dir(const std::string& output_base_dir, const std::string& base,
                                        std::set<std::filesystem::path>& used_dirs) {
    const std::filesystem::path first_dir = file_output_dir(output_base_dir, base);
    std::filesystem::path out_dir = first_dir;
    // insert reports false while the folder is already taken, so the loop tries the next number.
    // With "a/mix.aaf" and "b/mix.aaf" the first gets "mix_extracted" and the second
    // "mix_extracted_2". Paths are normalised for the set, so "out/./x" and "out/x" count as one.
    // Only this batch's choices matter here, not what is on disk.
    for (int n = 2; !used_dirs.insert(out_dir.lexically_normal()).second; ++n)
        out_dir = first_dir.string() + "_" + std::to_string(n);
    return out_dir;
}

// `path` made absolute and resolved as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    // The error_code overloads keep a path problem from throwing: each failure falls back to the
    // best purely textual form. weakly_canonical follows links in the part that exists and keeps
    // the rest, so output that is not there yet can be compared too.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path.lexically_normal();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (resolved(a) == resolved(b)) return true;
    std::error_code ec;
    // equivalent fails when a file does not exist; that sets ec and counts as not the same.
    return std::filesystem::equivalent(a, b, ec) && !ec;  // hard links too
}

// `path` is `folder` or lies somewhere inside it.
bool lies_in(const std::filesystem::path& resolved_path,
             const std::filesystem::path& resolved_folder) {
    // Both paths must already be resolved, because this compares text only. Against
    // "/out/a_extracted", "/out/a_extracted/x.wav" gives "x.wav" and lies inside, "/out/b" gives
    // "../b" and does not, and the folder itself gives "." and counts as inside. An empty result
    // means no relative path exists, such as between two drives.
    const std::filesystem::path rel = resolved_path.lexically_relative(resolved_folder);
    return !rel.empty() && *rel.begin() != "..";
}

bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return lies_in(resolved(path), resolved(folder));
}

void create_output_dir(const std::filesystem::path& out_dir) {
    std::error_code ec;
    // True for a plain file of that name as well, which is then left as it is. A missing path is
    // not an error here; ec is set when the state cannot be determined, and that fails the input.
    bool exists = std::filesystem::exists(out_dir, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot check", out_dir, ec);
    if (!exists) std::filesystem::create_directories(out_dir);
}

// A folder holding anything: results of an earlier run.
bool holds_results(const std::filesystem::path& out_dir) {
    std::error_code ec;
    // An error while looking counts as no results, as does a missing or empty folder.
    return std::filesystem::is_directory(out_dir, ec) && !std::filesystem::is_empty(out_dir, ec) &&
           !ec;
}

// What the batch reads, named for a message and resolved once.
std::vector<std::pair<std::string, std::filesystem::path>> batch_reads(
    const std::vector<std::string>& inputs, const std::vector<std::filesystem::path>& media_dirs) {
    std::vector<std::pair<std::string, std::filesystem::path>> reads;
    for (const std::string& input : inputs)
        reads.emplace_back("the input " + input, resolved(input));
    for (const std::filesystem::path& media : media_dirs)
        reads.emplace_back("the media folder " + media.string(), resolved(media));
    return reads;
}

// A subfolder is replaced whole: it may hold nothing the batch reads.
void refuse_reading_from(const std::filesystem::path& out_dir,
                         const std::vector<std::pair<std::string, std::filesystem::path>>& reads) {
    const std::filesystem::path folder = resolved(out_dir);
    for (const auto& [name, path] : reads) {
        // The test runs one way: an input or media folder inside the subfolder is refused, while a
        // media folder that contains the subfolder is allowed. The throw reaches process_one_file,
        // so it fails this input and the batch goes on.
        if (lies_in(path, folder))
            throw std::runtime_error(name + " lies in the output subfolder " + out_dir.string() +
                                     ", which the results replace");
    }
}

}  // namespace

std::vector<std::filesystem::path> output_subfolders(const std::string& output_base_dir,
                                                     const std::vector<std::string>& inputs) {
    // Starts from an empty set and walks the list in the same order as the batch loop, so the
    // numbered names match those the batch will choose. A different order would give the suffixes
    // to other inputs.
    std::set<std::filesystem::path> used_dirs;
    std::vector<std::filesystem::path> folders;
    for (const std::string& input : inputs)
        folders.push_back(
            unused_output_dir(output_base_dir, base_name(file_name(input)), used_dirs));
    return folders;
}

std::optional<std::string> batch_file_clash(const std::filesystem::path& file,
                                            const std::vector<std::string>& inputs,
                                            const std::string& output_base_dir) {
    // The first clash found is the one reported, in the order inputs, report, subfolders. The
    // subfolders need not exist yet.
    for (const std::string& input : inputs) {
        if (same_file(file, input)) return "it is the input " + input;
    }
    const std::filesystem::path report = std::filesystem::path(output_base_dir) / kReportFileName;
    if (same_file(file, report)) return "it is the batch report " + report.string();
    for (const std::filesystem::path& folder : output_subfolders(output_base_dir, inputs)) {
        if (within(file, folder)) return "it lies in the output subfolder " + folder.string();
    }
    return std::nullopt;
}

// One input while it runs. Its results are built in a staging folder and put
// in place of its subfolder when it is done; a failed input leaves earlier
// results as they were (and says so).
struct BatchRunner::FileRun {
    // Keeps a reference, so the record must outlive the run, and a subfolder assigned to the
    // record later is seen here.
    explicit FileRun(const std::filesystem::path& subfolder) : subfolder(subfolder) {}

    // The record's subfolder, once chosen.
    const std::filesystem::path& subfolder;
    // None when a file bears the subfolder's name: the stages write there.
    std::optional<StagedSubfolder> staging;
    bool had_results = false;
    bool committed = false;

    // Where the stages write.
    const std::filesystem::path& stage_dir() const { return staging ? staging->path() : subfolder; }
    // `text` naming the subfolder where it names the staging folder.
    std::string final_names(std::string text) const {
        // Needs the staging folder's path, so the text has to be translated while `staging` is
        // still set.
        return staging ? with_subfolder_names(std::move(text), staging->path(), subfolder) : text;
    }
    // A failed input's writes stand only where there were no results before.
    void keep_results(bool extracted) {
        // A success is put in place either way. A failure is put in place only if the subfolder
        // held nothing before; otherwise `committed` stays false and discard_staging removes the
        // new files.
        if (staging && (extracted || !had_results)) {
            staging->commit();
            committed = true;
        }
    }
};

namespace {

void log_file_header(Log& log, std::size_t idx, std::size_t total_files,
                     const std::string& filename) {
    log.log("\n[" + std::to_string(idx) + "/" + std::to_string(total_files) + "] " +
            printable(filename));
    log.log(kFileRule);
}

// What became of the results an earlier run left in `subfolder`.
void log_earlier_results(Log& log, const std::filesystem::path& subfolder, const char* fate) {
    log.log("    [i] The earlier results in " + printable(subfolder.string()) + fate);
}

// A file that bears the subfolder's name is left alone: the stages cannot
// write there.
bool file_in_place(const std::filesystem::path& subfolder) {
    std::error_code ec;
    return std::filesystem::exists(subfolder, ec) && !std::filesystem::is_directory(subfolder, ec);
}

}  // namespace

void BatchRunner::report_file_started(std::size_t idx, std::size_t total_files,
                                      const std::string& base) {
    if (!callbacks_.file_progress) return;
    // Assigns the whole struct, so the file name and fraction of the previous input do not show up
    // under this one.
    file_progress_ = {idx, total_files, base, {}, 0.0};
    callbacks_.file_progress(file_progress_);
}

// The order matters. Recovery comes first so that results put back are counted as earlier results,
// and both checks of the subfolder come before it is created. If a step throws, `had_results`
// already tells the failure handler whether to say that earlier results are kept.
void BatchRunner::prepare_subfolder(FileRun& run, const BatchProgress& progress) {
    if (recover_subfolder(run.subfolder))
        log_earlier_results(log_, run.subfolder, " were put back in place");
    const bool stages_write_in_place = file_in_place(run.subfolder);
    run.had_results = holds_results(run.subfolder);
    create_output_dir(run.subfolder);
    if (!stages_write_in_place) {
        // Has to pass before staging begins, since a commit replaces the subfolder with all it
        // holds.
        refuse_reading_from(run.subfolder, progress.reads);
        run.staging.emplace(run.subfolder);
        // From here on, stage log lines are translated until finish_stages or record_file_failure
        // clears the names.
        stage_log_.rename(run.staging->path(), run.subfolder);
    }
}

// A bad reference only warns, and extraction still goes ahead. The text goes to `warning`, apart
// from the stages' `warnings`. An exception from the hook is not caught here and fails the input.
void BatchRunner::pre_check(const std::string& path, FileResult& result) {
    auto [is_ok, message] = stages_.verify_references(std::filesystem::path(path));
    if (!is_ok) {
        log_.log("  [!] PRE-CHECK: " + printable(message));
        result.warning = message;
    }
}

std::optional<std::string> BatchRunner::run_stages(const std::string& path, const FileRun& run,
                                                   const std::string& base) {
    try {
        if (_extract_single_file(std::filesystem::path(path), run.stage_dir(), base))
            return std::nullopt;
        // Also the record's text when _extract_single_file logged a general error and returned
        // false; the details are then in the log alone.
        return "Extraction failed - no audio found";
    } catch (const timeline::FileFailure& failure) {
        return failure_text(failure);
    }
}

// Runs after the stages whether they succeeded or failed, and before the outcome is recorded,
// because record_success chooses its line by `result.warnings`.
void BatchRunner::finish_stages(const FileRun& run, FileResult& result) {
    stage_log_.rename({}, {});
    for (std::string& warning : warnings_) warning = run.final_names(std::move(warning));
    result.warnings = std::move(warnings_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // input.
    warnings_.clear();
}

void BatchRunner::record_success(const FileRun& run, FileResult& result, const std::string& base,
                                 BatchProgress& progress) {
    ++progress.successful;
    // Set together with the count: record_file_failure relies on this flag to know that a success
    // must be taken back.
    result.success = true;
    // The pre-check's warning has its own line above; the outcome line says
    // what the stages left incomplete.
    log_.log((result.warnings.empty() ? "[OK] Completed: " : "[OK] Completed with warnings: ") +
             printable(base));
    if (run.had_results && run.committed)
        log_earlier_results(log_, run.subfolder, " were replaced");
}

void BatchRunner::record_failure(const FileRun& run, FileResult& result, const std::string& base,
                                 std::string error, BatchProgress& progress) {
    ++progress.failed;
    // Once set, this marks the failure as counted, so that a later exception in the same input
    // does not count it again.
    result.error = run.final_names(std::move(error));
    log_.log("[ERROR] Failed: " + printable(base));
    if (run.had_results) log_earlier_results(log_, run.subfolder, " are kept");
}

void BatchRunner::discard_staging(FileRun& run) {
    // Does nothing after a commit or when the stages wrote in place; the recorded files then exist
    // and stay in the record.
    if (run.staging && !run.committed) {
        run.staging->discard();
        written_.clear();  // gone with the staging folder
    }
}

void BatchRunner::record_file_failure(FileRun& run, FileResult& result, BatchProgress& progress) {
    stage_log_.rename({}, {});
    // A failure after the outcome was decided turns that outcome into a
    // failure, so the counts always match the records.
    std::string message = run.final_names(current_message());
    // Example: the "[OK]" line throws after the success was counted. `successful` goes back down
    // by one, `error` is still absent, so `failed` goes up by one and the input is counted once.
    if (result.success) {
        result.success = false;
        --progress.successful;
    }
    // An error already present means record_failure counted this input before the later exception.
    if (!result.error) ++progress.failed;
    result.error = message;
    log_.log("[ERROR] " + printable(result.filename) + ": " + printable(message));
    discard_staging(run);
    if (run.had_results && !run.committed) log_earlier_results(log_, run.subfolder, " are kept");
}

// Carries one input from header to outcome. Exceptions in the steps inside the try become a failed
// record, so the batch can go on to the next input.
FileResult BatchRunner::process_one_file(const std::string& path, std::size_t idx,
                                         std::size_t total_files,
                                         const std::string& output_base_dir,
                                         BatchProgress& progress) {
    FileResult result;
    result.filename = file_name(path);
    // An input that threw before finish_stages leaves its warnings behind; they must not end up in
    // this record.
    warnings_.clear();
    const ClosesInput closes_input{input_};
    // Bound while `output_dir` is still empty; the assignment inside the try fills it for both the
    // record and the run.
    FileRun run(result.output_dir);
    try {
        log_file_header(log_, idx, total_files, result.filename);
        const std::string base = base_name(result.filename);
        report_file_started(idx, total_files, base);
        result.output_dir = unused_output_dir(output_base_dir, base, progress.used_dirs);
        prepare_subfolder(run, progress);
        pre_check(path, result);
        std::optional<std::string> error = run_stages(path, run, base);
        finish_stages(run, result);
        // Committed before the outcome is counted and logged. If putting the results in place
        // throws, the input is recorded as a failure and no "[OK]" line has been written.
        run.keep_results(!error);
        if (error)
            record_failure(run, result, base, std::move(*error), progress);
        else
            record_success(run, result, base, progress);
        // Has work to do only when a failed input had earlier results; in other cases the staging
        // folder was committed or there was none.
        discard_staging(run);
    } catch (...) {
        record_file_failure(run, result, progress);
    }
    return result;
}

void BatchRunner::log_batch_summary(const std::string& output_base_dir,
                                    const BatchProgress& progress) {
    // Overlaps the other two counts: with two successes, one of them warned, and one failure with
    // a warning, the lines read 2, 1 and 2. A file with both kinds of warning counts once.
    int warned = 0;
    for (const FileResult& r : results_)
        if (r.warning || !r.warnings.empty()) ++warned;
    log_.log("\n" + kDoubleRule);
    log_.log("BATCH EXTRACTION COMPLETE");
    log_.log(kDoubleRule);
    log_.log("Successful: " + std::to_string(progress.successful));
    log_.log("Failed: " + std::to_string(progress.failed));
    log_.log("With warnings: " + std::to_string(warned));
    log_.log("Output: " + printable(output_base_dir));
    // Depends on the report having been tried already, so this summary must come after
    // _generate_extraction_report.
    if (!report_error_) log_.log(std::string("Report: ") + kReportFileName);
}

void BatchRunner::show_completion(const std::string& output_base_dir,
                                  const BatchProgress& progress) {
    if (!callbacks_.completion) return;
    // Counts the inputs taken up, not the whole list: a batch of five stopped before the third
    // says 2.
    std::string text = "Processed " + std::to_string(results_.size()) + " file(s)\n\n" +
                       "Successful: " + std::to_string(progress.successful) + "\n" +
                       "Failed: " + std::to_string(progress.failed) + "\n\n";
    if (report_error_)
        text += "Report could not be saved:\n" + printable(*report_error_);
    else
        text += "Report saved to:\n" +
                printable((std::filesystem::path(output_base_dir) / kReportFileName).string());
    callbacks_.completion("Extraction Complete", text);
}

void BatchRunner::_process_batch_thread(std::vector<std::string> file_list,
                                        std::string output_base_dir) {
    begin_batch();
    // Where the batch stands, for the diagnostic of a failure outside any file.
    std::string step = "logging the batch start";
    const std::size_t total_files = file_list.size();
    try {
        BatchProgress progress;
        // Resolved once, before any subfolder is touched, and then checked against each input's
        // subfolder.
        progress.reads = batch_reads(file_list, options_.media_dirs);
        log_batch_start(total_files, output_base_dir);

        for (std::size_t i = 0; i < total_files; ++i) {
            const std::size_t idx = i + 1;
            const std::string& path = file_list[i];
            step = "reading the stop flag before file " + std::to_string(idx);
            // Looked at only between inputs, so a running file is finished first. Leaving the loop
            // still leads to the report, the summary and the completion message for what was done.
            if (stop_requested_.load()) {
                log_.log("\n[!] Processing stopped by user");
                break;
            }

            step = "handling file " + std::to_string(idx) + " (" + printable(path) + ")";
            FileResult result = process_one_file(path, idx, total_files, output_base_dir, progress);

            step = "recording the result of file " + std::to_string(idx);
            // Taken only after process_one_file has returned, because a discarded staging folder
            // empties this list first.
            result.written = std::move(written_);
            written_.clear();
            result.missing_media = std::move(missing_);
            missing_.clear();
            results_.push_back(std::move(result));
            if (callbacks_.progress) callbacks_.progress(static_cast<int>(idx));
        }

        step = "ending the batch";
        // Called before the report and the summary so the receiver can act ahead of their log
        // lines.
        if (callbacks_.batch_end) callbacks_.batch_end();

        step = "writing the report";
        _generate_extraction_report(output_base_dir, results_);

        step = "logging the batch summary";
        log_batch_summary(output_base_dir, progress);

        step = "showing the completion message";
        show_completion(output_base_dir, progress);
    } catch (...) {
        critical_error_ = true;
        // Both texts come from the exception this handler holds, so they are read before the
        // nested try, whose own handler would have a different one active.
        const std::string message = current_message();
        const std::string type = current_type();
        try {
            // If the failure came after the normal call, this is a second call for the same batch,
            // so a receiver has to accept being called twice. An exception here or in the log
            // lines is dropped, so the flags below are still reset.
            if (callbacks_.batch_end) callbacks_.batch_end();
            log_.log("\n[CRITICAL ERROR] " + printable(message));
            log_.log("Batch failed while " + step + "\n" + "  exception: " + type + "\n" +
                     "  files taken up: " + std::to_string(results_.size()) + " of " +
                     std::to_string(total_files) + "\n" +
                     "  output: " + printable(output_base_dir));
        } catch (...) {
        }
    }

    // Reached after a normal end, a stop and a caught failure alike. Clearing the stop request
    // keeps it from ending the next batch before its first file.
    processing_.store(false);
    stop_requested_.store(false);
    try {
        // An exception that left a thread's function would end the program, so one from the
        // callback is swallowed.
        if (callbacks_.restore_buttons) callbacks_.restore_buttons();
    } catch (...) {
    }
}

}  // namespace zembrix::batch
