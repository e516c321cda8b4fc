#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "common/atomic_file.hpp"
#include "common/printable.hpp"
#include "timeline/extractor.hpp"
#include "timeline/text.hpp"

namespace zembrix::timeline {

namespace {

// One embedded audio stream, read by range as it is written.
struct EssenceTrack {
    std::uint64_t size = 0;
    double size_mb = 0.0;
    std::shared_ptr<const audio::WavSource> data;
    // Channels its WAV header states; a multichannel stream is written as it
    // is, never paired.
    std::uint16_t channels = 1;
};

std::uint16_t channels_of(const audio::WavSource& wav) {
    try {
        return audio::checked_details(wav.layout()).channels;
    } catch (const std::exception&) {
        return 1;  // a damaged header: taken as mono, as the pairing always did
    }
}

// "mono", or "{C}ch" for a stream of C channels.
std::string layout_suffix(std::uint16_t channels) {
    return channels == 1 ? "mono" : std::to_string(channels) + "ch";
}

constexpr std::uint64_t kVoiceThreshold = 10ULL * 1024 * 1024;

std::string two_digits(std::size_t number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02zu", number);
    return buffer;
}

// The stream as it is, copied a block at a time, telling `progress` (when set)
// the fraction copied.
void write_stream(const std::filesystem::path& path,
                  const std::shared_ptr<const audio::WavSource>& data,
                  const std::function<void(double)>& progress) {
    const audio::ByteSource& bytes = data->bytes();
    zembrix::write_file_atomically(path, [&](const zembrix::ChunkSink& sink) {
        constexpr std::uint64_t kBlock = std::uint64_t{4} << 20;
        std::vector<std::byte> block(static_cast<std::size_t>(std::min(kBlock, bytes.size())));
        for (std::uint64_t at = 0; at < bytes.size(); at += kBlock) {
            const std::span<std::byte> part = std::span(block).first(
                static_cast<std::size_t>(std::min(kBlock, bytes.size() - at)));
            bytes.read(at, part);
            sink(part);
            if (progress)
                progress(static_cast<double>(at + part.size()) / static_cast<double>(bytes.size()));
        }
    });
}

// The format and length of a stream written as it is stored, from the header
// it was read with: its data taken to run to the end of the stream.
struct StoredLayout {
    audio::WavFormatDetails details;
    std::uint64_t frames = 0;
};
StoredLayout stored_layout(const audio::WavLayout& layout) {
    StoredLayout stored{audio::checked_details(layout), 0};
    const std::uint64_t frame_bytes =
        std::uint64_t{stored.details.channels} * stored.details.format.sample_width;
    if (layout.has_data && frame_bytes > 0)
        stored.frames = (layout.size - layout.payload_offset) / frame_bytes;
    return stored;
}

// The streams that hold audio (as WAV views), largest first; among equal
// sizes in stored order. Streams that cannot be opened, pictures and empty
// streams are passed over; so are streams at a rate we do not read, with a line.
std::vector<EssenceTrack> audio_tracks(const std::vector<aaf::EssenceData>& objects, Log& log) {
    std::vector<EssenceTrack> tracks;
    for (const aaf::EssenceData& object : objects) {
        std::shared_ptr<const audio::WavSource> data;
        try {
            data = std::make_shared<const audio::WavSource>(object.open());
        } catch (const std::exception&) {
            continue;
        }
        if (!data->layout().riff_wave) continue;
        if (data->layout().unsupported_rate) {
            log.log("  [!] Essence skipped: " + data->layout().details_error);
            continue;
        }
        const std::uint64_t size = data->bytes().size();
        const std::uint16_t channels = channels_of(*data);
        tracks.push_back(
            {size, static_cast<double>(size) / 1024.0 / 1024.0, std::move(data), channels});
    }
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const EssenceTrack& a, const EssenceTrack& b) { return a.size > b.size; });
    return tracks;
}

// Two mono streams whose sizes differ by less than 5 % of the larger are the
// sides of one stereo pair.
bool sizes_pair(std::uint64_t a, std::uint64_t b) {
    const double larger = static_cast<double>(std::max(a, b));
    const double difference = static_cast<double>(a > b ? a - b : b - a);
    return difference / larger < 0.05;
}

// The first later mono stream not yet taken that pairs with stream `i`, when
// `i` is mono.
std::optional<std::size_t> partner_of(std::span<const EssenceTrack> music, std::size_t i,
                                      const std::set<std::size_t>& used) {
    for (std::size_t j = i + 1; j < music.size() && music[i].channels == 1; ++j) {
        if (used.count(j) || music[j].channels != 1) continue;
        if (sizes_pair(music[i].size, music[j].size)) return j;
    }
    return std::nullopt;
}

// The music streams as they are written: each mono stream paired with its
// partner, the rest on their own. Indices into the music streams, in the
// order they are taken.
struct MusicPlan {
    std::vector<std::size_t> singles;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
};
MusicPlan plan_music(std::span<const EssenceTrack> music) {
    MusicPlan plan;
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < music.size(); ++i) {
        if (used.count(i)) continue;
        used.insert(i);
        if (const std::optional<std::size_t> j = partner_of(music, i, used)) {
            plan.pairs.emplace_back(i, *j);
            used.insert(*j);
        } else {
            plan.singles.push_back(i);
        }
    }
    return plan;
}

// "mono" or "{C}-channel", as a music stream's line names its layout.
std::string channels_word(std::uint16_t channels) {
    return channels == 1 ? std::string("mono") : std::to_string(channels) + "-channel";
}

// A failure once the essence is listed is logged and ends the raw path
// (false; what was written stays); before that, the file cannot be read.
bool raw_path_failed(Log& log, const std::string& message, bool listed) {
    log.log("  [ERROR] " + printable(message));
    if (!listed) throw FileFailure(FileFailure::Cause::input_unreadable, message);
    return false;
}

}  // namespace

