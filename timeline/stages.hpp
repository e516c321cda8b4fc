#pragma once

// The extraction stages of one input file, as the batch runner calls them.
// Each logs its own failures and returns a plain result, except where a
// failure decides the outcome of the whole file: then, after its own line,
// the stage throws FileFailure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/track.hpp"
#include "common/log.hpp"
#include "timeline/records.hpp"

namespace zembrix::timeline {

// The file failed and no later stage may change that. what() is the cause's
// own message (as the stage logged it).
// Every clip of the composition is muted in the editor: the file is done,
// with its warning, and no later stage runs. what() is the warning.
class NothingPlays : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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

class MxfIndex;
struct LinkedMediaScan;

// The stages that log: bound to one Log for their lifetime.
class Extractor {
  public:
    // `media_dirs`: folders searched for linked media after each input's own
    // folder; `mxf_index`: the MXF files found there so far, shared by the
    // stages of a batch (absent: each file searches afresh).
    explicit Extractor(Log& log, std::vector<std::filesystem::path> media_dirs = {},
                       OutputOptions output = {}, std::shared_ptr<MxfIndex> mxf_index = {})
        : log_(log),
          media_dirs_(std::move(media_dirs)),
          output_(std::move(output)),
          mxf_index_(std::move(mxf_index)) {}

    // Rebuilds the first top-level composition's tracks into `output_dir`.
    // Returns the number of track files written. A track that cannot be
    // written throws FileFailure (output_not_written); tracks written before it stay.
    // Any other failure ends the stage with "  [!] Timeline error: {message}":
    // after a written track, on_warning names the track it was writing; before
    // any, on_timeline_error has the message.
    // Linked media found beside the file or in the media folders play like
    // embedded essences; a file without embedded audio that writes no track
    // while some of its linked media is missing throws FileFailure
    // (linked_media_missing, "Linked media not found: ...").
    int _extract_timeline_clips(const std::filesystem::path& input_file,
                                const std::filesystem::path& output_dir,
                                const std::string& base_name);

    // Fallback: writes the embedded audio streams themselves. True when it wrote
    // files. Throws FileFailure when the file cannot be opened or its essence
    // listed (input_unreadable) or an output cannot be written (output_not_written).
    bool _extract_essence_objects(const std::filesystem::path& input_file,
                                  const std::filesystem::path& output_dir,
                                  const std::string& base_name);

    // Gives every clip of a group (one essence, one track) whose clips all
    // start at 0 the summed length of the clips before it as its start, unless
    // the clips each play the whole essence or would not fit in it.
    std::vector<TimelineClip>& _apply_sequential_offset_workaround(
        std::vector<TimelineClip>& all_clips, const EssenceCache& essence_cache);

    // Each clip's audio cut from its essence, in the track's format (`track`:
    // the session's width and rate), with gain and fades applied. Clips without
    // essence bytes are left out, and so are clips of a multichannel essence
    // whose channel is not known (with a line).
    std::vector<audio::PreparedClip> _prepare_clips_data(const std::vector<TimelineClip>& clips,
                                                         const EssenceCache& essence_cache,
                                                         const audio::WavFormat& track);

  private:
    struct Timeline;
    // Each linked source that `composition` plays whose media is found enters
    // `cache` after the embedded essences; logs what was found; `missing_media`
    // gets the record's error text when some is missing.
    // Returns what became of the sources.
    LinkedMediaScan add_linked_media(const aaf::File& file, const aaf::Mob& composition,
                                     const std::filesystem::path& input_file, EssenceCache& cache,
                                     std::string& missing_media);
    // What every track file of one composition shares.
    struct TrackWrite {
        // The timeline's sample each file starts at, and the number it holds.
        std::int64_t first_sample;
        std::int64_t total_samples;
        std::int64_t sample_rate;
        std::int64_t bits_per_sample;
        audio::WavExtras extras;
        audio::WavFormat format() const {
            return {static_cast<unsigned>(bits_per_sample / 8),
                    static_cast<std::uint32_t>(sample_rate)};
        }
    };
    // The Broadcast WAV chunk of the tracks when the output asks for one.
    audio::WavExtras track_extras(const Timeline& timeline, std::int64_t sample_rate) const;
    // The clips of `list` prepared, their positions counted from the track's
    // first sample.
    std::vector<audio::PreparedClip> prepare_track_clips(const std::vector<TimelineClip>& list,
                                                         const EssenceCache& cache,
                                                         const TrackWrite& track);
    // The earliest sample of the timeline that any group's written file would
    // play (from 0 on); 0 when none plays any.
    std::int64_t first_played_sample(const std::vector<TrackGroup>& groups,
                                     const EssenceCache& cache, const TrackWrite& track) const;
    // Writes one group's file, records and logs it; false when none of its
    // clips could be prepared (no file then). `writing` names it to on_progress.
    bool write_track_group(const TrackGroup& group, const std::filesystem::path& path,
                           const std::string& writing, const TrackWrite& track,
                           EssenceCache& cache);
    void assemble_tracks(Timeline& timeline, std::vector<TimelineClip>& clips,
                         EssenceCache& essence_cache, const std::filesystem::path& output_dir,
                         const std::string& base_name, int& track_count);

    // Hands a warning about the file to `on_warning`.
    void warn(const std::string& text) const;
    // Hands the record of a file just written to `on_written`.
    void written(const std::filesystem::path& path, unsigned channels, std::uint32_t sample_rate,
                 unsigned bits_per_sample, std::uint64_t frames,
                 std::optional<std::uint64_t> time_reference = std::nullopt,
                 std::optional<WrittenFile::Group> group = std::nullopt) const;

    Log& log_;
    std::vector<std::filesystem::path> media_dirs_;
    OutputOptions output_;
    std::shared_ptr<MxfIndex> mxf_index_;
};

}  // namespace zembrix::timeline
