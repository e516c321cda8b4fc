// The extraction report against golden texts, and its writing to disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "batch/runner.hpp"
#include "tests/batch/batch_support.hpp"

namespace zb = zembrix::batch;
namespace fs = std::filesystem;

namespace {

// Compares extraction reports, character by character, with complete expected texts, then checks
// the report file that a runner writes. Small builder functions make the file records; each case
// pairs a list of them with one golden text, and the formatter gets a fixed date so that its
// output is repeatable. The file tests call the runner's report step directly, without running a
// batch, and look at the disk, the log and the stored error together. Each golden repeats the
// whole frame, so a change to the heading, summary or footer layout has to be made in all of them.
const std::string kDate = "2026-12-21 01:02:03";

// The golden reports, each the whole text for the output folder "/data/out"
// and the date kDate; the footer names the product page the build sets.
const char kEmptyBatch[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  0
  Correct extractions:    0
  With warnings:          0
  Failed:                 0

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// With no warned and no failed file the "PROBLEMS DETECTED" section is left out entirely, heading
// included. The footer is joined from adjacent literals, as in the other goldens, so
// ZEMBRIX_PRODUCT_URL must expand to a string literal and not to a variable.
const char kOnlyCorrect[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  2
  Correct extractions:    2
  With warnings:          0
  Failed:                 0

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] a.aaf
      Status: OK

  [2] b.aaf
      Status: OK

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// Each file is counted in exactly one class, so 1 correct, 1 warned and 1 failed add up to the
// total of 3. The problems section groups files by class and skips the correct one, while the
// detailed results list all three, numbered in input order.
const char kOneOfEachClass[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  3
  Correct extractions:    1
  With warnings:          1
  Failed:                 1

----------------------------------------------------------------------
                    PROBLEMS DETECTED
----------------------------------------------------------------------

FILES WITH WARNINGS (extracted but may have issues):

  File: two.aaf
  Problem: Clips repeat one source
  Solution: Re-export AAF from video editor with correct settings.
            Verify extracted audio matches original video.

FILES WITH ERRORS (extraction failed):

  File: three.aaf
  Error: Extraction failed - no audio found
  Solution: Check AAF has embedded audio (not linked files).
            Re-export from video editor with 'embed audio' enabled.

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] one.aaf
      Status: OK

  [2] two.aaf
      Status: WARNING
      Warning: Clips repeat one source

  [3] three.aaf
      Status: FAILED
      Error: Extraction failed - no audio found

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// Failure outranks a warning: "bad.aaf" has both, yet it counts only as failed, so "With warnings"
// is 1 although two records carry a warning text. Its warning is missing from the problems section
// and shows up only in the detailed results, ahead of the error. The details keep the input order,
// [1] bad.aaf then [2] w.aaf, even though the problems section turns it round.
const char kWarnedAndFailed[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  2
  Correct extractions:    0
  With warnings:          1
  Failed:                 1

----------------------------------------------------------------------
                    PROBLEMS DETECTED
----------------------------------------------------------------------

FILES WITH WARNINGS (extracted but may have issues):

  File: w.aaf
  Problem: Starts at 0
  Solution: Re-export AAF from video editor with correct settings.
            Verify extracted audio matches original video.

FILES WITH ERRORS (extraction failed):

  File: bad.aaf
  Error: Extraction failed - no audio found
  Solution: Check AAF has embedded audio (not linked files).
            Re-export from video editor with 'embed audio' enabled.

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] bad.aaf
      Status: FAILED
      Warning: Same offset x12
      Error: Extraction failed - no audio found

  [2] w.aaf
      Status: WARNING
      Warning: Starts at 0

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// A stage's warnings follow the pre-check's, one line each; a successful
// file with only a stage's warning is warned as one with the pre-check's.
const char kStageWarnings[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  3
  Correct extractions:    0
  With warnings:          2
  Failed:                 1

----------------------------------------------------------------------
                    PROBLEMS DETECTED
----------------------------------------------------------------------

FILES WITH WARNINGS (extracted but may have issues):

  File: both.aaf
  Problem: Same offset x12
  Problem: Track 'Music' not written: boom
  Solution: Re-export AAF from video editor with correct settings.
            Verify extracted audio matches original video.

  File: raw.aaf
  Problem: Timeline error: bad; the embedded streams were written instead
  Solution: Re-export AAF from video editor with correct settings.
            Verify extracted audio matches original video.

FILES WITH ERRORS (extraction failed):

  File: gone.aaf
  Error: Extraction failed - no audio found
  Solution: Check AAF has embedded audio (not linked files).
            Re-export from video editor with 'embed audio' enabled.

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] both.aaf
      Status: WARNING
      Warning: Same offset x12
      Warning: Track 'Music' not written: boom

  [2] raw.aaf
      Status: WARNING
      Warning: Timeline error: bad; the embedded streams were written instead

  [3] gone.aaf
      Status: FAILED
      Warning: Missing media: 1 of 1 source(s)
      Error: Extraction failed - no audio found

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// An empty error and an absent one give the same output: an "Error: " line in the problems
// section, but none in the detailed results. That line ends in a space, which an editor that
// strips trailing blanks would remove and so break the match. "c.aaf" has an empty warning and
// therefore counts as correct, which gives 1 correct, 0 warned and 2 failed, with no heading for
// warnings.
const char kEmptyErrorText[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  3
  Correct extractions:    1
  With warnings:          0
  Failed:                 2

----------------------------------------------------------------------
                    PROBLEMS DETECTED
----------------------------------------------------------------------

FILES WITH ERRORS (extraction failed):

  File: e.aaf
  Error: 
  Solution: Check AAF has embedded audio (not linked files).
            Re-export from video editor with 'embed audio' enabled.

  File: n.aaf
  Error: 
  Solution: Check AAF has embedded audio (not linked files).
            Re-export from video editor with 'embed audio' enabled.

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] e.aaf
      Status: FAILED

  [2] n.aaf
      Status: FAILED

  [3] c.aaf
      Status: OK

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// Records with missing media get a counted list of paths and a different solution, a single long
// line, in both the warned and the failed group. A reason follows its path in brackets, as for
// "/x/b.wav"; an empty reason leaves the path alone, without brackets. The detailed results show
// just the warning or error text and do not repeat the list.
const char kMissingMedia[] =
    R"(======================================================================
        ZEMBRIX - EXTRACTION REPORT
======================================================================

Date: 2026-12-21 01:02:03
Output Directory: /data/out

----------------------------------------------------------------------
                         SUMMARY
----------------------------------------------------------------------

  Total files processed:  2
  Correct extractions:    0
  With warnings:          1
  Failed:                 1

----------------------------------------------------------------------
                    PROBLEMS DETECTED
----------------------------------------------------------------------

FILES WITH WARNINGS (extracted but may have issues):

  File: part.aaf
  Problem: Missing media: 1 of 3 source(s); their clips are silent
  Missing media (1):
    C:/res/stereo.wav
  Solution: Put the media files beside the AAF file, or add the folder that holds them as a media folder (--media DIR, or Media folders in the window)

FILES WITH ERRORS (extraction failed):

  File: none.aaf
  Error: Linked media not found: 2 file(s), e.g. D:/MXF/1/a.mxf
  Missing media (2):
    D:/MXF/1/a.mxf
    /x/b.wav (WAV file without a data chunk)
  Solution: Put the media files beside the AAF file, or add the folder that holds them as a media folder (--media DIR, or Media folders in the window)

----------------------------------------------------------------------
                    DETAILED RESULTS
----------------------------------------------------------------------

  [1] part.aaf
      Status: WARNING
      Warning: Missing media: 1 of 3 source(s); their clips are silent

  [2] none.aaf
      Status: FAILED
      Error: Linked media not found: 2 file(s), e.g. D:/MXF/1/a.mxf

======================================================================
)"
    "          " ZEMBRIX_PRODUCT_URL
    "\n"
    "======================================================================\n";

// A record that misses linked media.
zb::FileResult missing(zb::FileResult r, std::vector<zembrix::timeline::MissingMedia> media) {
    // Replaces the list and leaves the success flag and the texts as they came, so a case picks
    // the file's class separately, by wrapping warned() or failed().
    r.missing_media = std::move(media);
    return r;
}

// The values are positional: name, success flag, pre-check warning, error. The last two are both
// optional texts, so swapping them would still compile.
zb::FileResult ok(std::string name) {
    return {std::move(name), true, std::nullopt, std::nullopt};
}
// An empty warning is stored as a present but empty text, not as nullopt; the "c.aaf" case relies
// on this to show that the report treats both alike.
zb::FileResult warned(std::string name, std::string warning) {
    return {std::move(name), true, std::move(warning), std::nullopt};
}
// The error comes before the warning here, because most failed cases have no warning, but the
// record takes them the other way round. In failed("bad.aaf", "Extraction failed - no audio
// found", "Same offset x12") the last argument therefore becomes the record's third value.
zb::FileResult failed(std::string name, std::optional<std::string> error,
                      std::optional<std::string> warning = std::nullopt) {
    return {std::move(name), false, std::move(warning), std::move(error)};
}
// Fills the list of stage warnings, which is separate from the single pre-check warning, and does
// not touch the success flag. Around ok("raw.aaf") it yields a file whose only warning is from a
// stage, and the report must then class it as warned. Around warned("both.aaf", "Same offset x12")
// it yields two "Problem" lines, the pre-check's first.
zb::FileResult with_stage_warnings(zb::FileResult result, std::vector<std::string> warnings) {
    result.warnings = std::move(warnings);
    return result;
}

// One row of the table below: the records go to the formatter and the text is what it must return.
struct ReportCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // The order matters: it sets the [1], [2], ... numbers in the detailed results.
    std::vector<zb::FileResult> results;
    // A std::string, so each golden array is copied in and compared by its characters.
    std::string expected;
};

