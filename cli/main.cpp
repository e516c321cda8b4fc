// zembrix-batch: the window's batch without the window, for scripts and servers.
//
//   zembrix-batch -o OUTPUT_DIR [--media DIR]... [OPTION]... INPUT...
//
// Runs the same batch as "EXTRACT ALL AUDIO" on the inputs and prints every log
// line to standard output (-q: the batch-end lines alone), with a progress line
// on standard error when that is a terminal. Ctrl-C once asks for a stop (the batch ends after the
// current file, with its report); a second Ctrl-C ends the program at once.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/inputs.hpp"
#include "batch/runner.hpp"
#include "batch/staging.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/summary.hpp"
#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/printable.hpp"

namespace {

using zembrix::printable;
using zembrix::cli::CommandLine;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// What was wrong, and where to read more.
int usage_error(const std::string& problem) {
    std::fprintf(stderr, "zembrix-batch: %s\nTry 'zembrix-batch --help'.\n",
                 printable(problem).c_str());
    return kExitUsage;
}

// What a command line that runs no batch prints; its exit status.
int answer(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::help:
            std::fputs(zembrix::cli::usage_text(), stdout);
            return kExitOk;
        case CommandLine::Action::version:
            std::printf("zembrix-batch %s\n", zembrix::batch::version().c_str());
            return kExitOk;
        default:
            return usage_error(line.error);
    }
}

// Adds the ".aaf" entries of `folder`, one level deep, in name order.
void add_folder(zembrix::batch::InputList& list, const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const std::filesystem::path& name : zembrix::batch::folder_entry_names(folder, ec))
        names.push_back(name.string());
    if (ec) {
        std::fprintf(stderr, "zembrix-batch: cannot list folder %s: %s\n",
                     printable(folder).c_str(), ec.message().c_str());
        return;
    }
    if (list.add_folder_entries(folder, names).empty())
        std::fprintf(stderr, "zembrix-batch: no new AAF files found in folder %s\n",
                     printable(folder).c_str());
}

// The inputs as the batch takes them: a folder's AAF files, each input once.
// A missing input stays in the list: the batch counts it as failed.
zembrix::batch::InputList input_list(const std::vector<std::string>& inputs) {
    zembrix::batch::InputList list;
    for (const std::string& input : inputs) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(input, ec);
        if (std::filesystem::is_directory(status)) {
            add_folder(list, input);
        } else {
            if (list.add(input) && !std::filesystem::exists(status))
                std::fprintf(stderr, "zembrix-batch: no such input: %s\n",
                             printable(input).c_str());
        }
    }
    return list;
}

// The files written at the end of the batch may not overwrite what the batch
// reads or writes, and their folders must take a file: false, and why on
// standard error, when one cannot be written.
bool batch_files_writable(const CommandLine& line, const std::vector<std::string>& inputs) {
    for (const auto& [file, what] : {std::pair{&line.json_file, "JSON file"},
                                     std::pair{&line.missing_file, "missing-media list"}}) {
        if (!*file) continue;
        if (const std::optional<std::string> clash =
                zembrix::batch::batch_file_clash(**file, inputs, *line.output_dir)) {
            std::fprintf(stderr, "zembrix-batch: cannot write %s %s: %s\n", what,
                         printable(**file).c_str(), printable(*clash).c_str());
            return false;
        }
        const std::filesystem::path folder = std::filesystem::path(**file).parent_path();
        if (const std::optional<std::string> problem = zembrix::batch::output_folder_problem(
                folder.empty() ? std::filesystem::path(".") : folder, false)) {
            std::fprintf(stderr, "zembrix-batch: cannot write %s %s: %s\n", what,
                         printable(**file).c_str(), problem->c_str());
            return false;
        }
    }
    return true;
}

// What the batch and the Ctrl-C watcher share.
struct BatchState {
    zembrix::cli::Console console;
    std::atomic<bool> processing{true};
    std::atomic<bool> stop_requested{false};
};

