#pragma once

// An input's subfolder is built under a name of its own beside it and put in
// place whole when the input is done, so that a rerun replaces the earlier
// results instead of mixing with them:
//   ".{subfolder}.{pid}.partial"   the results being built
//   ".{subfolder}.{pid}.replaced"  the earlier results, moved aside while the
//                                  new ones are renamed into place
// No input's subfolder has such a name ("_extracted" or "_extracted_{n}" ends
// every one), and nothing takes these folders for results. What a process that
// is gone left beside a subfolder is cleaned when that subfolder is next built;
// the folders of processes still running are left alone.

#include <filesystem>
#include <string>

#include "common/log.hpp"

namespace zembrix::batch {

// For a process about to end at once: removes the staging folder of the input
// in progress; no staging folder is made or put in place after it. Never
// returns its lock; call it just before _exit.
void abandon_staging_in_progress();

// Cleans what runs that are gone left beside `subfolder`: their staging folders
// are removed; earlier results one had moved aside are put back when
// `subfolder` is missing (a run ended between its two renames), else removed.
// True when earlier results were put back. Failures to remove are ignored.
bool recover_subfolder(const std::filesystem::path& subfolder);

// The staging folder of one input's subfolder, for the time the input runs.
class StagedSubfolder {
  public:
    // Makes an empty staging folder beside `subfolder`, whose parent exists.
    explicit StagedSubfolder(std::filesystem::path subfolder);
    // Removes the staging folder with what it holds unless it was put in place.
    ~StagedSubfolder();
    StagedSubfolder(const StagedSubfolder&) = delete;
    StagedSubfolder& operator=(const StagedSubfolder&) = delete;

    // Where the stages write.
    const std::filesystem::path& path() const { return staging_; }

    // Puts the staging folder in place of the subfolder. An earlier subfolder
    // is moved aside first and removed once the rename has succeeded; when the
    // rename fails it is moved back and the failure thrown.
    void commit();
    // Removes the staging folder now; the subfolder stays as it was.
    void discard();

  private:
    std::filesystem::path subfolder_;
    std::filesystem::path staging_;
    bool done_ = false;
};

// Forwards each line to `log` with the staging folder's path, where a line
// names it, replaced by the subfolder's, so that the log names files where
// they end up.
class StagedNamesLog : public Log {
  public:
    explicit StagedNamesLog(Log& log) : log_(log) {}
    // The paths to replace from now on; empty: none.
    void rename(const std::filesystem::path& staging, const std::filesystem::path& subfolder);
    void log(const std::string& message) override;

  private:
    Log& log_;
    std::string from_, to_;
};

// `text` with every occurrence of the staging folder's path (as is and as the
// log shows it) replaced by the subfolder's.
std::string with_subfolder_names(std::string text, const std::filesystem::path& staging,
                                 const std::filesystem::path& subfolder);

}  // namespace zembrix::batch
