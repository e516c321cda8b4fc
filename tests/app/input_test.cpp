// The input list (picker, folder scan, drop), the output folder and the log.

#include <fstream>
#include <thread>

#include "tests/app/app_support.hpp"

namespace zembrix::app::testing {
namespace {

namespace fs = std::filesystem;
namespace w = widgets;

// A path made of every character Tcl would read as syntax.
const std::string awkward_dir = "a b";
// The doubled backslash is one character in the string, so the name reads {x} [y] $z\w.aaf.
const std::string awkward_name = "{x} [y] $z\\w.aaf";

// Drives the window as a user would: a test sets the reply of the next dialog with answer(),
// invokes a button, then compares the stored list, the visible rows, the count text and the new
// log lines, which have to agree.
class InputTest : public TkTest {
  protected:
    void SetUp() override {
        TkTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before a window is built.
        if (IsSkipped()) return;
        GuiOptions options;
        options.resource_dirs = {};
        make_gui(options);
        // Marked after the window is built, so what start-up logged stays out of new_lines().
        log_start_ = log_lines().size();
    }
    // The lines logged since the banner (without the trailing empty one).
    std::vector<std::string> new_lines() {
        // The mark must not lie beyond the end of the log, so a test that clears the log has to
        // set it back to 0 before calling this.
        auto lines = log_lines();
        return {lines.begin() + static_cast<long>(log_start_), lines.end()};
    }
    // Index in log_lines() of the first line that belongs to the test.
    size_t log_start_ = 0;
};

TEST_F(InputTest, AddFilesTakesPickedPathsAsDataAndSkipsDuplicates) {
    const std::string awkward = "/tmp/" + awkward_dir + "/" + awkward_name;
    // The paths are quoted as list elements, and the test creates none of these files: picked
    // paths are listed without having to exist, and notes.txt is kept although it is no AAF name.
    answer(tcl::list({awkward, "/data/take.v2.AAF", "/data/notes.txt"}));
    invoke(w::btn_add);

    const auto calls = asked();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "tk_getOpenFile");
    EXPECT_EQ(arg(calls[0], "-title"), "Select AAF Files");
    EXPECT_EQ(arg(calls[0], "-multiple"), "1");
    // Splitting removes one level of quoting only, so each element is still a list of its own, a
    // label and a pattern.
    EXPECT_EQ(*tcl::split_list(arg(calls[0], "-filetypes")),
              (std::vector<std::string>{"{AAF files} *.aaf", "{All files} *.*"}));

    EXPECT_EQ(gui_->file_list(),
              (std::vector<std::string>{awkward, "/data/take.v2.AAF", "/data/notes.txt"}));
    // Rows show the last path component, while the stored list keeps the full path.
    EXPECT_EQ(rows(), (std::vector<std::string>{awkward_name, "take.v2.AAF", "notes.txt"}));
    EXPECT_EQ(count_text(), "3 files ready");
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"[+] Added 3 file(s)"}));

    // Again with one new path: only that one counts.
    answer(tcl::list({"/data/notes.txt", awkward, "/data/new.aaf"}));
    invoke(w::btn_add);
    // Two of the three picked paths are listed already, so 3 + 1 = 4.
    EXPECT_EQ(gui_->file_list().size(), 4u);
    EXPECT_EQ(new_lines().back(), "[+] Added 1 file(s)");

    // Nothing new, or a cancelled picker: no line.
    answer(tcl::list({"/data/new.aaf"}));
    invoke(w::btn_add);
    answer("");
    invoke(w::btn_add);
    // Still the two lines of the adds that brought something new.
    EXPECT_EQ(new_lines().size(), 2u);
    EXPECT_EQ(count_text(), "4 files ready");
    // Another form of the same file is another entry.
    answer(tcl::list({"/data//new.aaf", "/data/NEW.aaf"}));
    invoke(w::btn_add);
    // Duplicates are found by comparing the text of the paths, so the doubled slash and the other
    // letter case both count as new: 4 + 2 = 6.
    EXPECT_EQ(gui_->file_list().size(), 6u);
}

