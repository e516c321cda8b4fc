// zembrix-batch: the window's batch without the window, for scripts and servers.
//
//   zembrix-batch -o OUTPUT_DIR [--media DIR]... [OPTION]... INPUT...
//
// Runs the same batch as "EXTRACT ALL AUDIO" on the inputs and prints every log
// line to standard output (-q: the batch-end lines alone), with a progress line
// on standard error when that is a terminal. Ctrl-C once asks for a stop (the batch ends after the
// current file, with its report); a second Ctrl-C ends the program at once.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/printable.hpp"
#include "batch/inputs.hpp"
#include "batch/runner.hpp"
#include "batch/staging.hpp"
#include "cli/console.hpp"
#include "cli/summary.hpp"
#include "common/atomic_file.hpp"
#include "common/log.hpp"

namespace {

using zembrix::audio::printable;

constexpr const char* kUsage =
    "Usage: zembrix-batch -o OUTPUT_DIR [--media DIR]... [--bwf] [--rate HZ]\n"
    "                     [--bits 16|24|32] [--no-repair] [--all-tracks]\n"
    "                     [--start first-clip|zero] [--json FILE]\n"
    "                     [--missing-list FILE] [-q] [--] INPUT...\n"
    "       zembrix-batch --help | --version\n"
    "\n"
    "Extracts the audio of AAF files, as the window's \"EXTRACT ALL AUDIO\" does:\n"
    "one \"{name}_extracted\" subfolder per input in OUTPUT_DIR (\"_2\", \"_3\", ...\n"
    "after it for later inputs of the same name), and the batch report\n"
    "\"extraction_report.txt\" in OUTPUT_DIR. An INPUT that is a folder adds the\n"
    "\".aaf\" entries it holds (one level deep, in name order); an input given twice\n"
    "is taken once; an input that does not exist is named on standard error and\n"
    "counts as failed. The log is printed to standard output; when standard error\n"
    "is a terminal, a line there shows the file in work and how far its writing\n"
    "has come.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT_DIR  the output folder (created when missing; one that\n"
    "                           cannot be created or written is refused)\n"
    "  --media DIR              also look for linked media in DIR (after the folder\n"
    "                           of each input); may be given more than once\n"
    "  --bwf                    write every track file as a Broadcast WAV: a bext\n"
    "                           chunk with the composition's name, \"Zembrix\", the\n"
    "                           run's date and time, and the composition's timecode\n"
    "                           start as TimeReference (raw dumps stay as stored)\n"
    "  --rate HZ                write every track at HZ (8000 to 384000); clips of\n"
    "                           other rates are resampled. Default: the rate of the\n"
    "                           sources the composition plays, the highest of them\n"
    "                           when they differ (raw dumps keep their own rate)\n"
    "  --bits 16|24|32          write every track with that sample width; default:\n"
    "                           the widest of the sources the composition plays\n"
    "  --no-repair              keep clip starts as exported where every clip of a\n"
    "                           source starts at its first sample (by default such\n"
    "                           clips are taken as successive pieces of the source)\n"
    "  --all-tracks             also render the tracks muted in the editor (a\n"
    "                           muted track is left out otherwise)\n"
    "  --start first-clip|zero  where every track file starts: at the composition's\n"
    "                           earliest clip (all its tracks alike, so they stay\n"
    "                           aligned; with --bwf the TimeReference moves with\n"
    "                           them) or at the timeline's zero (the default)\n"
    "  --json FILE              write a JSON summary to FILE at the end of the batch\n"
    "                           (also after a stop): per input its path, base name,\n"
    "                           output folder, status (ok, failed, not processed),\n"
    "                           warning(s), error, every file written and the\n"
    "                           linked media missing (path, reason); refused\n"
    "                           when FILE is an input, the report or lies in an\n"
    "                           output subfolder\n"
    "  --missing-list FILE      write the paths of the linked media files the inputs\n"
    "                           miss to FILE, one per line, each once (refused as\n"
    "                           --json FILE is)\n"
    "  -q, --quiet              print only the batch-end summary to standard output,\n"
    "                           and no progress line\n"
    "  -h, --help               print this text and exit\n"
    "  --version                print \"zembrix-batch {version}\" and exit\n"
    "  --                       every later argument is an INPUT\n"
    "\n"
    "Ctrl-C stops the batch after the current file (the report is still written);\n"
    "a second Ctrl-C ends the program at once, without leaving a partial file.\n"
    "\n"
    "Exit status: 0 when every input succeeded, 1 when an input failed, the report\n"
    "could not be written, or the batch was stopped or broke off, 2 for a usage error.\n";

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

// The decimal digits of `text` as a number; absent for anything else or
// anything beyond 32 bits.
std::optional<std::uint32_t> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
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

// Ctrl-C is taken by a thread of its own from sigwait, so nothing runs in a
// signal handler: the first asks for a stop, the second ends the program.
void watch_interrupts(sigset_t set, zembrix::cli::Console& console, std::atomic<bool>& processing,
                      std::atomic<bool>& stop_requested) {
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
        if (processing.load() && !stop_requested.exchange(true))
            console.notice("\n[!] Stop requested...");
    }
}

