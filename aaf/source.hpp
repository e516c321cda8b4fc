#pragma once

// The operating-system side of reading a file: pread into buffers the caller
// owns (the file is never mapped, so what the process holds never depends on
// what the page cache holds), and buffers whose pages are provided up front.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace zembrix::aaf::detail {

// The bytes of an open file.
class Source {
  public:
    static Source open_file(const std::filesystem::path& path);
    static Source from_bytes(std::vector<std::byte> bytes);
    Source(Source&& other) noexcept;
    Source& operator=(Source&& other) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    std::uint64_t size() const { return size_; }
    // Copies bytes [offset, offset + count), which the caller has checked lie
    // in the file: by pread from a file (small reads through a few cached
    // blocks of the file), from memory for bytes held in memory. Reads from
    // several threads at once are fine.
    void read_at(std::uint64_t offset, std::size_t count, void* dest) const;
    struct Piece {
        std::uint64_t file_offset;
        std::uint64_t size;
        std::uint64_t dest_offset;
    };
    // Copies each piece to base + dest_offset; large totals in parallel.
    void copy_many(const std::vector<Piece>& pieces, std::uint8_t* base) const;
    // A zeroed buffer; large ones with their pages provided up front.
    static std::vector<std::byte> allocate(std::size_t size);

  private:
    struct Cache;
    Source();
    void release();
    void pread_exactly(std::uint64_t offset, std::size_t count, void* dest) const;

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::byte> owned_;
    std::unique_ptr<Cache> cache_;
};

}  // namespace zembrix::aaf::detail
