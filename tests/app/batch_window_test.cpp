// The batch controls: refusals, a whole batch on small exports with STOP
// between files, per-file failures, and closing the window mid-batch.

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/app/app_support.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace zembrix::app::testing {
namespace {

namespace fs = std::filesystem;
namespace w = widgets;
using zembrix::test::read_text;

// A small export: `seconds` of embedded mono audio, played once on "Audio 1".
void write_fixture(const fs::path& path, int seconds = 1) {
    namespace aw = aaf_writer;
    aw::Document doc;
    // The audio and the clip must cover the same time: one second is 48000 samples here and 25
    // edit units at 25 a second in the clip below, so both lengths scale by `seconds`.
    const aw::AudioChain tone =
        doc.add_embedded_audio({.name = "tone",
                                .format = aw::EssenceFormat::wav,
                                .pcm = aw::ramp_pcm(48000 * seconds, 1, 16)});
    aw::Mob& comp = doc.add_composition("Timeline");
    comp.slots.push_back(
        aw::timeline_slot(1, "Audio 1", aw::Rational{25, 1},
                          aw::sequence({aw::source_clip(tone.master, 1, 25 * seconds)})));
    aw::write_aaf(doc, path);
}

// Holds the worker at the first line that starts with one of `triggers` until
// the test lets it go.
class WorkerHold {
  public:
    explicit WorkerHold(std::vector<std::string> triggers) : triggers_(std::move(triggers)) {}

    // The returned function captures `this`, so the hold must outlive every worker that may still
    // call it. The lock is taken on each line, and a line that matches no trigger passes straight
    // through.
    std::function<void(const std::string&)> tap() {
        return [this](const std::string& line) {
            std::unique_lock lock(mutex_);
            // The hold works once: after the first match later lines pass, so a batch of several
            // files stops at its first result and then runs on.
            if (reached_) return;
            for (const auto& trigger : triggers_) {
                // A search that may match at position 0 alone, which makes it a starts-with test.
                if (line.rfind(trigger, 0) == 0) {
                    reached_ = true;
                    changed_.notify_all();
                    // Waiting gives up the mutex, so the test thread can still call reached() and
                    // release(). The condition is checked before sleeping, so a release that came
                    // earlier is not lost and the worker passes at once.
                    changed_.wait(lock, [this] { return released_; });
                    return;
                }
            }
        };
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // May come before the worker arrives and may be repeated: a test lets go itself and TearDown()
    // does so again.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::vector<std::string> triggers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

// Drives the real window through its widgets, with the dialogs scripted by answer() and read back
// by boxes(). Tests that need the worker at a known point call start(true), wait for the hold to
// be reached, act, then release it.
class BatchWindowTest : public TkTest {
  protected:
    // Also runs when an ASSERT left a test early with the worker still held. The hold is released
    // first, or the wait below would run to its time limit; the wait comes before the base
    // clean-up because the worker may still be using the tap in hold_.
    void TearDown() override {
        hold_.release();
        if (gui_) pump_until([this] { return !gui_->worker_running(); });
        TkTest::TearDown();
    }
    // Call once at the start of a test. With `hold` false no tap is installed, and the worker runs
    // through without stopping.
    void start(bool hold) {
        GuiOptions options;
        options.resource_dirs = {};
        if (hold) options.worker_log_tap = hold_.tap();
        make_gui(options);
    }
    // Small exports under the given names (relative to the input folder).
    std::vector<std::string> inputs(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& name : names) {
            const fs::path path = temp_dir() / "in" / name;
            // A name may bring folders of its own, such as "a b/{x} [y] $z\\w.aaf", so the parent
            // is made for each file and not just once for "in".
            fs::create_directories(path.parent_path());
            write_fixture(path);
            paths.push_back(path.string());
        }
        return paths;
    }
    // Both signs are needed: one test enables the button by hand during a batch, and the button's
    // state alone would then pass for the end of the work.
    bool idle() { return option(w::process_btn, "-state") != "disabled" && !gui_->processing(); }
    // The recorded message boxes: (title, message).
    std::vector<std::pair<std::string, std::string>> boxes() {
        // Built anew from the whole record on each call, skipping the file and folder pickers. The
        // boxes stay in the order shown and add up over the test, so later checks count the
        // earlier ones too.
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& call : asked()) {
            if (call[0] == "tk_messageBox")
                found.emplace_back(arg(call, "-title"), arg(call, "-message"));
        }
        return found;
    }
    // Compares whole lines and gives the first match, or -1 when there is none. Hence `>= 0` in
    // the tests means "was logged", and two results can be compared to check the order of lines.
    static long index_of(const std::vector<std::string>& lines, const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : it - lines.begin();
    }

    // Both outcomes are triggers, so a first file that fails still reaches the hold, and the test
    // reports the failure rather than waiting for a line that does not come.
    WorkerHold hold_{{"[OK] Completed: ", "[ERROR] Failed: "}};
};

// One refused start: whether a file is put in the list, the text of the output field, and the
// title and message of the box expected for that state.
struct Refusal {
    const char* name;
    bool files;
    const char* output;
    const char* title;
    const char* message;
};

// Cases print as their names in test listings.
void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

class RefusalTest : public BatchWindowTest, public ::testing::WithParamInterface<Refusal> {};

// Each case sets up the list and the output text, presses the start button and expects exactly one
// error box, with the buttons left as they are when idle.
TEST_P(RefusalTest, ShowsItsBoxAndChangesNothing) {
    const Refusal& r = GetParam();
    start(false);
    if (r.files) {
        answer(tcl::list({"/x/a.aaf"}));
        invoke(w::btn_add);
    }
    // Written straight to the variable behind the field, so no folder picker is involved and the
    // text can be empty.
    tcl::set_var(interp_, output_dir_var, tcl::Obj(r.output));
    invoke(w::process_btn);
    // Fatal on a wrong count, since the next line reads the first box.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], std::make_pair(std::string(r.title), std::string(r.message)));
    EXPECT_EQ(arg(asked().back(), "-icon"), "error");
    EXPECT_FALSE(gui_->processing());
    EXPECT_FALSE(gui_->worker_running());
    EXPECT_EQ(option(w::process_btn, "-text"), "EXTRACT ALL AUDIO");
    EXPECT_EQ(option(w::stop_btn, "-state"), "disabled");
}

// The first case lacks both files and output and fixes the order of the checks: the missing files
// are reported, not the missing folder.
INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(Refusal{"NoFilesComesFirst", false, "", "No Files",
                                                   "Please add AAF files first."},
                                           Refusal{"NoFiles", false, "/out", "No Files",
                                                   "Please add AAF files first."},
                                           Refusal{"NoOutput", true, "", "No Output",
                                                   "Please select an output directory."}),
                         [](const auto& info) { return info.param.name; });

// One batch of three files, held at the first file's result. A second start is refused, STOP is
// pressed and the list is cleared while the worker waits; then the log, the boxes and the files on
// disk must show one finished file and two that were not begun.
TEST_F(BatchWindowTest, WholeBatchStopsBetweenFiles) {
    start(true);
    // The first input's path is full of Tcl syntax; it travels as data.
    const auto paths = inputs({"a b/{x} [y] $z\\w.aaf", "two.aaf", "three.aaf"});
    answer(tcl::list(paths));
    invoke(w::btn_add);
    const std::string out = (temp_dir() / "out" / "new [dir]").string();  // made by the batch
    answer(out);
    // The button's handler asks for a folder and gets the answer queued just above, so each answer
    // has to be set before its click.
    invoke(w::btn_browse);
    invoke(w::stop_btn);  // idle: does nothing

    invoke(w::process_btn);
    EXPECT_TRUE(gui_->processing());
    EXPECT_EQ(option(w::process_btn, "-state"), "disabled");
    EXPECT_EQ(option(w::process_btn, "-text"), "EXTRACTING...");
    EXPECT_EQ(option(w::stop_btn, "-state"), "normal");
    // The bar counts files: three in the list give a maximum of 3, and the value is still 0 as
    // none is finished.
    EXPECT_EQ(option(w::progress, "-maximum"), "3");
    EXPECT_EQ(option(w::progress, "-value"), "0");

    // A second start while running is refused.
    tk({w::process_btn, "configure", "-state", "normal"});
    // Tk ignores `invoke` on a disabled button, so the state was set to normal above to get as far
    // as the handler's own refusal. The next line disables it again, which leaves the enabling at
    // the end of the batch to the program.
    invoke(w::process_btn);
    tk({w::process_btn, "configure", "-state", "disabled"});
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0],
              std::make_pair(std::string("Processing"), std::string("Already processing files.")));

    // STOP while the first file is being finished; the list may change meanwhile.
    ASSERT_TRUE(pump_until([this] { return hold_.reached(); }));
    pump();  // what the worker posted so far is in the panel
    // The worker is waiting in the tap at this point, so the request is certain to be in before it
    // can go on to the second file.
    invoke(w::stop_btn);
    EXPECT_TRUE(gui_->stop_requested());
    EXPECT_EQ(option(w::stop_btn, "-state"), "disabled");
    // The batch must not depend on the visible list once it runs: the maximum of 3 and "Total
    // files: 3" are still expected below.
    invoke(w::btn_clear);
    hold_.release();
    ASSERT_TRUE(pump_until([this] { return idle(); }));

    EXPECT_FALSE(gui_->stop_requested());
    EXPECT_EQ(option(w::process_btn, "-text"), "EXTRACT ALL AUDIO");
    EXPECT_EQ(option(w::stop_btn, "-state"), "disabled");
    // One file of three was worked on, and the bar stays there instead of jumping to its end.
    EXPECT_EQ(option(w::progress, "-value"), "1");
    EXPECT_EQ(option(w::progress, "-maximum"), "3");

    const auto lines = log_lines();
    const long stop_asked = index_of(lines, "[!] Stop requested...");
    // The log names the file without its folder "a b", and the braces, brackets, dollar and
    // backslash appear as typed. Had Tcl evaluated the name as a script, this line would differ.
    const long header = index_of(lines, "[1/3] {x} [y] $z\\w.aaf");
    const long done = index_of(lines, "[OK] Completed: {x} [y] $z\\w");
    const long stopped = index_of(lines, "[!] Processing stopped by user");
    ASSERT_GE(header, 0);
    ASSERT_GE(done, 0) << "the first file did not extract";
    // At least 1 and not 0, because the line before it is read next and must be the blank one.
    ASSERT_GE(stop_asked, 1);
    EXPECT_EQ(lines[stop_asked - 1], "");
    EXPECT_LT(header, stop_asked);
    EXPECT_LT(done, stopped);
    EXPECT_EQ(lines[stopped - 1], "");
    EXPECT_EQ(index_of(lines, "[2/3] two.aaf"), -1);
    EXPECT_EQ(index_of(lines, "Output: " + out), index_of(lines, "Total files: 3") + 1);
    EXPECT_GE(index_of(lines, "Successful: 1"), 0);
    EXPECT_GE(index_of(lines, "Failed: 0"), 0);

    // The refusal of the second start is the first box, the completion message the second.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].first, "Extraction Complete");
    // The figures count the files that were worked on, so "Processed 1" stands beside a total of 3
    // in the log.
    EXPECT_EQ(boxes()[1].second,
              "Processed 1 file(s)\n\nSuccessful: 1\nFailed: 0\n\n"
              "Report saved to:\n" +
                  out + "/extraction_report.txt");
    EXPECT_EQ(arg(asked().back(), "-icon"), "info");

    EXPECT_TRUE(fs::exists(fs::path(out) / "extraction_report.txt"));
    const fs::path first = fs::path(out) / "{x} [y] $z\\w_extracted";
    ASSERT_TRUE(fs::is_directory(first));
    EXPECT_FALSE(fs::is_empty(first));
    EXPECT_FALSE(fs::exists(fs::path(out) / "two_extracted"));
}

