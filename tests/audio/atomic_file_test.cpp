/*
 * Checks write_file_atomically with a list of buffers, a string and a producer that feeds a sink,
 * on real files in a scratch folder. The tests compare the folder's entries as well as the
 * contents, so a leftover temporary would show up as an extra name.
 */
#include "audio/atomic_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "tests/audio/audio_fixtures.hpp"

namespace zembrix::audio {
namespace {

using namespace test;

TEST(AtomicFile, WritesPartsInOrderAndReplacesTheTarget) {
    ScratchDir dir;
    // The old content is longer than any of the new ones, so writing over it without truncation
    // would leave a tail of z.
    write_text_file(dir / "out.txt", std::string(100, 'z'));
    const Buf a = text("head-"), b = text("body");
    write_file_atomically(dir / "out.txt", {a, b});
    EXPECT_EQ(read_file(dir / "out.txt"), text("head-body"));
    write_file_atomically(dir / "out.txt", std::string_view("text"));
    EXPECT_EQ(read_file(dir / "out.txt"), text("text"));
    write_file_atomically(dir / "out.txt", [](const ChunkSink& sink) {
        for (int i = 0; i < 3; ++i) sink(text(std::to_string(i)));
    });
    EXPECT_EQ(read_file(dir / "out.txt"), text("012"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, AFailingProducerLeavesTheOlderFileAndNoTemporary) {
    ScratchDir dir;
    write_text_file(dir / "out.txt", "older");
    EXPECT_THROW(write_file_atomically(dir / "out.txt",
                                       [](const ChunkSink& sink) {
                                           // Some bytes are delivered before the throw, so this is
                                           // a write abandoned halfway.
                                           sink(text("partial"));
                                           throw std::runtime_error("stop");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(read_file(dir / "out.txt"), text("older"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, FileSystemFailuresNameThePath) {
    ScratchDir dir;
    try {
        write_file_atomically(dir / "no-such-folder" / "out.txt", std::string_view("x"));
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
    }
    std::filesystem::create_directory(dir / "taken");
    // A folder that holds something cannot be replaced by a file, so the write must fail even
    // though the parent folder exists.
    write_text_file(dir / "taken" / "inside", "x");
    EXPECT_THROW(write_file_atomically(dir / "taken", std::string_view("x")), std::system_error);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace zembrix::audio
