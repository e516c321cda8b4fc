/*
 * Checks who holds the memory behind a Bytes by comparing data() pointers: copying an owner
 * duplicates its storage and moving hands it on, while a view and its copies keep pointing at the
 * caller's data.
 */
#include "audio/bytes.hpp"

#include <gtest/gtest.h>

#include "tests/audio/audio_support.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

TEST(Bytes, OwnedViewsSurviveCopiesAndMoves) {
    Bytes owned(text("RIFFpayload"));
    // Offset 4 skips "RIFF"; 7 bytes are left, so the 100 asked for become 7.
    owned.narrow(4, 100);  // cut at the end
    ASSERT_EQ(owned.size(), 7u);

    Bytes copy = owned;
    EXPECT_NE(copy.data(), owned.data());  // its own storage
    EXPECT_EQ(Buf(copy.begin(), copy.end()), text("payload"));

    const std::byte* storage = owned.data();
    Bytes moved = std::move(owned);
    EXPECT_EQ(moved.data(), storage);
    EXPECT_TRUE(owned.empty());
    copy = moved;
    // Drops the storage that copy was made from, so copy must stand on its own.
    moved = Bytes();
    EXPECT_EQ(Buf(copy.begin(), copy.end()), text("payload"));

    EXPECT_EQ(std::move(copy).to_vector(), text("payload"));
    EXPECT_TRUE(copy.empty());
}

TEST(Bytes, ViewsOwnNothing) {
    const Buf data = text("abcdef");
    Bytes view = Bytes::view_of(data);
    EXPECT_FALSE(view.owns_storage());
    EXPECT_TRUE(view.writable().empty());
    view.narrow(2, 2);
    EXPECT_EQ(view.data(), data.data() + 2);
    const Bytes copy = view;
    EXPECT_EQ(copy.data(), data.data() + 2);
    EXPECT_EQ(std::move(view).to_vector(), text("cd"));

    Bytes whole(text("xyz"));
    const std::byte* storage = whole.data();
    EXPECT_EQ(std::move(whole).to_vector().data(), storage);  // moved out, not copied
}

}  // namespace
}  // namespace zembrix::audio
