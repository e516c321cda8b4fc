// The batch runner's flow through scripted stages: log lines, records, counts,
// the stop flag, subfolders and the hand-overs to the caller.

#include "batch/runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/batch/batch_support.hpp"
#include "tests/support/process.hpp"
#include "timeline/stages.hpp"

namespace zb = zembrix::batch;
namespace fs = std::filesystem;
using namespace zembrix::batch_test;
using zembrix::test::ended_process;
using zembrix::timeline::FileFailure;

namespace {

// Counts direct children, files and folders alike, including names that start with a dot, so a
// staging folder left behind changes the number. A folder that does not exist throws.
std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// The stages of an input write in a staging folder beside its subfolder.
bool is_staging_of(const fs::path& staging, const fs::path& subfolder) {
    // For "take_extracted" this accepts ".take_extracted.<anything>.partial" in the same parent
    // folder. The dot after the subfolder name matters: without it the staging folder of
    // "take_extracted_2" would pass for that of "take_extracted".
    const std::string name = staging.filename().string();
    return staging.parent_path() == subfolder.parent_path() &&
           name.starts_with("." + subfolder.filename().string() + ".") &&
           name.ends_with(".partial");
}

// idx counts from 1, as in "[2/4] raw.aaf". The leading empty string is the blank line that
// separates a file from what was logged before it.
Lines header(int idx, int total, const std::string& filename) {
    return {"", "[" + std::to_string(idx) + "/" + std::to_string(total) + "] " + filename, kDash};
}
const Lines kStopped = {"", "[!] Processing stopped by user"};

// What one scripted input does in each stage, keyed by its base name.
struct Script {
    // Tests look scripts up with operator[], so an input without a script gets these defaults: it
    // passes the pre-check, yields no tracks and no raw essence, and so ends as failed with "no
    // audio found".
    std::string warning;  // pre-check flags the file when not empty
    // Zero sends the runner on to the raw-essence stage; a positive count ends the file as done.
    int tracks = 0;       // timeline stage result
    bool raw = false;     // raw-essence stage result
    bool timeline_throws = false;
    bool stop_during = false;                 // asks for a stop while the file runs
    // When set, the number of files really written replaces tracks and raw as the stage result.
    bool write_files = false;                 // the stages really write into their folder
    bool nothing_plays = false;               // every clip is muted: done, nothing written
    std::vector<std::string> stage_warnings;  // the timeline stage gives them
    // The stage fails the file with this cause.
    std::optional<FileFailure::Cause> timeline_fails, raw_fails;
};

// One entry per hook call, in call order. The pre-check is given neither a folder nor a base name,
// so its entries leave output_dir and base empty.
struct StageCall {
    std::string stage;
    fs::path input;
    fs::path output_dir;
    std::string base;
};

// Fixture that runs a real BatchRunner over scripted stages. A test fills script and the other
// inputs, calls run(), then compares what was gathered: the hooks record calls, the callbacks
// record events, and run() copies the runner's records out. The hooks and callbacks hold a pointer
// to the fixture, and the runner shares its log and both flags.
class Harness : public zembrix::batch_test::TempDirTest {
  protected:
    // The path is only named here; a test that needs the folder beforehand has to create it.
    std::string out() const { return (dir() / "out").string(); }

    // The lambdas read script when a stage runs, not when the hooks are built. The timeline hook
    // reaches the runner through the runner member, so scripted stage warnings work only inside
    // run().
    zb::StageHooks hooks() {
        zb::StageHooks h;
        h.verify_references = [this](const fs::path& input) -> std::pair<bool, std::string> {
            // Each hook records its call first, so a stage that goes on to throw still shows up in
            // calls.
            calls.push_back({"check", input, {}, {}});
            // This hook gets no base name, so it derives one in the way that yields the key the
            // later stages are called with.
            const Script& s = script[zb::base_name(input.filename().string())];
            if (s.warning.empty()) return {true, "OK"};
            // A false result flags the file without ending it: the text becomes the record's
            // warning and the extraction stages still run.
            return {false, s.warning};
        };
        h.extract_timeline_clips = [this](const fs::path& input, const fs::path& dir,
                                          const std::string& base) {
            calls.push_back({"timeline", input, dir, base});
            const Script& s = script[base];
            // Logged from inside the stage, so the expected lines also show where the stage runs
            // between the runner's own messages.
            log.log("  [i] timeline of " + base);
            // The flag goes up while the file is already in hand, which is the situation
            // StopDuringFile examines.
            if (s.stop_during) stop = true;
            // Warnings are given before any of the throws below, so a script can combine them with
            // an outcome that leaves the stage early, as RerunReplaces does with nothing_plays.
            for (const std::string& w : s.stage_warnings) runner->warn(w);
            // A plain exception has its text logged, but the record gets the general "no audio
            // found" error and the raw stage is skipped.
            if (s.timeline_throws) throw std::runtime_error("boom in " + base);
            // This exception is not a failure: the file counts as done although nothing was
            // written, and the raw stage is not tried.
            if (s.nothing_plays) throw zembrix::timeline::NothingPlays("nothing plays");
            if (s.timeline_fails && s.write_files) {
                // One track written, the next one not: the failure names where.
                write_into(dir, base + "_voice.wav", input);
                // The message names a path in the staging folder. FailedRerun expects the record
                // to show the same file under the final subfolder.
                throw FileFailure(*s.timeline_fails,
                                  "cannot write " + (dir / (base + "_music.wav")).string());
            }
            if (s.timeline_fails) throw FileFailure(*s.timeline_fails, "cause in " + base);
            // One written file counts as one track. A write that fails gives 0, which the runner
            // treats like a timeline without clips.
            return s.write_files ? write_into(dir, base + "_voice.wav", input) : s.tracks;
        };
        h.extract_essence_objects = [this](const fs::path& input, const fs::path& dir,
                                           const std::string& base) {
            calls.push_back({"raw", input, dir, base});
            const Script& s = script[base];
            if (s.raw_fails) throw FileFailure(*s.raw_fails, "raw cause in " + base);
            // This stage reports success or failure, not a count, so the number of written files
            // is reduced to a bool.
            return s.write_files ? write_into(dir, base + "_voice_mono.wav", input) > 0 : s.raw;
        };
        // A fixed date lets tests compare the saved report with a fresh call of
        // format_extraction_report.
        h.report_date_time = [] { return std::string("2026-12-21 01:02:03"); };
        return h;
    }

