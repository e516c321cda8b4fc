#pragma once

// The media file reader: local regular files read by range through one pool
// of open file descriptors, however many files a session links.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/source.hpp"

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

}  // namespace zembrix::audio
