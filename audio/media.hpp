#pragma once

// Media files beside an AAF file, read by range as FrameSources: WAV (PCM,
// WAVE_FORMAT_EXTENSIBLE, BWF) and AIFF / AIFF-C with our own readers, every
// other container or codec through FFmpeg's libraries. Nothing here reads a
// whole file into memory: a source reads the frames asked for from the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/bytes.hpp"
#include "audio/source.hpp"
#include "audio/wav.hpp"

namespace zembrix::audio {

// How many media files are open at once, however many a session links.
inline constexpr std::size_t kMaxOpenMediaFiles = 64;

// A local regular file read by range (pread) through the process's pool of
// media file descriptors: at most kMaxOpenMediaFiles of them are open at once,
// however many MediaFiles there are. A read borrows the file's descriptor,
// opening it again when it was closed; when the pool is full the least
// recently used descriptor that no read holds is closed. A file opened again
// must be the one first opened (same device, inode, size and modification
// time). Reads from
// several threads at once are fine.
class MediaFile final : public ByteSource {
  public:
    // Throws Error when the file cannot be opened or is not a regular file.
    explicit MediaFile(std::filesystem::path path);
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;
    ~MediaFile() override;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const override { return size_; }
    // Reads exactly out.size() bytes at `offset`; throws when the file ends first.
    void read(std::uint64_t offset, std::span<std::byte> out) const override;
    // Reads up to out.size() bytes at `offset`: the number read, 0 at the end.
    std::size_t read_some(std::uint64_t offset, std::span<std::byte> out) const;

    struct Handle;  // the file's place in the pool

  private:
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::unique_ptr<Handle> handle_;
};

// The media file descriptors the pool holds open now.
std::size_t open_media_files();

// Reads `count` bytes at `offset` of a container into `out`; throws when they
// cannot all be read.
using ReadAt = std::function<void(std::uint64_t offset, std::size_t count, std::byte* out)>;

// Where the samples of a WAV or AIFF container lie and how they are coded.
struct PcmLayout {
    SourceFormat format;  // `frames`: the whole frames the data holds
    std::uint64_t data_offset = 0;
    bool big_endian = false;
    // 8-bit samples stored signed (AIFF); they are delivered unsigned, as WAV
    // stores them.
    bool signed_8bit = false;
};

// The layout of a FORM/AIFF or FORM/AIFC container of `size` bytes
// (compression NONE, twos or sowt). Nullopt when it is neither, or its samples
// are compressed; throws Error for a damaged one.
std::optional<PcmLayout> aiff_layout(std::uint64_t size, const ReadAt& read);

// The 80-bit IEEE extended value of an AIFF COMM chunk, truncated to a whole
// number; nullopt for negative values and values above 2^32 - 1.
std::optional<std::uint32_t> extended_to_uint(const std::uint8_t* p);

// A media file's audio as a WAV file read by range, with the rules of an
// embedded essence's view. WAV files are read as they are; AIFF files and
// everything FFmpeg reads (only as local files, no network or other protocol)
// are seen through a canonical header (RF64 past 4 GiB): PCM bit for bit at
// its stored width, compressed audio decoded and scaled to `decoded_width`
// bytes (2, 3 or 4).
// Throws Error naming what is wrong when the file cannot be read as audio.
std::shared_ptr<const WavSource> open_media_file(const std::filesystem::path& path,
                                                 unsigned decoded_width = 2);

// The frames of `source` as the bytes of a WAV file: a canonical header (the
// float tag for float samples; RF64 when the data does not fit a RIFF header)
// and the frames. Frames the source cannot give read as silence. Throws Error
// when the format does not fit a WAV header.
std::shared_ptr<const ByteSource> as_wav_file(std::shared_ptr<const FrameSource> source);

// The file package UMID of an MXF file (the package its essence container
// holds) as 64 lower-case hex digits; nullopt when the file is not MXF or
// names none. Reads the header partition only, at most 16 MiB of it, however
// large or damaged the file. Never throws.
std::optional<std::string> mxf_file_package_umid(const std::filesystem::path& path);

}  // namespace zembrix::audio