// Failures of single files do not end the batch: both are tried, both are logged with the system's
// reason, and the completion box still appears. The second name checks that text outside ASCII
// survives the way from the worker to the panel.
TEST_F(BatchWindowTest, FilesFailWithThePlatformsMessageWhenTheirSubfolderCannotBeMade) {
    start(false);
    answer(tcl::list(inputs({"one.aaf", "twö 日本.aaf"})));
    invoke(w::btn_add);
    // Links to nowhere under both subfolders' names: no folder can be made there.
    const fs::path out = temp_dir() / "out";
    fs::create_directories(out);
    // A dangling link occupies the name although its target is missing, so making a folder there
    // fails with "File exists", and this works whatever rights the user running the tests has.
    fs::create_symlink(temp_dir() / "nowhere", out / "one_extracted");
    fs::create_symlink(temp_dir() / "nowhere", out / "twö 日本_extracted");
    tcl::set_var(interp_, output_dir_var, tcl::Obj(out.string()));

    invoke(w::process_btn);
    ASSERT_TRUE(pump_until([this] { return idle(); }));
    const auto lines = log_lines();
    size_t failures = 0;
    for (const auto& line : lines) {
        // The worker's lines come back from the platform's bytes intact.
        if (line.rfind("[ERROR] one.aaf: ", 0) == 0 ||
            line.rfind("[ERROR] twö 日本.aaf: ", 0) == 0) {
            ++failures;
            EXPECT_NE(line.find("File exists"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(failures, 2u);
    // The folder's name must turn up in the log as well, which checks a non-ASCII path in addition
    // to the file name counted above.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("twö 日本_extracted") != std::string::npos;
                           }),
              lines.end());
    EXPECT_GE(index_of(lines, "Failed: 2"), 0);
    // Failed files move the bar too: two failures give 2.
    EXPECT_EQ(option(w::progress, "-value"), "2");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].first, "Extraction Complete");
    // Compares the beginning of the message alone and leaves the text after the counts open.
    EXPECT_EQ(boxes()[0].second.rfind("Processed 2 file(s)\n\nSuccessful: 0\nFailed: 2\n\n", 0),
              0u);
}

