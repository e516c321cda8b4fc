/*
 * Fills a buffer from a given file position with repeated pread calls, which leave the
 * descriptor's own offset as it was.
 */
#include "common/pread.hpp"

#include <unistd.h>

#include <cerrno>

namespace zembrix {

PreadResult pread_some(int fd, std::uint64_t offset, std::span<std::byte> out) noexcept {
    PreadResult r;
    while (r.bytes < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + r.bytes, out.size() - r.bytes,
                                  static_cast<off_t>(offset + r.bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        // End of file: r.error stays 0, so only the short count tells the caller.
        if (n == 0) break;
        r.bytes += static_cast<std::size_t>(n);
    }
    return r;
}

}  // namespace zembrix
