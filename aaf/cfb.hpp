#pragma once

// Compound File Binary container, read-only, read by pread into buffers of
// its own (or over bytes held in memory). Every link read from the file is checked:
// damaged sector chains, directory cycles, sizes beyond the file and sectors
// claimed by two streams (or by a stream and the directory, FAT, DIFAT or
// MiniFAT) end in an aaf::Error naming the streams concerned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/source.hpp"

namespace zembrix::aaf::detail {

inline constexpr std::uint32_t kNoStream = 0xffffffff;

struct DirEntry {
    enum Type : std::uint8_t { unused = 0, storage = 1, stream = 2, root = 5 };
    std::string name;  // UTF-8
    std::uint8_t type = unused;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::array<std::uint8_t, 16> clsid{};
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    std::uint32_t parent = kNoStream;  // the storage this entry belongs to
};

class Cfb {
  public:
    explicit Cfb(Source source);

    std::uint32_t sector_size() const { return sector_size_; }
    const std::array<std::uint8_t, 16>& header_clsid() const { return header_clsid_; }
    const DirEntry& entry(std::uint32_t sid) const { return entries_.at(sid); }
    std::size_t entry_count() const { return entries_.size(); }
    static constexpr std::uint32_t root_sid() { return 0; }

    // The entry named `name` among the children of storage `storage`.
    std::optional<std::uint32_t> child(std::uint32_t storage, std::string_view name) const;
    // The children of a storage (sorted by name).
    const std::vector<std::uint32_t>& children(std::uint32_t storage) const;

    // Reads stream bytes [offset, offset + count) into dest.
    void read(std::uint32_t sid, std::uint64_t offset, std::uint64_t count, void* dest) const;
    // Where stream bytes [offset, offset + count) lie in the file, contiguous
    // runs joined (dest_offset counts from `offset`). Checks the chain as read does.
    std::vector<Source::Piece> extents(std::uint32_t sid, std::uint64_t offset,
                                       std::uint64_t count) const;
    // Reads a whole stream (one copy of its bytes).
    std::vector<std::uint8_t> read_all(std::uint32_t sid) const;
    // Stream bytes [offset, offset + count) behind `prefix` zero bytes, for bulk data.
    std::vector<std::byte> read_bytes(std::uint32_t sid, std::uint64_t offset, std::uint64_t count,
                                      std::size_t prefix = 0) const;

    // "Header-2/Content-3b03/properties": where an entry sits, for messages.
    std::string path(std::uint32_t sid) const;

    const Source& source() const { return *source_; }
    // The same, kept open for as long as a holder needs it.
    const std::shared_ptr<const Source>& shared_source() const { return source_; }

  private:
    // The entry of stream `sid`; damaged when it claims more bytes than the
    // file (or the mini stream) holds.
    const DirEntry& held_stream(std::uint32_t sid) const;
    void read_header();
    void read_fat();
    void read_directory();
    void link_tree();
    void check_sector_claims() const;
    // Hands every sector and mini sector that a stream or structure claims to
    // `take(mini, unit, owner)`, in a fixed order, until it gives stop; a unit
    // it finds held already and not by the owner's own chain goes to `shared`.
    template <typename Take, typename Shared>
    void walk_claims(Take&& take, Shared&& shared) const;
    // Reads the given sectors (checked to lie in the file) in order, runs of
    // neighbours at a time, handing each to `use(index, bytes)`.
    template <typename Use>
    void read_sectors(const std::vector<std::uint32_t>& sectors, Use&& use) const;
    // How a stream's chain is stored: in mini sectors or in sectors, linked by
    // which table.
    struct StreamChain {
        bool mini;
        std::uint32_t unit;
        const std::vector<std::uint32_t>* table;
    };
    // Damaged when the stream claims more bytes than the file (or the mini
    // stream) holds, or more units than its table has.
    StreamChain chain_of(const DirEntry& e) const;
    // Where unit `s` of a stream's chain lies in the file; damaged when its
    // first `end` bytes lie past the end of the file or of the mini stream.
    std::uint64_t unit_offset(const DirEntry& e, bool mini, std::uint32_t s,
                              std::uint64_t end) const;
    std::vector<std::uint32_t> follow_chain(std::uint32_t start, std::uint64_t max_sectors,
                                            std::string_view what) const;

    std::shared_ptr<const Source> source_;
    std::uint32_t sector_shift_ = 9;
    std::uint32_t sector_size_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::uint64_t file_sectors_ = 0;  // whole or partial sectors after the header
    std::array<std::uint8_t, 16> header_clsid_{};
    std::array<std::uint8_t, 436> header_difat_{};  // the header's 109 FAT sector numbers
    std::uint32_t dir_start_ = 0;
    std::uint32_t minifat_start_ = 0;
    std::uint32_t minifat_count_ = 0;
    std::uint32_t fat_count_ = 0;
    std::uint32_t difat_start_ = 0;
    std::uint32_t difat_count_ = 0;
    std::vector<std::uint32_t> fat_sectors_;    // where the FAT itself is stored
    std::vector<std::uint32_t> difat_sectors_;  // the DIFAT chain
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<std::uint32_t> ministream_sectors_;  // regular sectors of the mini stream
    std::uint64_t ministream_size_ = 0;
    std::vector<DirEntry> entries_;
    std::vector<std::vector<std::uint32_t>> children_;  // by storage sid
};

}  // namespace zembrix::aaf::detail
