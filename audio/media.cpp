#include "audio/media.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "audio/ffmpeg_media.hpp"

namespace zembrix::audio {

std::shared_ptr<const WavSource> open_media_file(const std::filesystem::path& path,
                                                 unsigned decoded_width) {
    auto file = std::make_shared<const MediaFile>(path);
    const std::uint64_t size = file->size();
    std::byte head[12] = {};
    if (size >= 12) file->read(0, head);
    if (is_riff_wave(head)) {
        auto wav = std::make_shared<const WavSource>(file);
        const WavLayout& layout = wav->layout();
        const WavFormatDetails& details = checked_details(layout);
        if (!layout.has_data) throw Error("WAV file without a data chunk");
        if (details.coding == kWaveFormatPcm || details.coding == kWaveFormatFloat) return wav;
        // Compressed samples in a WAV file: FFmpeg decodes them.
    } else {
        const ReadAt read = [&file](std::uint64_t offset, std::size_t count, std::byte* out) {
            file->read(offset, std::span<std::byte>(out, count));
        };
        if (std::optional<PcmLayout> layout = aiff_layout(size, read)) {
            return std::make_shared<const WavSource>(as_wav_file(aiff_frames(file, *layout)));
        }
    }
    return std::make_shared<const WavSource>(
        as_wav_file(open_with_ffmpeg(std::move(file), decoded_width)));
}

}  // namespace zembrix::audio
