/*
 * Extracts one channel from interleaved frames. The result is allocated once at its final size,
 * with any leading silence left as zero bytes, and the source is then read block by block while
 * the wanted sample of each frame is copied out.
 */
#include "audio/channel.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "audio/bytes.hpp"
#include "audio/pcm.hpp"

namespace zembrix::audio {

std::vector<std::byte> read_channel(const FrameSource& source, unsigned channel, std::int64_t first,
                                    std::int64_t count) {
    const SourceFormat& format = source.format();
    if (channel >= format.channels) {
        // Counts from 1 in the message, although the argument counts from 0.
        throw Error("channel " + std::to_string(channel + 1) + " of a " +
                    std::to_string(format.channels) + "-channel source");
    }
    const FrameRange range = frame_range(first, count, format.frames);
    if (count <= 0 || range.begin >= range.end) return {};
    const auto width = static_cast<std::size_t>(format.sample_width);
    const auto frame = static_cast<std::size_t>(format.frame_bytes());
    // Silence for the frames before 0 that the clip asks for: the range is not
    // empty, so first + count > 0 and the clip's samples, end - min(first, 0),
    // are at most count.
    const std::int64_t lead = first < 0 ? -first : 0;
    // For frames -100 to 400 of a long enough source, 100 samples of silence precede 400 that are
    // read.
    const auto silence = static_cast<std::size_t>(lead);
    const auto frames = static_cast<std::size_t>(range.end - range.begin);
    std::vector<std::byte> out(
        pcm_buffer_bytes(lead + (range.end - range.begin), format.sample_width));
    // 16,384 frames; with 8 channels of 24 bits a block takes 393,216 bytes.
    constexpr std::size_t kBlockFrames = std::size_t{1} << 14;
    std::vector<std::byte> block(std::min(frames, kBlockFrames) * frame);
    std::byte* to = out.data() + silence * width;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kBlockFrames, frames - done);
        const auto got = static_cast<std::size_t>(source.read_frames(
            range.begin + static_cast<std::int64_t>(done), static_cast<std::int64_t>(n), block));
        // A short read would leave zeros that pass for silence, so it is an error.
        if (got != n) throw Error("source ended early: frame " + std::to_string(done + got));
        const std::byte* from = block.data() + channel * width;
        for (std::size_t i = 0; i < n; ++i) std::memcpy(to + i * width, from + i * frame, width);
        to += n * width;
        done += n;
    }
    return out;
}

}  // namespace zembrix::audio
