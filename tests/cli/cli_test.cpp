// zembrix-batch end to end: the real stages on written fixtures and on the real
// exports, checked through standard output, exit status and the files left behind.

#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "batch/runner.hpp"
#include "tests/batch/batch_support.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/commands.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/process.hpp"

namespace aw = zembrix::aaf_writer;
namespace zb = zembrix::batch;
namespace fs = std::filesystem;
using namespace zembrix::batch_test;
using zembrix::test::command_output;
using zembrix::test::quoted;
using namespace std::chrono_literals;

namespace {

// The runner's fixed lines; the stages' own lines (indented) are matched by kStage.
const std::string kStage = "<stage lines>";

// zembrix-batch's words: the program, then `args`.
std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> words = {ZEMBRIX_BATCH_EXE};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// A started zembrix-batch with its standard output and error in files.
class Process {
  public:
    // `file_size_limit`: the child's RLIMIT_FSIZE in bytes, SIGXFSZ ignored, so
    // that a write past it fails as on a full disk; `open_files_limit`: its
    // RLIMIT_NOFILE.
    Process(const std::vector<std::string>& args, const fs::path& dir,
            std::optional<rlim_t> file_size_limit = std::nullopt,
            std::optional<rlim_t> open_files_limit = std::nullopt)
        : out_(dir / "stdout.txt"),
          err_(dir / "stderr.txt"),
          child_({.args = with_program(args), .dir = dir, .out = out_, .err = err_, .prepare = [=] {
                      if (file_size_limit) {
                          const rlimit limit{*file_size_limit, *file_size_limit};
                          if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
                              setrlimit(RLIMIT_FSIZE, &limit) != 0)
                              return 122;
                      }
                      if (open_files_limit) {
                          const rlimit limit{*open_files_limit, *open_files_limit};
                          if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 123;
                      }
                      return 0;
                  }}) {}

    // The raw wait status.
    int wait() { return child_.wait(); }
    int exit_code() { return child_.exit_code(); }
    void signal(int sig) const { child_.signal(sig); }
    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }

    // Waits until standard output holds `line` as a whole line.
    bool wait_for_line(const std::string& line, std::chrono::seconds limit = 60s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const Lines lines = split_lines(out());
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

  private:
    fs::path out_, err_;
    zembrix::test::Child child_;
};

// Matches output lines against a pattern in which kStage stands for any number
// of lines that begin with two spaces (what the stages log about a file).
bool matches(const Lines& actual, std::size_t a, const Lines& pattern, std::size_t p) {
    if (p == pattern.size()) return a == actual.size();
    if (pattern[p] == kStage) {
        for (std::size_t k = a;; ++k) {
            if (matches(actual, k, pattern, p + 1)) return true;
            if (k == actual.size() || actual[k].rfind("  ", 0) != 0) return false;
        }
    }
    return a < actual.size() && actual[a] == pattern[p] && matches(actual, a + 1, pattern, p + 1);
}

Lines file_block(std::size_t idx, std::size_t total, const std::string& path, bool ok,
                 bool warned = false) {
    const std::string name = zb::file_name(path);
    const std::string outcome = !ok      ? "[ERROR] Failed: "
                                : warned ? "[OK] Completed with warnings: "
                                         : "[OK] Completed: ";
    return {"", "[" + std::to_string(idx) + "/" + std::to_string(total) + "] " + name, kDash,
            kStage, outcome + zb::base_name(name)};
}
// The batch end as the tool prints it: the report step's line first.
Lines batch_end(int ok, int failed, int warned, const std::string& out) {
    return kReportSaved + end_block(ok, failed, warned, out);
}
void append(Lines& a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
}

// The output as lines, without the line end after the last one.
Lines output_lines(const std::string& text) {
    Lines lines = split_lines(text);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string report_date(const std::string& report) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\nDate: ([0-9: -]{19})\n"))) return "";
    return m[1].str();
}

aw::EmbeddedAudio mono16() {
    aw::EmbeddedAudio a;
    a.name = "tone";
    a.format = aw::EssenceFormat::wav;
    a.channels = 1;
    a.sample_rate = 48000;
    a.bits = 16;
    return a;
}

// One second of tone on each named track (Dialog alone by default), at 25 frames
// per second. "Music L" and "Music R" make one stereo track of twice the size.
void write_timeline_fixture(const fs::path& path,
                            const std::vector<std::string>& tracks = {"Dialog"}) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(48000, 1, 16);
    const aw::AudioChain tone = doc.add_embedded_audio(audio);
    aw::Mob& comp = doc.add_composition("Timeline");
    std::uint32_t id = 1;
    for (const std::string& name : tracks) {
        comp.slots.push_back(aw::timeline_slot(
            id++, name, aw::Rational{25, 1}, aw::sequence({aw::source_clip(tone.master, 1, 25)})));
    }
    aw::write_aaf(doc, path);
}

// Embedded audio but a composition without tracks: only the raw path writes.
void write_raw_fixture(const fs::path& path) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(4800, 1, 16);
    doc.add_embedded_audio(audio);
    doc.add_composition("No tracks");
    aw::write_aaf(doc, path);
}

// `seconds` of generated mono audio on one track: large output, slow enough to
// be caught mid-file.
void write_large_fixture(const fs::path& path, std::int64_t seconds) {
    aw::Document doc;
    const std::uint64_t bytes = static_cast<std::uint64_t>(seconds) * 48000 * 2;
    const aw::AudioChain chain = doc.add_generated_audio(
        mono16(), bytes, [](std::uint64_t offset, std::span<std::byte> out) {
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<std::byte>((offset + i) * 7 % 251);
        });
    aw::Mob& comp = doc.add_composition("Long");
    comp.slots.push_back(
        aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                          aw::sequence({aw::source_clip(chain.master, 1, seconds * 25)})));
    aw::write_aaf(doc, path);
}