    // Read when run() builds the runner, so a test must set media_dirs before calling run().
    zb::BatchOptions options() const {
        zb::BatchOptions o;
        o.media_dirs = media_dirs;
        return o;
    }

    // Writes the input's path into a file of the folder, as a stage writes its output.
    static int write_into(const fs::path& dir, const std::string& name, const fs::path& input) {
        // The stream does not create folders: if dir is missing or is not a folder, opening fails
        // and the result is 0. Binary mode keeps the path's bytes unchanged, and as content it
        // shows which input a file came from.
        std::ofstream f(dir / name, std::ios::binary);
        f << input.string();
        return f.good() ? 1 : 0;
    }

    // Calls the batch body directly on the test's thread, so everything has finished when it
    // returns. Results and the error state are replaced by each run, while calls and events keep
    // growing, so a test that runs twice has to clear what it wants to count.
    void run(std::vector<std::string> files, std::string output) {
        processing = true;
        // The stop flag is overwritten here; a test that wants it up from the start sets
        // stop_requested_before, not stop.
        stop = stop_requested_before;
        zb::BatchRunner made(log, processing, stop, callbacks(), options(), hooks());
        // The runner lives on this stack frame. The pointer is set for the hooks' use and cleared
        // before the frame ends, and what tests need later is copied out first.
        runner = &made;
        made._process_batch_thread(std::move(files), std::move(output));
        results = made.results();
        report_error = made.report_error();
        critical = made.critical_error();
        runner = nullptr;
    }

    zb::BatchCallbacks callbacks() {
        zb::BatchCallbacks c;
        c.progress = [this](int v) {
            // Thrown before the event is recorded, so a refused progress value leaves no trace in
            // events.
            if (progress_throws) throw std::length_error("progress refused");
            events.push_back("progress " + std::to_string(v));
        };
        c.completion = [this](const std::string& title, const std::string& text) {
            // Only the title goes into events; the longer text is kept apart so that the order of
            // events stays easy to compare.
            events.push_back("completion " + title);
            completion_text = text;
        };
        c.restore_buttons = [this] {
            // Captures both flags as they stand when the buttons are handed back: P for
            // processing, S for stop. "restore --" therefore proves that both were lowered before
            // the callback, not after it.
            events.push_back(std::string("restore ") + (processing ? "P" : "-") +
                             (stop ? "S" : "-"));
        };
        return c;
    }

