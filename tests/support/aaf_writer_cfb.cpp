// The Compound File Binary layer of the AAF writer.

#include <stdexcept>

#include "tests/support/aaf_writer_internal.hpp"

namespace zembrix::aaf_writer::detail {

void write_cfb(const CfbStorage&, const Auid&, std::uint32_t, const ByteSink&) {
    throw std::logic_error("write_cfb: not yet");
}

}  // namespace zembrix::aaf_writer::detail
