// The extraction report against golden texts, and its writing to disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "batch/runner.hpp"
#include "tests/batch/batch_test_support.hpp"

namespace zb = zembrix::batch;
namespace fs = std::filesystem;

namespace {

// head() spells this same date out in its text instead of using the constant, so the two must be
// changed together or the golden comparisons fail.
const std::string kDate = "2026-12-21 01:02:03";

// Header and summary for an output folder "/data/out" and the given counts.
std::string head(int total, int correct, int warned, int failed) {
    // The wording is spelled out here, not taken from the formatter, so a changed label or space
    // in the report shows as a mismatch. The padding after each label puts the four counts in one
    // column. The text ends with a blank line, which lets the next section be appended directly.
    return "======================================================================\n"
           "        ZEMBRIX - EXTRACTION REPORT\n"
           "======================================================================\n"
           "\n"
           "Date: 2026-12-21 01:02:03\n"
           "Output Directory: /data/out\n"
           "\n"
           "----------------------------------------------------------------------\n"
           "                         SUMMARY\n"
           "----------------------------------------------------------------------\n"
           "\n"
           "  Total files processed:  " +
           std::to_string(total) +
           "\n"
           "  Correct extractions:    " +
           std::to_string(correct) +
           "\n"
           "  With warnings:          " +
           std::to_string(warned) +
           "\n"
           "  Failed:                 " +
           std::to_string(failed) + "\n\n";
}

// Expected only where a case has an entry to list; EmptyBatch and OnlyCorrect go from the summary
// straight to the detailed results.
const std::string kProblems =
    "----------------------------------------------------------------------\n"
    "                    PROBLEMS DETECTED\n"
    "----------------------------------------------------------------------\n"
    "\n";

// Part of the expected text even for an empty batch, where the footer follows it at once.
const std::string kDetailed =
    "----------------------------------------------------------------------\n"
    "                    DETAILED RESULTS\n"
    "----------------------------------------------------------------------\n"
    "\n";

// ZEMBRIX_PRODUCT_URL is joined to its neighbours as an adjacent literal, so it must expand to a
// string literal and not to a variable.
std::string foot() {
    return "======================================================================\n"
           "          " ZEMBRIX_PRODUCT_URL
           "\n"
           "======================================================================\n";
}

// One entry of each problems list, as the report lays it out.
std::string warning_entry(const std::string& file, const std::string& problem) {
    // The entry closes with its own blank line, so entries and the heading after them can be
    // chained with a plain +.
    return "  File: " + file + "\n  Problem: " + problem +
           "\n"
           "  Solution: Re-export AAF from video editor with correct settings.\n"
           "            Verify extracted audio matches original video.\n"
           "\n";
}
// An empty error leaves the label "  Error: " with its trailing space, which the EmptyErrorText
// case depends on.
std::string error_entry(const std::string& file, const std::string& error) {
    return "  File: " + file + "\n  Error: " + error +
           "\n"
           "  Solution: Check AAF has embedded audio (not linked files).\n"
           "            Re-export from video editor with 'embed audio' enabled.\n"
           "\n";
}

// These helpers fill FileResult by position: filename, success, warning, error. The last two have
// the same type, so swapping them in the struct would still compile and would exchange the texts
// in the report.
zb::FileResult ok(std::string name) {
    return {std::move(name), true, std::nullopt, std::nullopt};
}
zb::FileResult warned(std::string name, std::string warning) {
    return {std::move(name), true, std::move(warning), std::nullopt};
}
// The parameters come as error, then warning, the reverse of the field order they are moved into,
// so that the rarer warning can be left out.
zb::FileResult failed(std::string name, std::optional<std::string> error,
                      std::optional<std::string> warning = std::nullopt) {
    return {std::move(name), false, std::move(warning), std::move(error)};
}

// The name becomes the suffix of the generated test name, so it must be unique within the table
// and hold only letters, digits or underscores. A case's expected text is the entire report, not
// an extract.
struct ReportCase {
    const char* name;
    std::vector<zb::FileResult> results;
    std::string expected;
};

class ReportLayout : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLayout, MatchesGoldenText) {
    const ReportCase& c = GetParam();
    // The whole text is compared, so blank lines, indentation and section order count as much as
    // the words. The folder must be the one head() names.
    EXPECT_EQ(zb::format_extraction_report("/data/out", c.results, kDate), c.expected);
}