// A complete WAV with the canonical header: its sizes agree with the file's length.
bool wav_is_complete(const fs::path& path) {
    const std::string bytes = read_text(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return false;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return u32(4) == bytes.size() - 8 && u32(40) == bytes.size() - 44;
}

// One second of 29.97 fps timeline (30 edit units, 48,048 samples) on a track
// named Dialog, behind a timecode track that starts at 01:00:00:00.
void write_timecode_fixture(const fs::path& path, const std::string& composition) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(48048, 1, 16);
    const aw::AudioChain tone = doc.add_embedded_audio(audio);
    aw::Mob& comp = doc.add_composition(composition);
    const aw::Rational ntsc{30000, 1001};
    comp.slots.push_back(aw::timeline_slot(1, "TC1", ntsc, aw::timecode(30, 108'000, 30)));
    comp.slots.push_back(
        aw::timeline_slot(2, "Dialog", ntsc, aw::sequence({aw::source_clip(tone.master, 1, 30)})));
    aw::write_aaf(doc, path);
}

// A value of the file's bext chunk as ffprobe reads it.
std::string ffprobe_tag(const fs::path& file, const std::string& tag) {
    return command_output("ffprobe -v error -show_entries format_tags=" + tag +
                          " -of default=noprint_wrappers=1:nokey=1 " + quoted(file));
}

std::uint64_t le(const std::string& bytes, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// A file record of the JSON summary gives what the file's header says, as sox
// and ffprobe read it.
void expect_described_as_sox_reads_it(const nlohmann::json& f, const fs::path& file) {
    SCOPED_TRACE(file);
    EXPECT_EQ(f["bytes"], fs::file_size(file));
    EXPECT_EQ(f["channels"].dump(), command_output("sox --i -c " + quoted(file)));
    EXPECT_EQ(f["sample_rate"].dump(), command_output("sox --i -r " + quoted(file)));
    EXPECT_EQ(f["bits_per_sample"].dump(), command_output("sox --i -b " + quoted(file)));
    EXPECT_EQ(f["frames"].dump(), command_output("sox --i -s " + quoted(file)));
    EXPECT_NEAR(f["duration_seconds"].get<double>(),
                std::stod(command_output("ffprobe -v error -show_entries format=duration "
                                         "-of default=noprint_wrappers=1:nokey=1 " +
                                         quoted(file))),
                1e-6);
}

class Cli : public zembrix::batch_test::TempDirTest {
  protected:
    std::string path(const std::string& rel) const { return (dir() / rel).string(); }
};

// `problem` empty: the help text on standard output; else the one line that
// names the problem on standard error, and the hint.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string problem;
};

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitsWithItsStatusAndOneLineOrTheHelp) {
    const UsageCase& c = GetParam();
    Process p(c.args, dir());
    EXPECT_EQ(p.exit_code(), c.exit_code);
    if (c.problem.empty()) {
        EXPECT_EQ(p.out().rfind("Usage: zembrix-batch -o OUTPUT_DIR [--media DIR]...", 0), 0u)
            << p.out();
        EXPECT_EQ(p.err(), "");
    } else {
        EXPECT_EQ(p.out(), "");
        EXPECT_EQ(p.err(), "zembrix-batch: " + c.problem + "\nTry 'zembrix-batch --help'.\n");
    }
    EXPECT_FALSE(fs::exists(dir() / "o"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, ""},
        UsageCase{"HelpAmongOthers", {"-o", "o", "x.aaf", "-h"}, 0, ""},
        UsageCase{"NoArguments", {}, 2, "no output folder (-o OUTPUT_DIR)"},
        UsageCase{"NoOutput", {"x.aaf"}, 2, "no output folder (-o OUTPUT_DIR)"},
        UsageCase{"OutputWithoutValue", {"x.aaf", "-o"}, 2, "missing OUTPUT_DIR after -o"},
        UsageCase{"EmptyOutput", {"-o", "", "x.aaf"}, 2, "the output folder is empty"},
        UsageCase{"NoInput", {"-o", "o"}, 2, "no INPUT given"},
        UsageCase{
            "TwoOutputs", {"-o", "o", "-o", "p", "x.aaf"}, 2, "the output folder is given twice"},
        UsageCase{"UnknownOption", {"-o", "o", "--fast", "x.aaf"}, 2, "unknown option --fast"},
        UsageCase{
            "MediaWithoutValue", {"-o", "o", "x.aaf", "--media"}, 2, "missing DIR after --media"},
        UsageCase{"MediaNotAFolder",
                  {"-o", "o", "--media=nowhere", "x.aaf"},
                  2,
                  "--media nowhere is not a folder"},
        UsageCase{"RateBelowRange",
                  {"-o", "o", "--rate", "7999", "x.aaf"},
                  2,
                  "--rate 7999 is not a rate from 8000 to 384000 Hz"},
        UsageCase{"RateAboveRange",
                  {"-o", "o", "--rate=384001", "x.aaf"},
                  2,
                  "--rate 384001 is not a rate from 8000 to 384000 Hz"},
        UsageCase{"RateNotANumber",
                  {"-o", "o", "--rate", "48k", "x.aaf"},
                  2,
                  "--rate 48k is not a rate from 8000 to 384000 Hz"},
        UsageCase{"RateWithoutValue", {"-o", "o", "x.aaf", "--rate"}, 2, "missing HZ after --rate"},
        UsageCase{"RateTwice",
                  {"-o", "o", "--rate=48000", "--rate=48000", "x.aaf"},
                  2,
                  "--rate is given twice"},
        UsageCase{"BitsNotAWidth",
                  {"-o", "o", "--bits", "20", "x.aaf"},
                  2,
                  "--bits 20 is not 16, 24 or 32"},
        UsageCase{
            "BitsWithoutValue", {"-o", "o", "x.aaf", "--bits"}, 2, "missing BITS after --bits"},
        UsageCase{
            "JsonWithoutValue", {"-o", "o", "x.aaf", "--json"}, 2, "missing FILE after --json"},
        UsageCase{"JsonEmpty", {"-o", "o", "--json=", "x.aaf"}, 2, "the JSON file is empty"},
        UsageCase{"MissingListTwice",
                  {"-o", "o", "--missing-list=a", "--missing-list", "b", "x.aaf"},
                  2,
                  "the missing-media list is given twice"},
        // Control characters of an argument cannot reach the terminal.
        UsageCase{"UnknownOptionWithAnEscape",
                  {"-o", "o", "--x\x1b[2J", "x.aaf"},
                  2,
                  "unknown option --x\\x1B[2J"},
        UsageCase{"StartElsewhere",
                  {"-o", "o", "--start", "first", "x.aaf"},
                  2,
                  "--start first is not first-clip or zero"},
        UsageCase{"StartEmpty",
                  {"-o", "o", "--start=", "x.aaf"},
                  2,
                  "--start  is not first-clip or zero"},
        UsageCase{"StartWithoutValue",
                  {"-o", "o", "x.aaf", "--start"},
                  2,
                  "missing first-clip or zero after --start"},
        UsageCase{"StartTwice",
                  {"-o", "o", "--start=zero", "--start=first-clip", "x.aaf"},
                  2,
                  "--start is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The usage lines at the top of the help name every option the help describes.
TEST_F(Cli, UsageLinesNameEveryOption) {
    Process p({"--help"}, dir());
    ASSERT_EQ(p.exit_code(), 0);
    const std::string help = p.out();
    const std::string usage = help.substr(0, help.find("\n\n"));
    const std::size_t options = help.find("\nOptions:\n");
    ASSERT_NE(options, std::string::npos) << help;
    std::istringstream in(help.substr(options));
    int named = 0;
    for (std::string line; std::getline(in, line) && !(named > 0 && line.empty());) {
        if (line.rfind("  -", 0) != 0) continue;
        // "  -o, --output OUTPUT_DIR  ..." names the option by either spelling.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("^  (-[-\\w]*)(?:, (--[-\\w]+))?")));
        const bool listed =
            std::regex_search(usage, std::regex("(^|[\\s\\[|])" + m.str(1) + "(?=[\\s\\]|]|$)")) ||
            (m[2].matched && usage.find(m.str(2)) != std::string::npos);
        EXPECT_TRUE(listed) << line << "\n" << usage;
        ++named;
    }
    EXPECT_GE(named, 12) << help;
}

TEST_F(Cli, FolderInputsRepeatsAndBadFilesRunAsTheWindowsBatch) {
    const fs::path in = dir() / "in";
    fs::create_directories(in / "sub.aaf");  // a folder named like an input is taken as one
    fs::create_directories(in / "nested");
    write_timeline_fixture(in / "good.aaf");
    write_raw_fixture(in / "Raw.AAF");
    write_timeline_fixture(in / "nested" / "deep.aaf");  // one level only: not taken
    std::ofstream(in / "notes.txt") << "not an input";
    fs::create_directories(dir() / "other");
    std::ofstream(dir() / "other" / "empty.aaf").close();
    std::ofstream(dir() / "other" / "garbage.aaf") << "This is not a compound file at all.\n";

    // The folder's entries in bytewise name order, whatever order the file system lists them in.
    std::vector<std::string> expected_inputs;
    for (const char* name : {"Raw.AAF", "good.aaf", "sub.aaf"})
        expected_inputs.push_back(in.string() + "/" + name);
    for (const char* name : {"empty.aaf", "garbage.aaf", "missing.aaf"})
        expected_inputs.push_back(path("other/") + name);

    const std::string out = path("out/nested");
    Process p({"-o", out, in.string(), path("in/good.aaf"), path("other/empty.aaf"),
               path("other/garbage.aaf"), path("in") + "/", path("other/missing.aaf"),
               path("other/empty.aaf")},
              dir());
    ASSERT_EQ(p.exit_code(), 1) << p.err();
    // Before the batch: the folder given again adds nothing, the missing input is named.
    EXPECT_EQ(p.err(), "zembrix-batch: no new AAF files found in folder " + path("in") +
                           "/\nzembrix-batch: no such input: " + path("other/missing.aaf") + "\n");

    Lines expected = start_block(expected_inputs.size(), out);
    std::vector<zb::FileResult> results;
    // Inputs that cannot be read name the reader's message.
    const std::map<std::string, std::string> errors = {
        {"sub.aaf", "cannot open '" + in.string() + "/sub.aaf': not a file"},
        {"empty.aaf", "not an AAF file: the file is empty"},
        {"garbage.aaf", "not an AAF file: no compound-file signature"},
        {"missing.aaf",
         "cannot open '" + path("other/missing.aaf") + "': No such file or directory"}};
    for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
        const std::string name = zb::file_name(expected_inputs[i]);
        const bool ok = name == "good.aaf" || name == "Raw.AAF";
        append(expected, file_block(i + 1, expected_inputs.size(), expected_inputs[i], ok));
        results.push_back(
            {name, ok, std::nullopt,
             ok ? std::nullopt
                : std::optional<std::string>("Cannot read AAF file: " + errors.at(name))});
    }
    append(expected, batch_end(2, 4, 0, out));
    const Lines lines = output_lines(p.out());
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();
    // The raw path's announcement is the runner's line, before the raw stage's own lines.
    const auto raw_header = std::find_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("] Raw.AAF"); });
    ASSERT_NE(raw_header, lines.end());
    EXPECT_NE(
        std::find(raw_header, lines.end(), "  [!] No timeline clips, extracting raw essence..."),
        lines.end());

    EXPECT_TRUE(wav_is_complete(fs::path(out) / "good_extracted" / "good_voice.wav"));
    EXPECT_TRUE(wav_is_complete(fs::path(out) / "Raw_extracted" / "Raw_music_01_mono.wav"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "deep_extracted"));
    for (const char* sub :
         {"sub_extracted", "empty_extracted", "garbage_extracted", "missing_extracted"}) {
        EXPECT_TRUE(fs::is_directory(fs::path(out) / sub)) << sub;
        EXPECT_TRUE(fs::is_empty(fs::path(out) / sub)) << sub;
    }
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    EXPECT_EQ(report, zb::format_extraction_report(out, results, report_date(report)));
}

TEST_F(Cli, VersionIsTheBuildsVersion) {
    Process p({"--version", "-o", "o"}, dir());
    EXPECT_EQ(p.exit_code(), 0);
    EXPECT_EQ(p.out(), "zembrix-batch " + zb::version() + "\n");
    EXPECT_EQ(p.err(), "");
    EXPECT_EQ(zb::version(), ZEMBRIX_PROJECT_VERSION);
    EXPECT_FALSE(fs::exists(dir() / "o"));
}

// An output folder that cannot be used is refused before any input is looked at.
TEST_F(Cli, UnusableOutputFolderIsRefusedFirst) {
    std::ofstream(dir() / "plain") << "a file";
    write_timeline_fixture(dir() / "a.aaf");
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {path("plain"), "Not a directory"},
        {path("plain/sub"), "Not a directory"},
        {"/proc", ""},  // a folder nobody may write, not even root
    };
    for (const auto& c : cases) {
        Process p({"-o", c.folder, path("a.aaf"), path("missing.aaf")}, dir());
        EXPECT_EQ(p.exit_code(), 2) << c.folder;
        EXPECT_EQ(p.out(), "") << c.folder;
        const std::string prefix = "zembrix-batch: cannot use output folder " + c.folder + ": ";
        const std::string err = p.err();
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_GT(err.size(), prefix.size() + 1) << err;
        if (!c.reason.empty()) {
            EXPECT_EQ(err, prefix + c.reason + "\n");
        }
    }
}

TEST_F(Cli, MediaFoldersFindLinkedAudio) {
    // An export in one folder linking a WAV file that lies in another.
    aw::Document doc;
    aw::EmbeddedAudio a = mono16();
    a.pcm = aw::ramp_pcm(48000, 1, 16);
    a.embed = false;
    a.locators = {{aw::Locator::Kind::network, "file:///C:/Show/Audio%20Files/take.wav"}};
    const aw::AudioChain chain = doc.add_embedded_audio(a);
    doc.add_composition("Show").slots.push_back(aw::timeline_slot(
        1, "Dialog", aw::Rational{25, 1}, aw::source_clip(chain.master, 1, 10, 0)));
    fs::create_directories(dir() / "in");
    aw::write_aaf(doc, dir() / "in" / "show.aaf");
    aw::write_file(dir() / "media" / "Audio Files" / "take.wav",
                   aw::wav_file(a.channels, a.sample_rate, a.bits, a.pcm));

    // What is missing, where a user can act on it: the report, the JSON, a list
    // (each file once, also when two inputs miss it).
    fs::copy_file(dir() / "in" / "show.aaf", dir() / "in" / "again.aaf");
    Process without({"-o", path("out1"), "--json", path("s.json"), "--missing-list",
                     path("missing.txt"), path("in/show.aaf"), path("in/again.aaf")},
                    dir());
    EXPECT_EQ(without.exit_code(), 1);
    EXPECT_NE(read_text(dir() / "out1" / "extraction_report.txt")
                  .find("  Error: Linked media not found: 1 file(s), e.g. "
                        "C:/Show/Audio Files/take.wav\n"
                        "  Missing media (1):\n"
                        "    C:/Show/Audio Files/take.wav\n"
                        "  Solution: Put the media files beside the AAF file, or add the folder "
                        "that holds them as a media folder (--media DIR, or Media folders in the "
                        "window)\n"),
              std::string::npos);
    const nlohmann::json summary = nlohmann::json::parse(read_text(dir() / "s.json"));
    for (const nlohmann::json& input : summary["inputs"]) {
        EXPECT_EQ(
            input["missing_media"],
            nlohmann::json::parse(R"([{"path": "C:/Show/Audio Files/take.wav", "reason": null}])"));
    }
    EXPECT_EQ(read_text(dir() / "missing.txt"), "C:/Show/Audio Files/take.wav\n");
    // A list that cannot be written is refused before the batch.
    Process refused(
        {"-o", path("out1"), "--missing-list", path("nowhere/missing.txt"), path("in/show.aaf")},
        dir());
    EXPECT_EQ(refused.exit_code(), 2);
    EXPECT_NE(refused.err().find("cannot write missing-media list"), std::string::npos)
        << refused.err();
    // So is one that would overwrite an input.
    Process over_input(
        {"-o", path("out1"), "--missing-list", path("in/show.aaf"), path("in/show.aaf")}, dir());
    EXPECT_EQ(over_input.exit_code(), 2);
    EXPECT_NE(over_input.err().find("cannot write missing-media list"), std::string::npos)
        << over_input.err();
    EXPECT_TRUE(fs::is_regular_file(dir() / "in" / "show.aaf"));
    EXPECT_GT(fs::file_size(dir() / "in" / "show.aaf"), 1000u);
    Process with({"-o", path("out2"), "--media", path("elsewhere"), "--media=" + path("media"),
                  path("in/show.aaf")},
                 dir());
    EXPECT_EQ(with.exit_code(), 2);  // a --media folder that does not exist
    fs::create_directories(dir() / "elsewhere");
    Process found({"-o", path("out2"), "--media", path("elsewhere"), "--media=" + path("media"),
                   path("in/show.aaf")},
                  dir());
    EXPECT_EQ(found.exit_code(), 0) << found.out();
    EXPECT_NE(found.out().find("  Linked media: 1 of 1 source(s) found\n"), std::string::npos);
    EXPECT_TRUE(wav_is_complete(dir() / "out2" / "show_extracted" / "show_voice.wav"));
}

// A session linking 1,100 media files renders at `ulimit -n 256`: each clip
// plays its own file's samples, in place.
TEST_F(Cli, ManyLinkedFilesRenderWithFewDescriptors) {
    constexpr int kFiles = 1100;
    constexpr std::int64_t kFrames = 1920;  // one edit unit at 25 fps
    aw::Document doc;
    std::vector<aw::Component> clips;
    const auto level = [](int i) { return static_cast<std::int16_t>(100 + 29 * i); };
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "take" + std::to_string(i) + ".wav";
        aw::Bytes pcm;
        for (std::int64_t f = 0; f < kFrames; ++f) {
            const auto v = static_cast<std::uint16_t>(level(i) + f % 7);
            pcm.push_back(static_cast<std::byte>(v & 0xff));
            pcm.push_back(static_cast<std::byte>(v >> 8));
        }
        aw::write_file(dir() / "in" / "Audio Files" / name, aw::wav_file(1, 48000, 16, pcm));
        aw::EmbeddedAudio a = mono16();
        a.name = name;
        a.pcm = pcm;
        a.embed = false;
        a.locators = {{aw::Locator::Kind::network, "file:///C:/Show/Audio%20Files/" + name}};
        clips.push_back(aw::source_clip(doc.add_embedded_audio(a).master, 1, 1, 0));
    }
    doc.add_composition("Show").slots.push_back(
        aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, aw::sequence(std::move(clips))));
    aw::write_aaf(doc, dir() / "in" / "show.aaf");

    Process run({"-o", path("out"), path("in/show.aaf")}, dir(), std::nullopt, 256);
    ASSERT_EQ(run.exit_code(), 0) << run.out() << run.err();
    EXPECT_NE(run.out().find("  Linked media: 1100 of 1100 source(s) found\n"), std::string::npos)
        << run.out();
    const fs::path stem = dir() / "out" / "show_extracted" / "show_voice.wav";
    const std::string wav = read_text(stem);
    ASSERT_EQ(wav.size(), 44 + 2 * kFiles * kFrames);
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i) {
        for (std::int64_t f = 0; f < kFrames; ++f) {
            const std::size_t at = 44 + 2 * static_cast<std::size_t>(i * kFrames + f);
            const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) |
                                                     static_cast<unsigned char>(wav[at + 1]) << 8);
            if (v != level(i) + f % 7) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(command_output("soxi -s " + quoted(stem)), std::to_string(kFiles * kFrames));
}