    RecordingLog log;
    zb::BatchRunner* runner = nullptr;  // while run() runs
    // The runner is given these very objects, so a hook that sets stop is seen by the running
    // batch.
    std::atomic<bool> processing{false}, stop{false};
    bool stop_requested_before = false;
    bool progress_throws = false;
    std::map<std::string, Script> script;
    std::vector<fs::path> media_dirs;
    std::vector<StageCall> calls;
    std::vector<std::string> events;
    std::string completion_text;
    std::vector<zb::FileResult> results;
    std::optional<std::string> report_error;
    bool critical = false;
};

// Here ok includes files that ended with warnings, so ok and failed add up to processed. The
// report path is built from the output folder exactly as the test passed it.
std::string completion(int processed, int ok, int failed, const std::string& out) {
    return "Processed " + std::to_string(processed) +
           " file(s)\n\nSuccessful: " + std::to_string(ok) + "\nFailed: " + std::to_string(failed) +
           "\n\nReport saved to:\n" + (fs::path(out) / "extraction_report.txt").string();
}

TEST_F(Harness, EachOutcomeGivesItsLinesRecordAndCounts) {
    // Four ways through the stages: tracks from the timeline, raw essence after an empty timeline,
    // nothing from either one, and an exception in the timeline stage.
    script["good"].tracks = 2;
    script["raw"].raw = true;
    script["flagged"].warning = "12 clips share one source offset";
    script["throws"].timeline_throws = true;
    const std::string in = (dir() / "in").string() + "/";
    run({in + "good.aaf", in + "raw.aaf", in + "flagged.aaf", in + "throws.aaf"}, out());

    // The end block's figures are successful, failed and with warnings. Here good and raw succeed,
    // flagged and throws fail, and flagged is the one file with a warning, which gives 2, 2, 1.
    const Lines expected =
        start_block(4, out()) + header(1, 4, "good.aaf") +
        Lines{"  [i] timeline of good", "[OK] Completed: good"} + header(2, 4, "raw.aaf") +
        Lines{"  [i] timeline of raw", "  [!] No timeline clips, extracting raw essence...",
              "[OK] Completed: raw"} +
        header(3, 4, "flagged.aaf") +
        Lines{"  [!] PRE-CHECK: 12 clips share one source offset", "  [i] timeline of flagged",
              "  [!] No timeline clips, extracting raw essence...", "[ERROR] Failed: flagged"} +
        header(4, 4, "throws.aaf") +
        Lines{"  [i] timeline of throws", "  [ERROR] boom in throws", "[ERROR] Failed: throws"} +
        kReportSaved + end_block(2, 2, 1, out());
    EXPECT_EQ(log.lines(), expected);

    // Fatal on a mismatch, because the lines below index into the records.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].success && !results[0].warning && !results[0].error);
    EXPECT_TRUE(results[1].success);
    EXPECT_FALSE(results[2].success);
    EXPECT_EQ(results[2].warning, "12 clips share one source offset");
    EXPECT_EQ(results[2].error, "Extraction failed - no audio found");
    // The text "boom in throws" appears in the log only; the record keeps the general error.
    EXPECT_EQ(results[3].error, "Extraction failed - no audio found");
    EXPECT_EQ(results[3].filename, "throws.aaf");

    // The raw path runs only where the timeline wrote nothing and did not fail.
    std::vector<std::string> raw_for;
    for (const StageCall& c : calls)
        if (c.stage == "raw") raw_for.push_back(c.base);
    EXPECT_EQ(raw_for, (std::vector<std::string>{"raw", "flagged"}));

    // Progress carries the number of files finished, one call after each file. The completion
    // message comes before the buttons are restored.
    EXPECT_EQ(events,
              (std::vector<std::string>{"progress 1", "progress 2", "progress 3", "progress 4",
                                        "completion Extraction Complete", "restore --"}));
    EXPECT_EQ(completion_text, completion(4, 2, 2, out()));
    // Shows that the file on disk is built from the same records that results() returns, in the
    // same order.
    EXPECT_EQ(read_text(dir() / "out" / "extraction_report.txt"),
              zb::format_extraction_report(out(), results, "2026-12-21 01:02:03"));
}

// Warnings a stage gives join the pre-check's in the record, for this file
// only; a successful file with any ends "with warnings". A file only the
// pre-check flagged keeps the plain outcome line (its warning has a line of its
// own). Every file with a warning, failed or not, counts in the summary.
TEST_F(Harness, StageWarningsEndTheFileWithWarnings) {
    script["lost"].tracks = 1;
    script["lost"].stage_warnings = {"Track 'Music' not written: boom", "second"};
    script["flagged"].tracks = 1;
    script["flagged"].warning = "12 clips share one source offset";
    script["flagged"].stage_warnings = {"Track 'FX' not written: bang"};
    script["clean"].tracks = 1;
    script["nothing"].stage_warnings = {"All 3 clip(s) are muted"};
    script["checked"].tracks = 1;
    script["checked"].warning = "3 clips share one source offset";
    run({"/in/lost.aaf", "/in/flagged.aaf", "/in/clean.aaf", "/in/nothing.aaf", "/in/checked.aaf"},
        out());

    // Four files succeed and one fails, and four carry a warning: lost, flagged, nothing and
    // checked. The failed one is among them, so the figures overlap and do not add up to five.
    const Lines expected =
        start_block(5, out()) + header(1, 5, "lost.aaf") +
        Lines{"  [i] timeline of lost", "[OK] Completed with warnings: lost"} +
        header(2, 5, "flagged.aaf") +
        Lines{"  [!] PRE-CHECK: 12 clips share one source offset", "  [i] timeline of flagged",
              "[OK] Completed with warnings: flagged"} +
        header(3, 5, "clean.aaf") + Lines{"  [i] timeline of clean", "[OK] Completed: clean"} +
        header(4, 5, "nothing.aaf") +
        Lines{"  [i] timeline of nothing", "  [!] No timeline clips, extracting raw essence...",
              "[ERROR] Failed: nothing"} +
        header(5, 5, "checked.aaf") +
        Lines{"  [!] PRE-CHECK: 3 clips share one source offset", "  [i] timeline of checked",
              "[OK] Completed: checked"} +
        kReportSaved + end_block(4, 1, 4, out());
    EXPECT_EQ(log.lines(), expected);

    ASSERT_EQ(results.size(), 5u);
    // What a stage warns about goes into the warnings list, while the separate warning field is
    // kept for the pre-check.
    EXPECT_EQ(results[0].warnings,
              (std::vector<std::string>{"Track 'Music' not written: boom", "second"}));
    EXPECT_FALSE(results[0].warning);
    // all_warnings puts the pre-check's text first and then the stage warnings in the order they
    // were given.
    EXPECT_EQ(zb::all_warnings(results[1]),
              (std::vector<std::string>{"12 clips share one source offset",
                                        "Track 'FX' not written: bang"}));
    // The file before this one had a stage warning, so an empty list shows that warnings are not
    // carried over to the next file.
    EXPECT_TRUE(results[2].warnings.empty());
    EXPECT_EQ(results[3].warnings, std::vector<std::string>{"All 3 clip(s) are muted"});
    EXPECT_EQ(read_text(dir() / "out" / "extraction_report.txt"),
              zb::format_extraction_report(out(), results, "2026-12-21 01:02:03"));
}

// A stage that fails the file as a whole: no later stage runs, and the record
// names the cause.
TEST_F(Harness, FileFailuresOfTheStagesNameTheirCause) {
    // The failures are placed in different stages, with a good file last to show that a failed
    // file does not end the batch.
    script["unwritten"].timeline_fails = FileFailure::Cause::output_not_written;
    script["unread"].raw_fails = FileFailure::Cause::input_unreadable;
    script["rawdisk"].raw_fails = FileFailure::Cause::output_not_written;
    script["good"].tracks = 1;
    run({"/in/unwritten.aaf", "/in/unread.aaf", "/in/rawdisk.aaf", "/in/good.aaf"}, out());

    // Part of the expectation for unread and rawdisk only: unwritten failed in the timeline stage,
    // so the raw stage is never announced for it.
    const Lines raw_line = {"  [!] No timeline clips, extracting raw essence..."};
    const Lines expected = start_block(4, out()) + header(1, 4, "unwritten.aaf") +
                           Lines{"  [i] timeline of unwritten", "[ERROR] Failed: unwritten"} +
                           header(2, 4, "unread.aaf") + Lines{"  [i] timeline of unread"} +
                           raw_line + Lines{"[ERROR] Failed: unread"} +
                           header(3, 4, "rawdisk.aaf") + Lines{"  [i] timeline of rawdisk"} +
                           raw_line + Lines{"[ERROR] Failed: rawdisk"} + header(4, 4, "good.aaf") +
                           Lines{"  [i] timeline of good", "[OK] Completed: good"} + kReportSaved +
                           end_block(1, 3, 0, out());
    EXPECT_EQ(log.lines(), expected);

    // The cause selects the prefix: output_not_written gives "Could not write output: " and
    // input_unreadable gives "Cannot read AAF file: ", followed by the exception's own text. The
    // last entry is empty because good.aaf succeeds.
    const std::vector<std::optional<std::string>> errors = {
        "Could not write output: cause in unwritten", "Cannot read AAF file: raw cause in unread",
        "Could not write output: raw cause in rawdisk", std::nullopt};
    ASSERT_EQ(results.size(), errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(results[i].success, !errors[i]) << i;
        EXPECT_EQ(results[i].error, errors[i]) << i;
    }
    // The two calls belong to unread and rawdisk. The file unwritten had failed already, and good
    // had a track.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const StageCall& c) { return c.stage == "raw"; }),
              2);
    EXPECT_EQ(completion_text, completion(4, 1, 3, out()));
}