// Tries bad folders one after the other in the same window, then mends the last problem and starts
// again, which also shows that a refused start leaves the window usable.
TEST_F(BatchWindowTest, UnusableOutputAndMissingMediaFoldersAreRefusedBeforeTheBatch) {
    start(false);
    answer(tcl::list(inputs({"one.aaf"})));
    invoke(w::btn_add);
    const fs::path blocker = temp_dir() / "plain [file]";
    // The unnamed stream closes at the end of this statement, so the file is written before the
    // window looks at it.
    std::ofstream(blocker) << "x";
    const size_t banner = log_lines().size();
    // The output is once the plain file itself and once a folder below it. Neither can be used,
    // and both are reported as "Not a directory".
    for (const fs::path& output : {blocker, blocker / "below"}) {
        tcl::set_var(interp_, output_dir_var, tcl::Obj(output.string()));
        invoke(w::process_btn);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back(), std::make_pair(std::string("Output Folder"),
                                                 "Cannot use the output folder\n" +
                                                     output.string() + "\n\nNot a directory"));
        EXPECT_EQ(arg(asked().back(), "-icon"), "error");
        EXPECT_FALSE(gui_->processing());
        EXPECT_FALSE(gui_->worker_running());
        EXPECT_EQ(option(w::process_btn, "-text"), "EXTRACT ALL AUDIO");
        EXPECT_EQ(option(w::stop_btn, "-state"), "disabled");
        // A batch that had started would have set the maximum to the number of files, here 1.
        EXPECT_EQ(option(w::progress, "-maximum"), "100");
    }
    // A media folder that is gone is refused before the output folder is made.
    const fs::path media = temp_dir() / "media {m}";
    fs::create_directories(media);
    answer(media.string());
    invoke(w::btn_media_add);
    // The folder existed when it was added and disappears afterwards, so the check has to happen
    // at the start of the batch.
    fs::remove(media);
    const fs::path fresh = temp_dir() / "new" / "out";
    tcl::set_var(interp_, output_dir_var, tcl::Obj(fresh.string()));
    invoke(w::process_btn);
    EXPECT_EQ(boxes().back(), std::make_pair(std::string("Media Folder"),
                                             "Cannot find the media folder\n" + media.string()));
    EXPECT_FALSE(gui_->processing());
    // Shows the order of the checks: had the output been prepared first, "new/out" would exist
    // despite the refusal.
    EXPECT_FALSE(fs::exists(fresh));
    pump();
    // Two boxes from the loop and one for the media folder; the pump before gives a late one the
    // chance to show up.
    EXPECT_EQ(boxes().size(), 3u);
    // Nothing was started, nothing logged but the media folder's line.
    EXPECT_EQ(log_lines().size(), banner + 1);

    // A folder that is missing is made, with its parents, and the batch runs.
    fs::create_directories(media);

    // The output variable still holds `fresh`, so the same click that was refused now passes
    // because the media folder is back.
    invoke(w::process_btn);
    ASSERT_TRUE(pump_until([this] { return idle(); }));
    EXPECT_EQ(boxes().back().first, "Extraction Complete");
    EXPECT_TRUE(fs::exists(fresh / "one_extracted" / "one_voice.wav"));
}

