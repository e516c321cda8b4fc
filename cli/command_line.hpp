#pragma once

// zembrix-batch's command line: the batch it asks for, or a request for the
// usage text or the version, or the usage problem with it.

#include <optional>
#include <string>
#include <vector>

#include "batch/runner.hpp"

namespace zembrix::cli {

struct CommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    // The one line naming what is wrong, for a usage error.
    std::string error;

    // Given for a batch to run; not empty then.
    std::optional<std::string> output_dir;
    // The inputs as given, in order: files and folders.
    std::vector<std::string> inputs;
    // The batch's settings, the media folders among them.
    batch::BatchOptions options;
    // The files written beside the batch at its end (--json, --missing-list).
    std::optional<std::string> json_file;
    std::optional<std::string> missing_file;
    bool quiet = false;
};

// `args` are the words after the program's name. "--" ends the options; a
// word that begins with '-' before it is an option ("-" alone is an input).
// An option's value is the next word or is joined to it ("--json=FILE",
// "-oDIR"). The first problem ends the parse, as does --help or --version.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text printed for --help.
const char* usage_text();

}  // namespace zembrix::cli