TEST_F(Cli, AllSucceededExitsZero) {
    write_timeline_fixture(dir() / "a.aaf");
    write_timeline_fixture(dir() / "b.aaf");
    const std::string out = path("out");
    Process p({path("a.aaf"), "--output=" + out, path("b.aaf")}, dir());
    ASSERT_EQ(p.exit_code(), 0) << p.err();
    Lines expected = start_block(2, out);
    append(expected, file_block(1, 2, "a.aaf", true));
    append(expected, file_block(2, 2, "b.aaf", true));
    append(expected, batch_end(2, 0, 0, out));
    EXPECT_TRUE(matches(output_lines(p.out()), 0, expected, 0)) << p.out();
    EXPECT_EQ(p.err(), "");
}

// Two 10-frame clips of one 4-second source, both starting at its first
// sample: the pattern the start repair takes for successive pieces.
void write_repair_fixture(const fs::path& path) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(4 * 48000, 1, 16);
    const aw::AudioChain tone = doc.add_embedded_audio(audio);
    aw::Mob& comp = doc.add_composition("Timeline");
    comp.slots.push_back(aw::timeline_slot(
        1, "Dialog", aw::Rational{25, 1},
        aw::sequence({aw::source_clip(tone.master, 1, 10), aw::source_clip(tone.master, 1, 10)})));
    aw::write_aaf(doc, path);
}

// --rate and --bits set the track's format (sox reads it back), the log names
// the rate; --no-repair plays both clips from the source's first sample.
TEST_F(Cli, TrackFormatAndRepairOptions) {
    write_repair_fixture(dir() / "cuts.aaf");
    Process repaired({"-o", path("repaired"), path("cuts.aaf")}, dir());
    ASSERT_EQ(repaired.exit_code(), 0) << repaired.err();
    EXPECT_NE(repaired.out().find("\n  Timeline: 25.0 fps, Audio: 48000 Hz\n"), std::string::npos);
    EXPECT_NE(repaired.out().find("  [!] WORKAROUND: Fixed 2 clips with inferred offsets "
                                  "(--no-repair to keep the starts as exported)\n"),
              std::string::npos)
        << repaired.out();
    const std::string fixed = read_text(dir() / "repaired" / "cuts_extracted" / "cuts_voice.wav");
    ASSERT_EQ(fixed.size(), 44u + 2 * 38400);
    EXPECT_NE(fixed.substr(44, 38400), fixed.substr(44 + 38400));

    Process kept(
        {"--no-repair", "--rate", "44100", "--bits=24", "-o", path("kept"), path("cuts.aaf")},
        dir());
    ASSERT_EQ(kept.exit_code(), 0) << kept.err();
    EXPECT_NE(kept.out().find("\n  Timeline: 25.0 fps, Audio: 44100 Hz\n"), std::string::npos)
        << kept.out();
    EXPECT_EQ(kept.out().find("WORKAROUND"), std::string::npos) << kept.out();
    const fs::path track = dir() / "kept" / "cuts_extracted" / "cuts_voice.wav";
    EXPECT_EQ(command_output("sox --i -r " + quoted(track)), "44100");
    EXPECT_EQ(command_output("sox --i -b " + quoted(track)), "24");
    EXPECT_EQ(command_output("sox --i -s " + quoted(track)), "35280");
    const std::string both = read_text(track);
    ASSERT_EQ(both.size(), 44u + 3 * 35280);
    EXPECT_EQ(both.substr(44, 3 * 17640), both.substr(44 + 3 * 17640));
}

struct WriteFailureCase {
    const char* name;
    std::optional<rlim_t> file_size_limit;
    const char* kept;     // the track written before the failure
    const char* message;  // in the record's error
};

class CliWriteFailure : public Cli, public ::testing::WithParamInterface<WriteFailureCase> {};

