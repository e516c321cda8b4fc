/*
 * Replaces a file in one step, so that a reader of the target sees the old content or the new, not
 * a half-written mix. Each overload fills a TempFile beside the target and then calls commit(),
 * which renames it into place. If anything throws before that, the TempFile destructor deletes the
 * temporary file and the target is left as it was.
 */
#include "audio/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace zembrix::audio {

namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::filesystem::path& path) {
    throw WriteError(err, std::generic_category(), what + " " + path.string());
}

// An open temporary file that is removed unless committed.
class TempFile {
  public:
    explicit TempFile(const std::filesystem::path& target) : target_(target) {
        // Shared by all threads, so two writers in one process get different names; the random
        // seed helps separate processes that happen to have the same process ID.
        static std::atomic<unsigned> counter{0};
        static const unsigned seed = std::random_device{}();
        std::filesystem::path dir = target.parent_path();
        // A bare name such as "out.wav" has no parent path. The temporary file must share the
        // target's directory because rename() does not work across file systems.
        if (dir.empty()) dir = ".";
        // Keep the temporary name short enough for any file-name limit.
        std::string stem = target.filename().string().substr(0, 120);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = "." + stem + "." + std::to_string(::getpid()) + "-" +
                                     std::to_string(seed % 100000) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".tmp";
            path_ = dir / name;
            // O_EXCL makes an existing name fail with EEXIST instead of being opened, and the next
            // attempt draws a new counter value. The umask still narrows mode 0666.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) fail(errno, "cannot create a temporary file for", target_);
        }
        fail(EEXIST, "cannot create a temporary file for", target_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    void write(std::span<const std::byte> bytes) {
        const std::byte* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            // write() may take fewer bytes than it is given, hence the loop; one call asks for at
            // most 1 GiB.
            const ssize_t n = ::write(fd_, p, std::min<std::size_t>(left, std::size_t{1} << 30));
            if (n < 0) {
                // Interrupted before anything was written, so the same bytes are tried again.
                if (errno == EINTR) continue;
                fail(errno, "cannot write", target_);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void commit() {
        const int fd = fd_;
        // Cleared before closing, so the destructor cannot close the number a second time, when
        // another thread may already have been given it.
        fd_ = -1;
        // Some file systems report a failed write only at close, so this must succeed before the
        // target is replaced.
        if (::close(fd) != 0) fail(errno, "cannot write", target_);
        if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno, "cannot replace", target_);
        // Set only after the rename; a failure above leaves the temporary file for the destructor
        // to remove.
        committed_ = true;
    }

  private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target,
                           const std::function<void(const ChunkSink&)>& produce) {
    TempFile file(target);
    // The sink writes each chunk before returning, so `produce` can reuse its buffer between
    // calls.
    produce([&file](std::span<const std::byte> chunk) { file.write(chunk); });
    file.commit();
}

void write_file_atomically(const std::filesystem::path& target,
                           std::span<const std::span<const std::byte>> parts) {
    TempFile file(target);
    for (const auto& part : parts) file.write(part);
    file.commit();
}

void write_file_atomically(const std::filesystem::path& target,
                           std::initializer_list<std::span<const std::byte>> parts) {
    // The list's array lives until this call ends, so the span over it stays valid.
    write_file_atomically(target,
                          std::span<const std::span<const std::byte>>(parts.begin(), parts.size()));
}

void write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    write_file_atomically(target, {std::as_bytes(std::span(text.data(), text.size()))});
}

}  // namespace zembrix::audio
