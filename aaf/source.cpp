/*
 * Gives random access to the bytes of a file or of a buffer in memory, with one descriptor value,
 * -1, marking the memory case. Small file reads go through a locked set of recently used blocks,
 * and larger ones go straight to pread. Bulk copies and big buffer allocations are split over
 * several threads once they reach 64 MiB. The size is taken once when the source is made, and a
 * file that later turns out shorter is reported as an error. Range checks are the caller's task,
 * and the block arithmetic depends on them.
 */
#include "aaf/source.hpp"

#include <fcntl.h>
#include <sys/mman.h>  // madvise
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "aaf/model.hpp"
#include "common/pread.hpp"

namespace zembrix::aaf::detail {

namespace {

constexpr std::uint64_t kParallelBytes = 64ull << 20;
constexpr int kMadvPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14

// Threads for bulk copies.
unsigned copy_threads() {
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
    static const unsigned n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    return n;
}

}  // namespace

// The last blocks of the file that small reads touched: the compound file's
// tables and the objects' properties are read 64 bytes at a time.
struct Source::Cache {
    static constexpr std::size_t kBlock = 64 * 1024;
    // A cached read is smaller than a block, so it touches two blocks at most.
    static constexpr std::size_t kLargestRead = 16 * 1024;  // larger ones go straight to pread
    struct Block {
        // All ones marks a block that holds nothing; no file offset divided by kBlock reaches that
        // value.
        std::uint64_t index = ~std::uint64_t{0};
        // The clock value at the last use. Blocks never used stay at 0 and are therefore filled
        // before any other is replaced.
        std::uint64_t used = 0;
        std::vector<std::uint8_t> bytes;
    };
    // Guards the blocks and the clock, and is held while a missing block is read from the file.
    std::mutex mutex;
    std::array<Block, 16> blocks;
    std::uint64_t clock = 0;
};

Source::Source() : cache_(std::make_unique<Cache>()) {}

Source Source::open_file(const std::filesystem::path& path) {
    Source s;
    // Only a regular file is opened: a FIFO, socket or device could block the
    // open or the reads for ever. The open itself does not wait either.
    struct stat st {};
    // A failing stat() is not reported here; open() then fails in its turn and supplies the
    // message.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw Error("cannot open '" + path.string() + "': not a file");
    }
    s.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (s.fd_ < 0) {
        throw Error("cannot open '" + path.string() + "': " + std::strerror(errno));
    }
    // Checked again on the descriptor, since the path may have come to name something else after
    // stat(). If this or a later check throws, the destructor of s closes the descriptor.
    if (::fstat(s.fd_, &st) != 0) {
        throw Error("cannot read '" + path.string() + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw Error("cannot open '" + path.string() + "': not a file");
    s.size_ = static_cast<std::uint64_t>(st.st_size);
    if (s.size_ == 0) throw Error("not an AAF file: the file is empty");
    return s;
}

// fd_ stays -1, which sends every read to owned_. Unlike open_file(), this accepts empty input.
Source Source::from_bytes(std::vector<std::byte> bytes) {
    Source s;
    s.owned_ = std::move(bytes);
    s.size_ = s.owned_.size();
    return s;
}

Source::Source(Source&& other) noexcept {
    *this = std::move(other);
}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        release();
        // The source moved from must be left with -1, or its destructor would close the descriptor
        // now owned here. The cache moves along because its blocks hold bytes of that same file.
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        owned_ = std::move(other.owned_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Source::~Source() {
    release();
}

void Source::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The pieces must not overlap in the destination, since different threads may write them at the
// same time. If a read fails, the destination may be partly filled.
void Source::copy_many(const std::vector<Piece>& pieces, std::uint8_t* base) const {
    std::uint64_t total = 0;
    for (const Piece& p : pieces) total += p.size;
    if (fd_ < 0 || total < kParallelBytes || copy_threads() == 1) {
        for (const Piece& p : pieces)
            read_at(p.file_offset, static_cast<std::size_t>(p.size), base + p.dest_offset);
        return;
    }
    // Large reads in parallel: the copy from the page cache, not the disk, is
    // then the limit. Each thread takes an equal share of the bytes.
    const unsigned threads = copy_threads();
    // Rounded up so that the shares together cover the total; the last thread may get less.
    const std::uint64_t share = (total + threads - 1) / threads;
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> errors(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                const std::uint64_t from = share * t, to = std::min(total, share * (t + 1));
                std::uint64_t at = 0;
                for (const Piece& p : pieces) {
                    // The pieces are treated as laid end to end, with `at` the start of the
                    // current one, and each thread copies what overlaps its range. With 2 threads
                    // and pieces of 60 and 80 bytes the share is 70: the first thread copies piece
                    // one and 10 bytes of piece two, the second starts at 70 - 60 = 10 within
                    // piece two.
                    const std::uint64_t lo = std::max(from, at), hi = std::min(to, at + p.size);
                    if (lo < hi) {
                        read_at(p.file_offset + (lo - at), static_cast<std::size_t>(hi - lo),
                                base + p.dest_offset + (lo - at));
                    }
                    at += p.size;
                }
            } catch (...) {
                // An exception leaving a thread's function would end the program. Each thread
                // writes only its own slot, so no lock is needed.
                errors[t] = std::current_exception();
            }
        });
    }
    // All threads must finish before anything is rethrown: they use locals of this function, and
    // destroying a thread that was not joined ends the program.
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

std::vector<std::byte> Source::allocate(std::size_t size) {
    std::vector<std::byte> out;
    if (size < kParallelBytes) {
        out.resize(size);
        return out;
    }
    // Fresh pages cost more to fault in one by one than to copy into: have the
    // kernel provide them up front, several threads at a time.
    out.reserve(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t page = 4096;
    // Only whole pages inside the buffer are populated, so the start is rounded up and the end
    // down.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t end = (begin + size) & ~(page - 1);
    if (end > first) {
        const unsigned threads = copy_threads();
        // Rounded up to whole pages because madvise needs an aligned start. For 16385 pages and 8
        // threads each share is 2049 pages, and the last thread takes the remaining 2042.
        const std::uintptr_t share = ((end - first) / threads + page - 1) & ~(page - 1);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            const std::uintptr_t lo = first + share * t;
            const std::uintptr_t hi = std::min(end, lo + share);
            if (lo >= hi) break;
            workers.emplace_back([lo, hi] {
                ::madvise(reinterpret_cast<void*>(lo), hi - lo, kMadvPopulateWrite);  // a hint
            });
        }
        for (std::thread& w : workers) w.join();
    }
    // Stays within the reserved capacity, so the buffer does not move and the pages prepared above
    // are the ones used.
    out.resize(size);
    return out;
}

void Source::read_at(std::uint64_t offset, std::size_t count, void* dest) const {
    if (count == 0) return;
    if (fd_ < 0) {
        std::memcpy(dest, owned_.data() + offset, count);
        return;
    }
    if (count > Cache::kLargestRead || !cache_) {
        pread_exactly(offset, count, dest);
        return;
    }
    auto* out = static_cast<std::uint8_t*>(dest);
    std::lock_guard<std::mutex> lock(cache_->mutex);
    // One pass per block touched. A read of 64 bytes at offset 65530 takes 6 bytes from block 0
    // and 58 from block 1.
    while (count > 0) {
        const std::uint64_t index = offset / Cache::kBlock;
        Cache::Block* block = nullptr;
        for (Cache::Block& b : cache_->blocks) {
            if (b.index == index) block = &b;
        }
        if (!block) {
            block = &*std::min_element(
                cache_->blocks.begin(), cache_->blocks.end(),
                [](const Cache::Block& a, const Cache::Block& b) { return a.used < b.used; });
            const std::uint64_t start = index * Cache::kBlock;
            // Emptied before the read, so that a failing pread does not leave the block claiming
            // bytes it no longer holds.
            block->index = ~std::uint64_t{0};
            // The last block of the file may be shorter. The subtraction cannot wrap as long as
            // the caller keeps the range within the file.
            block->bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(Cache::kBlock, size_ - start)));
            pread_exactly(start, block->bytes.size(), block->bytes.data());
            block->index = index;
        }
        block->used = ++cache_->clock;
        const std::size_t within = static_cast<std::size_t>(offset % Cache::kBlock);
        const std::size_t n = std::min(count, block->bytes.size() - within);
        std::memcpy(out, block->bytes.data() + within, n);
        out += n;
        offset += n;
        count -= n;
    }
}

void Source::pread_exactly(std::uint64_t offset, std::size_t count, void* dest) const {
    const PreadResult got =
        pread_some(fd_, offset, std::span(static_cast<std::byte*>(dest), count));
    if (got.error != 0) throw Error(std::string("read error: ") + std::strerror(got.error));
    if (got.bytes < count) throw Error("read error: the file became shorter while it was read");
}

}  // namespace zembrix::aaf::detail
