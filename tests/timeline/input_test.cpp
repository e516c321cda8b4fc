// The stages of one input sharing one opening of its file.

#include "timeline/input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

using testing::AafFixture;
using testing::RecordingLog;
using Lines = std::vector<std::string>;

class SharedInput : public AafFixture, public ::testing::Test {
  protected:
    // The three stages on `input` in the batch's order, logged to `stage_log`;
    // the raw path's failure (absent: none) after them.
    struct Run {
        std::pair<bool, std::string> precheck;
        int tracks = 0;
        bool raw = false;
        std::optional<FileFailure::Cause> cause;
        std::string failure;
    };
    template <typename Input>
    Run run_stages(Input& input, Log& stage_log, const std::filesystem::path& output) {
        Extractor stages(stage_log);
        Run run;
        run.precheck = verify_aaf_essence_references(input);
        run.tracks = stages._extract_timeline_clips(input, output, "take");
        try {
            run.raw = stages._extract_essence_objects(input, output, "take");
        } catch (const FileFailure& failure) {
            run.cause = failure.cause();
            run.failure = failure.what();
        }
        return run;
    }
};

// Opened once: what the first stage opened serves the later ones, the file on
// disk gone meanwhile, and they log and write what each did on its own opening.
TEST_F(SharedInput, LaterStagesReadWhatTheFirstOpened) {
    tone("a", 4800, 1);
    tone("b", 4800, 2);
    const std::filesystem::path path = write();
    RecordingLog alone_log;
    const std::filesystem::path alone_out = dir.path() / "alone";
    std::filesystem::create_directories(alone_out);
    std::filesystem::path alone_path = path;
    const Run alone = run_stages(alone_path, alone_log, alone_out);

    InputFile input(path);
    ASSERT_NO_THROW(input.file());
    std::filesystem::remove(path);
    const Run shared = run_stages(input, log, out());
    EXPECT_EQ(shared.precheck, alone.precheck);
    EXPECT_EQ(shared.tracks, 0);
    EXPECT_TRUE(shared.raw);
    EXPECT_FALSE(shared.cause);
    EXPECT_EQ(log.lines(), alone_log.lines());
    EXPECT_EQ(outputs(), (Lines{"take_music_01_left.wav", "take_music_01_right.wav",
                                "take_music_01_stereo.wav"}));
    for (const std::string& name : outputs())
        EXPECT_EQ(testing::read_bytes(out() / name), testing::read_bytes(alone_out / name)) << name;
}

// A file that cannot be opened: the pre-check finds nothing, the timeline
// stage logs its error and the raw path fails the file as unreadable, with the
// texts of files each stage opened afresh.
TEST_F(SharedInput, AFileThatCannotBeOpenedFailsEachStageAsAlone) {
    for (const std::string& content : {std::string(3000, 'x'), std::string()}) {
        SCOPED_TRACE(content.size());
        const std::filesystem::path path = dir.path() / "bad.aaf";
        std::ofstream(path, std::ios::binary) << content;
        RecordingLog alone_log, shared_log;
        std::filesystem::path alone_path = path;
        const Run alone = run_stages(alone_path, alone_log, out());
        InputFile input(path);
        const Run shared = run_stages(input, shared_log, out());
        EXPECT_EQ(shared.precheck, (std::pair<bool, std::string>{true, "OK"}));
        EXPECT_EQ(shared.tracks, 0);
        EXPECT_FALSE(shared.raw);
        EXPECT_EQ(shared.failure, alone.failure);
        EXPECT_EQ(shared.cause, FileFailure::Cause::input_unreadable);
        EXPECT_EQ(shared.cause, alone.cause);
        ASSERT_EQ(shared_log.lines().size(), 2u);
        EXPECT_EQ(shared_log.lines(), alone_log.lines());
        EXPECT_EQ(shared_log.lines()[1], "  [ERROR] " + shared.failure);
        EXPECT_THROW(input.file(), aaf::Error);
    }
}

}  // namespace
}  // namespace zembrix::timeline
