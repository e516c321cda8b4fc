#include <string>
#include <utility>
#include <vector>

#include "audio/gain.hpp"
#include "audio/pcm.hpp"
#include "audio/wav.hpp"
#include "timeline/stages.hpp"
#include "timeline/walk.hpp"

namespace zembrix::timeline {

std::vector<audio::PreparedClip> Extractor::_prepare_clips_data(
    const std::vector<TimelineClip>& clips, const EssenceCache& essence_cache) {
    // The first essence sets the track's format for every clip.
    audio::WavFormat track{};
    if (const EssenceCache::Entry* first = essence_cache.first()) {
        track = audio::detect_wav_format(first->second);
    }
    const int width = static_cast<int>(track.sample_width);

    std::vector<audio::PreparedClip> prepared;
    std::size_t gained = 0;
    std::size_t faded = 0;
    for (const TimelineClip& clip : clips) {
        const std::vector<std::byte>* essence = essence_cache.find(clip.essence_mob_id);
        if (essence == nullptr || essence->empty()) continue;

        const audio::WavFormatDetails details = audio::detect_wav_format_details(*essence);
        const audio::WavFormat format = details.format;
        if (details.channels != 1 || format.sample_rate != track.sample_rate) {
            log_.log("    [!] Skipped clip '" + clip.source_name +
                     "': " + std::to_string(details.channels) + "-channel " +
                     std::to_string(format.sample_rate) + " Hz audio does not match the " +
                     std::to_string(track.sample_rate) + " Hz mono track");
            continue;
        }

        const auto samples = [&clip](std::int64_t units) {
            return to_samples(units, clip.audio_rate, clip.edit_rate);
        };
        const std::int64_t first_sample = start_samples(clip);
        const std::int64_t length_samples = samples(clip.length);
        const std::int64_t position_samples = samples(clip.position);

        audio::Bytes pcm;
        if (first_sample > 0 || length_samples > 0) {
            pcm = audio::strip_wav_header(
                audio::slice_wav_data(*essence, first_sample, length_samples));
        } else {
            pcm = audio::Bytes::view_of(
                audio::strip_wav_header(std::span<const std::byte>(*essence)));
        }
        if (static_cast<int>(format.sample_width) != width) {
            pcm = audio::Bytes(
                audio::convert_sample_width(pcm, static_cast<int>(format.sample_width), width));
        }

        if (clip.gain_constant || clip.gain_automation) {
            pcm = audio::_apply_gain_to_pcm(std::move(pcm), width, clip.gain_constant,
                                            clip.gain_automation);
            ++gained;
        }
        if (clip.fade_in_frames > 0 || clip.fade_out_frames > 0) {
            pcm = audio::_apply_fades_to_pcm(std::move(pcm), width, samples(clip.fade_in_frames),
                                             samples(clip.fade_out_frames));
            ++faded;
        }
        prepared.push_back({.position_samples = position_samples,
                            .pcm_data = std::move(pcm),
                            .length_samples = length_samples});
    }
    if (gained > 0) log_.log("    [i] Gain applied to " + std::to_string(gained) + " clip(s)");
    if (faded > 0) log_.log("    [i] Fades applied to " + std::to_string(faded) + " clip(s)");
    return prepared;
}

}  // namespace zembrix::timeline
