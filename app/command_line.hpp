#pragma once

// The window program's command line: the files to open, or a request for the
// usage text or the version.

#include <string>
#include <vector>

namespace zembrix::app {

struct CommandLine {
    enum class Action { open, help, version, usage_error };
    Action action = Action::open;
    // The paths to add to the input list, in order, as given.
    std::vector<std::string> files;
    // The one line naming what is wrong, for a usage error.
    std::string error;
};

// `args` are the words after the program's name. "--" ends the options; a
// word that begins with '-' before it is an option ("-" alone is a file).
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text printed for --help.
std::string usage_text();

}  // namespace zembrix::app