TEST_F(Harness, StopBeforeTheFirstFileStillWritesTheReport) {
    fs::create_directories(dir() / "out");  // nothing else would create it
    stop_requested_before = true;
    run({"/a/one.aaf", "/a/two.aaf"}, out());

    // The stop notice takes the place of the first file's header, and the summary counts files
    // taken up, not files queued, so all its figures are 0.
    EXPECT_EQ(log.lines(),
              start_block(2, out()) + kStopped + kReportSaved + end_block(0, 0, 0, out()));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(calls.empty());
    // No file was taken up, so there is no progress event, yet the completion message and the
    // restored buttons still arrive.
    EXPECT_EQ(events, (std::vector<std::string>{"completion Extraction Complete", "restore --"}));
    EXPECT_EQ(completion_text, completion(0, 0, 0, out()));
    EXPECT_EQ(read_text(dir() / "out" / "extraction_report.txt"),
              zb::format_extraction_report(out(), {}, "2026-12-21 01:02:03"));
}

// A stop asked during file k of three: file k finishes, later files are not taken up.
class StopDuringFile : public Harness, public ::testing::WithParamInterface<int> {};

TEST_P(StopDuringFile, FinishesTheCurrentFileOnly) {
    // k counts from 1, so file k is names[k - 1].
    const int k = GetParam();
    const std::vector<std::string> names = {"f1", "f2", "f3"};
    for (const std::string& n : names) script[n].tracks = 1;
    script[names[k - 1]].stop_during = true;
    run({"/in/f1.aaf", "/in/f2.aaf", "/in/f3.aaf"}, out());

    Lines expected = start_block(3, out());
    for (int i = 1; i <= k; ++i) {
        const std::string base = names[i - 1];
        expected = expected + header(i, 3, base + ".aaf") +
                   Lines{"  [i] timeline of " + base, "[OK] Completed: " + base};
    }
    // The notice appears only when a file is left to skip. With k = 3 the stop comes during the
    // last file, and the batch ends as if no stop had been asked.
    if (k < 3) expected = expected + kStopped;
    expected = expected + kReportSaved + end_block(k, 0, 0, out());
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(results.size(), static_cast<std::size_t>(k));
    // The events end with progress, completion and restore, so the last progress value stands
    // third from the end. At least one file runs, so that entry exists even for k = 1.
    EXPECT_EQ(events.at(events.size() - 3), "progress " + std::to_string(k));
    EXPECT_EQ(events.back(), "restore --");
    EXPECT_EQ(completion_text, completion(k, k, 0, out()));
}