// The expected order follows the first byte of each name: G is 71, b is 98, m is 109 and the
// opening brace is 123. Of the seven entries in the folder four are taken; notes.txt, the bare
// name aaf and the subfolder nested are not.
TEST_F(InputTest, AddFolderScansOneLevelForAafNamesInAnyCaseInNameOrder) {
    const fs::path folder = temp_dir() / awkward_dir;
    fs::create_directories(folder / "nested");
    fs::create_directories(folder / "bundle.aaf");  // a folder named like a file is taken
    for (const std::string& name :
         {awkward_name, std::string("Größe 日本.AAF"), std::string("mix.AaF"),
          std::string("notes.txt"), std::string("aaf")}) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the scan.
        std::ofstream(folder / name) << "x";
    }
    std::ofstream(folder / "nested" / "deep.aaf") << "x";

    answer(folder.string());
    invoke(w::btn_folder);
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0], (std::vector<std::string>{"tk_chooseDirectory", "-title",
                                                    "Select Folder with AAF Files"}));
    // In bytewise name order, whatever order the file system keeps.
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"Größe 日本.AAF", "bundle.aaf", "mix.AaF", awkward_name}));
    // The stored list and the rows run in parallel: entry i is the folder, one slash and row i.
    for (size_t i = 0; i < gui_->file_list().size(); ++i) {
        EXPECT_EQ(gui_->file_list()[i], folder.string() + "/" + rows()[i]);
        // Converted to the native form first, which shows that the non-ASCII name still leads to
        // the file on disk.
        EXPECT_TRUE(fs::exists(tcl::to_native(gui_->file_list()[i])));
    }
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"[+] Added 4 AAF file(s) from folder"}));

    // All listed already (a trailing separator gives the same paths); then a
    // folder with no AAF name at all.
    answer(folder.string() + "/");
    invoke(w::btn_folder);
    // A doubled slash would make four paths with new text and bring the list to 8.
    EXPECT_EQ(gui_->file_list().size(), 4u);
    // The same line serves a folder without AAF names and one whose files are all listed.
    EXPECT_EQ(new_lines().back(), "[!] No AAF files found in folder");
    answer((folder / "nested" / "").string());
    invoke(w::btn_folder);
    EXPECT_EQ(gui_->file_list().back(), (folder / "nested" / "deep.aaf").string());
    // The top folder now holds a text file and the subfolder with the AAF files, which the scan
    // does not enter.
    std::ofstream(temp_dir() / "notes.txt") << "x";
    answer(temp_dir().string());
    invoke(w::btn_folder);
    EXPECT_EQ(new_lines(),
              (std::vector<std::string>{
                  "[+] Added 4 AAF file(s) from folder", "[!] No AAF files found in folder",
                  "[+] Added 1 AAF file(s) from folder", "[!] No AAF files found in folder"}));
    EXPECT_EQ(count_text(), "5 files ready");

    // Cancelled, or a folder that cannot be listed: nothing at all.
    const size_t lines = new_lines().size();
    answer("");
    invoke(w::btn_folder);
    answer((temp_dir() / "gone").string());
    invoke(w::btn_folder);
    // A folder that cannot be listed is silent, unlike one that was read and had nothing to add.
    EXPECT_EQ(new_lines().size(), lines);
    EXPECT_EQ(gui_->file_list().size(), 5u);
}

TEST_F(InputTest, RemoveSelectedKeepsTheOthersInOrder) {
    // With no selection the button asks for one in a message box and leaves the log alone.
    invoke(w::btn_remove);
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(arg(asked()[0], "-title"), "No Selection");
    EXPECT_EQ(arg(asked()[0], "-message"), "Please select files to remove");
    EXPECT_EQ(arg(asked()[0], "-icon"), "warning");
    EXPECT_EQ(new_lines().size(), 0u);

    answer(tcl::list({"/f/0.aaf", "/f/1.aaf", "/f/2.aaf", "/f/3.aaf"}));
    invoke(w::btn_add);
    // Rows 1 and 3 are not neighbours, which tests the index handling: once row 1 is gone, the old
    // row 3 sits at row 2, so removing by the old numbers in rising order would miss it.
    tk({w::file_listbox, "selection", "set", 1});
    tk({w::file_listbox, "selection", "set", 3});
    invoke(w::btn_remove);
    EXPECT_EQ(gui_->file_list(), (std::vector<std::string>{"/f/0.aaf", "/f/2.aaf"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"0.aaf", "2.aaf"}));
    EXPECT_EQ(count_text(), "2 files ready");
    EXPECT_EQ(new_lines().back(), "[-] Removed 2 file(s)");

    // Row 0 of the shortened list is /f/0.aaf; the one file left also checks the singular count
    // text.
    tk({w::file_listbox, "selection", "set", 0});
    invoke(w::btn_remove);
    EXPECT_EQ(count_text(), "1 file ready");
    EXPECT_EQ(new_lines().back(), "[-] Removed 1 file(s)");
}

