/*
 * Turns the words after the program's name into a CommandLine. parse_command_line walks them in
 * order and hands each word that looks like an option to take_option, which finds its row in
 * kOptions, fetches its value and calls the row's `take` to store it. A usage problem travels back
 * as an optional string, and the first one ends the walk and becomes the error. Only when the walk
 * ends without a problem does missing_part ask for an output folder and an input. The parser keeps
 * no state between calls.
 */
#include "cli/command_line.hpp"

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace zembrix::cli {

namespace {

// Written by hand apart from kOptions: a new option, or a changed range or default, has to be
// entered in both places.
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

using Problem = std::optional<std::string>;

// How often an option may be given: any number of times, or once, a second
// one refused before its value is looked for or once it has its value.
enum class Repeat { any, once, once_valued };

// One option of the table: its names, what its value is called in "missing
// VALUE after" (empty for an option without a value), how often it may be
// given, what it is called in "... is given twice", and what it does with its
// value: the usage problem with that value, or nothing.
struct Option {
    std::string_view name;
    // Empty when there is none. names() tests for that, since every word begins with the empty
    // string.
    std::string_view short_name;
    std::string_view value_name;
    Repeat repeat;
    std::string_view called;
    // A plain function pointer, so the table's lambdas cannot capture. An option without a value
    // gets an empty string.
    Problem (*take)(CommandLine& line, const std::string& value);
};

// The decimal digits of `text` as a number; absent for anything else or
// anything beyond 32 bits.
std::optional<std::uint32_t> whole_number(const std::string& text) {
    // Nine digits at most, so the largest result is 999999999 and the sum below cannot overflow.
    // The length counts leading zeros too.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// Used both for "... is given twice" and for "... is empty", so the two messages name the file
// alike.
constexpr const char* kJsonFile = "the JSON file";
constexpr const char* kMissingList = "the missing-media list";

// The FILE of --json or --missing-list into `file`, which may not be empty.
Problem take_file(std::optional<std::string>& file, const std::string& value, const char* called) {
    file = value;
    if (value.empty()) return std::string(called) + " is empty";
    return std::nullopt;
}

// The rows are tried in this order, and a row's index is also its place in `given`. A row with a
// non-empty value_name takes a value.
constexpr Option kOptions[] = {
    {"--help", "-h", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         // Any action but run makes parse_command_line return at once, so later words go unchecked
         // and no output folder or input is asked for.
         line.action = CommandLine::Action::help;
         return std::nullopt;
     }},
    {"--version", "", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         line.action = CommandLine::Action::version;
         return std::nullopt;
     }},
    {"--output", "-o", "OUTPUT_DIR", Repeat::once, "the output folder",
     [](CommandLine& line, const std::string& value) -> Problem {
         // An empty folder name passes here and is refused by missing_part once all words are
         // read.
         line.output_dir = value;
         return std::nullopt;
     }},
    {"--media", "", "DIR", Repeat::any, "",
     [](CommandLine& line, const std::string& value) -> Problem {
         std::error_code ec;
         // The overload with an error code does not throw: a path that cannot be examined counts
         // as no folder, like a missing one.
         if (value.empty() || !std::filesystem::is_directory(value, ec))
             return "--media " + value + " is not a folder";
         line.options.media_dirs.emplace_back(value);
         return std::nullopt;
     }},
    {"--json", "", "FILE", Repeat::once, kJsonFile,
     [](CommandLine& line, const std::string& value) {
         return take_file(line.json_file, value, kJsonFile);
     }},
    {"--missing-list", "", "FILE", Repeat::once, kMissingList,
     [](CommandLine& line, const std::string& value) {
         return take_file(line.missing_file, value, kMissingList);
     }},
    {"--quiet", "-q", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         line.quiet = true;
         return std::nullopt;
     }},
    {"--bwf", "", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         line.options.bwf = true;
         return std::nullopt;
     }},
    {"--all-tracks", "", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         line.options.all_tracks = true;
         return std::nullopt;
     }},
    {"--no-repair", "", "", Repeat::any, "",
     [](CommandLine& line, const std::string&) -> Problem {
         line.options.repair = false;
         return std::nullopt;
     }},
    {"--start", "", "first-clip or zero", Repeat::once_valued, "--start",
     [](CommandLine& line, const std::string& value) -> Problem {
         if (value != "first-clip" && value != "zero")
             return "--start " + value + " is not first-clip or zero";
         line.options.start_at_first_clip = value == "first-clip";
         return std::nullopt;
     }},
    {"--rate", "", "HZ", Repeat::once_valued, "--rate",
     [](CommandLine& line, const std::string& value) -> Problem {
         const std::optional<std::uint32_t> number = whole_number(value);
         // The absent case is tested first, as the number may only be read when there is one. Both
         // limits are accepted: 8000 and 384000 pass, 7999 does not.
         if (!number || *number < 8000 || *number > 384000)
             return "--rate " + value + " is not a rate from 8000 to 384000 Hz";
         line.options.sample_rate = *number;
         return std::nullopt;
     }},
    {"--bits", "", "BITS", Repeat::once_valued, "--bits",
     [](CommandLine& line, const std::string& value) -> Problem {
         const std::optional<std::uint32_t> number = whole_number(value);
         // Compared as a number, so "024" passes as 24.
         if (!number || (*number != 16 && *number != 24 && *number != 32))
             return "--bits " + value + " is not 16, 24 or 32";
         line.options.bits_per_sample = *number;
         return std::nullopt;
     }},
};