// A track that cannot be written fails the file: no raw path, exit status 1,
// the record names the cause, and the track written before it stays.
TEST_P(CliWriteFailure, FailsTheFileAndKeepsWhatWasWritten) {
    const WriteFailureCase& c = GetParam();
    write_timeline_fixture(dir() / "take.aaf", {"Dialog", "Music L", "Music R"});
    const fs::path sub = dir() / "out" / "take_extracted";
    // 96,044 bytes of mono track fit below the limit, 192,044 of stereo do not.
    Process p({"-o", path("out"), path("take.aaf")}, dir(), c.file_size_limit);
    ASSERT_EQ(p.exit_code(), 1) << p.out() << p.err();

    Lines expected = start_block(1, path("out"));
    append(expected, file_block(1, 1, "take.aaf", false));
    append(expected, batch_end(0, 1, 0, path("out")));
    const Lines lines = output_lines(p.out());
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "  [!] No timeline clips, extracting raw essence..."),
              0)
        << p.out();
    const auto error_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("  [!] Timeline error: ", 0) == 0;
    });
    ASSERT_NE(error_line, lines.end()) << p.out();
    const std::string message = error_line->substr(std::string("  [!] Timeline error: ").size());
    EXPECT_NE(message.find(c.message), std::string::npos) << message;

    EXPECT_TRUE(wav_is_complete(sub / c.kept));
    EXPECT_FALSE(fs::is_regular_file(sub / "take_music.wav"));
    const std::string report = read_text(dir() / "out" / "extraction_report.txt");
    EXPECT_EQ(report, zb::format_extraction_report(
                          path("out"),
                          {{"take.aaf", false, std::nullopt, "Could not write output: " + message}},
                          report_date(report)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliWriteFailure,
                         ::testing::Values(WriteFailureCase{"FileSizeLimit", 150'000,
                                                            "take_voice.wav", "File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct JsonClashCase {
    const char* name;
    std::string json;    // relative to the test's folder
    std::string reason;  // after "cannot write JSON file {json}: "
};

class CliJsonClash : public Cli, public ::testing::WithParamInterface<JsonClashCase> {};

// A JSON file that names an input, a file in one of the batch's subfolders or
// the report is refused before the batch: exit status 2, one line, nothing
// written or changed.
TEST_P(CliJsonClash, IsRefusedBeforeTheBatch) {
    const JsonClashCase& c = GetParam();
    write_timeline_fixture(dir() / "x.aaf");
    fs::create_directories(dir() / "again");
    fs::copy_file(dir() / "x.aaf", dir() / "again" / "x.aaf");
    const std::string before = read_text(dir() / "x.aaf");
    Process p({"--json", c.json, "-o", "out", "x.aaf", "again/x.aaf"}, dir());
    EXPECT_EQ(p.exit_code(), 2);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "zembrix-batch: cannot write JSON file " + c.json + ": " + c.reason + "\n");
    EXPECT_EQ(read_text(dir() / "x.aaf"), before);
    EXPECT_TRUE(fs::is_empty(dir() / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliJsonClash,
    ::testing::Values(JsonClashCase{"Input", "x.aaf", "it is the input x.aaf"},
                      JsonClashCase{"InputOtherSpelling", "./again/../again/x.aaf",
                                    "it is the input again/x.aaf"},
                      JsonClashCase{"Stem", "out/x_extracted/x_voice.wav",
                                    "it lies in the output subfolder out/x_extracted"},
                      JsonClashCase{"SecondSubfolder", "out/x_extracted_2/summary.json",
                                    "it lies in the output subfolder out/x_extracted_2"},
                      JsonClashCase{"Report", "out/extraction_report.txt",
                                    "it is the batch report out/extraction_report.txt"},
                      JsonClashCase{"ReportOtherSpelling", "out/./extraction_report.txt",
                                    "it is the batch report out/extraction_report.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that cannot be written fails the batch: its failure line and no
// "Report:" line, exit status 1, and no report in the JSON summary.
TEST_F(Cli, AReportThatCannotBeWrittenFailsTheBatch) {
    write_timeline_fixture(dir() / "take.aaf");
    fs::create_directories(dir() / "out" / "extraction_report.txt" / "inside");
    Process p({"--json", path("summary.json"), "-o", path("out"), path("take.aaf")}, dir());
    ASSERT_EQ(p.exit_code(), 1) << p.out() << p.err();

    const Lines lines = output_lines(p.out());
    Lines tail = end_block(1, 0, 0, path("out"));
    tail.pop_back();  // no "Report:" line
    ASSERT_GT(lines.size(), tail.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail)
        << p.out();
    EXPECT_EQ(lines[lines.size() - tail.size() - 1].rfind("  [!] Could not save report: ", 0), 0u)
        << p.out();
    const nlohmann::json doc = nlohmann::json::parse(read_text(dir() / "summary.json"));
    EXPECT_TRUE(doc["report"].is_null());
    EXPECT_EQ(doc["inputs"][0]["status"], "ok");
}

// The temporary files of writes in progress anywhere below `folder`.
int temporaries(const fs::path& folder) {
    int count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), e; !ec && it != e; it.increment(ec))
        count += it->path().filename().string().ends_with(".tmp");
    return count;
}

// Waits until a write below `folder` has put bytes into its temporary file.
bool wait_for_temporary(const fs::path& folder) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), e; !ec && it != e; it.increment(ec)) {
            if (it->path().filename().string().ends_with(".tmp") && it->file_size(ec) > 0)
                return true;
        }
        std::this_thread::sleep_for(200us);
    }
    return false;
}

// Names that hold line breaks, terminal escapes or bytes that are not UTF-8
// show them as "\xHH" in every line and in the report; files keep their names.
// A rerun into the same output folder replaces each input's subfolder whole
// (two inputs of one name keep "_2"); a rerun that fails, here after writing
// one track, leaves the earlier results as they were and says so. Nothing the
// user sees names the staging folder.
TEST_F(Cli, RerunsReplaceTheirSubfoldersAndFailedOnesKeepThem) {
    fs::create_directories(dir() / "again");
    write_timeline_fixture(dir() / "take.aaf", {"Dialog", "Music L", "Music R"});
    write_timeline_fixture(dir() / "again" / "take.aaf");
    const std::string out = path("out");
    const fs::path sub = fs::path(out) / "take_extracted";
    const fs::path sub2 = fs::path(out) / "take_extracted_2";
    const std::vector<std::string> args = {"-o", out, path("take.aaf"), path("again/take.aaf")};
    Process first(args, dir());
    ASSERT_EQ(first.exit_code(), 0) << first.out();
    ASSERT_TRUE(wav_is_complete(sub / "take_music.wav"));
    ASSERT_TRUE(wav_is_complete(sub2 / "take_voice.wav"));
    // Once a folder in the way of a track kept that track from being written.
    fs::create_directories(sub / "take_sfx.wav" / "inside");

    // The voice alone, at another rate.
    write_timeline_fixture(dir() / "take.aaf");
    std::vector<std::string> rerun_args = {"--rate", "44100", "--json", path("summary.json")};
    rerun_args.insert(rerun_args.end(), args.begin(), args.end());
    Process rerun(rerun_args, dir());
    ASSERT_EQ(rerun.exit_code(), 0) << rerun.out();
    Lines expected = start_block(2, out);
    append(expected, file_block(1, 2, "take.aaf", true));
    append(expected, {"    [i] The earlier results in " + sub.string() + " were replaced"});
    append(expected, file_block(2, 2, "again/take.aaf", true));
    append(expected, {"    [i] The earlier results in " + sub2.string() + " were replaced"});
    append(expected, batch_end(2, 0, 0, out));
    EXPECT_TRUE(matches(output_lines(rerun.out()), 0, expected, 0)) << rerun.out();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(sub)) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"take_voice.wav"});
    EXPECT_EQ(command_output("sox --i -r " + quoted(sub / "take_voice.wav")), "44100");
    EXPECT_EQ(command_output("sox --i -r " + quoted(sub2 / "take_voice.wav")), "44100");
    names.clear();
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"take_extracted", "take_extracted_2",
                                            "extraction_report.txt"}));

    // Fails on its stereo music after writing its voice: 96,044 bytes fit below
    // the limit, 192,044 do not.
    const auto earlier = snapshot(sub);
    write_timeline_fixture(dir() / "take.aaf", {"Dialog", "Music L", "Music R"});
    Process failed({"--json", path("summary.json"), "-o", out, path("take.aaf")}, dir(), 150'000);
    ASSERT_EQ(failed.exit_code(), 1) << failed.out();
    expected = start_block(1, out);
    append(expected, file_block(1, 1, "take.aaf", false));
    append(expected, {"    [i] The earlier results in " + sub.string() + " are kept"});
    append(expected, batch_end(0, 1, 0, out));
    EXPECT_TRUE(matches(output_lines(failed.out()), 0, expected, 0)) << failed.out();
    EXPECT_EQ(snapshot(sub), earlier);
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    const std::string summary = read_text(dir() / "summary.json");
    for (const std::string& text : {failed.out(), report, summary})
        EXPECT_EQ(text.find(".partial"), std::string::npos) << text;
    EXPECT_NE(failed.out().find(" " + (sub / "take_music.wav").string()), std::string::npos)
        << failed.out();
    const nlohmann::json doc = nlohmann::json::parse(summary);
    EXPECT_EQ(doc["inputs"][0]["status"], "failed");
    EXPECT_EQ(doc["inputs"][0]["output_folder"], sub.string());
    EXPECT_EQ(doc["inputs"][0]["files"], nlohmann::json::array());
}

TEST_F(Cli, NamesCannotForgeLines) {
    const std::string stem = "x\n[OK] Completed: forged\x1b[31m\xe9";
    write_timeline_fixture(dir() / (stem + ".aaf"), {"Dia\nlog"});
    const std::string shown = "x\\x0A[OK] Completed: forged\\x1B[31m\\xE9";
    Process p({"-o", path("out"), path(stem + ".aaf")}, dir());
    ASSERT_EQ(p.exit_code(), 0) << p.out() << p.err();

    const Lines lines = output_lines(p.out());
    Lines expected = start_block(1, path("out"));
    append(expected, {"", "[1/1] " + shown + ".aaf", kDash, kStage, "[OK] Completed: " + shown});
    append(expected, batch_end(1, 0, 0, path("out")));
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "  Track group 'Dia\\x0Alog': voice (1 clips, mono)"),
        lines.end())
        << p.out();
    for (const std::string& text : {p.out(), read_text(dir() / "out" / "extraction_report.txt")}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\xe9'), std::string::npos);
        EXPECT_EQ(text.find("\n[OK] Completed: forged"), std::string::npos);
    }
    const std::string report = read_text(dir() / "out" / "extraction_report.txt");
    EXPECT_NE(report.find("\n  [1] " + shown + ".aaf\n"), std::string::npos) << report;
    EXPECT_TRUE(wav_is_complete(dir() / "out" / (stem + "_extracted") / (stem + "_voice.wav")));
}

