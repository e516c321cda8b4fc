#pragma once

// The record of each input and the extraction report made of them: a plain-text
// record of the batch, also the product's address, version and rules it shows.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "timeline/records.hpp"

namespace zembrix::batch {

// The "=" and "-" lines, 70 wide, that frame the report's blocks (and the
// batch's log and the window's banner).
inline const std::string kDoubleRule(70, '=');
inline const std::string kSingleRule(70, '-');

struct FileResult {
    std::string filename;
    bool success = false;
    std::optional<std::string> warning;
    std::optional<std::string> error;
    // The input's subfolder, once chosen; every file the stages wrote into it,
    // in the order written.
    std::filesystem::path output_dir = {};
    std::vector<timeline::WrittenFile> written = {};
    // What the stages warned of besides the pre-check (a track lost, the raw
    // path serving after a timeline error, ...), in the order given.
    std::vector<std::string> warnings = {};
    // The linked media files its timeline could not use, each once.
    std::vector<timeline::MissingMedia> missing_media = {};
};

// Every warning of a record that counts: the pre-check's (when present and not
// empty), then the stages'. A successful record with any ends "with warnings".
std::vector<std::string> all_warnings(const FileResult& result);

// The report's file name, written into the batch's output folder.
inline constexpr const char* kReportFileName = "extraction_report.txt";

// The product page address shown in the report's footer and the window's footer.
std::string product_url();
// The program's version ("1.8"), as the window and the headless tool show it.
std::string version();

// The whole text of the extraction report, LF line ends, for a given date text
// ("%Y-%m-%d %H:%M:%S").
std::string format_extraction_report(const std::string& output_dir,
                                     const std::vector<FileResult>& results,
                                     const std::string& date_time);
// The local date and time now, as the report's date line shows it.
std::string report_date_time_now();

}  // namespace zembrix::batch
