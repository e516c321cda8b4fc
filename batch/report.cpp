// The extraction report: a plain-text record of the batch in five blocks
// (header, summary, problems, detailed results, footer).

#include "batch/report.hpp"

#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "batch/runner.hpp"
#include "common/atomic_file.hpp"
#include "common/printable.hpp"

namespace zembrix::batch {

namespace {

// An empty text counts as absent, so a warning set to "" does not turn a correct result into a
// warned one.
bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Every record falls into exactly one of these, and the summary, the problem lists and the status
// lines all rest on that.
enum class ResultClass { correct, warned, failed };

ResultClass classify(const FileResult& r) {
    // Failure is tested first, so a failed record that also carries warnings counts once, as
    // failed.
    if (!r.success) return ResultClass::failed;
    return all_warnings(r).empty() ? ResultClass::correct : ResultClass::warned;
}

const char* status_word(ResultClass c) {
    switch (c) {
        case ResultClass::correct:
            return "OK";
        case ResultClass::warned:
            return "WARNING";
        case ResultClass::failed:
            return "FAILED";
    }
    // Reached only for a value outside the enumerators, as each case above returns.
    return "";
}

// Collects the report's lines; each ends with LF.
class Lines {
  public:
    void add(const std::string& line) {
        text_ += line;
        text_ += '\n';
    }
    void empty() { text_ += '\n'; }
    void heading(const char* title) {
        add(kSingleRule);
        add(title);
        add(kSingleRule);
        empty();
    }
    // Moves the text out, so call it last: the contents of this object are not to be relied on
    // afterwards.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// Every linked media file the record names, then what to do about them;
// false when it names none.
bool add_missing_media(Lines& out, const FileResult& r) {
    // The result tells add_problem_list whether advice has already been given, so a record gets
    // either this solution or the general one, not both.
    if (r.missing_media.empty()) return false;
    out.add("  Missing media (" + std::to_string(r.missing_media.size()) + "):");
    for (const timeline::MissingMedia& m : r.missing_media) {
        out.add("    " + printable(m.path) +
                (m.reason.empty() ? "" : " (" + printable(m.reason) + ")"));
    }
    out.add(
        "  Solution: Put the media files beside the AAF file, or add the folder that holds them "
        "as a media folder (--media DIR, or Media folders in the window)");
    return true;
}

}  // namespace

// Classification and the printed warning lines both go through here, so a record marked as warned
// has at least one warning to show.
std::vector<std::string> all_warnings(const FileResult& result) {
    std::vector<std::string> all;
    if (present(result.warning)) all.push_back(*result.warning);
    for (const std::string& warning : result.warnings) {
        if (!warning.empty()) all.push_back(warning);
    }
    return all;
}

std::string product_url() {
    return ZEMBRIX_PRODUCT_URL;
}

std::string version() {
    return ZEMBRIX_VERSION;
}

std::string report_date_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a local struct instead of the shared one that localtime returns, so calls on other
    // threads cannot overwrite it.
    localtime_r(&now, &local);
    char buffer[32];
    // The usual result is 19 characters, well within the 32. strftime returns 0 when the text does
    // not fit, which would give an empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

namespace {

// How many records end each way.
struct ClassCounts {
    std::size_t correct = 0, warned = 0, failed = 0;
};

// The three counts add up to the number of records, which the summary prints as its total.
ClassCounts count_classes(const std::vector<FileResult>& results) {
    ClassCounts counts;
    for (const FileResult& r : results) {
        switch (classify(r)) {
            case ResultClass::correct:
                ++counts.correct;
                break;
            case ResultClass::warned:
                ++counts.warned;
                break;
            case ResultClass::failed:
                ++counts.failed;
                break;
        }
    }
    return counts;
}

void add_header(Lines& out, const std::string& output_dir, const std::string& date_time) {
    out.add(kDoubleRule);
    out.add("        ZEMBRIX - EXTRACTION REPORT");
    out.add(kDoubleRule);
    out.empty();
    out.add("Date: " + date_time);
    out.add("Output Directory: " + printable(output_dir));
    out.empty();
}

void add_summary(Lines& out, std::size_t total, const ClassCounts& counts) {
    out.heading("                         SUMMARY");
    out.add("  Total files processed:  " + std::to_string(total));
    out.add("  Correct extractions:    " + std::to_string(counts.correct));
    out.add("  With warnings:          " + std::to_string(counts.warned));
    out.add("  Failed:                 " + std::to_string(counts.failed));
    out.empty();
}

// The problems block's part for the records of one class: its title, then per
// record what went wrong and what to do when no media are missing.
struct ProblemList {
    ResultClass kind;
    const char* title;
    const char* solution;
    const char* solution_more;
};

const ProblemList kWarnedList{ResultClass::warned,
                              "FILES WITH WARNINGS (extracted but may have issues):",
                              "  Solution: Re-export AAF from video editor with correct settings.",
                              "            Verify extracted audio matches original video."};
const ProblemList kFailedList{
    ResultClass::failed, "FILES WITH ERRORS (extraction failed):",
    "  Solution: Check AAF has embedded audio (not linked files).",
    "            Re-export from video editor with 'embed audio' enabled."};

// What went wrong with a record: its warnings, or the error of a failed one.
void add_problem_lines(Lines& out, const FileResult& r, ResultClass kind) {
    if (kind == ResultClass::failed) {
        // The line is written even when the record holds no error text, so the entry keeps its
        // shape. The early return leaves out any warnings of a failed record; they still appear
        // under the detailed results.
        out.add("  Error: " + printable(r.error.value_or("")));
        return;
    }
    for (const std::string& warning : all_warnings(r)) out.add("  Problem: " + printable(warning));
}

// Goes through all records and skips those of other classes, so each list keeps the order of the
// batch.
void add_problem_list(Lines& out, const std::vector<FileResult>& results, const ProblemList& list) {
    out.add(list.title);
    out.empty();
    for (const FileResult& r : results) {
        if (classify(r) != list.kind) continue;
        out.add("  File: " + printable(r.filename));
        add_problem_lines(out, r, list.kind);
        // Missing media have their own remedy, so the general advice of the list is printed only
        // when the record names none.
        if (!add_missing_media(out, r)) {
            out.add(list.solution);
            out.add(list.solution_more);
        }
        out.empty();
    }
}

// Only when any record was warned or failed.
void add_problems(Lines& out, const std::vector<FileResult>& results, const ClassCounts& counts) {
    if (counts.warned == 0 && counts.failed == 0) return;
    out.heading("                    PROBLEMS DETECTED");
    // Each list is guarded by its own count, since add_problem_list prints its title even when no
    // record matches.
    if (counts.warned > 0) add_problem_list(out, results, kWarnedList);
    if (counts.failed > 0) add_problem_list(out, results, kFailedList);
}

void add_detailed_results(Lines& out, const std::vector<FileResult>& results) {
    out.heading("                    DETAILED RESULTS");
    std::size_t number = 0;
    for (const FileResult& r : results) {
        // Numbers run from 1 over all records, the correct ones included, so they match the
        // position in the batch and not in the problem lists.
        out.add("  [" + std::to_string(++number) + "] " + printable(r.filename));
        out.add(std::string("      Status: ") + status_word(classify(r)));
        for (const std::string& warning : all_warnings(r))
            out.add("      Warning: " + printable(warning));
        // Depends on the text alone, not on the status: an error kept on a successful record is
        // shown too, and a failed record without one gets no line here.
        if (present(r.error)) out.add("      Error: " + printable(*r.error));
        out.empty();
    }
}

void add_footer(Lines& out) {
    out.add(kDoubleRule);
    out.add("          " + product_url());
    out.add(kDoubleRule);
}

}  // namespace

// The date comes in as text and no clock is read here, so the same arguments give the same report.
// The counts are taken once and shared by the summary and the problems block, which therefore
// agree.
std::string format_extraction_report(const std::string& output_dir,
                                     const std::vector<FileResult>& results,
                                     const std::string& date_time) {
    const ClassCounts counts = count_classes(results);
    Lines out;
    add_header(out, output_dir, date_time);
    add_summary(out, results.size(), counts);
    add_problems(out, results, counts);
    add_detailed_results(out, results);
    add_footer(out);
    return out.take();
}

void BatchRunner::_generate_extraction_report(const std::string& output_dir,
                                              const std::vector<FileResult>& results) {
    // Clears the outcome of an earlier run first; otherwise an old error would be logged below
    // even after a successful save.
    report_error_.reset();
    report_saved_ = false;
    try {
        // A date source set in the stages takes the place of the clock. It is called inside the
        // try, so an exception from it is recorded as a report error like a failed write.
        std::string date_time =
            stages_.report_date_time ? stages_.report_date_time() : report_date_time_now();
        std::string text = format_extraction_report(output_dir, results, date_time);
        zembrix::write_file_atomically(std::filesystem::path(output_dir) / kReportFileName, text);
        // Set only after the write has returned, so any exception on the way leaves it false.
        report_saved_ = true;
    } catch (const std::exception& e) {
        report_error_ = e.what();
    } catch (...) {
        report_error_ = "unknown failure";
    }
    // Logging has a try of its own, after the outcome is settled: a log that throws changes
    // neither report_saved_ nor report_error_.
    try {
        if (report_error_)
            log_.log("  [!] Could not save report: " + printable(*report_error_));
        else
            log_.log(std::string("  [OK] Report saved: ") + kReportFileName);
    } catch (...) {
        // The report step never fails outward; a log that cannot take the line loses it.
    }
}

}  // namespace zembrix::batch