// With --bwf the track file carries the composition's name and its timecode
// start; without it the same file is the canonical WAV; raw dumps stay as stored.
TEST_F(Cli, BroadcastWavCarriesTheTimecodeAndNothingElseChanges) {
    const std::string name = "Scène 12 – Mix";
    write_timecode_fixture(dir() / "tc.aaf", name);
    write_raw_fixture(dir() / "raw.aaf");
    Process bwf({"--bwf", "-o", path("bwf"), path("tc.aaf"), path("raw.aaf")}, dir());
    ASSERT_EQ(bwf.exit_code(), 0) << bwf.err();
    Process plain({"-o", path("plain"), path("tc.aaf"), path("raw.aaf")}, dir());
    ASSERT_EQ(plain.exit_code(), 0) << plain.err();

    const fs::path track = dir() / "bwf" / "tc_extracted" / "tc_voice.wav";
    const std::string with = read_text(track);
    const std::string without = read_text(dir() / "plain" / "tc_extracted" / "tc_voice.wav");
    ASSERT_EQ(with.size(), without.size() + 8 + 602);
    ASSERT_EQ(with.substr(12, 4), "bext");
    EXPECT_EQ(le(with, 16, 4), 602u);
    const std::string bext = with.substr(20, 602);
    EXPECT_EQ(bext.substr(0, 256), name + std::string(256 - name.size(), '\0'));
    EXPECT_EQ(bext.substr(256, 32), "Zembrix" + std::string(25, '\0'));
    EXPECT_TRUE(std::regex_match(
        bext.substr(320, 18), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << bext.substr(320, 18);
    // 01:00:00:00 at 30000/1001: 108,000 frames, 172,972,800 samples at 48 kHz.
    EXPECT_EQ(le(bext, 338, 4) | le(bext, 342, 4) << 32, 172'972'800u);
    EXPECT_EQ(le(bext, 346, 2), 1u);
    // Without the chunk and its share of the RIFF size, the canonical file byte for byte.
    EXPECT_EQ(le(with, 4, 4), le(without, 4, 4) + 610);
    EXPECT_EQ(with.substr(8, 4) + with.substr(12 + 610), without.substr(8));
    EXPECT_EQ(without.substr(12, 4), "fmt ");

    // Other tools read the chunk and the audio behind it.
    EXPECT_EQ(ffprobe_tag(track, "time_reference"), "172972800");
    EXPECT_EQ(ffprobe_tag(track, "comment"), name);
    EXPECT_EQ(ffprobe_tag(track, "encoded_by"), "Zembrix");
    EXPECT_EQ(ffprobe_tag(track, "date"), bext.substr(320, 10));
    EXPECT_EQ(command_output("sox --i -s " + quoted(track)), "48048");
    EXPECT_EQ(command_output("sox --i -r " + quoted(track)), "48000");

    for (const auto& e : fs::directory_iterator(dir() / "plain" / "raw_extracted")) {
        const std::string stored = read_text(e.path());
        EXPECT_EQ(stored.substr(12, 4), "fmt ") << e.path();
        EXPECT_EQ(read_text(dir() / "bwf" / "raw_extracted" / e.path().filename()), stored);
    }
}

// Dialog from 01:00:01:00 on and a stereo Music from 01:00:01:15, at
// 30000/1001 from 01:00:00:00; 90 frames long.
void write_late_clips_fixture(const fs::path& path) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(192000, 1, 16);
    const aw::AudioChain tone = doc.add_embedded_audio(audio);
    aw::Mob& comp = doc.add_composition("Late");
    const aw::Rational ntsc{30000, 1001};
    comp.slots.push_back(aw::timeline_slot(1, "TC1", ntsc, aw::timecode(90, 108'000, 30)));
    comp.slots.push_back(aw::timeline_slot(
        2, "Dialog", ntsc, aw::sequence({aw::filler(30), aw::source_clip(tone.master, 1, 20, 3)})));
    for (const std::uint32_t slot : {3u, 4u}) {
        comp.slots.push_back(aw::timeline_slot(
            slot, slot == 3 ? "Music_L" : "Music_R", ntsc,
            aw::sequence({aw::filler(45), aw::source_clip(tone.master, 1, 45, slot * 7)})));
    }
    aw::write_aaf(doc, path);
}

// --start first-clip: every stem starts at the Dialog's first sample (48,048
// samples in), as sox and ffprobe read them, the TimeReference moved by as
// many; --start zero is the default, byte for byte.
TEST_F(Cli, StartAtTheFirstClipShiftsEveryStemAlike) {
    write_late_clips_fixture(dir() / "late.aaf");
    Process plain({"--bwf", "-o", path("plain"), path("late.aaf")}, dir());
    ASSERT_EQ(plain.exit_code(), 0) << plain.err();
    Process zero({"--bwf", "--start", "zero", "-o", path("zero"), path("late.aaf")}, dir());
    ASSERT_EQ(zero.exit_code(), 0) << zero.err();
    Process first({"--bwf", "--start=first-clip", "--json", path("first.json"), "-o", path("first"),
                   path("late.aaf")},
                  dir());
    ASSERT_EQ(first.exit_code(), 0) << first.err();
    EXPECT_NE(first.out().find("\n  Duration: 3.00s\n"), std::string::npos) << first.out();
    EXPECT_NE(first.out().find("\n  Stems start at the first clip: 1.00s in, 2.00s long\n"),
              std::string::npos)
        << first.out();

    const std::uint64_t offset = 48'048, hour = 172'972'800, frames = 144'144;
    const nlohmann::json doc = nlohmann::json::parse(read_text(dir() / "first.json"));
    const nlohmann::json& files = doc["inputs"][0]["files"];
    ASSERT_EQ(files.size(), 2u);
    for (const nlohmann::json& f : files) {
        const std::string name = f["name"];
        SCOPED_TRACE(name);
        const fs::path default_stem = dir() / "plain" / "late_extracted" / name;
        const fs::path stem = dir() / "first" / "late_extracted" / name;
        const std::string whole = read_text(default_stem);
        // But for the run's date and time in the bext chunk.
        const auto undated = [](std::string bytes) { return bytes.erase(20 + 320, 18); };
        EXPECT_TRUE(undated(read_text(dir() / "zero" / "late_extracted" / name)) == undated(whole));
        EXPECT_EQ(command_output("sox --i -s " + quoted(default_stem)), std::to_string(frames));
        EXPECT_EQ(ffprobe_tag(default_stem, "time_reference"), std::to_string(hour));

        EXPECT_EQ(command_output("sox --i -s " + quoted(stem)), std::to_string(frames - offset));
        EXPECT_EQ(ffprobe_tag(stem, "time_reference"), std::to_string(hour + offset));
        EXPECT_EQ(f["frames"], frames - offset);
        EXPECT_DOUBLE_EQ(f["duration_seconds"].get<double>(), (frames - offset) / 48000.0);
        EXPECT_EQ(f["time_reference"], hour + offset);
        // The default stem's samples from the first clip on.
        const std::string shifted = read_text(stem);
        const std::uint64_t channels = f["channels"];
        const std::size_t data = 2 * channels * (frames - offset);
        ASSERT_EQ(shifted.size(), whole.size() - 2 * channels * offset);
        EXPECT_TRUE(shifted.substr(shifted.size() - data) == whole.substr(whole.size() - data));
        EXPECT_EQ(whole.substr(whole.size() - data - 2 * channels * offset, 2 * channels * offset),
                  std::string(2 * channels * offset, '\0'));
    }
    // The voice stem begins with the Dialog clip's first sample: the tone's 3 frames in.
    const std::string voice = read_text(dir() / "first" / "late_extracted" / "late_voice.wav");
    const std::string pcm = voice.substr(voice.size() - 2 * (frames - offset));
    const aw::Bytes tone = aw::ramp_pcm(192000, 1, 16);
    EXPECT_EQ(pcm.substr(0, 2),
              std::string(reinterpret_cast<const char*>(tone.data()) + 2 * 4804, 2));
}

// The summary, read back and checked against the files on disk and what sox reads.
TEST_F(Cli, JsonSummaryDescribesEveryInputAndFile) {
    write_timecode_fixture(dir() / "tc.aaf", "Timeline");
    write_raw_fixture(dir() / "raw.aaf");
    std::ofstream(dir() / "bad.aaf") << "not an AAF file";
    fs::create_directories(dir() / "again");
    fs::copy_file(dir() / "tc.aaf", dir() / "again" / "tc.aaf");
    write_timeline_fixture(dir() / "groups.aaf", {"Dialog", "Music L", "Music R", "FX 1 SFX"});
    const std::string out = path("out");
    Process p({"--bwf", "--json", out + "/summary.json", "-o", out, path("tc.aaf"), path("raw.aaf"),
               path("bad.aaf"), path("again/tc.aaf"), path("groups.aaf")},
              dir());
    ASSERT_EQ(p.exit_code(), 1) << p.err();
    const nlohmann::json doc = nlohmann::json::parse(read_text(fs::path(out) / "summary.json"));
    EXPECT_EQ(doc["version"], zb::version());
    EXPECT_EQ(doc["output"], out);
    EXPECT_EQ(doc["report"], (fs::path(out) / "extraction_report.txt").string());
    EXPECT_EQ(doc["bwf"], true);
    const nlohmann::json& inputs = doc["inputs"];
    ASSERT_EQ(inputs.size(), 5u);
    // Each file's track group (name, type); the raw path's streams have none.
    using Groups = std::map<std::string, std::pair<std::string, std::string>>;
    const Groups tc_groups = {{"tc_voice.wav", {"Dialog", "voice"}}};
    const struct {
        const char* path;
        const char* base;
        const char* folder;
        const char* status;
        bool time_reference;
        Groups groups;
    } expected[] = {{"tc.aaf", "tc", "tc_extracted", "ok", true, tc_groups},
                    {"raw.aaf", "raw", "raw_extracted", "ok", false, {}},
                    {"bad.aaf", "bad", "bad_extracted", "failed", false, {}},
                    {"again/tc.aaf", "tc", "tc_extracted_2", "ok", true, tc_groups},
                    {"groups.aaf",
                     "groups",
                     "groups_extracted",
                     "ok",
                     true,
                     {{"groups_voice.wav", {"Dialog", "voice"}},
                      {"groups_music.wav", {"Music", "music"}},
                      {"groups_sfx.wav", {"FX 1 SFX", "sfx"}}}}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const nlohmann::json& in = inputs[i];
        EXPECT_EQ(in["path"], path(expected[i].path));
        EXPECT_EQ(in["base_name"], expected[i].base);
        const fs::path folder = in["output_folder"].get<std::string>();
        EXPECT_EQ(folder, fs::path(out) / expected[i].folder);
        EXPECT_EQ(in["status"], expected[i].status);
        EXPECT_TRUE(in["warning"].is_null());
        EXPECT_EQ(in["error"].is_null(), std::string(expected[i].status) == "ok");

        // Every file in the folder is listed once, as its header and sox describe it.
        std::vector<std::string> on_disk, listed;
        for (const auto& e : fs::directory_iterator(folder)) on_disk.push_back(e.path().filename());
        for (const nlohmann::json& f : in["files"]) {
            const fs::path file = folder / f["name"].get<std::string>();
            listed.push_back(f["name"]);
            expect_described_as_sox_reads_it(f, file);
            const auto group = expected[i].groups.find(f["name"]);
            if (group == expected[i].groups.end()) {
                EXPECT_TRUE(expected[i].groups.empty()) << file << " is not expected";
                EXPECT_TRUE(f["group_name"].is_null()) << file;
                EXPECT_TRUE(f["track_type"].is_null()) << file;
            } else {
                EXPECT_EQ(f["group_name"], group->second.first) << file;
                EXPECT_EQ(f["track_type"], group->second.second) << file;
            }
            EXPECT_EQ(f.contains("time_reference"), expected[i].time_reference) << file;
            if (expected[i].time_reference) {
                EXPECT_EQ(f["time_reference"].dump(), ffprobe_tag(file, "time_reference"));
            }
        }
        std::sort(on_disk.begin(), on_disk.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, on_disk) << expected[i].base;
        if (!expected[i].groups.empty()) {
            EXPECT_EQ(listed.size(), expected[i].groups.size());
        }
    }
    // The error as the report gives it.
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    EXPECT_NE(report.find("      Error: " + inputs[2]["error"].get<std::string>() + "\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(inputs[0]["files"].size(), 1u);
}

// A WAV file in the 64-bit form, whatever its size: "RF64" and "data" with
// 32-bit sizes of 0xFFFFFFFF, the real ones in "ds64" (and the sample count).
aw::Bytes rf64_file(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    const aw::Bytes& pcm) {
    aw::Bytes out;
    const auto text = [&](const char* id) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(id[i]));
    };
    const auto number = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
    };
    const std::uint64_t frame = std::uint64_t{channels} * bits / 8;
    text("RF64");
    number(0xFFFF'FFFF, 4);
    text("WAVE");
    text("ds64");
    number(28, 4);
    number(4 + 36 + 24 + 8 + pcm.size(), 8);
    number(pcm.size(), 8);
    number(pcm.size() / frame, 8);
    number(0, 4);
    text("fmt ");
    number(16, 4);
    number(1, 2);
    number(channels, 2);
    number(rate, 4);
    number(rate * frame, 4);
    number(frame, 2);
    number(bits, 2);
    text("data");
    number(0xFFFF'FFFF, 4);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

// The raw path writes embedded RF64 streams as they are stored, and its
// records, read from the headers of what it wrote, describe them as sox and
// ffprobe do: two mono streams of one size (their dumps and the stereo file
// made of them) and a 24-bit stereo one.
TEST_F(Cli, RawPathDescribesRf64StreamsByTheirHeaders) {
    aw::Document doc;
    std::vector<aw::Bytes> stored;
    for (const auto& [channels, bits, frames, seed] :
         {std::tuple<std::uint16_t, std::uint16_t, std::size_t, std::uint32_t>{2, 24, 9600, 1},
          {1, 16, 4800, 2},
          {1, 16, 4800, 3}}) {
        aw::EmbeddedAudio audio = mono16();
        audio.channels = channels;
        audio.bits = bits;
        audio.pcm = aw::ramp_pcm(frames, channels, bits, seed);
        doc.add_embedded_audio(audio);
        doc.essences.back().bytes = rf64_file(channels, 48000, bits, audio.pcm);
        stored.push_back(doc.essences.back().bytes);
    }
    doc.add_composition("No tracks");
    aw::write_aaf(doc, dir() / "wide.aaf");
    const std::string out = path("out");
    Process p({"--json", path("summary.json"), "-o", out, path("wide.aaf")}, dir());
    ASSERT_EQ(p.exit_code(), 0) << p.out() << p.err();
    const nlohmann::json doc_json = nlohmann::json::parse(read_text(dir() / "summary.json"));
    const nlohmann::json& in = doc_json["inputs"].at(0);
    EXPECT_EQ(in["status"], "ok");
    const fs::path folder = fs::path(out) / "wide_extracted";
    std::map<std::string, nlohmann::json> files;
    for (const nlohmann::json& f : in["files"]) files[f["name"]] = f;
    ASSERT_EQ(files.size(), 4u) << in.dump(2);
    const std::map<std::string, aw::Bytes> as_stored = {{"wide_music_01_2ch.wav", stored[0]},
                                                        {"wide_music_01_left.wav", stored[1]},
                                                        {"wide_music_01_right.wav", stored[2]}};
    for (const auto& [name, bytes] : as_stored) {
        ASSERT_TRUE(files.contains(name)) << name;
        const std::string written = read_text(folder / name);
        EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
            << name;
        EXPECT_EQ(written.substr(0, 4), "RF64") << name;
    }
    ASSERT_TRUE(files.contains("wide_music_01_stereo.wav"));
    EXPECT_EQ(files["wide_music_01_2ch.wav"]["frames"], 9600);
    EXPECT_EQ(files["wide_music_01_2ch.wav"]["bits_per_sample"], 24);
    EXPECT_EQ(files["wide_music_01_left.wav"]["frames"], 4800);
    EXPECT_EQ(files["wide_music_01_stereo.wav"]["frames"], 4800);
    for (const auto& [name, f] : files) expect_described_as_sox_reads_it(f, folder / name);
}

// A stem of more than 4 GiB (a second of 16-bit mono 12.5 hours into the
// track) is written as RF64 and described by its real sizes: in the JSON
// summary (frames, bytes, duration), the log's size and duration, and the
// report. It writes 4.3 GB (removed after); it runs with 20 GiB free, room
// for the other large-file tests beside it.
TEST_F(Cli, StemPastFourGibIsDescribedByItsRealSizes) {
    if (fs::space(dir()).available < (20ull << 30)) {
        GTEST_SKIP() << "less than 20 GiB free in " << dir() << "; large-file test skipped";
    }
    constexpr std::int64_t kUnits = 1'125'000;  // 12.5 hours at 25/1
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(48000, 1, 16);
    const aw::AudioChain tone = doc.add_embedded_audio(audio);
    doc.add_composition("Night").slots.push_back(
        aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                          aw::sequence({aw::filler(kUnits), aw::source_clip(tone.master, 1, 25)})));
    aw::write_aaf(doc, dir() / "night.aaf");
    const std::string out = path("out");
    Process p({"--json", path("summary.json"), "-o", out, path("night.aaf")}, dir());
    ASSERT_EQ(p.exit_code(), 0) << p.out() << p.err();

    constexpr std::uint64_t kFrames = (kUnits + 25) * 48000 / 25;
    const fs::path stem = fs::path(out) / "night_extracted" / "night_voice.wav";
    const std::uint64_t size = fs::file_size(stem);
    ASSERT_GT(2 * kFrames, std::uint64_t{0xFFFF'FFFF});
    std::string head(80, '\0');
    std::ifstream file(stem, std::ios::binary);
    file.read(head.data(), 80);
    EXPECT_EQ(head.substr(0, 4), "RF64");
    EXPECT_EQ(le(head, 4, 4), 0xFFFF'FFFFu);
    EXPECT_EQ(head.substr(12, 4), "ds64");
    EXPECT_EQ(le(head, 20, 8), size - 8);
    EXPECT_EQ(le(head, 28, 8), 2 * kFrames);
    EXPECT_EQ(le(head, 36, 8), kFrames);
    EXPECT_EQ(size, 80 + 2 * kFrames);
    // The clip's second ends the file.
    std::string tail(96'000, '\0');
    file.seekg(static_cast<std::streamoff>(size - tail.size()));
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_TRUE(tail ==
                std::string(reinterpret_cast<const char*>(audio.pcm.data()), audio.pcm.size()));

    const nlohmann::json summary = nlohmann::json::parse(read_text(dir() / "summary.json"));
    const nlohmann::json& f = summary["inputs"].at(0)["files"].at(0);
    EXPECT_EQ(f["name"], "night_voice.wav");
    EXPECT_EQ(f["frames"], kFrames);
    EXPECT_EQ(f["bytes"], size);
    EXPECT_DOUBLE_EQ(f["duration_seconds"].get<double>(), 45'001.0);
    // ffprobe reads the header alone (sox would walk 4 GiB of silence).
    EXPECT_EQ(command_output("ffprobe -v error -show_entries "
                             "stream=channels,sample_rate,bits_per_sample,duration_ts "
                             "-of default=noprint_wrappers=1 " +
                             quoted(stem)),
              "sample_rate=" + f["sample_rate"].dump() + "\nchannels=" + f["channels"].dump() +
                  "\nbits_per_sample=" + f["bits_per_sample"].dump() +
                  "\nduration_ts=" + f["frames"].dump());
    const Lines lines = split_lines(p.out());
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(size) / 1024 / 1024);
    for (const std::string& line : {std::string("  Duration: 45001.00s"),
                                    "  [OK] Voice (1 clips): " + std::string(mb) + " MB"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << p.out();
    }
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    EXPECT_NE(report.find("  Correct extractions:    1\n"), std::string::npos) << report;
    fs::remove(stem);
}

// Slots of one second each at 25 fps; a track named in `wide` plays an
// essence of 64-bit samples, which no track can take.
void write_warning_fixture(const fs::path& path, const std::vector<std::string>& tracks,
                           const std::vector<std::string>& wide) {
    aw::Document doc;
    aw::EmbeddedAudio audio = mono16();
    audio.pcm = aw::ramp_pcm(48000, 1, 16);
    aw::EmbeddedAudio wide_audio = mono16();
    wide_audio.name = "wide";
    wide_audio.bits = 64;
    wide_audio.pcm = aw::Bytes(8 * 48000, std::byte{1});
    // The tracks take the tone's format; a composition that plays only the
    // 64-bit essence has none it can be written in.
    const bool tone_first = std::find(wide.begin(), wide.end(), tracks.front()) == wide.end();
    const aw::AudioChain first = doc.add_embedded_audio(tone_first ? audio : wide_audio);
    const aw::AudioChain second = doc.add_embedded_audio(tone_first ? wide_audio : audio);
    const aw::AudioChain& tone = tone_first ? first : second;
    const aw::AudioChain& wider = tone_first ? second : first;
    aw::Mob& comp = doc.add_composition("Timeline");
    std::uint32_t id = 1;
    for (const std::string& name : tracks) {
        const bool is_wide = std::find(wide.begin(), wide.end(), name) != wide.end();
        comp.slots.push_back(aw::timeline_slot(
            id++, name, aw::Rational{25, 1},
            aw::sequence({aw::source_clip((is_wide ? wider : tone).master, 1, 25)})));
    }
    aw::write_aaf(doc, path, {.sort_sets = false});
}

// A track lost after another was written, and the embedded streams written
// after the timeline failed, end their files "with warnings" in the log, the
// report and the JSON summary; a clean file keeps its lines.
TEST_F(Cli, ALostTrackAndTheRawFallbackAfterAnErrorAreWarnings) {
    write_warning_fixture(dir() / "lost.aaf", {"Dialog", "Music", "Effects"}, {"Music"});
    write_warning_fixture(dir() / "fallback.aaf", {"Dialog"}, {"Dialog"});
    write_timeline_fixture(dir() / "clean.aaf");
    const std::string out = path("out");
    Process p({"--json", path("summary.json"), "-o", out, path("lost.aaf"), path("fallback.aaf"),
               path("clean.aaf")},
              dir());
    ASSERT_EQ(p.exit_code(), 0) << p.out() << p.err();

    const std::string lost =
        "Track 'Music' not written: unsupported sample width: 8 bytes; 1 "
        "later track(s) not written";
    const std::string fallback =
        "Timeline error: unsupported sample format: 64-bit integer PCM; the embedded streams "
        "were written instead";
    Lines expected = start_block(3, out);
    append(expected, {"", "[1/3] lost.aaf", kDash, kStage, "[OK] Completed with warnings: lost"});
    append(expected,
           {"", "[2/3] fallback.aaf", kDash, kStage, "[OK] Completed with warnings: fallback"});
    append(expected, file_block(3, 3, "clean.aaf", true));
    append(expected, batch_end(3, 0, 2, out));
    const Lines lines = output_lines(p.out());
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  [!] Timeline error: unsupported sample width: 8 bytes"),
              lines.end())
        << p.out();

    // The written tracks stay; the raw path's stream stands in for the other file's.
    EXPECT_TRUE(wav_is_complete(dir() / "out" / "lost_extracted" / "lost_voice.wav"));
    std::size_t lost_files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir() / "out" / "lost_extracted"))
        ++lost_files;
    EXPECT_EQ(lost_files, 1u);

    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    for (const std::string& text : {lost, fallback}) {
        EXPECT_NE(report.find("  Problem: " + text + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("      Status: WARNING\n      Warning: " + text + "\n"),
                  std::string::npos)
            << report;
    }
    EXPECT_NE(report.find("  With warnings:          2\n"), std::string::npos) << report;

    const nlohmann::json doc = nlohmann::json::parse(read_text(dir() / "summary.json"));
    const nlohmann::json& inputs = doc["inputs"];
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0]["status"], "ok");
    EXPECT_EQ(inputs[0]["warning"], lost);
    EXPECT_EQ(inputs[0]["warnings"], nlohmann::json::array({lost}));
    EXPECT_EQ(inputs[0]["files"].size(), 1u);
    EXPECT_EQ(inputs[1]["warnings"], nlohmann::json::array({fallback}));
    EXPECT_TRUE(inputs[2]["warning"].is_null());
    EXPECT_EQ(inputs[2]["warnings"], nlohmann::json::array());
}

// Three inputs that are one large file under three path texts.
class CliInterrupt : public Cli {
  protected:
    void SetUp() override {
        Cli::SetUp();
        write_large_fixture(dir() / "big.aaf", 1800);
        inputs = {path("big.aaf"), path("./big.aaf"), dir().string() + "//big.aaf"};
    }
    std::vector<std::string> inputs;
};

TEST_F(CliInterrupt, FirstCtrlCStopsAfterTheCurrentFileWithReport) {
    const std::string out = path("out");
    Process p({"-o", out, "--json=" + path("summary.json"), inputs[0], inputs[1], inputs[2]},
              dir());
    ASSERT_TRUE(p.wait_for_line("[1/3] big.aaf")) << p.out();
    p.signal(SIGINT);
    ASSERT_EQ(p.exit_code(), 1) << p.out() << p.err();

    // Where the stop line falls depends on timing; the rest does not.
    Lines lines = output_lines(p.out());
    const auto stop = std::find(lines.begin(), lines.end(), "[!] Stop requested...");
    ASSERT_NE(stop, lines.end()) << p.out();
    ASSERT_EQ(*(stop - 1), "");
    lines.erase(stop - 1, stop + 1);

    // The stop is seen before file 2 (or, on a slow machine, file 3): those
    // taken up finish, the rest are not started.
    const auto taken =
        static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "[OK] Completed: big"));
    ASSERT_TRUE(taken == 1 || taken == 2) << p.out();
    Lines expected = start_block(3, out);
    for (std::size_t i = 1; i <= taken; ++i) append(expected, file_block(i, 3, "big.aaf", true));
    append(expected, {"", "[!] Processing stopped by user"});
    append(expected, batch_end(static_cast<int>(taken), 0, 0, out));
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    const std::vector<zb::FileResult> results(taken, {"big.aaf", true, {}, {}});
    EXPECT_EQ(report, zb::format_extraction_report(out, results, report_date(report)));

    // The summary is written after the stop too: the inputs left are not processed.
    const nlohmann::json doc = nlohmann::json::parse(read_text(dir() / "summary.json"));
    ASSERT_EQ(doc["inputs"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const nlohmann::json& in = doc["inputs"][i];
        EXPECT_EQ(in["path"], inputs[i]);
        EXPECT_EQ(in["status"], i < taken ? "ok" : "not processed");
        EXPECT_EQ(in["output_folder"].is_null(), i >= taken);
        EXPECT_EQ(in["files"].size(), i < taken ? 1u : 0u);
    }
}

// A second Ctrl-C during the track's write ends at once and takes the temporary file along.
TEST_F(CliInterrupt, SecondCtrlCEndsAtOnce) {
    const std::string out = path("out");
    Process p({"-o", out, inputs[0], inputs[1], inputs[2]}, dir());
    ASSERT_TRUE(wait_for_temporary(out)) << p.out();
    p.signal(SIGINT);
    ASSERT_TRUE(p.wait_for_line("[!] Stop requested..."));
    p.signal(SIGINT);
    EXPECT_EQ(p.exit_code(), 130);
    const std::string text = p.out();
    EXPECT_EQ(text.find("BATCH EXTRACTION COMPLETE"), std::string::npos) << text;
    EXPECT_EQ(text.find("[2/3]"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(fs::path(out) / "extraction_report.txt"));
    EXPECT_EQ(temporaries(out), 0);
    // Nothing of the file cut short is left, in its subfolder or beside it.
    EXPECT_TRUE(fs::is_empty(fs::path(out) / "big_extracted"));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"big_extracted"});
}

// With -q the stop is acknowledged on standard error; standard output holds
// the batch's end alone.
TEST_F(CliInterrupt, QuietStopIsNotedOnStandardError) {
    const std::string out = path("out");
    Process p({"-q", "-o", out, inputs[0], inputs[1], inputs[2]}, dir());
    ASSERT_TRUE(wait_for_temporary(out)) << p.out();
    p.signal(SIGINT);
    ASSERT_EQ(p.exit_code(), 1) << p.out() << p.err();
    EXPECT_EQ(p.err(), "\n[!] Stop requested...\n");
    const Lines lines = output_lines(p.out());
    const int taken = lines.size() > 5 && lines[5].rfind("Successful: ", 0) == 0
                          ? std::stoi(lines[5].substr(12))
                          : -1;
    ASSERT_TRUE(taken == 1 || taken == 2) << p.out();
    EXPECT_EQ(lines, batch_end(taken, 0, 0, out)) << p.out();
}

// A rerun killed while its track file is being written: the subfolder still
// holds the earlier results, whole; the next run removes what the killed one
// left and replaces them.
TEST_F(CliInterrupt, KilledRerunLeavesTheEarlierResults) {
    const fs::path sub = dir() / "out" / "big_extracted";
    Process first({"-o", path("out"), inputs[0]}, dir());
    ASSERT_EQ(first.exit_code(), 0) << first.out();
    const std::string earlier = read_text(sub / "big_voice.wav");
    fs::last_write_time(sub / "big_voice.wav", fs::file_time_type{});

    Process p({"-o", path("out"), inputs[0]}, dir());
    const bool caught_mid_write = wait_for_temporary(path("out"));
    p.signal(SIGKILL);
    p.wait();
    ASSERT_TRUE(caught_mid_write) << "the track file was never seen mid-write";
    EXPECT_EQ(temporaries(path("out")), 1);
    EXPECT_EQ(temporaries(sub), 0);
    EXPECT_EQ(read_text(sub / "big_voice.wav"), earlier);
    for (const auto& e : fs::recursive_directory_iterator(dir() / "out")) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.ends_with(".wav")) {
            EXPECT_TRUE(wav_is_complete(e.path())) << name;
        }
    }

    Process rerun({"-o", path("out"), inputs[0]}, dir());
    EXPECT_EQ(rerun.exit_code(), 0) << rerun.out();
    EXPECT_EQ(temporaries(path("out")), 0);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir() / "out")) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"big_extracted", "extraction_report.txt"}));
    EXPECT_TRUE(wav_is_complete(sub / "big_voice.wav"));
    EXPECT_NE(fs::last_write_time(sub / "big_voice.wav"), fs::file_time_type{});  // the new one
}