// Writes one file's audio streams into one folder as "{base_name}_...",
// each told to on_progress and on_written.
class Extractor::RawWriter {
  public:
    RawWriter(const Extractor& stage, const std::filesystem::path& output_dir,
              const std::string& base_name)
        : stage_(stage), output_dir_(output_dir), base_name_(base_name) {}

    // The largest stream (tracks come largest first) as the voice when it is
    // over the threshold, then the rest as music: the streams on their own,
    // then the pairs. The voice's stream is let go before the music is written.
    void write_all(std::vector<EssenceTrack> tracks) const {
        if (tracks.front().size > kVoiceThreshold) {
            write_voice(tracks.front());
            tracks.erase(tracks.begin());
        }
        const std::vector<EssenceTrack>& music = tracks;
        const MusicPlan plan = plan_music(music);
        for (const std::size_t i : plan.singles) write_single(i + 1, music[i]);
        for (std::size_t p = 0; p < plan.pairs.size(); ++p)
            write_pair(p + 1, music[plan.pairs[p].first], music[plan.pairs[p].second]);
    }

  private:
    void write_voice(const EssenceTrack& voice) const {
        write_whole(path_of("_voice_" + layout_suffix(voice.channels) + ".wav"), voice.data);
        stage_.log_.log("  [OK] Voice: " + format_fixed2(voice.size_mb) + " MB");
    }

    // Music stream `number` (counted among all music streams) on its own.
    void write_single(std::size_t number, const EssenceTrack& track) const {
        write_whole(
            path_of("_music_" + two_digits(number) + "_" + layout_suffix(track.channels) + ".wav"),
            track.data);
        stage_.log_.log("  [OK] Music " + std::to_string(number) + " (" +
                        channels_word(track.channels) + "): " + format_fixed2(track.size_mb) +
                        " MB");
    }

    // Pair `number`: both sides as they are, then the two as one stereo file.
    void write_pair(std::size_t number, const EssenceTrack& left, const EssenceTrack& right) const {
        const std::string stem = "_music_" + two_digits(number);
        write_whole(path_of(stem + "_left.wav"), left.data);
        write_whole(path_of(stem + "_right.wav"), right.data);
        write_stereo(number, stem, left, right);
    }

    // A pair that cannot be combined is logged and left as its two sides; a
    // file that cannot be written still ends the stage.
    void write_stereo(std::size_t number, const std::string& stem, const EssenceTrack& left,
                      const EssenceTrack& right) const {
        try {
            const std::filesystem::path stereo = path_of(stem + "_stereo.wav");
            starting(stereo);
            audio::create_stereo_wav(*left.data, *right.data, stereo);
            const audio::StereoPlan plan = audio::plan_stereo_wav(*left.data, *right.data);
            stage_.written(stereo, 2, plan.format.sample_rate, plan.format.sample_width * 8,
                           plan.frames);
            stage_.log_.log("  [OK] Music " + std::to_string(number) +
                            " (stereo): " + format_fixed2(left.size_mb) + " MB");
        } catch (const zembrix::WriteError&) {
            throw;
        } catch (const std::exception& e) {
            stage_.log_.log("  [!] Stereo combine failed: " + printable(e.what()));
        }
    }

    // The stream as it is stored, announced with what its own header says.
    void write_whole(const std::filesystem::path& path,
                     const std::shared_ptr<const audio::WavSource>& data) const {
        write_stream(path, data, starting(path));
        const StoredLayout layout = stored_layout(data->layout());
        stage_.written(path, layout.details.channels, layout.details.format.sample_rate,
                       layout.details.bits_per_sample, layout.frames);
    }

    // What is written is told to on_progress by its name after "{base_name}_".
    std::function<void(double)> starting(const std::filesystem::path& path) const {
        if (!stage_.output_.on_progress) return {};
        std::string writing = written_part(path.filename().string(), base_name_);
        stage_.output_.on_progress(writing, 0.0);
        return [&stage = stage_, writing = std::move(writing)](double fraction) {
            stage.output_.on_progress(writing, fraction);
        };
    }

    std::filesystem::path path_of(const std::string& rest) const {
        return output_dir_ / (base_name_ + rest);
    }

    const Extractor& stage_;
    const std::filesystem::path& output_dir_;
    const std::string& base_name_;
};

bool Extractor::_extract_essence_objects(const std::filesystem::path& input_file,
                                         const std::filesystem::path& output_dir,
                                         const std::string& base_name) {
    InputFile input(input_file);
    return _extract_essence_objects(input, output_dir, base_name);
}

bool Extractor::_extract_essence_objects(InputFile& input, const std::filesystem::path& output_dir,
                                         const std::string& base_name) {
    // Until the essence is listed, a failure means the file cannot be read.
    bool listed = false;
    try {
        const std::vector<aaf::EssenceData> objects = input.file().essence_data();
        listed = true;
        log_.log("  Found " + std::to_string(objects.size()) + " essence objects");
        std::vector<EssenceTrack> tracks = audio_tracks(objects, log_);
        if (tracks.empty()) {
            log_.log("  [!] No audio tracks found");
            return false;
        }
        RawWriter(*this, output_dir, base_name).write_all(std::move(tracks));
        return true;
    } catch (const zembrix::WriteError& e) {
        log_.log("  [ERROR] " + printable(e.what()));
        throw FileFailure(FileFailure::Cause::output_not_written, e.what());
    } catch (const std::exception& e) {
        return raw_path_failed(log_, e.what(), listed);
    } catch (...) {
        return raw_path_failed(log_, "unknown failure", listed);
    }
}

}  // namespace zembrix::timeline
