#pragma once

// The stages of one input file that log: the timeline stage (the composition's
// tracks rebuilt into track files) and the raw path (the embedded streams
// written as they are), with the steps between them that tests and benchmarks
// call on their own. Defined in extract.cpp, repair.cpp, prepare.cpp and raw.cpp.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/track.hpp"
#include "common/log.hpp"
#include "timeline/input.hpp"
#include "timeline/records.hpp"
#include "timeline/stages.hpp"

namespace zembrix::timeline {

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
    int _extract_timeline_clips(InputFile& input, const std::filesystem::path& output_dir,
                                const std::string& base_name);
    // The same on a file opened for it alone.
    int _extract_timeline_clips(const std::filesystem::path& input_file,
                                const std::filesystem::path& output_dir,
                                const std::string& base_name);

    // Fallback: writes the embedded audio streams themselves. True when it wrote
    // files. Throws FileFailure when the file cannot be opened or its essence
    // listed (input_unreadable) or an output cannot be written (output_not_written).
    bool _extract_essence_objects(InputFile& input, const std::filesystem::path& output_dir,
                                  const std::string& base_name);
    // The same on a file opened for it alone.
    bool _extract_essence_objects(const std::filesystem::path& input_file,
                                  const std::filesystem::path& output_dir,
                                  const std::string& base_name);

    // Gives every clip of a group (one essence, one track) whose clips all
    // start at 0 the summed length of the clips before it as its start, unless
    // the clips each play the whole essence or would not fit in it.
    std::vector<TimelineClip>& _apply_sequential_offset_workaround(
        std::vector<TimelineClip>& all_clips, const EssenceCache& essence_cache);

    // Each clip's audio cut from its essence, in the track's format (`track`:
    // the session's width and rate), with gain and fades applied: a clip of a
    // multichannel essence plays the channel its essence search ended at, and
    // one at another rate is resampled to the track's. Clips without essence
    // bytes are left out; so are, each with a line, clips of an essence whose
    // rate is not read and clips of a multichannel essence whose channel is
    // not known.
    std::vector<audio::PreparedClip> _prepare_clips_data(const std::vector<TimelineClip>& clips,
                                                         const EssenceCache& essence_cache,
                                                         const audio::WavFormat& track);

  private:
    struct Timeline;
    struct TimelineRun;
    // The body of _extract_timeline_clips, which handles its failures: the
    // essences and linked media read, then the first composition written.
    void extract_first_composition(InputFile& input, TimelineRun& run);
    // The composition's clips gathered and logged, then its tracks written
    // and the linked media that played short or was missing warned of.
    void write_composition(const aaf::Mob& composition, const std::vector<aaf::Slot>& slots,
                           EssenceCache& cache, const LinkedMediaScan& linked, TimelineRun& run);
    // Every clip muted in the editor: no stem, and no raw fallback either
    // (NothingPlays, after a line and a warning).
    [[noreturn]] void nothing_plays(std::size_t muted) const;
    // Tracks with silent clips: the file is not what the editor heard.
    void warn_partial_media(std::vector<std::string> short_media,
                            const LinkedMediaScan& linked) const;
    // The failure that ended the stage, logged and handed on: before any
    // track to on_timeline_error; after one as a warning that names the
    // track group when `cause` is a GroupFailure.
    void timeline_failed(const std::string& message, const std::exception* cause,
                         int track_count) const;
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
    // The clips folded into track groups and each group's file written.
    void assemble_tracks(Timeline& timeline, std::vector<TimelineClip>& clips,
                         EssenceCache& essence_cache, TimelineRun& run);
    // What the files share in the session's format (`duration`: the
    // timeline's samples at 48 kHz); at another rate the clips play at it.
    TrackWrite session_track_write(Timeline& timeline, std::vector<TrackGroup>& groups,
                                   std::int64_t duration) const;
    // The files start at the first sample any group plays, and the time
    // reference with them.
    void start_at_first_clip(const std::vector<TrackGroup>& groups, const EssenceCache& cache,
                             TrackWrite& track) const;
    // Each group's file in turn, counted in the run; a group that writes none
    // leaves its name to the next of its type.
    void write_track_groups(const std::vector<TrackGroup>& groups, EssenceCache& cache,
                            const TrackWrite& track, TimelineRun& run);

    // The raw path's writing of one file's audio streams (raw.cpp).
    class RawWriter;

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
