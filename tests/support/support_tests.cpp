// Round trips of the AAF writer.

#include <gtest/gtest.h>

#include "tests/support/aaf_writer.hpp"

namespace aw = zembrix::aaf_writer;

TEST(AafWriterIds, AuidTextRoundTripsThroughTheStoredLayout) {
    const aw::Auid a = aw::Auid::parse("0d010101-0101-1100-060e-2b3402060101");
    const std::array<std::uint8_t, 16> stored = {0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x11,
                                                 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
    EXPECT_EQ(a.bytes, stored);
    EXPECT_EQ(a.text(), "0d010101-0101-1100-060e-2b3402060101");
}