// zembrix-batch with standard error, and with `stdout_too` standard output,
// on a pseudo-terminal of 100 columns whose TERM is `term`.
struct TerminalRun {
    std::string terminal;  // every byte the terminal received
    std::string out;       // standard output's file, when not the terminal
    int exit_code = -1;
};
TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& dir,
                            bool stdout_too, const std::string& term = "xterm") {
    const fs::path out_file = dir / "stdout.txt";
    TerminalRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    zembrix::test::Child child({.args = with_program(args),
                                .dir = dir,
                                .env = {{"TERM", term}},
                                .out = stdout_too ? fs::path() : out_file,
                                .prepare = [&] {
                                    close(master);
                                    setsid();
                                    if (stdout_too) dup2(slave, 1);
                                    dup2(slave, 2);
                                    return 0;
                                }});
    close(slave);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the child's side is closed
        run.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    run.exit_code = child.exit_code();
    if (!stdout_too) run.out = read_text(out_file);
    return run;
}

// What a terminal shows of `bytes`: the lines scrolled past and the line the
// cursor is on. Carriage return, line feed and clear to end of line ("ESC [K")
// are the controls it knows; any other escape sequence is kept as text.
struct Screen {
    Lines lines;
    std::string current;
};
Screen screen_of(const std::string& bytes) {
    Screen screen;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen.lines.push_back(screen.current);
            screen.current.clear();
            column = 0;
        } else if (bytes.compare(i, 3, "\033[K") == 0) {
            screen.current.resize(std::min(column, screen.current.size()));
            i += 2;
        } else {
            if (column < screen.current.size()) {
                screen.current[column] = c;
            } else {
                screen.current.resize(column, ' ');
                screen.current.push_back(c);
            }
            ++column;
        }
    }
    return screen;
}

