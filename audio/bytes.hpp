#pragma once

// Byte buffers of the audio operations.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

namespace zembrix::audio {

// Every failure of the audio operations on content or arguments (unsupported
// widths, header values that do not fit, damaged chunks). File-system failures
// are std::system_error.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A size or offset computed from a file's values that does not fit: what it
// belongs to (a clip, a stream) cannot be played, the rest of the file can.
class SizeError : public Error {
  public:
    using Error::Error;
};

// Bytes that are either a view of storage owned elsewhere (an input handed back
// unchanged, or a part of it) or a buffer of their own, possibly viewed only in
// part (a WAV file's payload inside the whole file).
// A view is valid only as long as the storage it looks at.
class Bytes {
  public:
    Bytes() = default;
    // Takes ownership; views the whole buffer.
    explicit Bytes(std::vector<std::byte> owned);
    // Views `view`; owns nothing.
    static Bytes view_of(std::span<const std::byte> view);

    Bytes(const Bytes& other);
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(const Bytes& other);
    Bytes& operator=(Bytes&& other) noexcept;
    ~Bytes() = default;

    std::span<const std::byte> span() const { return view_; }
    operator std::span<const std::byte>() const { return view_; }
    const std::byte* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }

    // True when the bytes seen are (part of) this object's own buffer.
    bool owns_storage() const { return owned_; }

    // The bytes seen, writable, when this owns them; empty otherwise.
    std::span<std::byte> writable();

    // Narrows the view to `count` bytes from `offset` on (cut at the end);
    // owned storage is kept.
    Bytes& narrow(std::size_t offset, std::size_t count);

    // The bytes seen, as a vector: moved out when this owns exactly them, else copied.
    std::vector<std::byte> to_vector() &&;
    std::vector<std::byte> to_vector() const&;

  private:
    std::vector<std::byte> storage_;
    std::span<const std::byte> view_;
    bool owned_ = false;
};

}  // namespace zembrix::audio