// The cases fix how a result is classed. A failed file counts once, as failed, even with a
// warning: in WarnedAndFailed, bad.aaf gives the counts 2, 0, 1, 1 and its warning appears only in
// the detailed section. An empty warning leaves a file correct, so EmptyErrorText counts c.aaf as
// correct and gives 3, 1, 0, 2. An empty or absent error keeps its line in the problems list, but
// has none in the detailed results.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLayout,
    ::testing::Values(
        ReportCase{"EmptyBatch", {}, head(0, 0, 0, 0) + kDetailed + foot()},
        ReportCase{"OnlyCorrect",
                   {ok("a.aaf"), ok("b.aaf")},
                   head(2, 2, 0, 0) + kDetailed +
                       "  [1] a.aaf\n"
                       "      Status: OK\n"
                       "\n"
                       "  [2] b.aaf\n"
                       "      Status: OK\n"
                       "\n" +
                       foot()},
        ReportCase{"OneOfEachClass",
                   {ok("one.aaf"), warned("two.aaf", "Clips repeat one source"),
                    failed("three.aaf", "Extraction failed - no audio found")},
                   head(3, 1, 1, 1) + kProblems +
                       "FILES WITH WARNINGS (extracted but may have issues):\n"
                       "\n" +
                       warning_entry("two.aaf", "Clips repeat one source") +
                       "FILES WITH ERRORS (extraction failed):\n"
                       "\n" +
                       error_entry("three.aaf", "Extraction failed - no audio found") + kDetailed +
                       "  [1] one.aaf\n"
                       "      Status: OK\n"
                       "\n"
                       "  [2] two.aaf\n"
                       "      Status: WARNING\n"
                       "      Warning: Clips repeat one source\n"
                       "\n"
                       "  [3] three.aaf\n"
                       "      Status: FAILED\n"
                       "      Error: Extraction failed - no audio found\n"
                       "\n" +
                       foot()},
        // A failed file listed before a warned one: warnings still come first.
        ReportCase{"WarnedAndFailed",
                   {failed("bad.aaf", "Extraction failed - no audio found", "Same offset x12"),
                    warned("w.aaf", "Starts at 0")},
                   head(2, 0, 1, 1) + kProblems +
                       "FILES WITH WARNINGS (extracted but may have issues):\n"
                       "\n" +
                       warning_entry("w.aaf", "Starts at 0") +
                       "FILES WITH ERRORS (extraction failed):\n"
                       "\n" +
                       error_entry("bad.aaf", "Extraction failed - no audio found") + kDetailed +
                       "  [1] bad.aaf\n"
                       "      Status: FAILED\n"
                       "      Warning: Same offset x12\n"
                       "      Error: Extraction failed - no audio found\n"
                       "\n"
                       "  [2] w.aaf\n"
                       "      Status: WARNING\n"
                       "      Warning: Starts at 0\n"
                       "\n" +
                       foot()},
        // Empty texts count as absent, but a failed file always has its Error line.
        ReportCase{"EmptyErrorText",
                   {failed("e.aaf", ""), failed("n.aaf", std::nullopt), warned("c.aaf", "")},
                   head(3, 1, 0, 2) + kProblems +
                       "FILES WITH ERRORS (extraction failed):\n"
                       "\n" +
                       error_entry("e.aaf", "") + error_entry("n.aaf", "") + kDetailed +
                       "  [1] e.aaf\n"
                       "      Status: FAILED\n"
                       "\n"
                       "  [2] n.aaf\n"
                       "      Status: FAILED\n"
                       "\n"
                       "  [3] c.aaf\n"
                       "      Status: OK\n"
                       "\n" +
                       foot()}),
    [](const auto& info) { return std::string(info.param.name); });

class ReportFile : public zembrix::batch_test::TempDirTest {};

TEST_F(ReportFile, IsWrittenWithTheLocalDateAndReplacesAnOlderOne) {
    // The temporary stream closes at the end of this statement, so the old report is complete on
    // disk before the runner writes. Text left over from it would break the full comparison below.
    std::ofstream(dir() / "extraction_report.txt") << "old report, longer than nothing\n";
    zembrix::batch_test::RecordingLog log;
    std::atomic<bool> processing{false}, stop{false};
    // No hooks are passed, so the date is not the fixed text that runner_test.cpp scripts and has
    // to be read back from the file.
    zb::BatchRunner runner(log, processing, stop, {});
    runner._generate_extraction_report(dir().string(), {ok("a.aaf")});

    const std::string text = zembrix::batch_test::read_file(dir() / "extraction_report.txt");
    std::smatch m;
    // The time of writing cannot be known beforehand, so its form is checked and the date
    // captured. The match refers into text, which therefore has to stay alive and unchanged until
    // m[1] is read.
    ASSERT_TRUE(std::regex_search(
        text, m, std::regex("\nDate: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n")));
    // Feeding the captured date back to the formatter turns the rest of the file into an exact
    // comparison.
    EXPECT_EQ(text, zb::format_extraction_report(dir().string(), {ok("a.aaf")}, m[1].str()));
    // The report must not begin with the UTF-8 byte order mark, and its lines end in a bare line
    // feed.
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"  [OK] Report saved: extraction_report.txt"});
    EXPECT_FALSE(runner.report_error());
}

TEST_F(ReportFile, MissingFolderLogsTheFailureAndWritesNothing) {
    zembrix::batch_test::RecordingLog log;
    std::atomic<bool> processing{false}, stop{false};
    zb::BatchRunner runner(log, processing, stop, {});
    // Two levels are missing, so the check below also shows that saving a report does not create
    // folders on the way.
    const fs::path missing = dir() / "not" / "there";
    runner._generate_extraction_report(missing.string(), {});

    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(log.lines().size(), 1u);
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line is the cause of the failure, which is required to be present but not
    // compared with a fixed text.
    EXPECT_EQ(log.lines()[0].rfind("  [!] Could not save report: ", 0), 0u) << log.lines()[0];
    EXPECT_GT(log.lines()[0].size(), std::string("  [!] Could not save report: ").size());
    ASSERT_TRUE(runner.report_error());
    // report_error() holds the cause without the log's prefix, so a caller can put it into a
    // message of its own.
    EXPECT_EQ("  [!] Could not save report: " + *runner.report_error(), log.lines()[0]);
}

}  // namespace