INSTANTIATE_TEST_SUITE_P(K, StopDuringFile, ::testing::Values(1, 2, 3));

TEST_F(Harness, CreatesSubfoldersWithTheirParentsFromTheBaseName) {
    const fs::path base = dir() / "new" / "deeper";
    // None of these inputs has a script, so they fail with no audio found, and still each gets its
    // subfolder. The name ".aaf" has no part before its dot and is kept whole as the base name.
    run({"/in/take.v2.aaf", "/in/.aaf", "/in/Scene 1.AAF"}, base.string());

    ASSERT_EQ(calls.size(), 9u);  // check, timeline, raw per file
    const std::vector<std::pair<std::string, std::string>> want = {
        {"take.v2", "take.v2_extracted"},
        {".aaf", ".aaf_extracted"},
        {"Scene 1", "Scene 1_extracted"}};
    ASSERT_EQ(results.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Each file adds three calls in the order check, timeline, raw, so file i has its timeline
        // call at 3 * i + 1; for the third file that is index 7.
        const StageCall& timeline = calls[3 * i + 1];
        EXPECT_EQ(timeline.base, want[i].first);
        EXPECT_TRUE(is_staging_of(timeline.output_dir, base / want[i].second))
            << timeline.output_dir;
        // Stages are handed the staging folder, but the record names the final subfolder, where
        // the files end up.
        EXPECT_EQ(results[i].output_dir, base / want[i].second);
        EXPECT_TRUE(fs::is_directory(base / want[i].second));
    }
    EXPECT_TRUE(fs::exists(base / "extraction_report.txt"));
    EXPECT_EQ(entries(base), 4u);  // the three subfolders and the report
}

TEST_F(Harness, FileInPlaceOfTheSubfolderFailsAsNoAudio) {
    fs::create_directories(dir() / "out");
    // An ordinary file occupies the name the subfolder would need.
    std::ofstream(dir() / "out" / "take_extracted") << "keep me";
    // With real writes switched on, the stages return 0 here because their files cannot be
    // created, and so the raw stage is tried and the file ends without audio.
    script["take"].write_files = true;
    run({"/in/take.aaf"}, out());

    const Lines expected =
        start_block(1, out()) + header(1, 1, "take.aaf") +
        Lines{"  [i] timeline of take", "  [!] No timeline clips, extracting raw essence...",
              "[ERROR] Failed: take"} +
        kReportSaved + end_block(0, 1, 0, out());
    EXPECT_EQ(log.lines(), expected);
    // The file in the way belongs to the user and must survive with its content.
    EXPECT_EQ(read_text(dir() / "out" / "take_extracted"), "keep me");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "Extraction failed - no audio found");
}

// Inputs with one base name get a subfolder each within a batch; a rerun into
// the same output folder replaces their files.
TEST_F(Harness, InputsWithOneBaseNameGetSubfoldersOfTheirOwn) {
    script["take"].write_files = true;
    std::vector<std::string> inputs;
    for (const char* folder : {"x", "y", "z"})
        inputs.push_back((dir() / folder / "take.aaf").string());
    // A fourth input with a name of its own shows that the number is added only on a collision.
    inputs.push_back((dir() / "x" / "other.aaf").string());
    const std::vector<std::string> subfolders = {"take_extracted", "take_extracted_2",
                                                 "take_extracted_3", "other_extracted"};
    // The second round repeats the batch into the same folder. Numbering has to start afresh for
    // each batch; if it went on from the folders on disk, the round would add new ones and the
    // count of 5 below would fail.
    for (int round = 0; round < 2; ++round) {
        calls.clear();
        run(inputs, out());
        ASSERT_EQ(results.size(), 4u);
        std::size_t file = 0;
        // Timeline calls come in input order, one per file here, so the running index also selects
        // the matching record and subfolder.
        for (const StageCall& c : calls) {
            if (c.stage != "timeline") continue;
            ASSERT_LT(file, subfolders.size());
            EXPECT_TRUE(is_staging_of(c.output_dir, fs::path(out()) / subfolders[file]));
            EXPECT_EQ(results[file].output_dir, fs::path(out()) / subfolders[file]);
            EXPECT_EQ(c.base, file < 3 ? "take" : "other");
            ++file;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(results[i].success);
            // Each written file holds the path of its input, so results that landed in another
            // input's subfolder would show here.
            EXPECT_EQ(read_text(dir() / "out" / subfolders[i] / "take_voice.wav"), inputs[i]);
        }
        // Four subfolders and the report.
        EXPECT_EQ(entries(dir() / "out"), 5u) << "round " << round;
    }
}

// A rerun replaces the subfolder whole: what the earlier run wrote and this
// one does not is gone, and so is anything else that was in it.
// A file that ends with warnings is done: it replaces too, also when it
// writes nothing because nothing plays.
class RerunReplaces : public Harness, public ::testing::WithParamInterface<bool> {};

