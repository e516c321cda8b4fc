/*
 * Implements a buffer that either owns its bytes or only looks at someone else's. When `owned_` is
 * set, `view_` points into `storage_`, and copying, moving and extracting must all keep that true.
 */
#include "audio/bytes.hpp"

#include <algorithm>
#include <utility>

namespace zembrix::audio {

Bytes::Bytes(std::vector<std::byte> owned)
    : storage_(std::move(owned)), view_(storage_), owned_(true) {}

Bytes Bytes::view_of(std::span<const std::byte> view) {
    Bytes b;
    b.view_ = view;
    return b;
}

// The copied vector has a new heap block, so an owning copy rebuilds its view at the same offset.
// A view of 900 bytes from 44 on stays that in the new block.
Bytes::Bytes(const Bytes& other) : storage_(other.storage_), owned_(other.owned_) {
    if (owned_) {
        view_ = std::span<const std::byte>(storage_).subspan(
            static_cast<std::size_t>(other.view_.data() - other.storage_.data()),
            other.view_.size());
    } else {
        view_ = other.view_;
    }
}

// Moving a vector keeps its heap block, so the view stays valid.
Bytes::Bytes(Bytes&& other) noexcept
    : storage_(std::move(other.storage_)), view_(other.view_), owned_(other.owned_) {
    other.storage_.clear();
    other.view_ = {};
    other.owned_ = false;
}

Bytes& Bytes::operator=(const Bytes& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this object unchanged.
        Bytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        view_ = other.view_;
        owned_ = other.owned_;
        other.storage_.clear();
        other.view_ = {};
        other.owned_ = false;
    }
    return *this;
}

std::span<std::byte> Bytes::writable() {
    if (!owned_) return {};
    const auto offset = static_cast<std::size_t>(view_.data() - storage_.data());
    return std::span<std::byte>(storage_).subspan(offset, view_.size());
}

Bytes& Bytes::narrow(std::size_t offset, std::size_t count) {
    // The offset is cut first so that the subtraction below cannot wrap: on 10 bytes, narrow(8, 5)
    // leaves 2. Offsets count from the current view, so repeated calls add up.
    offset = std::min(offset, view_.size());
    count = std::min(count, view_.size() - offset);
    view_ = view_.subspan(offset, count);
    return *this;
}

std::vector<std::byte> Bytes::to_vector() && {
    if (owned_ && view_.data() == storage_.data() && view_.size() == storage_.size()) {
        // The buffer leaves with `out`, so this object is reset; its view would otherwise point at
        // memory it no longer owns.
        std::vector<std::byte> out = std::move(storage_);
        *this = Bytes();
        return out;
    }
    if (owned_) {
        // Shift the viewed part to the front of the buffer we own.
        const auto offset = static_cast<std::size_t>(view_.data() - storage_.data());
        const std::size_t count = view_.size();
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(offset));
        storage_.resize(count);
        std::vector<std::byte> out = std::move(storage_);
        *this = Bytes();
        return out;
    }
    return std::vector<std::byte>(view_.begin(), view_.end());
}

std::vector<std::byte> Bytes::to_vector() const& {
    return std::vector<std::byte>(view_.begin(), view_.end());
}

}  // namespace zembrix::audio