// A long file and a short one: the first is written long enough to be drawn.
class CliTerminal : public Cli {
  protected:
    void SetUp() override {
        Cli::SetUp();
        write_large_fixture(dir() / "big.aaf", 300);
        write_timeline_fixture(dir() / "small.aaf");
    }
    // Each run of a test writes a folder of its own: a rerun into one logs its replacing.
    std::vector<std::string> args(std::vector<std::string> options = {},
                                  const std::string& out = "out") const {
        options.insert(options.end(), {"-o", out, "big.aaf", "small.aaf"});
        return options;
    }
    static Lines expected_log(const std::string& out = "out") {
        Lines expected = start_block(2, out);
        append(expected, file_block(1, 2, "big.aaf", true));
        append(expected, file_block(2, 2, "small.aaf", true));
        append(expected, batch_end(2, 0, 0, out));
        return expected;
    }
    static constexpr const char* kDrawn = "\r\\[1/2\\] big: writing voice \\d{1,2} %";
};

// Standard output on the same terminal: every log line arrives whole, the
// progress line is drawn between them and gone at the end.
TEST_F(CliTerminal, ProgressLineSharesTheTerminalWithTheLog) {
    const TerminalRun run = run_on_terminal(args(), dir(), true);
    ASSERT_EQ(run.exit_code, 0) << run.terminal;
    EXPECT_TRUE(std::regex_search(run.terminal, std::regex(kDrawn))) << run.terminal;
    EXPECT_NE(run.terminal.find("\r[2/2] small\033[K"), std::string::npos) << run.terminal;
    const Screen screen = screen_of(run.terminal);
    EXPECT_TRUE(matches(screen.lines, 0, expected_log(), 0)) << run.terminal;
    EXPECT_EQ(screen.current, "") << run.terminal;
}

