/*
 * Replaces a target file in one step: the bytes go to a temporary file in the target's folder, and
 * a rename then puts it in the target's place. The write functions create a TempFile, fill it and
 * commit it; an exception before the rename leaves the target as it was, and the destructor
 * removes the temporary. Open temporaries are listed in a registry shared under one mutex, so that
 * another thread can delete them and hold back further renames just before the process ends.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zembrix {

namespace {

// The error number is an argument because some callers give one that no system call set, such as
// ECANCELED.
[[noreturn]] void fail(int err, const std::string& what, const std::filesystem::path& path) {
    throw WriteError(err, std::generic_category(), what + " " + path.string());
}

// The temporary files of the writes in progress, for a process that must end
// at once; once abandoned, no write starts or completes.
struct InProgress {
    // Held across a change on disk and the matching change to `paths`, so that the two agree
    // whenever the lock is free.
    std::mutex mutex;
    std::set<std::string> paths;
    bool abandoned = false;
};

InProgress& in_progress() {
    static InProgress* registry = new InProgress;  // never destroyed: used up to _exit
    return *registry;
}

// "." + the target's name (cut to 120 bytes) + ".": what every temporary name
// of that target begins with; "{pid}-{seed}-{counter}.tmp" follows.
std::string temporary_prefix(const std::filesystem::path& target) {
    // For "out/mix.wav" this gives ".mix.wav.", and a full name may be
    // ".mix.wav.4711-83012-0.tmp".
    std::string prefix(1, '.');
    prefix.append(target.filename().string(), 0, 120);
    prefix += '.';
    return prefix;
}

// The process id in a temporary name's tail "{pid}-{seed}-{counter}.tmp".
std::optional<pid_t> writer_of(std::string_view tail) {
    // "4711-83012-0.tmp" gives 4711: three runs of digits parted by two dashes. A file that merely
    // shares the prefix, such as ".mix.wav.bak.tmp", fails at its first letter and is left alone.
    if (!tail.ends_with(".tmp")) return std::nullopt;
    tail.remove_suffix(4);
    long long pid = 0;
    int dashes = 0;
    std::size_t digits = 0;
    for (char c : tail) {
        if (c == '-') {
            if (digits == 0) return std::nullopt;
            ++dashes;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (dashes == 0) {
                pid = pid * 10 + (c - '0');
                // Tested after each digit of the pid, so a long run of digits returns here before
                // it can overflow.
                if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
            }
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    // Zero must not get through: kill takes it as the caller's own process group, not as one
    // process.
    if (dashes != 2 || digits == 0 || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Removes temporaries of `target` left by processes that are gone (killed mid-write).
void remove_leftover_temporaries(const std::filesystem::path& dir,
                                 const std::filesystem::path& target) {
    const std::string prefix = temporary_prefix(target);
    std::error_code ec;
    // A folder that cannot be listed just ends the clean-up; it does not fail the write.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::optional<pid_t> pid = writer_of(std::string_view(name).substr(prefix.size()));
        // A temporary with our own pid may belong to another thread that is still writing it.
        if (!pid || *pid == ::getpid()) continue;
        // Signal 0 sends nothing and only tests whether the process exists. Other errors, such as
        // EPERM for another user's process, do not prove that it is gone, so the file stays.
        if (::kill(*pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

// An open temporary file that is removed unless committed.
class TempFile {
  public:
    explicit TempFile(const std::filesystem::path& target) : target_(target) {
        static std::atomic<unsigned> counter{0};
        static const unsigned seed = std::random_device{}();
        std::filesystem::path dir = target.parent_path();
        // A bare name like "mix.wav" has no parent path, and an empty path cannot be listed.
        if (dir.empty()) dir = ".";
        remove_leftover_temporaries(dir, target);
        // Keep the temporary name short enough for any file-name limit.
        const std::string prefix = temporary_prefix(target);
        InProgress& registry = in_progress();
        // Taken before the file is created, so that abandon_writes_in_progress cannot run between
        // the open and the insert and miss the new file.
        std::lock_guard lock(registry.mutex);
        if (registry.abandoned) fail(ECANCELED, "cannot create a temporary file for", target_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = prefix + std::to_string(::getpid()) + "-" +
                                     std::to_string(seed % 100000) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".tmp";
            path_ = dir / name;
            // O_EXCL refuses a name that exists, and the next attempt takes a new counter value.
            // The mode is narrowed by the umask and stays with the file through the rename.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                registry.paths.insert(path_.string());
                return;
            }
            if (errno != EEXIST) fail(errno, "cannot create a temporary file for", target_);
        }
        fail(EEXIST, "cannot create a temporary file for", target_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        InProgress& registry = in_progress();
        std::lock_guard lock(registry.mutex);
        // After a failed close or rename in commit the path is still listed, so the temporary is
        // removed here too.
        if (!committed_ && registry.paths.erase(path_.string()) > 0) ::unlink(path_.c_str());
    }

    // Bytes after those written so far.
    void write(std::span<const std::byte> bytes) {
        // end_ moves without a lock, so this is for one thread at a time; write_at does not move
        // it.
        write_at(end_, bytes);
        end_ += bytes.size();
    }

    // Bytes at `offset`; safe from several threads for ranges apart.
    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) const {
        const std::byte* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            // pwrite may take fewer bytes than asked, hence the loop. It uses its own offset
            // instead of the shared file position, which lets threads write side by side. A range
            // of 2.5 GiB needs at least three calls.
            const ssize_t n = ::pwrite(fd_, p, std::min<std::size_t>(left, std::size_t{1} << 30),
                                       static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, "cannot write", target_);
            }
            p += n;
            offset += static_cast<std::uint64_t>(n);
            left -= static_cast<std::size_t>(n);
        }
    }

    void commit() {
        const int fd = fd_;
        // Cleared before the close, so that the destructor does not close the same number again
        // after a failure, when another thread may already have been given it.
        fd_ = -1;
        // close can report an earlier write error late, so it is checked while the old target is
        // still in place.
        if (::close(fd) != 0) fail(errno, "cannot write", target_);
        InProgress& registry = in_progress();
        std::lock_guard lock(registry.mutex);
        if (registry.abandoned) fail(ECANCELED, "cannot replace", target_);
        if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno, "cannot replace", target_);
        registry.paths.erase(path_.string());
        committed_ = true;
    }

  private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
    bool committed_ = false;
};

}  // namespace

// With the mutex kept locked, other threads block at their next TempFile creation, commit or
// destruction, so no rename can follow. The caller has to end the process without needing this
// lock again.
void abandon_writes_in_progress() {
    InProgress& registry = in_progress();
    registry.mutex.lock();  // held on: the process is about to end
    registry.abandoned = true;
    for (const std::string& path : registry.paths) ::unlink(path.c_str());
    registry.paths.clear();
}

void write_file_atomically(const std::filesystem::path& target,
                           const std::function<void(const ChunkSink&)>& produce) {
    TempFile file(target);
    // The sink refers to the local `file`, so `produce` must not keep it beyond its own return.
    produce([&file](std::span<const std::byte> chunk) { file.write(chunk); });
    file.commit();
}

void write_file_atomically_placed(const std::filesystem::path& target,
                                  const std::function<void(const PlacedSink&)>& produce) {
    TempFile file(target);
    // Ranges may come in any order; a gap left between them reads as zeros.
    produce([&file](std::uint64_t offset, std::span<const std::byte> bytes) {
        file.write_at(offset, bytes);
    });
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
    // The list's elements live until this call returns, so a span over them is enough.
    write_file_atomically(target,
                          std::span<const std::span<const std::byte>>(parts.begin(), parts.size()));
}

void write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    write_file_atomically(target, {std::as_bytes(std::span(text.data(), text.size()))});
}

}  // namespace zembrix