// An export in its own folder whose one clip links "take.wav", written as
// the editor saw it on another machine.
void write_linked_fixture(const fs::path& path) {
    namespace aw = aaf_writer;
    aw::Document doc;
    aw::EmbeddedAudio take;
    take.name = "take";
    take.pcm = aw::ramp_pcm(48000, 1, 16);
    // The samples stay out of the export, which carries just the locator. The audio has to be
    // found on disk or the file fails.
    take.embed = false;
    // The path names a drive of another system and has its space written as %20, while the folder
    // made by the test is called "Audio Files"; the lookup has to bridge both.
    take.locators = {{aw::Locator::Kind::network, "file:///C:/Show/Audio%20Files/take.wav"}};
    const aw::AudioChain chain = doc.add_embedded_audio(take);
    doc.add_composition("Show").slots.push_back(aw::timeline_slot(
        1, "Dialog", aw::Rational{25, 1}, aw::sequence({aw::source_clip(chain.master, 1, 25)})));
    aw::write_aaf(doc, path);
}

// What a program prints on its standard output, without the last line end.
std::string printed(const std::string& command) {
    // A failed command gives a text that names it, so the comparison in the calling test fails
    // with the reason visible instead of with an empty string.
    auto [text, exit_code] = test::run_shell(command);
    if (exit_code != 0) text = "<" + command + " failed>";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Runs the same two exports twice, first without media folders and with the box clear, then with
// both set. The first run proves that the linked export really needs the folders and that the
// plain WAV has no extra chunk in front.
TEST_F(BatchWindowTest, MediaFoldersFindLinkedAudioAndTheCheckBoxWritesBroadcastWav) {
    start(false);
    fs::create_directories(temp_dir() / "in");
    write_linked_fixture(temp_dir() / "in" / "show.aaf");
    const std::string embedded = inputs({"embedded.aaf"})[0];
    // The media lies in a folder of its own, below the second media folder.
    const fs::path media = temp_dir() / "media [1] {x} $y";
    fs::create_directories(media / "Audio Files");
    // The function is called on the spot to turn the bytes into a string, as the stream's << would
    // not write a byte vector.
    std::ofstream(media / "Audio Files" / "take.wav", std::ios::binary) << [] {
        const auto bytes = aaf_writer::wav_file(1, 48000, 16, aaf_writer::ramp_pcm(48000, 1, 16));
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }();
    fs::create_directories(temp_dir() / "empty");
    answer(tcl::list({(temp_dir() / "in" / "show.aaf").string(), embedded}));
    invoke(w::btn_add);

    // Without media folders and with the box clear: the linked export fails,
    // the embedded one is a canonical WAV.
    EXPECT_EQ(option(w::bwf_check, "-text"), "Broadcast WAV");
    EXPECT_EQ(tcl::get_var(interp_, bwf_var), "0");
    tcl::set_var(interp_, output_dir_var, tcl::Obj((temp_dir() / "out1").string()));
    invoke(w::process_btn);
    ASSERT_TRUE(pump_until([this] { return idle(); }));
    EXPECT_GE(index_of(log_lines(), "[ERROR] Failed: show"), 0);
    EXPECT_GE(index_of(log_lines(), "[OK] Completed: embedded"), 0);
    const fs::path plain = temp_dir() / "out1" / "embedded_extracted" / "embedded_voice.wav";
    // The RIFF header takes 12 bytes (id, size, "WAVE"), so the first chunk's id lies at offset
    // 12.
    EXPECT_EQ(read_text(plain).substr(12, 4), "fmt ");

    // The empty folder is added first, so the search has to go on to the second one to find the
    // take.
    for (const fs::path& folder : {temp_dir() / "empty", media}) {
        answer(folder.string());
        invoke(w::btn_media_add);
    }
    invoke(w::bwf_check);  // ticks it, as a click does
    EXPECT_EQ(tcl::get_var(interp_, bwf_var), "1");
    // A second output folder keeps the files of the first run from standing in for missing ones.
    const fs::path out = temp_dir() / "out2";
    tcl::set_var(interp_, output_dir_var, tcl::Obj(out.string()));
    invoke(w::process_btn);
    ASSERT_TRUE(pump_until([this] { return idle(); }));
    const auto lines = log_lines();
    EXPECT_GE(index_of(lines, "[OK] Completed: show"), 0);
    EXPECT_GE(index_of(lines, "[OK] Completed: embedded"), 0);
    EXPECT_GE(index_of(lines, "Successful: 2"), 0);

    for (const fs::path& track : {out / "show_extracted" / "show_voice.wav",
                                  out / "embedded_extracted" / "embedded_voice.wav"}) {
        const std::string bytes = read_text(track);
        // 12 bytes of RIFF header and 8 of chunk header put the bext data at 20; its fixed part is
        // 602 bytes long. Checking the size first keeps the substr calls below within the text.
        ASSERT_GT(bytes.size(), 20u + 602u) << track;
        EXPECT_EQ(bytes.substr(12, 4), "bext") << track;
        // The description fills the first 256 bytes of the chunk, and the originator follows. The
        // length 8 is given so that the closing zero byte is compared too.
        EXPECT_EQ(bytes.substr(20 + 256, 8), std::string("Zembrix\0", 8)) << track;
        const std::string quoted = "'" + track.string() + "'";
        // Other programs must read the file as well: ffprobe has to find the originator, and sox
        // the one second of 48000 samples.
        EXPECT_EQ(printed("ffprobe -v error -show_entries format_tags=encoded_by "
                          "-of default=noprint_wrappers=1:nokey=1 " +
                          quoted),
                  "Zembrix")
            << track;
        EXPECT_EQ(printed("sox --i -s " + quoted), "48000") << track;
    }
    // The linked clip's samples are the media file's.
    const std::string show = read_text(out / "show_extracted" / "show_voice.wav");
    const auto pcm = aaf_writer::ramp_pcm(48000, 1, 16);
    // Compares the last 96000 bytes, 48000 samples of 2 bytes each, so the length of the headers
    // before them does not matter.
    EXPECT_EQ(show.substr(show.size() - pcm.size()),
              std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
}

// One second of tone from 00:00:01:00 on a two-second timeline at 25 fps.
void write_late_clip_fixture(const fs::path& path) {
    namespace aw = aaf_writer;
    aw::Document doc;
    const aw::AudioChain chain = doc.add_embedded_audio(
        {.name = "take", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(48000, 1, 16)});
    // 25 units of filler and 25 of clip at 25 a second make a timeline of 50 units, two seconds,
    // with sound in the second half.
    doc.add_composition("Late").slots.push_back(
        aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                          aw::sequence({aw::filler(25), aw::source_clip(chain.master, 1, 25)})));
    aw::write_aaf(doc, path);
}

// The box clear, the stem starts at the timeline's zero; ticked, at the clip.
TEST_F(BatchWindowTest, TheFirstClipBoxStartsTheStemsAtTheClip) {
    start(false);
    fs::create_directories(temp_dir() / "in");
    write_late_clip_fixture(temp_dir() / "in" / "late.aaf");
    answer(tcl::list({(temp_dir() / "in" / "late.aaf").string()}));
    invoke(w::btn_add);
    EXPECT_EQ(option(w::first_clip_check, "-text"), "Start stems at the first clip");
    EXPECT_EQ(tcl::get_var(interp_, first_clip_var), "0");
    // Runs a batch into the named folder and returns the stem's length in samples as sox prints
    // it. The wait uses EXPECT because a fatal assertion cannot stand in a function that returns a
    // value.
    const auto frames = [this](const std::string& folder) {
        tcl::set_var(interp_, output_dir_var, tcl::Obj((temp_dir() / folder).string()));
        invoke(w::process_btn);
        EXPECT_TRUE(pump_until([this] { return idle(); }));
        return printed("sox --i -s '" +
                       (temp_dir() / folder / "late_extracted" / "late_voice.wav").string() + "'");
    };
    // Two seconds from the timeline's zero are 96000 samples; from the clip's start one second is
    // left, 48000.
    EXPECT_EQ(frames("zero"), "96000");
    invoke(w::first_clip_check);  // ticks it, as a click does
    EXPECT_EQ(tcl::get_var(interp_, first_clip_var), "1");
    EXPECT_EQ(frames("first"), "48000");
    EXPECT_GE(index_of(log_lines(), "  Stems start at the first clip: 1.00s in, 1.00s long"), 0);
}

TEST_F(BatchWindowTest, ABlankOutputTextPassesTheStartCheck) {
    start(false);
    answer(tcl::list(inputs({"one.aaf"})));
    invoke(w::btn_add);
    tcl::set_var(interp_, output_dir_var, tcl::Obj("   "));
    const fs::path before = fs::current_path();
    // Three blanks are a relative path, so the batch writes below the current folder. It is moved
    // to the test's own for the run and put back afterwards.
    fs::current_path(temp_dir());
    invoke(w::process_btn);
    EXPECT_TRUE(boxes().empty());
    // Kept in a variable and asserted after the folder is restored; asserting here would return
    // early and leave later tests in the wrong folder.
    const bool finished = pump_until([this] { return idle(); });
    fs::current_path(before);
    ASSERT_TRUE(finished);
    // One blank belongs to the label and three are the folder's name, four in all: the text is not
    // trimmed.
    EXPECT_GE(index_of(log_lines(), "Output:    "), 0);
    // Here a folder of blanks is an ordinary name.
    EXPECT_TRUE(fs::is_directory(temp_dir() / "   " / "one_extracted"));
}

// The worker is held while the window is destroyed, so its remaining lines and the completion
// message are certain to come after the close. They must vanish, yet the batch still has to finish
// both files.
TEST_F(BatchWindowTest, ClosingTheWindowMidBatchDropsEverythingTheWorkerPosts) {
    start(true);
    answer(tcl::list(inputs({"one.aaf", "two.aaf"})));
    invoke(w::btn_add);
    tcl::set_var(interp_, output_dir_var, tcl::Obj((temp_dir() / "out").string()));
    invoke(w::process_btn);
    ASSERT_TRUE(pump_until([this] { return hold_.reached(); }));

    tk({"destroy", "."});
    EXPECT_TRUE(gui_->window_closed());
    // Closing does not end the worker here; it is still waiting in the hold, which is why the
    // release follows.
    EXPECT_TRUE(gui_->worker_running());
    hold_.release();
    gui_->log("after closing");  // dropped, no widget is touched
    ASSERT_TRUE(pump_until([this] { return !gui_->worker_running(); }));
    // One more round of events, so that a message posted at the very end would have been shown
    // before the boxes are counted.
    pump();
    EXPECT_TRUE(boxes().empty());  // the completion message was dropped too
    // The batch itself ran to its end and wrote complete files.
    EXPECT_TRUE(fs::exists(temp_dir() / "out" / "extraction_report.txt"));
    // A name with ".tmp" in it would be an output left half-way.
    for (const auto& entry : fs::recursive_directory_iterator(temp_dir() / "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace zembrix::app::testing

namespace zembrix::app::testing {
namespace {

// The program itself, driven from this test's interpreter through Tk's `send`.
class ProgramTest : public TkTest {
  protected:
    // Lets go of the child process before the base class clean-up runs.
    void TearDown() override {
        program_.reset();
        TkTest::TearDown();
    }
    // Uses fatal assertions, which leave this function but not its caller, so tests wrap the call
    // in ASSERT_NO_FATAL_FAILURE. A window that is listed may not answer yet; remote() then gives
    // "<failed>" and the wait simply asks again.
    void launch() {
        program_.emplace(test::Launch{.args = {ZEMBRIX_EXECUTABLE}});
        ASSERT_TRUE(program_->started());
        ASSERT_TRUE(pump_until([this] { return !app_name().empty(); }))
            << "the program did not show its window";
        // Its start-up is done once the drop line or the banner's end is in.
        ASSERT_TRUE(pump_until([this] {
            return remote({"winfo", "exists", w::btn_clear_log}) == "1";
        }));
    }
    // Matches the beginning, as Tk adds a number such as " #2" when a name is taken. Empty while
    // no such program is listed.
    std::string app_name() {
        for (const auto& name : tcl::elements(interp_, tcl::call(interp_, {"winfo", "interps"}))) {
            if (name.rfind("zembrix", 0) == 0) return name;
        }
        return {};
    }
    // One command in the program, its words quoted as a list.
    std::string remote(std::initializer_list<tcl::Obj> words) {
        try {
            // The words go as a single list, which the other interpreter runs as one command, so
            // blanks, brackets and dollars in paths are not evaluated there. Without -async,
            // `send` waits for the result.
            return tcl::call(interp_, {"send", app_name(), tcl::list(words)}).str();
        } catch (const tcl::Error&) {
            // Covers a command that failed as well as a program that is not there, so waits can
            // poll and the destroy command may lose its reply.
            return "<failed>";
        }
    }
    // Waits for the program to end; its exit status, or -1.
    int wait_exit(std::chrono::milliseconds limit) {
        // Polls every 5 ms against a steady clock, so a change of the system time cannot stretch
        // or cut the limit. It does not run this test's event loop.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (const std::optional<int> status = program_->ended()) {
                return test::exit_code_of(*status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    std::optional<test::Child> program_;
};

TEST_F(ProgramTest, StartsCentredAndEndsAtOnceWhenClosedMidBatch) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const std::string text = remote({w::log_text, "get", "1.0", "end-1c"});
    // The line has 24 characters and its line end makes 25, so the log must end with exactly this
    // text.
    EXPECT_EQ(text.rfind("[OK] Drag & drop enabled\n"), text.size() - 25);
    // Centred on the 1280 x 1024 screen: (1280 - 950) / 2 = 165 and (1024 - 850) / 2 = 87.
    EXPECT_EQ(remote({"wm", "geometry", "."}), "950x850+165+87");
    EXPECT_EQ(remote({"wm", "minsize", "."}), "850 750");

    // A batch long enough to be mid-way when the window closes.
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        const fs::path path = temp_dir() / "in" / ("take " + std::to_string(i) + ".aaf");
        fs::create_directories(path.parent_path());
        if (i == 0) {
            write_fixture(path, 30);
        } else {
            // Hard links give 99 more paths to the same 30 seconds of audio without writing it
            // again.
            fs::create_hard_link(paths[0], path);
        }
        paths.push_back(path.string());
    }
    const fs::path out = temp_dir() / "out";
    remote({"::zembrix::on_drop", tcl::list(paths)});
    remote({"set", output_dir_var, out.string()});
    remote({w::process_btn, "invoke"});
    ASSERT_TRUE(pump_until([&] {
        return remote({w::log_text, "get", "1.0", "end"}).find("[2/100]") != std::string::npos;
    }));
    // The second file's header has been logged and 98 files are still to come, so the close falls
    // in the middle of the batch.
    remote({"destroy", "."});
    EXPECT_EQ(wait_exit(std::chrono::seconds(5)), 0);

    // Every track under its final name is whole: its RIFF size matches the file.
    int tracks = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.path().extension() != ".wav") continue;
        ++tracks;
        std::ifstream in(entry.path(), std::ios::binary);
        unsigned char head[8] = {};
        in.read(reinterpret_cast<char*>(head), 8);
        // The size is stored lowest byte first and leaves out the first 8 bytes of the file: one
        // of 96044 bytes holds 96036. The top byte is widened before the shift so that it cannot
        // run into the sign bit of an int.
        const std::uintmax_t riff =
            head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uintmax_t>(head[7]) << 24;
        EXPECT_EQ(riff + 8, fs::file_size(entry.path())) << entry.path();
    }
    // Without a single track the loop above would have checked nothing and passed.
    EXPECT_GT(tracks, 0);
    EXPECT_FALSE(fs::exists(out / "extraction_report.txt"));  // the batch did not finish
}

}  // namespace
}  // namespace zembrix::app::testing