class ReportLayout : public ::testing::TestWithParam<ReportCase> {};

// The whole text is compared at once, so a changed blank, blank line or section order fails the
// case; GoogleTest then prints a line-by-line difference of the two texts.
TEST_P(ReportLayout, MatchesGoldenText) {
    const ReportCase& c = GetParam();
    EXPECT_EQ(zb::format_extraction_report("/data/out", c.results, kDate), c.expected);
}

// The function at the end names each instance after its case, for example
// Cases/ReportLayout.MatchesGoldenText/EmptyBatch, so a single layout can be picked with a test
// filter. A new case needs a row here as well as its golden text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLayout,
    ::testing::Values(
        ReportCase{"EmptyBatch", {}, kEmptyBatch},
        ReportCase{"OnlyCorrect", {ok("a.aaf"), ok("b.aaf")}, kOnlyCorrect},
        ReportCase{"OneOfEachClass",
                   {ok("one.aaf"), warned("two.aaf", "Clips repeat one source"),
                    failed("three.aaf", "Extraction failed - no audio found")},
                   kOneOfEachClass},
        // A failed file listed before a warned one: warnings still come first.
        ReportCase{"WarnedAndFailed",
                   {failed("bad.aaf", "Extraction failed - no audio found", "Same offset x12"),
                    warned("w.aaf", "Starts at 0")},
                   kWarnedAndFailed},
        ReportCase{
            "StageWarnings",
            {with_stage_warnings(warned("both.aaf", "Same offset x12"),
                                 {"Track 'Music' not written: boom"}),
             with_stage_warnings(
                 ok("raw.aaf"), {"Timeline error: bad; the embedded streams were written instead"}),
             with_stage_warnings(failed("gone.aaf", "Extraction failed - no audio found"),
                                 {"Missing media: 1 of 1 source(s)"})},
            kStageWarnings},
        // Empty texts count as absent, but a failed file always has its Error line.
        ReportCase{"EmptyErrorText",
                   {failed("e.aaf", ""), failed("n.aaf", std::nullopt), warned("c.aaf", "")},
                   kEmptyErrorText},
        // Every missing file under its AAF, and what to do about them.
        ReportCase{
            "MissingMedia",
            {missing(warned("part.aaf", "Missing media: 1 of 3 source(s); their clips are silent"),
                     {{"C:/res/stereo.wav", ""}}),
             missing(failed("none.aaf", "Linked media not found: 2 file(s), e.g. D:/MXF/1/a.mxf"),
                     {{"D:/MXF/1/a.mxf", ""}, {"/x/b.wav", "WAV file without a data chunk"}})},
            kMissingMedia}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives these tests a suite name of their own on top of the temporary folder, so each starts
// without a report file.
class ReportFile : public zembrix::batch_test::TempDirTest {};

TEST_F(ReportFile, IsWrittenWithTheLocalDateAndReplacesAnOlderOne) {
    // If the new report were appended to this text, or the old file were kept, the comparison of
    // the full text below would fail.
    std::ofstream(dir() / "extraction_report.txt") << "old report, longer than nothing\n";
    zembrix::batch_test::RecordingLog log;
    // The log and the flags are declared before the runner that is given them, so they are
    // destroyed after it.
    std::atomic<bool> processing{false}, stop{false};
    zb::BatchRunner runner(log, processing, stop, {});
    runner._generate_extraction_report(dir().string(), {ok("a.aaf")});

    const std::string text = zembrix::batch_test::read_text(dir() / "extraction_report.txt");
    std::smatch m;
    // The date comes from the clock and can't be known beforehand, so it is read back from the
    // file. The line breaks in the pattern make it match a complete "Date:" line. This has to be
    // an ASSERT, since the captured group is used next.
    ASSERT_TRUE(std::regex_search(
        text, m, std::regex("\nDate: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n")));
    // Formatting the same record again with the captured date must give the file's exact content;
    // only the date is taken from the file, so any other difference shows.
    EXPECT_EQ(text, zb::format_extraction_report(dir().string(), {ok("a.aaf")}, m[1].str()));
    // The three bytes are the UTF-8 byte order mark, which the file must not start with.
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    // Lines end in LF alone, so no carriage return may appear anywhere.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Success logs exactly one line, with the bare file name and not the folder's path.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"  [OK] Report saved: extraction_report.txt"});
    EXPECT_FALSE(runner.report_error());
}

TEST_F(ReportFile, MissingFolderLogsTheFailureAndWritesNothing) {
    zembrix::batch_test::RecordingLog log;
    std::atomic<bool> processing{false}, stop{false};
    zb::BatchRunner runner(log, processing, stop, {});
    // Two levels are missing, and the report step must create neither of them; making the output
    // folder is not its job.
    const fs::path missing = dir() / "not" / "there";
    runner._generate_extraction_report(missing.string(), {});

    EXPECT_FALSE(fs::exists(missing));
    // The first line is read next, so an empty log has to end the test here.
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // check; the text after the prefix depends on the system and is not fixed here.
    EXPECT_EQ(log.lines()[0].rfind("  [!] Could not save report: ", 0), 0u) << log.lines()[0];
    // The line must be longer than its prefix, so a failure without a reason would not pass.
    EXPECT_GT(log.lines()[0].size(), std::string("  [!] Could not save report: ").size());
    // The optional is dereferenced on the next line, so it has to hold a value before the test
    // goes on.
    ASSERT_TRUE(runner.report_error());
    // The stored error is the reason alone, without the prefix, and must be the same text that the
    // log shows after it.
    EXPECT_EQ("  [!] Could not save report: " + *runner.report_error(), log.lines()[0]);
}

}  // namespace