TEST_P(RerunReplaces, TheSubfolderWhole) {
    const bool nothing_plays = GetParam();
    const fs::path sub = dir() / "out" / "take_extracted";
    // The earlier contents cover a file the rerun writes again, one it does not write, and a
    // nested folder that no stage produced.
    fs::create_directories(sub / "notes");
    std::ofstream(sub / "take_voice.wav") << "earlier voice";
    std::ofstream(sub / "take_music.wav") << "earlier music";
    std::ofstream(sub / "notes" / "todo.txt") << "a file of the user's";
    script["take"].write_files = !nothing_plays;
    script["take"].nothing_plays = nothing_plays;
    // Set for both variants, so both end with warnings, which must be enough for the replacement
    // to happen.
    script["take"].stage_warnings = {"Track 'Music' not written: boom"};
    run({"/in/take.aaf"}, out());

    const Lines outcome = {"  [i] timeline of take", "[OK] Completed with warnings: take",
                           "    [i] The earlier results in " + sub.string() + " were replaced"};
    EXPECT_EQ(log.lines(), start_block(1, out()) + header(1, 1, "take.aaf") + outcome +
                               kReportSaved + end_block(1, 0, 1, out()));
    // Only the file of this run may remain. When nothing plays the expected map is empty, and the
    // check that the subfolder still exists rules out that it was merely deleted.
    std::map<std::string, std::string> written = {{"take_voice.wav", "/in/take.aaf"}};
    if (nothing_plays) written.clear();
    EXPECT_EQ(snapshot(sub), written);
    EXPECT_TRUE(fs::is_directory(sub));
    // Also shows that neither the staging folder nor the earlier results moved aside remain beside
    // the subfolder.
    EXPECT_EQ(entries(dir() / "out"), 2u);  // the subfolder and the report
}

INSTANTIATE_TEST_SUITE_P(NothingPlays, RerunReplaces, ::testing::Bool());

// A file that ends failed leaves the earlier results as they were, whatever
// its stages wrote before failing; the record names the subfolder, never the
// staging folder.
class FailedRerun : public Harness, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedRerun, KeepsTheEarlierResults) {
    // The true variant writes one track and then fails in the timeline stage. The false one has no
    // script, so both stages come back empty and the file fails without writing anything.
    const bool wrote_a_track = GetParam();
    const fs::path sub = dir() / "out" / "take_extracted";
    fs::create_directories(sub);
    std::ofstream(sub / "take_voice.wav") << "earlier voice";
    std::ofstream(sub / "take_music.wav") << "earlier music";
    // Taken before the run, so names and contents can be compared afterwards.
    const auto before = snapshot(sub);
    if (wrote_a_track) {
        script["take"].write_files = true;
        script["take"].timeline_fails = FileFailure::Cause::output_not_written;
    }
    run({"/in/take.aaf"}, out());

    const Lines stages =
        wrote_a_track
            ? Lines{"  [i] timeline of take"}
            : Lines{"  [i] timeline of take", "  [!] No timeline clips, extracting raw essence..."};
    const Lines outcome = {"[ERROR] Failed: take",
                           "    [i] The earlier results in " + sub.string() + " are kept"};
    EXPECT_EQ(log.lines(), start_block(1, out()) + header(1, 1, "take.aaf") + stages + outcome +
                               kReportSaved + end_block(0, 1, 0, out()));
    EXPECT_EQ(snapshot(sub), before);
    // The subfolder and the report; the staging folder with the partial track is gone.
    EXPECT_EQ(entries(dir() / "out"), 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].output_dir, sub);
    // The stage's message named the staging folder, which no longer exists after the run. The
    // record must give the path under the subfolder instead.
    EXPECT_EQ(results[0].error, wrote_a_track ? "Could not write output: cannot write " +
                                                    (sub / "take_music.wav").string()
                                              : "Extraction failed - no audio found");
}

INSTANTIATE_TEST_SUITE_P(WroteATrack, FailedRerun, ::testing::Bool());

// A first run that fails keeps what it wrote before the failure.
TEST_F(Harness, FailedFirstRunKeepsWhatItWrote) {
    script["take"].write_files = true;
    script["take"].timeline_fails = FileFailure::Cause::output_not_written;
    // With no earlier results to protect, the one track written before the failure is moved into
    // the subfolder although the file failed.
    run({"/in/take.aaf"}, out());
    const fs::path sub = dir() / "out" / "take_extracted";
    const std::map<std::string, std::string> written = {{"take_voice.wav", "/in/take.aaf"}};
    EXPECT_EQ(snapshot(sub), written);
    const Lines lines = log.lines();
    // Nothing was there before, so no line about earlier results being kept or replaced may
    // appear.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("earlier") != l.npos; }),
              0);
}