// Whether `arg` names `option`, and the value joined to it ("--json=FILE",
// "-oDIR"), if any. Only an option with a value takes one joined.
bool names(const Option& option, const std::string& arg, std::optional<std::string>& joined) {
    const std::string_view word = arg;
    // An exact match leaves `joined` absent, which tells take_option to look for the value in the
    // next word.
    if (word == option.name || (!option.short_name.empty() && word == option.short_name))
        return true;
    // So "--quiet=1" and "-qx" match no row and are reported as unknown options.
    if (option.value_name.empty()) return false;
    // In "--json=FILE" the name has 6 characters, the '=' stands at index 6 and the value starts
    // at 7. "--json=" joins an empty value, which still counts as given, so the next word is not
    // taken. Without the '=' test "--bits16" would match.
    if (word.starts_with(option.name) && word.size() > option.name.size() &&
        word[option.name.size()] == '=') {
        joined = arg.substr(option.name.size() + 1);
        return true;
    }
    // For "-oDIR" the value starts at index 2. No '=' is skipped here, so "-o=DIR" gives "=DIR".
    if (!option.short_name.empty() && word.starts_with(option.short_name) &&
        word.size() > option.short_name.size()) {
        joined = arg.substr(option.short_name.size());
        return true;
    }
    return false;
}

// The option `args[i]` into `line` (`i` past its value when that is the next
// word); `given` marks the options of the table met so far.
Problem take_option(CommandLine& line, const std::vector<std::string>& args, std::size_t& i,
                    bool (&given)[std::size(kOptions)]) {
    // Refers to the option's word even after `i` moves on, so the messages below name the option
    // and not its value.
    const std::string& arg = args[i];
    for (std::size_t k = 0; k < std::size(kOptions); ++k) {
        const Option& option = kOptions[k];
        std::optional<std::string> value;
        if (!names(option, arg, value)) continue;
        const std::string twice = std::string(option.called) + " is given twice";
        // Tested before the value is looked for: a second "-o" as the last word is reported as
        // given twice, not as lacking its value.
        if (option.repeat == Repeat::once && given[k]) return twice;
        if (!option.value_name.empty() && !value) {
            // The next word is the value whatever it looks like: "-o --quiet" names a folder
            // "--quiet".
            if (i + 1 >= args.size())
                return "missing " + std::string(option.value_name) + " after " + arg;
            // `i` is the caller's loop counter. It stays on the value, and the loop's own step
            // moves past it.
            value = args[++i];
        }
        // A second "--rate" as the last word has by now been reported as lacking HZ, while "--rate
        // 48000 --rate 7" ends as given twice, since `take` has not yet judged the 7.
        if (option.repeat == Repeat::once_valued && given[k]) return twice;
        given[k] = true;
        return option.take(line, value.value_or(""));
    }
    return "unknown option " + arg;
}

// Why the parsed words make no batch: no output folder, or no input.
Problem missing_part(const CommandLine& line) {
    // The order decides which message an empty command line gets: the one about the output folder.
    if (!line.output_dir) return "no output folder (-o OUTPUT_DIR)";
    if (line.output_dir->empty()) return "the output folder is empty";
    if (line.inputs.empty()) return "no INPUT given";
    return std::nullopt;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool given[std::size(kOptions)] = {};
    bool options_done = false;
    Problem problem;
    for (std::size_t i = 0; i < args.size() && !problem; ++i) {
        const std::string& arg = args[i];
        // An empty word is an input too and is caught before its first character is looked at.
        // After "--" even "-x.aaf" and a second "--" are inputs.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            line.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else {
            problem = take_option(line, args, i, given);
            // Help and version win over whatever is missing, but not over a problem in an earlier
            // word, which has already ended the loop.
            if (line.action != CommandLine::Action::run) return line;
        }
    }
    if (!problem) problem = missing_part(line);
    if (problem) {
        // What was stored before the problem stays in `line`, so `action` has to be looked at
        // before the other fields.
        line.action = CommandLine::Action::usage_error;
        line.error = *problem;
    }
    return line;
}

const char* usage_text() {
    return kUsage;
}

}  // namespace zembrix::cli
