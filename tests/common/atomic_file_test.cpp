/*
 * Checks that an atomic write either replaces its target with the whole new content or leaves the
 * older file as it was, with no temporary beside it. Each test works in its own temporary folder,
 * puts an older file or a set of leftovers there, writes through one of the forms (parts, text, a
 * producer with a sink, or a producer that places ranges) and then compares content and folder
 * listing. The listing matters as much as the content, since a stray temporary shows up only
 * there. The last tests turn to processes: leftovers of ended writers, and a child that exits in
 * the middle of a write.
 */
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/process.hpp"

namespace zembrix {
namespace {

using test::ended_process;
using test::read_text;
using test::TempDir;
using test::write_text_file;

// Views the characters without copying them, so the text must outlive the use of the span. A
// temporary string passed inside a sink call lives until that call returns.
std::span<const std::byte> bytes(std::string_view text) {
    return std::as_bytes(std::span(text));
}

TEST(AtomicFile, WritesPartsInOrderAndReplacesTheTarget) {
    TempDir dir;
    // The older content is longer than any that follows, so writing over it in place without
    // truncating would leave a tail of z's.
    write_text_file(dir / "out.txt", std::string(100, 'z'));
    write_file_atomically(dir / "out.txt", {bytes("head-"), bytes("body")});
    EXPECT_EQ(read_text(dir / "out.txt"), "head-body");
    write_file_atomically(dir / "out.txt", std::string_view("text"));
    EXPECT_EQ(read_text(dir / "out.txt"), "text");
    write_file_atomically(dir / "out.txt", [](const ChunkSink& sink) {
        for (int i = 0; i < 3; ++i) sink(bytes(std::to_string(i)));
    });
    EXPECT_EQ(read_text(dir / "out.txt"), "012");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, AFailingProducerLeavesTheOlderFileAndNoTemporary) {
    TempDir dir;
    write_text_file(dir / "out.txt", "older");
    EXPECT_THROW(write_file_atomically(dir / "out.txt",
                                       [](const ChunkSink& sink) {
                                           // Some bytes go out before the throw, so the test
                                           // covers a temporary that already has content.
                                           sink(bytes("partial"));
                                           throw std::runtime_error("stop");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(read_text(dir / "out.txt"), "older");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

// Ranges put from several threads at once, the last first, make the whole
// content; a failure after some are put leaves the older file.
TEST(AtomicFile, PlacedRangesMakeTheWholeFileInAnyOrder) {
    TempDir dir;
    write_text_file(dir / "out.txt", std::string(100, 'z'));
    const std::string whole = "0123456789abcdefghij";
    write_file_atomically_placed(dir / "out.txt", [&](const PlacedSink& sink) {
        // Declared inside the producer: the vector's destruction joins the threads, so every range
        // is put before the producer returns and the file can be completed.
        std::vector<std::jthread> threads;
        // Counts 3, 2, 1, 0; the test comes before the decrement, so the unsigned index ends the
        // loop at zero instead of wrapping inside it.
        for (std::size_t k = 4; k-- > 0;) {
            // The index is captured by value because the loop changes it while threads run. Index
            // 3 puts "fghij" at offset 15.
            threads.emplace_back([&, k] { sink(k * 5, bytes(whole).subspan(k * 5, 5)); });
        }
    });
    EXPECT_EQ(read_text(dir / "out.txt"), whole);
    EXPECT_THROW(write_file_atomically_placed(dir / "out.txt",
                                              [](const PlacedSink& sink) {
                                                  // Starts at offset 4, so bytes 0 to 3 are never put
                                                  // when the producer fails.
                                                  sink(4, bytes("late"));
                                                  throw std::runtime_error("stop");
                                              }),
                 std::runtime_error);
    EXPECT_EQ(read_text(dir / "out.txt"), whole);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, FileSystemFailuresNameThePath) {
    TempDir dir;
    try {
        write_file_atomically(dir / "no-such-folder" / "out.txt", std::string_view("x"));
        // Without this, a write that wrongly succeeds would skip the catch block and pass.
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
    }
    std::filesystem::create_directory(dir / "taken");
    // A folder with something in it can't be replaced by renaming a file over it, so the failure
    // comes at the target itself and the temporary must still go.
    write_text_file(dir / "taken" / "inside", "x");
    EXPECT_THROW(write_file_atomically(dir / "taken", std::string_view("x")), std::system_error);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken"});
}

// Temporaries of the target whose writer is gone go; those of a live process,
// of other targets and names that only look alike stay.
TEST(AtomicFile, RemovesLeftoverTemporariesOfEndedWriters) {
    TempDir dir;
    const std::string gone = std::to_string(ended_process());
    // The parent waits on this test process, so its id belongs to a live process other than the
    // writer.
    const std::string alive = std::to_string(getppid());
    const std::vector<std::string> leftovers = {".out.wav." + gone + "-123-0.tmp",
                                                ".out.wav." + gone + "-9-17.tmp"};
    // Each name breaks one condition: a live writer, another target, one number too few, an x
    // before the process id, and no temporary's form at all.
    const std::vector<std::string> kept = {
        ".out.wav." + alive + "-123-0.tmp", ".other.wav." + gone + "-123-0.tmp",
        ".out.wav." + gone + "-123.tmp", ".out.wav.x" + gone + "-1-0.tmp", "out.wav.bak"};
    for (const auto& names : {leftovers, kept})
        for (const std::string& name : names) write_text_file(dir / name, "partial");
    write_file_atomically(dir / "out.wav", std::string_view("whole"));

    std::vector<std::string> expected = kept;
    expected.push_back("out.wav");
    // The vectors are compared element by element, so the expected names must be in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

// A process ending at once mid-write leaves no temporary behind.
TEST(AtomicFile, AbandonedWritesLeaveNoTemporary) {
    TempDir dir;
    write_text_file(dir / "out.wav", "older");
    const test::Forked child = test::run_forked([&] {
        write_file_atomically(dir / "out.wav", [](const ChunkSink& sink) {
            sink(bytes("partial"));
            abandon_writes_in_progress();
            // Ends the child without unwinding or exit handlers, so no destructor can remove the
            // temporary; the call before it has to.
            _exit(0);
        });
        // Reached only if the write returns, which the exit code check then reports.
        return 1;
    });
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(read_text(dir / "out.wav"), "older");
}

}  // namespace
}  // namespace zembrix