// Takes the FILE of an option `name` ("--json FILE" or "--json=FILE") into
// `file`; the usage problem with it, or nothing.
std::optional<std::string> take_file_option(const std::string& arg, const std::string& name,
                                            const std::string& what, int& i, int argc, char** argv,
                                            std::optional<std::string>& file) {
    if (file) return what + " is given twice";
    if (arg == name) {
        if (i + 1 >= argc) return "missing FILE after " + name;
        file = argv[++i];
    } else {
        file = arg.substr(name.size() + 1);
    }
    if (file->empty()) return what + " is empty";
    return std::nullopt;
}

// The value of an option `name` ("--start VALUE" or "--start=VALUE"); absent
// when it is the last argument and has none.
std::optional<std::string> option_value(const std::string& arg, const std::string& name, int& i,
                                        int argc, char** argv) {
    if (arg != name) return arg.substr(name.size() + 1);
    if (i + 1 >= argc) return std::nullopt;
    return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
    std::string output_dir;
    bool have_output = false;
    std::vector<std::string> inputs;
    std::vector<std::filesystem::path> media_dirs;
    bool options_done = false;
    zembrix::batch::BatchOptions options;
    std::optional<std::string> json_file;
    std::optional<std::string> missing_file;
    bool start_given = false;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--json" || arg.rfind("--json=", 0) == 0) {
            if (auto problem =
                    take_file_option(arg, "--json", "the JSON file", i, argc, argv, json_file))
                return usage_error(*problem);
        } else if (arg == "--missing-list" || arg.rfind("--missing-list=", 0) == 0) {
            if (auto problem = take_file_option(arg, "--missing-list", "the missing-media list", i,
                                                argc, argv, missing_file))
                return usage_error(*problem);
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--bwf") {
            options.bwf = true;
        } else if (arg == "--all-tracks") {
            options.all_tracks = true;
        } else if (arg == "--no-repair") {
            options.repair = false;
        } else if (arg == "--start" || arg.rfind("--start=", 0) == 0) {
            const std::optional<std::string> value = option_value(arg, "--start", i, argc, argv);
            if (!value) return usage_error("missing first-clip or zero after --start");
            if (start_given) return usage_error("--start is given twice");
            if (*value != "first-clip" && *value != "zero")
                return usage_error("--start " + *value + " is not first-clip or zero");
            options.start_at_first_clip = *value == "first-clip";
            start_given = true;
        } else if (arg == "--rate" || arg.rfind("--rate=", 0) == 0 || arg == "--bits" ||
                   arg.rfind("--bits=", 0) == 0) {
            const bool rate = arg.rfind("--rate", 0) == 0;
            const std::string name = rate ? "--rate" : "--bits";
            std::string value;
            if (arg == name) {
                if (i + 1 >= argc)
                    return usage_error("missing " + std::string(rate ? "HZ" : "BITS") + " after " +
                                       name);
                value = argv[++i];
            } else {
                value = arg.substr(name.size() + 1);
            }
            if ((rate ? options.sample_rate.has_value() : options.bits_per_sample.has_value()))
                return usage_error(name + " is given twice");
            const std::optional<std::uint32_t> number = whole_number(value);
            if (rate) {
                if (!number || *number < 8000 || *number > 384000)
                    return usage_error("--rate " + value + " is not a rate from 8000 to 384000 Hz");
                options.sample_rate = *number;
            } else {
                if (!number || (*number != 16 && *number != 24 && *number != 32))
                    return usage_error("--bits " + value + " is not 16, 24 or 32");
                options.bits_per_sample = *number;
            }
        } else if (arg == "--version") {
            std::printf("zembrix-batch %s\n", zembrix::batch::version().c_str());
            return kExitOk;
        } else if (arg == "--media" || arg.rfind("--media=", 0) == 0) {
            const std::optional<std::string> dir = option_value(arg, "--media", i, argc, argv);
            if (!dir) return usage_error("missing DIR after --media");
            std::error_code ec;
            if (dir->empty() || !std::filesystem::is_directory(*dir, ec)) {
                return usage_error("--media " + *dir + " is not a folder");
            }
            media_dirs.emplace_back(*dir);
        } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0 ||
                   (arg.rfind("-o", 0) == 0 && arg.size() > 2)) {
            if (have_output) return usage_error("the output folder is given twice");
            if (arg == "-o" || arg == "--output") {
                if (i + 1 >= argc) return usage_error("missing OUTPUT_DIR after " + arg);
                output_dir = argv[++i];
            } else {
                output_dir = arg.substr(arg[1] == '-' ? std::string_view("--output=").size() : 2);
            }
            have_output = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (!have_output) return usage_error("no output folder (-o OUTPUT_DIR)");
    if (output_dir.empty()) return usage_error("the output folder is empty");
    if (inputs.empty()) return usage_error("no INPUT given");
    if (const std::optional<std::string> problem =
            zembrix::batch::output_folder_problem(output_dir, true)) {
        std::fprintf(stderr, "zembrix-batch: cannot use output folder %s: %s\n",
                     printable(output_dir).c_str(), problem->c_str());
        return kExitUsage;
    }
    // A missing input stays in the list: the batch counts it as failed.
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
    if (list.paths().empty()) {
        std::fprintf(stderr, "zembrix-batch: no AAF files to process\n");
        return kExitUsage;
    }
    // The files written at the end of the batch may not overwrite what the batch
    // reads or writes, and their folders must take a file.
    for (const auto& [file, what] :
         {std::pair{&json_file, "JSON file"}, std::pair{&missing_file, "missing-media list"}}) {
        if (!*file) continue;
        if (const std::optional<std::string> clash =
                zembrix::batch::batch_file_clash(**file, list.paths(), output_dir)) {
            std::fprintf(stderr, "zembrix-batch: cannot write %s %s: %s\n", what,
                         printable(**file).c_str(), printable(*clash).c_str());
            return kExitUsage;
        }
        const std::filesystem::path folder = std::filesystem::path(**file).parent_path();
        if (const std::optional<std::string> problem = zembrix::batch::output_folder_problem(
                folder.empty() ? std::filesystem::path(".") : folder, false)) {
            std::fprintf(stderr, "zembrix-batch: cannot write %s %s: %s\n", what,
                         printable(**file).c_str(), problem->c_str());
            return kExitUsage;
        }
    }

    // Block Ctrl-C in every thread before any is started; the watcher takes it.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);

    // Outlive main: the watcher thread may still look at them.
    static zembrix::cli::Console console(zembrix::cli::Console::for_terminal(quiet));
    static std::atomic<bool> processing{true};
    static std::atomic<bool> stop_requested{false};
    std::thread(watch_interrupts, interrupts, std::ref(console), std::ref(processing),
                std::ref(stop_requested))
        .detach();

    zembrix::batch::BatchCallbacks callbacks;
    callbacks.file_progress = [](const zembrix::batch::FileProgress& p) { console.show(p); };
    callbacks.progress = [](int) { console.hide(); };
    callbacks.batch_end = [] { console.batch_end(); };
    zembrix::batch::StageHooks stages;
    stages.media_dirs = std::move(media_dirs);
    zembrix::batch::BatchRunner runner(console, processing, stop_requested, std::move(callbacks),
                                       std::move(stages), options);
    runner._process_batch_thread(list.paths(), output_dir);

    const auto& results = runner.results();
    // A report that could not be written fails the batch.
    const bool report_written = runner.report_saved();
    const std::optional<std::string> report =
        report_written
            ? std::optional(
                  (std::filesystem::path(output_dir) / zembrix::batch::kReportFileName).string())
            : std::nullopt;
    bool summary_written = true;
    if (json_file) {
        try {
            zembrix::write_file_atomically(
                *json_file,
                zembrix::cli::json_summary(list.paths(), output_dir, results, options.bwf, report));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zembrix-batch: cannot write JSON file %s: %s\n",
                         printable(*json_file).c_str(), printable(e.what()).c_str());
            summary_written = false;
        }
    }
    if (missing_file) {
        try {
            zembrix::write_file_atomically(*missing_file, zembrix::cli::missing_list(results));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zembrix-batch: cannot write missing-media list %s: %s\n",
                         printable(*missing_file).c_str(), printable(e.what()).c_str());
            summary_written = false;
        }
    }
    const bool all_succeeded =
        summary_written && report_written && !runner.critical_error() &&
        results.size() == list.paths().size() &&
        std::all_of(results.begin(), results.end(), [](const auto& r) { return r.success; });
    return all_succeeded ? kExitOk : kExitFailed;
}