// What runs that are gone left beside a subfolder is cleaned when it is next
// built: staging folders are removed, earlier results moved aside go back in
// place when the subfolder is missing; a running process's folders stay.
TEST_F(Harness, LeftoversOfEndedRunsAreCleanedWhenTheirSubfolderIsBuilt) {
    const fs::path out_dir = dir() / "out";
    // Folder names carry the id of the process that made them. An ended process marks a leftover,
    // while the parent of this test is certain to be a different, running process.
    const std::string dead = std::to_string(ended_process());
    const std::string alive = std::to_string(getppid());
    // The content tells the folders apart after the run, since the cleaning moves them under other
    // names.
    const auto make = [](const fs::path& folder, const std::string& content) {
        fs::create_directories(folder);
        std::ofstream(folder / "file.wav") << content;
    };
    // a: killed between its two renames; b: killed before removing what it replaced.
    make(out_dir / (".a_extracted." + dead + ".replaced"), "earlier a");
    make(out_dir / (".a_extracted." + dead + ".partial"), "new a");
    make(out_dir / "b_extracted", "new b");
    make(out_dir / (".b_extracted." + dead + ".replaced"), "earlier b");
    make(out_dir / (".b_extracted." + alive + ".partial"), "running");
    make(out_dir / (".c_extracted." + dead + ".partial"), "not in this batch");
    // Neither input has a script, so both fail and write nothing. What a_extracted and b_extracted
    // hold afterwards therefore comes from the cleaning, not from new results.
    run({"/in/a.aaf", "/in/b.aaf"}, out());

    const Lines lines = log.lines();
    const std::string put_back = "    [i] The earlier results in " +
                                 (out_dir / "a_extracted").string() + " were put back in place";
    EXPECT_NE(std::find(lines.begin(), lines.end(), put_back), lines.end()) << put_back;
    // a_extracted was missing, so the set moved aside is put back, and the unfinished "new a" is
    // dropped.
    EXPECT_EQ(read_text(out_dir / "a_extracted" / "file.wav"), "earlier a");
    // b_extracted was in place, so it stays as it is and the older set beside it is removed.
    EXPECT_EQ(read_text(out_dir / "b_extracted" / "file.wav"), "new b");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out_dir)) left.insert(e.path().filename());
    // Two dotted folders survive for different reasons: the one of b belongs to a running process,
    // and the one of c belongs to a subfolder this batch does not build.
    EXPECT_EQ(left, (std::set<std::string>{
                        "a_extracted", "b_extracted", ".b_extracted." + alive + ".partial",
                        ".c_extracted." + dead + ".partial", "extraction_report.txt"}));
}

// A subfolder that holds an input or a media folder of the batch is not
// replaced: the file fails before its stages run.
class SubfolderHolding : public Harness, public ::testing::WithParamInterface<bool> {};

TEST_P(SubfolderHolding, WhatTheBatchReadsIsNotReplaced) {
    const bool media = GetParam();
    const fs::path sub = dir() / "out" / "take_extracted";
    // Both variants start from the same tree. What differs is whether the batch reads take.aaf or
    // the media folder from inside the subfolder.
    fs::create_directories(sub / "media");
    std::ofstream(sub / "take.aaf") << "an input";
    // In the media variant the input lies elsewhere, so the media folder alone must trigger the
    // refusal. Its base name is still take, which leads to the same subfolder.
    const std::string input = media ? "/in/take.aaf" : (sub / "take.aaf").string();
    if (media) media_dirs = {sub / "media"};
    run({input}, out());

    ASSERT_EQ(results.size(), 1u);
    const std::string what =
        media ? "the media folder " + (sub / "media").string() : "the input " + input;
    EXPECT_EQ(results[0].error, what + " lies in the output subfolder " + sub.string() +
                                    ", which the results replace");
    // Even the pre-check is not called, so the refusal comes before any stage has touched the
    // input.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_text(sub / "take.aaf"), "an input");
    EXPECT_TRUE(fs::is_directory(sub / "media"));
    const Lines lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    [i] The earlier results in " + sub.string() + " are kept"),
              lines.end());
}

INSTANTIATE_TEST_SUITE_P(Media, SubfolderHolding, ::testing::Bool());

TEST_F(Harness, OutputFolderThatCannotBeCreatedFailsEveryFileAndTheReport) {
    // A path that runs through an ordinary file cannot be created, whatever rights the test runs
    // with.
    std::ofstream(dir() / "plain") << "a file, not a folder";
    const std::string output = (dir() / "plain" / "out").string();
    run({"/in/a.aaf", "/in/b.aaf"}, output);

    const Lines lines = log.lines();
    ASSERT_EQ(results.size(), 2u);
    for (const zb::FileResult& r : results) {
        EXPECT_FALSE(r.success);
        ASSERT_TRUE(r.error);
        // The system's own wording for the cause and the path of the subfolder must both reach the
        // record.
        EXPECT_NE(r.error->find("Not a directory"), std::string::npos) << *r.error;
        EXPECT_NE(r.error->find("_extracted"), std::string::npos) << *r.error;
    }
    EXPECT_TRUE(calls.empty());
    // A failure before the stages logs the file name and its cause on one line, in place of the
    // "[ERROR] Failed: a" form used after them.
    Lines expected = start_block(2, output) + header(1, 2, "a.aaf") +
                     Lines{"[ERROR] a.aaf: " + *results[0].error} + header(2, 2, "b.aaf") +
                     Lines{"[ERROR] b.aaf: " + *results[1].error};
    ASSERT_TRUE(report_error);
    // No "Report:" line for a report that is not there.
    expected = expected + Lines{"  [!] Could not save report: " + *report_error} +
               end_block(0, 2, 0, output);
    // The last line of end_block names the saved report, so it is dropped from the expectation
    // here.
    expected.pop_back();
    EXPECT_EQ(lines, expected);
    // The failures stay with their files: progress still counts both, and the batch ends in the
    // usual order.
    EXPECT_EQ(events, (std::vector<std::string>{"progress 1", "progress 2",
                                                "completion Extraction Complete", "restore --"}));
    EXPECT_EQ(completion_text,
              "Processed 2 file(s)\n\nSuccessful: 0\nFailed: 2\n\n"
              "Report could not be saved:\n" +
                  *report_error);
}

