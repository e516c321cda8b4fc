#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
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

}  // namespace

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
    // What is written is told to on_progress by its name after "{base_name}_".
    const auto starting = [&](const std::filesystem::path& path) -> std::function<void(double)> {
        if (!output_.on_progress) return {};
        std::string writing = written_part(path.filename().string(), base_name);
        output_.on_progress(writing, 0.0);
        return [this, writing = std::move(writing)](double fraction) {
            output_.on_progress(writing, fraction);
        };
    };
    const auto write_whole = [&](const std::filesystem::path& path,
                                 const std::shared_ptr<const audio::WavSource>& data) {
        write_stream(path, data, starting(path));
        // Announced with what its own header says: the streams stay as stored.
        const StoredLayout layout = stored_layout(data->layout());
        written(path, layout.details.channels, layout.details.format.sample_rate,
                layout.details.bits_per_sample, layout.frames);
    };
    try {
        const std::vector<aaf::EssenceData> objects = input.file().essence_data();
        listed = true;
        log_.log("  Found " + std::to_string(objects.size()) + " essence objects");

        std::vector<EssenceTrack> tracks = audio_tracks(objects, log_);
        if (tracks.empty()) {
            log_.log("  [!] No audio tracks found");
            return false;
        }

        std::size_t first_music = 0;
        if (tracks.front().size > kVoiceThreshold) {
            write_whole(output_dir / (base_name + "_voice_" +
                                      layout_suffix(tracks.front().channels) + ".wav"),
                        tracks.front().data);
            log_.log("  [OK] Voice: " + format_fixed2(tracks.front().size_mb) + " MB");
            first_music = 1;
        }
        const std::vector<EssenceTrack> music(std::make_move_iterator(tracks.begin() + first_music),
                                              std::make_move_iterator(tracks.end()));
        tracks.clear();

        std::set<std::size_t> used;
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t i = 0; i < music.size(); ++i) {
            if (used.count(i)) continue;
            bool paired = false;
            for (std::size_t j = i + 1; j < music.size() && music[i].channels == 1; ++j) {
                if (used.count(j) || music[j].channels != 1) continue;
                if (sizes_pair(music[i].size, music[j].size)) {
                    pairs.emplace_back(i, j);
                    used.insert(i);
                    used.insert(j);
                    paired = true;
                    break;
                }
            }
            if (paired) continue;
            used.insert(i);
            const std::uint16_t channels = music[i].channels;
            write_whole(output_dir / (base_name + "_music_" + two_digits(i + 1) + "_" +
                                      layout_suffix(channels) + ".wav"),
                        music[i].data);
            log_.log("  [OK] Music " + std::to_string(i + 1) + " (" +
                     (channels == 1 ? std::string("mono") : std::to_string(channels) + "-channel") +
                     "): " + format_fixed2(music[i].size_mb) + " MB");
        }

        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const EssenceTrack& left = music[pairs[p].first];
            const EssenceTrack& right = music[pairs[p].second];
            const std::string stem = base_name + "_music_" + two_digits(p + 1);
            write_whole(output_dir / (stem + "_left.wav"), left.data);
            write_whole(output_dir / (stem + "_right.wav"), right.data);
            try {
                const std::filesystem::path stereo = output_dir / (stem + "_stereo.wav");
                starting(stereo);
                audio::create_stereo_wav(*left.data, *right.data, stereo);
                const audio::StereoPlan plan = audio::plan_stereo_wav(*left.data, *right.data);
                written(stereo, 2, plan.format.sample_rate, plan.format.sample_width * 8,
                        plan.frames);
                log_.log("  [OK] Music " + std::to_string(p + 1) +
                         " (stereo): " + format_fixed2(left.size_mb) + " MB");
            } catch (const zembrix::WriteError&) {
                throw;
            } catch (const std::exception& e) {
                log_.log("  [!] Stereo combine failed: " + printable(e.what()));
            }
        }
        return true;
    } catch (const zembrix::WriteError& e) {
        log_.log("  [ERROR] " + printable(e.what()));
        throw FileFailure(FileFailure::Cause::output_not_written, e.what());
    } catch (const std::exception& e) {
        log_.log("  [ERROR] " + printable(e.what()));
        if (!listed) throw FileFailure(FileFailure::Cause::input_unreadable, e.what());
        return false;
    } catch (...) {
        log_.log("  [ERROR] unknown failure");
        if (!listed) throw FileFailure(FileFailure::Cause::input_unreadable, "unknown failure");
        return false;
    }
}

}  // namespace zembrix::timeline
