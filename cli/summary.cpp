/*
 * Turns the records of a batch into text in memory: an indented JSON document and a plain list of
 * paths. json_summary pairs each input with the record at the same index and builds the nested
 * values through optional_text and file_entry, while missing_list needs the records alone. Neither
 * opens a file; the caller gets a string and writes it where it likes.
 */
#include "cli/summary.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace zembrix::cli {

namespace {

// Keys in the order written, for a person reading the file.
using json = nlohmann::ordered_json;

// Absent text becomes null rather than a left-out key, so a reader can rely on the key being
// there.
json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// The duration is divided as doubles: 72000 frames at 48000 give 1.5, where whole-number division
// would give 1. A sample rate of 0 gives null instead of a division by zero.
json file_entry(const timeline::WrittenFile& file) {
    // The raw path's streams belong to no track group.
    json entry = {
        {"name", file.name},
        {"group_name", file.group ? json(file.group->name) : json(nullptr)},
        {"track_type", file.group ? json(file.group->type) : json(nullptr)},
        {"channels", file.channels},
        {"sample_rate", file.sample_rate},
        {"bits_per_sample", file.bits_per_sample},
        {"frames", file.frames},
        {"duration_seconds", file.sample_rate > 0 ? json(static_cast<double>(file.frames) /
                                                         static_cast<double>(file.sample_rate))
                                                  : json(nullptr)},
        {"bytes", file.bytes},
    };
    // Unlike the group keys, this one is left out when there is no value: a reader has to test for
    // the key, not for null.
    if (file.time_reference) entry["time_reference"] = *file.time_reference;
    return entry;
}

}  // namespace

std::string json_summary(const std::vector<std::string>& inputs, const std::string& output_dir,
                         const std::vector<batch::FileResult>& results, bool bwf,
                         const std::optional<std::string>& report) {
    json list = json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string base = batch::base_name(batch::file_name(inputs[i]));
        json entry = {{"path", inputs[i]}, {"base_name", base}};
        // Relies on results[i] belonging to inputs[i]. With 5 inputs and 3 records, entries 0 to 2
        // are filled from records and entries 3 and 4 take the else branch.
        if (i < results.size()) {
            const batch::FileResult& result = results[i];
            entry["output_folder"] = result.output_dir.string();
            entry["status"] = result.success ? "ok" : "failed";
            const std::vector<std::string> warnings = batch::all_warnings(result);
            // Repeats the first element of "warnings", or null when that list is empty.
            entry["warning"] = warnings.empty() ? json(nullptr) : json(warnings.front());
            entry["warnings"] = warnings;
            entry["error"] = optional_text(result.error);
            json files = json::array();
            for (const timeline::WrittenFile& file : result.written)
                files.push_back(file_entry(file));
            entry["files"] = std::move(files);
            json missing = json::array();
            for (const timeline::MissingMedia& m : result.missing_media) {
                missing.push_back({{"path", m.path},
                                   {"reason", m.reason.empty() ? json(nullptr) : json(m.reason)}});
            }
            entry["missing_media"] = std::move(missing);
        } else {
            // These are the same keys as in the branch above, so a key added there needs its
            // counterpart here.
            entry["output_folder"] = nullptr;  // none was chosen
            entry["status"] = "not processed";
            entry["warning"] = nullptr;
            entry["warnings"] = json::array();
            entry["error"] = nullptr;
            entry["files"] = json::array();
            entry["missing_media"] = json::array();
        }
        list.push_back(std::move(entry));
    }
    const json document = {
        {"program", "zembrix-batch"},
        {"version", batch::version()},
        {"output", output_dir},
        {"report", optional_text(report)},
        {"bwf", bwf},
        {"inputs", std::move(list)},
    };
    // The library's default error handler throws on invalid UTF-8, so a single odd path would cost
    // the whole document. The `false` leaves non-ASCII characters as they are instead of escaping
    // them.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string missing_list(const std::vector<batch::FileResult>& results) {
    // The set only tells whether a path was met before; `out` keeps the order. Paths a, b, a give
    // "a\nb\n", and paths that differ in case count as different.
    std::set<std::string> seen;
    std::string out;
    for (const batch::FileResult& result : results) {
        for (const timeline::MissingMedia& m : result.missing_media) {
            if (seen.insert(m.path).second) out += m.path + "\n";
        }
    }
    return out;
}

}  // namespace zembrix::cli
