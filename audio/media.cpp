/*
 * Chooses how a media file is read from its first twelve bytes and from what the WAV or AIFF
 * parser finds. PCM and float WAV files are returned directly as their own source. Compressed WAV
 * and whatever is not recognised as AIFF fall through to FFmpeg, and those sources, like AIFF
 * ones, must pass the WAV size check before the caller gets them.
 */
#include "audio/media.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "audio/ffmpeg_media.hpp"
#include "audio/wav_header.hpp"

namespace zembrix::audio {

void check_fits_wav(const SourceFormat& f) {
    const auto frame = static_cast<std::uint64_t>(f.frame_bytes());
    if (frame == 0 || f.frames < 0) throw Error("audio without whole frames");
    std::uint64_t data = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(f.frames), frame, &data)) {
        throw SizeError("audio of " + std::to_string(f.frames) + " frames does not fit a WAV file");
    }
    WavHeaderFormat format;
    format.channels = f.channels;
    format.sample_rate = f.sample_rate;
    format.bits_per_sample = f.sample_width * 8;
    // The header is built only for its range checks and then dropped.
    format.format_tag = f.is_float ? kWaveFormatFloat : kWaveFormatPcm;
    (void)wav_header(format, data);  // throws for values that do not fit
}

std::shared_ptr<const FrameSource> open_media_file(const std::filesystem::path& path,
                                                   unsigned decoded_width) {
    auto file = std::make_shared<const MediaFile>(path);
    const std::uint64_t size = file->size();
    // Stays zeroed for a file under 12 bytes, since read throws when the file ends early.
    std::byte head[12] = {};
    if (size >= 12) file->read(0, head);
    std::shared_ptr<const FrameSource> frames;
    if (is_riff_wave(head)) {
        auto wav = std::make_shared<const WavSource>(file);
        const WavLayout& layout = wav->layout();
        const WavFormatDetails& details = checked_details(layout);
        if (!layout.has_data) throw Error("WAV file without a data chunk");
        if (details.coding == kWaveFormatPcm || details.coding == kWaveFormatFloat) return wav;
        // Compressed samples in a WAV file: FFmpeg decodes them.
    } else {
        // Holds `file` by reference, so it must not be called after the move below.
        const ReadAt read = [&file](std::uint64_t offset, std::size_t count, std::byte* out) {
            file->read(offset, std::span<std::byte>(out, count));
        };
        if (std::optional<PcmLayout> layout = aiff_layout(size, read)) {
            // Counts whole stored bytes: 20-bit samples kept in 3 bytes become 24.
            layout->format.bits_per_sample =
                static_cast<std::uint16_t>(layout->format.sample_width * 8);
            frames = aiff_frames(file, *layout);
        }
    }
    if (!frames) frames = open_with_ffmpeg(std::move(file), decoded_width);
    check_fits_wav(frames->format());
    return frames;
}

}  // namespace zembrix::audio
