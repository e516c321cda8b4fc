#pragma once

// The machine-readable summary of a batch (--json FILE): one JSON document
// with every input in list order, its outcome and the files written for it.

#include <optional>
#include <string>
#include <vector>

#include "batch/runner.hpp"

namespace zembrix::cli {

// `results` holds the records of the inputs taken up, in list order; the
// inputs after them (a stop, a failure of the batch) are "not processed",
// without an output folder.
// Text that is not UTF-8 (a path in another encoding) is shown with U+FFFD
// in place of each undecodable byte.
// `report`: the report's path, or nothing when it could not be written.
std::string json_summary(const std::vector<std::string>& inputs, const std::string& output_dir,
                         const std::vector<batch::FileResult>& results, bool bwf,
                         const std::optional<std::string>& report);

// The paths of every linked media file the inputs miss, each once, in the
// order first met, one per line (--missing-list FILE).
std::string missing_list(const std::vector<batch::FileResult>& results);

}  // namespace zembrix::cli