TEST_F(InputTest, ClearAllEmptiesBothListsAndIsSilentWhenEmpty) {
    // Clearing an empty list writes no line, so the later "Cleared" line can come only from the
    // second press.
    invoke(w::btn_clear);
    EXPECT_EQ(new_lines().size(), 0u);
    answer(tcl::list({"/f/a.aaf", "/f/b.aaf"}));
    invoke(w::btn_add);
    invoke(w::btn_clear);
    EXPECT_TRUE(gui_->file_list().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(count_text(), "No files added");
    EXPECT_EQ(new_lines().back(), "[x] Cleared all files");
}

TEST_F(InputTest, BrowseOutputSetsTheEntry) {
    // An empty reply is a cancelled picker: the entry and the log stay as they were.
    answer("");
    invoke(w::btn_browse);
    EXPECT_EQ(tk({w::output_entry, "get"}), "");
    EXPECT_EQ(new_lines().size(), 0u);

    const std::string awkward = "/out/" + awkward_dir + "/[x] {y} $z";
    answer(awkward);
    invoke(w::btn_browse);
    EXPECT_EQ(arg(asked().back(), "-title"), "Select Output Directory");
    EXPECT_EQ(tk({w::output_entry, "get"}), awkward);
    // The entry and the Tcl variable have to hold the same text, with brackets, braces and dollar
    // sign unsubstituted.
    EXPECT_EQ(tcl::get_var(interp_, output_dir_var), awkward);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"[>] Output: " + awkward}));
}

TEST_F(InputTest, MediaFoldersAreAddedOnceRemovedAndClearedAsData) {
    const std::string awkward = "/media/" + awkward_dir + "/[x] {y} $z";
    for (const std::string& folder : {awkward, std::string("/Volumes/Avid MediaFiles"),
                                      std::string(""), awkward, std::string("/srv/Größe 日本")}) {
        // Five picks, the third cancelled and the fourth a repeat of the first: five dialogs, four
        // log lines and three folders in the list.
        answer(folder);
        invoke(w::btn_media_add);
    }
    const auto calls = asked();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"tk_chooseDirectory", "-title",
                                                  "Select Media Folder", "-mustexist", "1"}));
    const std::vector<std::string> three{awkward, "/Volumes/Avid MediaFiles", "/srv/Größe 日本"};
    EXPECT_EQ(gui_->media_folders(), three);
    // Read back as list elements, because folder names with spaces or braces cannot be told apart
    // in the plain string.
    EXPECT_EQ(tcl::elements(interp_, tcl::call(interp_, {w::media_listbox, "get", 0, "end"})),
              three);
    // A cancelled picker is silent; a folder listed already is said so.
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "[+] Media folder: " + awkward,
                               "[+] Media folder: /Volumes/Avid MediaFiles",
                               "[!] Media folder already listed: " + awkward,
                               "[+] Media folder: /srv/Größe 日本",
                           }));
    EXPECT_TRUE(gui_->file_list().empty());  // the input list is another list

    // Remove with nothing selected: a box and no change; then rows 0 and 2.
    invoke(w::btn_media_remove);
    EXPECT_EQ(asked().back(),
              (std::vector<std::string>{"tk_messageBox", "-icon", "warning", "-type", "ok",
                                        "-title", "No Selection", "-message",
                                        "Please select media folders to remove"}));
    EXPECT_EQ(gui_->media_folders().size(), 3u);
    // The first and last rows go, so the middle folder has to survive with its name intact.
    tk({w::media_listbox, "selection", "set", 0});
    tk({w::media_listbox, "selection", "set", 2});
    invoke(w::btn_media_remove);
    EXPECT_EQ(gui_->media_folders(), std::vector<std::string>{"/Volumes/Avid MediaFiles"});
    // The listbox returns a Tcl list even for one row, so the path with a space comes back in
    // braces.
    EXPECT_EQ(tk({w::media_listbox, "get", 0, "end"}), "{/Volumes/Avid MediaFiles}");
    EXPECT_EQ(new_lines().back(), "[-] Removed 2 media folder(s)");

    invoke(w::btn_media_clear);
    EXPECT_TRUE(gui_->media_folders().empty());
    EXPECT_EQ(tk({w::media_listbox, "size"}), "0");
    EXPECT_EQ(new_lines().back(), "[x] Cleared media folders");
    const size_t lines = new_lines().size();
    invoke(w::btn_media_clear);  // empty: nothing at all
    EXPECT_EQ(new_lines().size(), lines);
}