// Standard output elsewhere: the terminal gets the progress line alone, the
// file the plain log.
TEST_F(CliTerminal, ProgressLineAloneWhenStandardOutputIsAFile) {
    const TerminalRun run = run_on_terminal(args(), dir(), false);
    ASSERT_EQ(run.exit_code, 0) << run.terminal;
    EXPECT_TRUE(std::regex_search(run.terminal, std::regex(kDrawn))) << run.terminal;
    const Screen screen = screen_of(run.terminal);
    EXPECT_EQ(screen.lines, Lines{}) << run.terminal;
    EXPECT_EQ(screen.current, "") << run.terminal;
    EXPECT_TRUE(matches(output_lines(run.out), 0, expected_log(), 0)) << run.out;
}

// The raw path tells what it writes as well.
TEST_F(Cli, ProgressLineNamesTheRawDumps) {
    write_raw_fixture(dir() / "raw.aaf");
    const TerminalRun run = run_on_terminal({"-o", "out", "raw.aaf"}, dir(), false);
    ASSERT_EQ(run.exit_code, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("\r[1/1] raw: writing music_01_mono 0 %\033[K"), std::string::npos)
        << run.terminal;
    EXPECT_EQ(screen_of(run.terminal).current, "");
    EXPECT_TRUE(fs::exists(dir() / "out" / "raw_extracted" / "raw_music_01_mono.wav"));
}

// No progress line where it cannot be drawn or is not wanted: a pipe, a
// terminal that takes no cursor controls, -q. -q keeps standard output to the
// batch-end lines.
TEST_F(CliTerminal, NoProgressLineOnAPipeADumbTerminalOrWithQuiet) {
    Process piped(args(), dir());
    ASSERT_EQ(piped.exit_code(), 0) << piped.err();
    EXPECT_EQ(piped.err(), "");
    EXPECT_TRUE(matches(output_lines(piped.out()), 0, expected_log(), 0)) << piped.out();

    const TerminalRun dumb = run_on_terminal(args({}, "dumb"), dir(), true, "dumb");
    ASSERT_EQ(dumb.exit_code, 0) << dumb.terminal;
    EXPECT_EQ(dumb.terminal.find('\033'), std::string::npos) << dumb.terminal;
    EXPECT_TRUE(matches(screen_of(dumb.terminal).lines, 0, expected_log("dumb"), 0))
        << dumb.terminal;

    for (const char* quiet : {"-q", "--quiet"}) {
        const std::string out = std::string("out") + quiet;
        const TerminalRun run = run_on_terminal(args({quiet}, out), dir(), true);
        ASSERT_EQ(run.exit_code, 0) << run.terminal;
        EXPECT_EQ(run.terminal.find('\033'), std::string::npos) << run.terminal;
        EXPECT_EQ(screen_of(run.terminal).lines, batch_end(2, 0, 0, out)) << run.terminal;
    }
    Process quiet_piped(args({"-q"}, "quiet"), dir());
    ASSERT_EQ(quiet_piped.exit_code(), 0) << quiet_piped.err();
    EXPECT_EQ(output_lines(quiet_piped.out()), batch_end(2, 0, 0, "quiet"));
    EXPECT_EQ(quiet_piped.err(), "");
    EXPECT_TRUE(wav_is_complete(dir() / "quiet" / "big_extracted" / "big_voice.wav"));
}

// -q shows a failed batch's end as well: the counts and the report.
TEST_F(Cli, QuietKeepsTheEndOfAFailedBatch) {
    write_timeline_fixture(dir() / "good.aaf");
    Process p({"-q", "-o", "out", "good.aaf", "missing.aaf"}, dir());
    EXPECT_EQ(p.exit_code(), 1);
    EXPECT_EQ(output_lines(p.out()), batch_end(1, 1, 0, "out"));
    EXPECT_EQ(p.err(), "zembrix-batch: no such input: missing.aaf\n");
}

// A resampled track is made in parts by several threads; what each part
// holds must not depend on which thread made it or what that thread made
// before: one processor and all of them write the same bytes.
TEST_F(Cli, ResampledTrackIsTheSameOnOneProcessorAsOnAll) {
    const fs::path corpus = zembrix::test::corpus_dir();
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no real exports at " << corpus;
#ifdef ZEMBRIX_SANITIZED_BUILD
    GTEST_SKIP() << "the real exports hold hours of audio: run in the release build only";
#endif
    const std::string input = (corpus / "PT_PCM_Internal.aaf").string();
    const auto run = [&](const std::string& out, bool one_processor) {
        zembrix::test::Child child(
            {.args = with_program({"-q", "--rate", "96000", "--bits", "24", "-o", out, input}),
             .dir = dir(),
             .out = dir() / (out + ".out"),
             .err = dir() / (out + ".err"),
             .prepare = [one_processor] {
                 if (!one_processor) return 0;
                 cpu_set_t set;
                 CPU_ZERO(&set);
                 CPU_SET(0, &set);
                 return ::sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : 122;
             }});
        return child.exit_code();
    };
    ASSERT_EQ(run("one", true), 0);
    const fs::path stem = "PT_PCM_Internal_extracted/PT_PCM_Internal_voice.wav";
    ASSERT_TRUE(fs::exists(dir() / "one" / stem));
    for (int i = 0; i < 3; ++i) {
        const std::string out = "all" + std::to_string(i);
        ASSERT_EQ(run(out, false), 0);
        EXPECT_EQ(zembrix::test::run({.args = {"cmp", "-s", (dir() / "one" / stem).string(),
                                               (dir() / out / stem).string()}})
                      .exit_code,
                  0)
            << "run " << i;
        fs::remove_all(dir() / out);
    }
}

// The real exports: every one with an embedded stream yields a file, every
// other one fails, and the output has one block per file in name order.
TEST_F(Cli, RealExportsFolder) {
    const fs::path corpus = zembrix::test::corpus_dir();
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no real exports at " << corpus;
#ifdef ZEMBRIX_SANITIZED_BUILD
    GTEST_SKIP() << "the real exports hold hours of audio: run in the release build only";
#endif
    // Embedded audio, and linked media that lies beside the exports.
    std::vector<std::string> embedded = {"PR_WAV_Internal.aaf", "PR_Clip_length_beyond_EOF.aaf",
                                         "PR_AIFF_Internal.aaf", "PT_PCM_Internal.aaf"};
    embedded.insert(embedded.end(), aw::kRealExportsWithMedia.begin(),
                    aw::kRealExportsWithMedia.end());
    std::vector<std::string> expected_inputs;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string name = e.path().filename().string();
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.ends_with(".aaf")) expected_inputs.push_back(name);
    }
    std::sort(expected_inputs.begin(), expected_inputs.end());
    const std::string out = path("out");
    Process p({"-o", out, "--json", path("summary.json"), corpus.string()}, dir());
    ASSERT_EQ(p.exit_code(), 1) << p.err();
    Lines lines = output_lines(p.out());

    // Ended "with warnings": the exports that miss some of their media (their
    // clips silent), and the one whose only clip is muted (nothing plays, no
    // file). Counted as warned: those and what the pre-check flags (taken from
    // the output).
    const std::string muted = "MC_Clip_Mute.aaf";
    const std::set<std::string> incomplete = {"DR_Audio_Levels.aaf", "PR_Audio_Levels-noBTM.aaf",
                                              "PR_Audio_Pan-noBTM.aaf", "PR_Fades.aaf", muted};
    std::set<std::string> warned_files = incomplete;
    std::string current;
    for (const std::string& l : lines) {
        if (l.starts_with("[") &&
            l.find("/" + std::to_string(expected_inputs.size()) + "] ") != std::string::npos)
            current = l.substr(l.find("] ") + 2);
        if (l.starts_with("  [!] PRE-CHECK: ")) warned_files.insert(current);
    }
    Lines expected = start_block(expected_inputs.size(), out);
    int ok = 0;
    for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
        const bool has_audio = std::count(embedded.begin(), embedded.end(), expected_inputs[i]) ||
                               expected_inputs[i] == muted;
        ok += has_audio;
        append(expected, file_block(i + 1, expected_inputs.size(), expected_inputs[i], has_audio,
                                    incomplete.contains(expected_inputs[i])));
    }
    append(expected, batch_end(ok, static_cast<int>(expected_inputs.size()) - ok,
                               static_cast<int>(warned_files.size()), out));
    EXPECT_TRUE(matches(lines, 0, expected, 0)) << p.out();

    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  [!] All 1 clip(s) are muted in the editor: nothing plays"),
              lines.end());
    EXPECT_TRUE(fs::is_empty(fs::path(out) / "MC_Clip_Mute_extracted"));

    // Resolve's levels export plays 4 of its 12 sources: the stereo file is
    // missing, in the log, the report and the JSON.
    const std::string partial = "Missing media: 8 of 12 source(s); their clips are silent";
    const std::string stereo = "C:/Users/user/Desktop/res/stereo-identif.wav";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  [!] " + partial), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    [!] Missing media: " + stereo),
              lines.end());
    const std::string report = read_text(fs::path(out) / "extraction_report.txt");
    EXPECT_NE(report.find("  File: DR_Audio_Levels.aaf\n  Problem: " + partial +
                          "\n  Missing media (1):\n    " + stereo + "\n"),
              std::string::npos)
        << report;
    const nlohmann::json doc = nlohmann::json::parse(read_text(dir() / "summary.json"));
    const auto levels =
        std::find_if(doc["inputs"].begin(), doc["inputs"].end(),
                     [](const auto& in) { return in["base_name"] == "DR_Audio_Levels"; });
    ASSERT_NE(levels, doc["inputs"].end());
    EXPECT_EQ((*levels)["status"], "ok");
    EXPECT_EQ((*levels)["warnings"], nlohmann::json::array({partial}));
    EXPECT_EQ((*levels)["missing_media"],
              nlohmann::json::array({{{"path", stereo}, {"reason", nullptr}}}));
    for (const std::string& name : embedded) {
        const fs::path sub = fs::path(out) / (zb::base_name(name) + "_extracted");
        int wavs = 0;
        for (const auto& e : fs::directory_iterator(sub)) {
            EXPECT_TRUE(wav_is_complete(e.path())) << e.path();
            ++wavs;
        }
        EXPECT_GE(wavs, 1) << name;
    }
}

}  // namespace