// Ctrl-C is taken by a thread of its own from sigwait, so nothing runs in a
// signal handler: the first asks for a stop, the second ends the program.
void watch_interrupts(sigset_t set, BatchState& state) {
    zembrix::cli::Console& console = state.console;
    int seen = 0;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        if (++seen >= 2) {
            // No half-written file may stay behind, not even under a temporary name.
            zembrix::abandon_writes_in_progress();
            zembrix::batch::abandon_staging_in_progress();
            console.clear_before_exit();
            _exit(kExitInterrupted);
        }
        if (state.processing.load() && !state.stop_requested.exchange(true))
            console.notice("\n[!] Stop requested...");
    }
}

// Blocks Ctrl-C in every thread before any is started and starts the watcher
// that takes it. What they share outlives main: the watcher may still look at it.
BatchState& watch_ctrl_c(bool quiet) {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);

    static BatchState state{zembrix::cli::Console(zembrix::cli::Console::for_terminal(quiet))};
    std::thread(watch_interrupts, interrupts, std::ref(state)).detach();
    return state;
}

// Writes what `text` makes into the --json or --missing-list `file`; false,
// and why on standard error, when it cannot.
bool write_batch_file(const std::string& file, const char* what,
                      const std::function<std::string()>& text) {
    try {
        zembrix::write_file_atomically(file, text());
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zembrix-batch: cannot write %s %s: %s\n", what,
                     printable(file).c_str(), printable(e.what()).c_str());
        return false;
    }
}

// The --json and --missing-list files of the finished batch; false when one
// could not be written.
bool write_batch_files(const CommandLine& line, const std::vector<std::string>& inputs,
                       const zembrix::batch::BatchRunner& runner) {
    const std::string& output_dir = *line.output_dir;
    const std::optional<std::string> report =
        runner.report_saved()
            ? std::optional(
                  (std::filesystem::path(output_dir) / zembrix::batch::kReportFileName).string())
            : std::nullopt;
    bool written = true;
    if (line.json_file) {
        written &= write_batch_file(*line.json_file, "JSON file", [&] {
            return zembrix::cli::json_summary(inputs, output_dir, runner.results(),
                                              line.options.bwf, report);
        });
    }
    if (line.missing_file) {
        written &= write_batch_file(*line.missing_file, "missing-media list",
                                    [&] { return zembrix::cli::missing_list(runner.results()); });
    }
    return written;
}

// Runs the batch of `inputs` as `line` asks; the exit status.
int run_batch(const CommandLine& line, const std::vector<std::string>& inputs) {
    BatchState& state = watch_ctrl_c(line.quiet);
    zembrix::cli::Console& console = state.console;
    zembrix::batch::BatchCallbacks callbacks;
    callbacks.file_progress = [&console](const zembrix::batch::FileProgress& p) {
        console.show(p);
    };
    callbacks.progress = [&console](int) { console.hide(); };
    callbacks.batch_end = [&console] { console.batch_end(); };
    zembrix::batch::BatchRunner runner(console, state.processing, state.stop_requested,
                                       std::move(callbacks), line.options);
    runner._process_batch_thread(inputs, *line.output_dir);

    const bool files_written = write_batch_files(line, inputs, runner);
    const auto& results = runner.results();
    // A report that could not be written fails the batch.
    const bool all_succeeded =
        files_written && runner.report_saved() && !runner.critical_error() &&
        results.size() == inputs.size() &&
        std::all_of(results.begin(), results.end(), [](const auto& r) { return r.success; });
    return all_succeeded ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line =
        zembrix::cli::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action != CommandLine::Action::run) return answer(line);
    if (const std::optional<std::string> problem =
            zembrix::batch::output_folder_problem(*line.output_dir, true)) {
        std::fprintf(stderr, "zembrix-batch: cannot use output folder %s: %s\n",
                     printable(*line.output_dir).c_str(), problem->c_str());
        return kExitUsage;
    }
    const zembrix::batch::InputList list = input_list(line.inputs);
    if (list.paths().empty()) {
        std::fprintf(stderr, "zembrix-batch: no AAF files to process\n");
        return kExitUsage;
    }
    if (!batch_files_writable(line, list.paths())) return kExitUsage;
    return run_batch(line, list.paths());
}
