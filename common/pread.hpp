#pragma once

// Reading an open file by range: the one pread loop of the compound file and
// the media files.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrix {

// What a read got: the bytes at the start of its buffer, and the errno of the
// read that failed (0 when none did).
struct PreadResult {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads out.size() bytes at `offset` of the open file `fd`, through short
// reads and interrupted calls; fewer only where the file ends first or a read
// fails. Each caller words its own errors from the result.
PreadResult pread_some(int fd, std::uint64_t offset, std::span<std::byte> out) noexcept;

}  // namespace zembrix
