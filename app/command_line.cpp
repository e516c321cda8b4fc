/*
 * Reads the words left to right into one CommandLine. A help, version or unknown option ends the
 * reading at once, so the first of them decides the action; a run to the end leaves the default,
 * open.
 */
#include "app/command_line.hpp"

namespace zembrix::app {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            // Files already read stay in the list: "a.aaf --help" gives help with one file, so the
            // action has to be looked at before the files.
            line.action = CommandLine::Action::help;
            return line;
        } else if (options && arg == "--version") {
            line.action = CommandLine::Action::version;
            return line;
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            line.action = CommandLine::Action::usage_error;
            line.error = "unknown option '" + arg + "'";
            line.files.clear();
            return line;
        } else {
            // A second "--" lands here as a file, since the first has switched options off.
            line.files.push_back(arg);
        }
    }
    return line;
}

std::string usage_text() {
    return "Usage: zembrix [--] [FILE]...\n"
           "       zembrix --help | --version\n"
           "Opens the Zembrix window, which extracts the audio of AAF files as WAV stems.\n"
           "Each FILE is added to the window's list of AAF files; a folder adds the\n"
           "\".aaf\" files it holds.\n"
           "\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n"
           "  --           every later argument is a FILE\n";
}

}  // namespace zembrix::app
