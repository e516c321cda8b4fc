// The input list the window and the headless tool share.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/inputs.hpp"
#include "tests/support/folders.hpp"

namespace zb = zembrix::batch;

namespace {

struct ExtensionCase {
    const char* name;
    bool aaf;
};

class AafExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(AafExtension, IsTheLastFourCharactersInAnyCase) {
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
    EXPECT_EQ(list.add_folder_entries("/in", names), (std::vector<std::string>{"c.AAF", "a.aaf"}));
    EXPECT_EQ(list.add_folder_entries("/in/", {"d.aaf"}), std::vector<std::string>{"d.aaf"});
    EXPECT_EQ(list.paths(),
              (std::vector<std::string>{"/in/b.aaf", "/in/c.AAF", "/in/a.aaf", "/in/d.aaf"}));
}

TEST(InputList, FolderEntryNamesListOneLevelOrFail) {
    zembrix::test::TempDir dir;
    std::filesystem::create_directories(dir / "sub" / "deeper.aaf");
    std::ofstream(dir / "x.aaf") << "x";
    std::error_code error;
    std::vector<std::filesystem::path> names = zb::folder_entry_names(dir.path(), error);
    EXPECT_FALSE(error);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::filesystem::path>{"sub", "x.aaf"}));
    EXPECT_TRUE(zb::folder_entry_names(dir / "missing", error).empty());
    EXPECT_TRUE(error);
}

}  // namespace
