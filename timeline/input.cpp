/*
 * Opens the file on first use and keeps either the result or the exception, so a failed open is
 * not retried.
 */
#include "timeline/input.hpp"

namespace zembrix::timeline {

const aaf::File& InputFile::file() {
    if (!file_ && !open_failure_) {
        try {
            file_.emplace(aaf::File::open(path_));
        } catch (...) {
            open_failure_ = std::current_exception();
        }
    }
    if (open_failure_) std::rethrow_exception(open_failure_);
    return *file_;
}

}  // namespace zembrix::timeline