// One drop: the raw text handed over, and the paths expected in the list afterwards. An empty
// expectation also means that no line is logged.
struct DropCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Read as a Tcl list, so braces group and spaces separate.
    std::string data;
    std::vector<std::string> added;
};

// Cases print as their names in test listings.
void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

// Drops arrive through the list's <<Drop>> binding when tkdnd loads here, else
// straight at the handler that binding calls.
class DropTest : public InputTest, public ::testing::WithParamInterface<DropCase> {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        if (IsSkipped()) return;
        if (tcl::try_call(interp_, {"package", "require", "tkdnd"})) {
            gui_->setup_drag_drop();
            // Enabling drag and drop logs a line of its own, so the mark moves past it.
            log_start_ = log_lines().size();
        }
    }
    void drop(const std::string& data) {
        // Asking for a binding that is not set gives an empty string, which is how a run without
        // tkdnd is told from one with it.
        if (tk({"bind", w::file_listbox, "<<Drop>>"}).empty()) {
            // The handler has to answer "copy" even when the data adds no file.
            EXPECT_EQ(tk({"::zembrix::on_drop", data}), "copy");
        } else {
            deliver_drop(data);
        }
    }
};

TEST_P(DropTest, SplitsTheDataAsATclList) {
    const DropCase& c = GetParam();
    drop(c.data);
    EXPECT_EQ(gui_->file_list(), c.added);
    EXPECT_EQ(rows().size(), c.added.size());
    if (c.added.empty()) {
        EXPECT_EQ(new_lines().size(), 0u);
        EXPECT_EQ(count_text(), "No files added");
    } else {
        // The number counts the files added, not those dropped: AnyCaseAndDuplicates drops five
        // items and reports 2.
        EXPECT_EQ(new_lines(),
                  (std::vector<std::string>{"[+] Added " + std::to_string(c.added.size()) +
                                            " file(s) via drag & drop"}));
    }
}

