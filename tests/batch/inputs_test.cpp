// The input list the window and the headless tool share.

#include "batch/inputs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/folders.hpp"

namespace zb = zembrix::batch;

namespace {

// Checks how input paths are chosen, collected and listed, and how an output folder is vetted. The
// extension and list cases work on plain strings and touch no disk of their own, while the folder
// cases build a real tree in a temporary folder. Within a test the steps build on each other:
// later checks expect the entries, files or error state left by earlier ones.
struct ExtensionCase {
    const char* name;
    bool aaf;
};

class AafExtension : public ::testing::TestWithParam<ExtensionCase> {};

// The dot is one of the four characters: ".aaf" alone passes, while "takeaaf" and the
// three-character "aaf" do not.
TEST_P(AafExtension, IsTheLastFourCharactersInAnyCase) {
    // The instances have no name generator and are only numbered, so the message carries the file
    // name.
    EXPECT_EQ(zb::has_aaf_extension(GetParam().name), GetParam().aaf) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, AafExtension,
    ::testing::Values(ExtensionCase{"take.aaf", true}, ExtensionCase{"TAKE.AAF", true},
                      ExtensionCase{"take.AaF", true}, ExtensionCase{".aaf", true},
                      ExtensionCase{"aaf", false}, ExtensionCase{"", false},
                      ExtensionCase{"take.aaf.txt", false}, ExtensionCase{"take.aif", false},
                      ExtensionCase{"takeaaf", false}));

TEST(InputList, TakesEachPathOnceInTheOrderAdded) {
    zb::InputList list;
    EXPECT_TRUE(list.add("/a/two.aaf"));
    EXPECT_TRUE(list.add("/a/one.aaf"));
    EXPECT_FALSE(list.add("/a/two.aaf"));
    EXPECT_TRUE(list.add("/a/./two.aaf"));  // another text: another entry
    EXPECT_EQ(list.paths(), (std::vector<std::string>{"/a/two.aaf", "/a/one.aaf", "/a/./two.aaf"}));
    // With three entries, index 7 is out of range and must change nothing; index 0 then drops
    // "/a/two.aaf" and the rest keep their order.
    list.remove(7);
    list.remove(0);
    EXPECT_EQ(list.paths(), (std::vector<std::string>{"/a/one.aaf", "/a/./two.aaf"}));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(InputList, FolderEntriesAddTheirAafNamesOnce) {
    zb::InputList list;
    list.add("/in/b.aaf");
    const std::vector<std::string> names{"c.AAF", "notes.txt", "b.aaf", "a.aaf", "c.AAF"};
    // The result holds just the names that were added, in the order given: "b.aaf" is already
    // listed as "/in/b.aaf", and the second "c.AAF" repeats the first.
    EXPECT_EQ(list.add_folder_entries("/in", names), (std::vector<std::string>{"c.AAF", "a.aaf"}));
    // A folder that ends in a slash must not get a second one, or the same file could be listed
    // under two texts.
    EXPECT_EQ(list.add_folder_entries("/in/", {"d.aaf"}), std::vector<std::string>{"d.aaf"});
    EXPECT_EQ(list.paths(),
              (std::vector<std::string>{"/in/b.aaf", "/in/c.AAF", "/in/a.aaf", "/in/d.aaf"}));
}

TEST(InputList, FolderEntryNamesListOneLevelInBytewiseOrderOrFail) {
    zembrix::test::TempDir dir;
    std::filesystem::create_directories(dir / "sub" / "deeper.aaf");
    // Upper case before lower, digits before both, UTF-8 after ASCII, and
    // "take 10" before "take 2": bytes, not letters or numbers.
    for (const char* name : {"x.aaf", "\xc3\xa9t\xc3\xa9.aaf", "B.aaf", "a.aaf", "take 2.aaf",
                             "take 10.aaf", "0.aaf", "Z.aaf"}) {
        // The temporary stream closes at the end of the statement, so each file exists before the
        // folder is read.
        std::ofstream(dir / name) << "x";
    }
    std::error_code error;
    const std::vector<std::filesystem::path> names = zb::folder_entry_names(dir.path(), error);
    EXPECT_FALSE(error);
    // "sub" is listed although it is a folder, but "deeper.aaf" inside it is not.
    EXPECT_EQ(names, (std::vector<std::filesystem::path>{"0.aaf", "B.aaf", "Z.aaf", "a.aaf", "sub",
                                                         "take 10.aaf", "take 2.aaf", "x.aaf",
                                                         "\xc3\xa9t\xc3\xa9.aaf"}));
    EXPECT_TRUE(zb::folder_entry_names(dir / "missing", error).empty());
    EXPECT_TRUE(error);
}

TEST(OutputFolder, IsMadeWhenMissingAndRefusedWhenNoFileCanBeMadeThere) {
    zembrix::test::TempDir dir;
    const std::filesystem::path fresh = dir / "new" / "deeper";
    EXPECT_EQ(zb::output_folder_problem(fresh, false), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(zb::output_folder_problem(fresh, true), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_TRUE(std::filesystem::is_empty(fresh));  // the probe file is gone again

    std::ofstream(dir / "plain") << "x";
    EXPECT_EQ(zb::output_folder_problem(dir / "plain", true), "Not a directory");
    EXPECT_EQ(zb::output_folder_problem(dir / "plain" / "below", true), "Not a directory");

    if (geteuid() != 0) {  // root writes anywhere
        std::filesystem::create_directories(dir / "locked");
        // Read and execute without write: the folder can be entered and listed, but nothing can be
        // made in it.
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        EXPECT_EQ(zb::output_folder_problem(dir / "locked", true), "Permission denied");
        EXPECT_EQ(zb::output_folder_problem(dir / "locked" / "sub", true), "Permission denied");
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    }
}

}  // namespace
