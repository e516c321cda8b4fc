#include "audio/media_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "audio/bytes.hpp"
#include "common/pread.hpp"

namespace zembrix::audio {

struct MediaFile::Handle {
    std::filesystem::path path;
    // What the file was when first opened; set by the first open.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    int fd = -1;
    int users = 0;  // reads holding `fd`
    bool idle = false;
    std::list<Handle*>::iterator idle_at;  // in the pool's idle list when `idle`
};

namespace {

// The descriptors of every MediaFile: at most kMaxOpenMediaFiles open, those
// no read holds in a list from least to most recently used.
struct MediaFilePool {
    using Handle = MediaFile::Handle;

    static MediaFilePool& instance() {
        static MediaFilePool* pool = new MediaFilePool;  // outlives every static MediaFile
        return *pool;
    }

    // The handle's descriptor, opened when it is not; give it back when done.
    int borrow(Handle& h) {
        std::unique_lock lock(mutex);
        while (h.fd < 0 && open >= kMaxOpenMediaFiles && !close_idle()) freed.wait(lock);
        if (h.fd < 0) reopen(h);
        if (h.idle) {
            idle.erase(h.idle_at);
            h.idle = false;
        }
        ++h.users;
        return h.fd;
    }

    void give_back(Handle& h) {
        {
            const std::lock_guard lock(mutex);
            if (--h.users > 0) return;
            h.idle_at = idle.insert(idle.end(), &h);
            h.idle = true;
        }
        freed.notify_all();
    }

    void forget(Handle& h) {
        {
            const std::lock_guard lock(mutex);
            if (h.idle) idle.erase(h.idle_at);
            h.idle = false;
            close_fd(h);
        }
        freed.notify_all();
    }

    std::size_t open_count() {
        const std::lock_guard lock(mutex);
        return open;
    }

  private:
    // Closes the least recently used idle descriptor; false when none is idle.
    bool close_idle() {
        if (idle.empty()) return false;
        Handle& h = *idle.front();
        idle.pop_front();
        h.idle = false;
        close_fd(h);
        return true;
    }

    void close_fd(Handle& h) {
        if (h.fd < 0) return;
        ::close(h.fd);
        h.fd = -1;
        --open;
    }

    void reopen(Handle& h) {
        int fd = -1;
        while ((fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
            if (errno == EINTR) continue;
            // The process's own limit is lower than ours: make room if we can.
            if ((errno == EMFILE || errno == ENFILE) && close_idle()) continue;
            throw Error(std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Error("not a regular file");
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (!h.known) {
            h.known = true;
            h.device = st.st_dev;
            h.inode = st.st_ino;
            h.size = size;
            h.modified = st.st_mtim;
        } else if (st.st_dev != h.device || st.st_ino != h.inode || size != h.size ||
                   st.st_mtim.tv_sec != h.modified.tv_sec ||
                   st.st_mtim.tv_nsec != h.modified.tv_nsec) {
            ::close(fd);
            throw Error("the file was replaced or changed while it was read");
        }
        h.fd = fd;
        ++open;
    }

    std::mutex mutex;
    std::condition_variable freed;
    std::list<Handle*> idle;
    std::size_t open = 0;
};

// A borrowed descriptor, given back at the end of the scope.
class Borrowed {
  public:
    explicit Borrowed(MediaFile::Handle& h) : h_(h), fd_(MediaFilePool::instance().borrow(h)) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() { MediaFilePool::instance().give_back(h_); }
    int fd() const { return fd_; }

  private:
    MediaFile::Handle& h_;
    int fd_;
};

}  // namespace

MediaFile::MediaFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
    handle_->path = path_;
    const Borrowed first(*handle_);
    size_ = handle_->size;
}

MediaFile::~MediaFile() {
    MediaFilePool::instance().forget(*handle_);
}

std::size_t MediaFile::read_some(std::uint64_t offset, std::span<std::byte> out) const {
    const Borrowed file(*handle_);
    const PreadResult got = pread_some(file.fd(), offset, out);
    if (got.error != 0) throw Error(std::string("read failed: ") + std::strerror(got.error));
    return got.bytes;
}

void MediaFile::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (read_some(offset, out) < out.size())
        throw Error("the file ends before its audio data does");
}

std::size_t open_media_files() {
    return MediaFilePool::instance().open_count();
}

}  // namespace zembrix::audio