// A log that refuses one particular message.
class RefusingLog : public RecordingLog {
  public:
    explicit RefusingLog(std::string refused) : refused_(std::move(refused)) {}
    void log(const std::string& message) override {
        // Only an exact match throws, and the refused line is not recorded. Other messages reach
        // the recording as usual, including the ones that report the failure.
        if (message == refused_) throw std::runtime_error("log refused the line");
        RecordingLog::log(message);
    }

  private:
    std::string refused_;
};

TEST_F(Harness, FailureOutsideAnyFileIsCriticalAndStillResetsTheFlags) {
    // The refused line is the heading of the closing summary, a point where no single file can be
    // blamed.
    RefusingLog refusing("BATCH EXTRACTION COMPLETE");
    // run() always passes the plain recording log, so this test sets the flag and builds its
    // runner by hand. The runner member stays null, which is fine as long as no scripted stage
    // gives warnings.
    processing = true;
    zb::BatchRunner runner(refusing, processing, stop, callbacks(), options(), hooks());
    runner._process_batch_thread({"/in/a.aaf"}, out());

    const Lines lines = refusing.lines();
    const auto at = std::find(lines.begin(), lines.end(), "[CRITICAL ERROR] log refused the line");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at - 1), "");
    ASSERT_GE(lines.end() - at, 3);
    // After the message come the step the batch was in, the exception's type and how far it got,
    // one to a line.
    EXPECT_EQ(*(at + 1), "Batch failed while logging the batch summary");
    EXPECT_EQ(*(at + 2), "  exception: std::runtime_error");
    EXPECT_EQ(*(at + 3), "  files taken up: 1 of 1");
    EXPECT_TRUE(runner.critical_error());
    // No completion message; the buttons still come back with both flags down.
    EXPECT_EQ(events, (std::vector<std::string>{"progress 1", "restore --"}));
}

TEST_F(Harness, ProgressHandOverFailureEndsTheBatchWithoutReport) {
    // The progress callback runs after a file's stages, so the exception arises outside the part
    // that is charged to a file and ends the whole batch.
    progress_throws = true;
    script["a"].tracks = 1;
    run({"/in/a.aaf", "/in/b.aaf"}, out());

    const Lines lines = log.lines();
    const auto at = std::find(lines.begin(), lines.end(), "[CRITICAL ERROR] progress refused");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "Batch failed while recording the result of file 1");
    EXPECT_EQ(*(at + 2), "  exception: std::length_error");
    EXPECT_TRUE(critical);
    // The batch breaks off before the closing steps, so there is neither a report nor a summary
    // heading.
    EXPECT_FALSE(fs::exists(dir() / "out" / "extraction_report.txt"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BATCH EXTRACTION COMPLETE"), 0);
    // Neither progress nor completion was recorded, but the buttons come back with both flags down
    // even on this path.
    EXPECT_EQ(events, (std::vector<std::string>{"restore --"}));
}

// base is derived from filename, not from path, just as the test chains the two functions.
struct NameCase {
    const char* path;
    const char* filename;
    const char* base;
};

class DerivedNames : public ::testing::TestWithParam<NameCase> {};

// The last dot splits off the extension, unless nothing but dots stands before it: "take.v2.aaf"
// gives "take.v2", "a..b" gives "a." and "name." gives "name", while ".aaf" and "..aaf" stay
// whole. The case "d.x/noext" shows that a dot in a folder name plays no part.
TEST_P(DerivedNames, FollowTheLastComponentAndLastDot) {
    const NameCase& c = GetParam();
    EXPECT_EQ(zb::file_name(c.path), c.filename);
    EXPECT_EQ(zb::base_name(c.filename), c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerivedNames,
    ::testing::Values(NameCase{"/a/b/take.v2.aaf", "take.v2.aaf", "take.v2"},
                      NameCase{"/x y/Scene 1.AAF", "Scene 1.AAF", "Scene 1"},
                      NameCase{"take", "take", "take"}, NameCase{"d/name.", "name.", "name"},
                      NameCase{"d/.aaf", ".aaf", ".aaf"}, NameCase{"d/..aaf", "..aaf", "..aaf"},
                      NameCase{"d.x/noext", "noext", "noext"}, NameCase{"d/a..b", "a..b", "a."},
                      NameCase{"d/clip.wav", "clip.wav", "clip"}));

TEST(FileOutputDir, PutsOneSeparatorBetweenFolderAndSubfolder) {
    // Compared as strings on purpose of precision: two paths that differ only in a doubled
    // separator compare equal as fs::path, so the path comparison would not notice one. A relative
    // folder stays relative.
    EXPECT_EQ(zb::file_output_dir("/out", "take").string(), "/out/take_extracted");
    EXPECT_EQ(zb::file_output_dir("/out/", "take").string(), "/out/take_extracted");
    EXPECT_EQ(zb::file_output_dir("rel dir", ".aaf").string(), "rel dir/.aaf_extracted");
}

}  // namespace
