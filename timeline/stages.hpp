#pragma once

// What the extraction stages of one input file share (the stages themselves
// are timeline/extractor.hpp): the pre-check, the options they write by and
// how a stage ends the file. Each stage logs its own failures and returns a
// plain result, except where a failure decides the outcome of the whole file:
// then, after its own line, the stage throws FileFailure (or NothingPlays).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "timeline/input.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// Every clip of the composition is muted in the editor: the file is done,
// with its warning, and no later stage runs. what() is the warning.
class NothingPlays : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file failed and no later stage may change that. what() is the cause's
// own message (as the stage logged it).
class FileFailure : public std::runtime_error {
  public:
    enum class Cause {
        output_not_written,    // creating, writing or renaming an output file failed
        input_unreadable,      // the file could not be opened or its essence listed
        linked_media_missing,  // its audio is linked media that was not found
    };
    FileFailure(Cause cause, const std::string& message)
        : std::runtime_error(message), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// Pre-check for the reference pattern of a known bad export.
// (true, "OK") when nothing suspicious was found or the file could not be read.
std::pair<bool, std::string> verify_aaf_essence_references(InputFile& input);
// The same on a file opened for it alone.
std::pair<bool, std::string> verify_aaf_essence_references(const std::filesystem::path& aaf_path);

// Appends every reference to a mob found in and below `segment` (absent: none).
// Throws aaf::Error on nesting deeper than the walk allows.
void _collect_essence_refs(const std::optional<aaf::Component>& segment,
                           std::vector<EssenceRef>& refs_list);

// How the stages make and write their files.
struct OutputOptions {
    // The sample rate (Hz) and width (16, 24 or 32 bits) every track file of
    // the timeline stage is written in. Absent: the highest rate and the widest
    // width of the sources the composition's clips play (their one rate and
    // width when they share them). The raw path's files keep their streams'.
    std::optional<std::uint32_t> sample_rate;
    std::optional<unsigned> bits_per_sample;
    // The repair of clips that all start at their source's first sample
    // (_apply_sequential_offset_workaround); off, the starts play as exported.
    bool repair = true;
    // Broadcast WAV: every track file of the timeline stage carries a bext chunk
    // (description: the composition's name; originator "Zembrix"; these date and
    // time texts; TimeReference: the composition's timecode start in samples).
    // The raw path's files stay as stored.
    bool bwf = false;
    // Tracks muted in the editor are rendered too.
    bool all_tracks = false;
    // Every track file of a composition starts at its earliest clip (the first
    // sample any of its written tracks plays; never before the timeline's
    // zero) instead of the timeline's zero, and the TimeReference moves by as
    // many samples. Off: every track starts at the timeline's zero.
    bool start_at_first_clip = false;
    std::string origination_date;  // "yyyy-mm-dd"
    std::string origination_time;  // "hh:mm:ss"
    // Called with every file a stage has written, in the order written.
    std::function<void(const WrittenFile&)> on_written;
    // Called with each warning a stage gives about the file it works on (a
    // track it lost, audio it could not play), after the stage's own log line:
    // the file's record then ends "with warnings".
    std::function<void(const std::string&)> on_warning;
    // Called by the timeline stage with the message of a failure that ended it
    // before it wrote any track (not for a file without timeline clips).
    std::function<void(const std::string&)> on_timeline_error;
    // Called with every linked media file the timeline stage could not use,
    // each once, in the order of the sources.
    std::function<void(const MissingMedia&)> on_missing;
    // Called as a stage writes each file: what it writes (the file's name
    // after "{base_name}_", without ".wav": "music", "voice_mono") and the
    // fraction of it written, 0 when it starts, then after every stretch of
    // a few hundred thousand frames or a few MB; the receiver limits its own work.
    std::function<void(const std::string& writing, double fraction)> on_progress;
};

}  // namespace zembrix::timeline
