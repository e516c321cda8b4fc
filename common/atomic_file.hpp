#pragma once

// Whole-file writes that never leave a partial file under the final name: the
// content goes to a unique temporary file in the target's folder, which is
// renamed over the target once complete. On any failure the temporary file is
// removed and an older file of the target name stays as it was. A write also
// removes temporaries of its target that processes now gone left behind.
// Failures to create, write or rename the file are thrown as WriteError naming
// the path; what `produce` throws passes through unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <system_error>

namespace zembrix {

// An output file could not be created, written or put in place.
class WriteError : public std::system_error {
  public:
    using std::system_error::system_error;
};

// Receives the next chunk of the file's content.
using ChunkSink = std::function<void(std::span<const std::byte>)>;

// Receives bytes to be put at `offset` of the file. It may be called from
// several threads at once, for ranges that do not overlap.
using PlacedSink = std::function<void(std::uint64_t offset, std::span<const std::byte>)>;

// For a process about to end at once: removes the temporary files of the
// writes in progress, and no write starts or completes after it (they fail).
// Never returns the writer's lock; call it just before _exit.
void abandon_writes_in_progress();

// Writes the parts one after another as the whole content of `target`.
void write_file_atomically(const std::filesystem::path& target,
                           std::span<const std::span<const std::byte>> parts);
void write_file_atomically(const std::filesystem::path& target,
                           std::initializer_list<std::span<const std::byte>> parts);
void write_file_atomically(const std::filesystem::path& target, std::string_view text);

// Streaming form: `produce` calls the sink with each chunk in order. An
// exception from `produce` abandons the file (and is rethrown).
void write_file_atomically(const std::filesystem::path& target,
                           const std::function<void(const ChunkSink&)>& produce);

// Positioned form: `produce` puts each range of the content through the sink,
// in any order and from any thread, and returns once every byte is put.
void write_file_atomically_placed(const std::filesystem::path& target,
                                  const std::function<void(const PlacedSink&)>& produce);

}  // namespace zembrix