// The data is taken whole or not at all: in UnmatchedBrace the text is no valid list, so even the
// good path before the brace is left out. In OuterBracesStripped one split leaves {/m/x.aaf}, and
// the braces still around it have to go as well.
INSTANTIATE_TEST_SUITE_P(Drops, DropTest,
                         ::testing::Values(DropCase{"BracedPathWithSpaces",
                                                    "/m/plain.aaf {/m/with space.aaf}",
                                                    {"/m/plain.aaf", "/m/with space.aaf"}},
                                           DropCase{"AwkwardPath",
                                                    "{/m/a b/{x} [y] $z\\w.aaf} /m/next.aaf",
                                                    {"/m/a b/{x} [y] $z\\w.aaf", "/m/next.aaf"}},
                                           DropCase{"AnyCaseAndDuplicates",
                                                    "/m/A.AAF /m/b.Aaf /m/A.AAF /m/c.wav /m/folder",
                                                    {"/m/A.AAF", "/m/b.Aaf"}},
                                           DropCase{
                                               "OuterBracesStripped", "{{/m/x.aaf}}", {"/m/x.aaf"}},
                                           DropCase{"NothingToTake", "/m/a.wav /m/b.mxf", {}},
                                           DropCase{"UnmatchedBrace", "/m/a.aaf {/m/b.aaf", {}},
                                           DropCase{"Empty", "", {}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(InputTest, DropTargetIsTheFileListWhenTkdndLoads) {
    if (!tcl::try_call(interp_, {"package", "require", "tkdnd"})) {
        GTEST_SKIP() << "tkdnd cannot be loaded here";
    }
    gui_->setup_drag_drop();
    EXPECT_EQ(log_lines().back(), "[OK] Drag & drop enabled");
    EXPECT_NE(tk({"bind", w::file_listbox, "<<Drop>>"}), "");
    // Only the file list takes drops; the log has no such binding.
    EXPECT_EQ(tk({"bind", w::log_text, "<<Drop>>"}), "");
    deliver_drop(tcl::list({"/d/a b/{x}.aaf"}).str());
    EXPECT_EQ(gui_->file_list(), (std::vector<std::string>{"/d/a b/{x}.aaf"}));
}

TEST_F(InputTest, LogAppendsLinesInOrderFromAnyThread) {
    // One call with a line break in it gives two lines, and on the UI thread they show at once,
    // without servicing events.
    gui_->log("\nafter a blank");
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"", "after a blank"}));

    // A worker logging while the UI thread is busy: nothing is lost or reordered.
    std::thread worker([this] {
        for (int i = 0; i < 300; ++i) gui_->log("line " + std::to_string(i));
    });
    // The UI thread services no events during this sleep, so the worker's lines can only pile up
    // in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.join();
    EXPECT_EQ(new_lines().size(), 2u);  // posted, not yet applied
    // The 2 lines from before plus the worker's 300.
    ASSERT_TRUE(pump_until([this] { return new_lines().size() == 302; }));
    const auto lines = new_lines();
    for (int i = 0; i < 300; ++i) EXPECT_EQ(lines[2 + i], "line " + std::to_string(i));
    // yview gives two fractions, the top and the bottom of the visible part; the part after the
    // space being 1.0 means that the log has scrolled to its end.
    EXPECT_EQ(tk({w::log_text, "yview"}).substr(tk({w::log_text, "yview"}).find(' ') + 1), "1.0");

    invoke(w::btn_clear_log);
    // The text widget keeps a final newline of its own, which end-1c leaves out.
    EXPECT_EQ(tk({w::log_text, "get", "1.0", "end-1c"}), "");
    // The old mark would lie beyond the end of the emptied log.
    log_start_ = 0;
    EXPECT_TRUE(new_lines().empty());
}

// The files given on the command line.
TEST_F(InputTest, OpenFilesTakesFilesFoldersAndMissingPaths) {
    const fs::path dir = temp_dir();
    const fs::path folder = dir / "exports [old]";
    fs::create_directories(folder);
    for (const char* name : {"b.aaf", "a.AAF", "notes.txt"}) std::ofstream(folder / name) << "x";
    const fs::path awkward = dir / "take {1} $x [exec false].aaf";
    std::ofstream(awkward) << "x";
    std::ofstream(dir / "relative.aaf") << "x";

    // A relative path is taken from the current folder.
    const fs::path was = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call,
    // before any check.
    fs::current_path(dir);
    // Five arguments make five entries: the folder gives two in its place, a.AAF before b.aaf and
    // without notes.txt, the missing file is listed all the same, and the repeated path is
    // dropped.
    gui_->open_files({awkward.string(), "relative.aaf", folder.string(),
                      (dir / "gone.aaf").string(), awkward.string()});
    fs::current_path(was);

    EXPECT_EQ(gui_->file_list(),
              (std::vector<std::string>{awkward.string(), (dir / "relative.aaf").string(),
                                        (folder / "a.AAF").string(), (folder / "b.aaf").string(),
                                        (dir / "gone.aaf").string()}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"take {1} $x [exec false].aaf", "relative.aaf",
                                                "a.AAF", "b.aaf", "gone.aaf"}));
    EXPECT_EQ(count_text(), "5 files ready");
    // The missing path gets its warning before the summary line and is still counted in the 5.
    EXPECT_EQ(new_lines(),
              (std::vector<std::string>{"[!] Not found: " + (dir / "gone.aaf").string(),
                                        "[+] Added 5 file(s) from the command line"}));
}

}  // namespace
}  // namespace zembrix::app::testing
