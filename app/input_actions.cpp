// What the buttons and drops of the input panels do: the input list, the
// output folder and the media folders.

#include <algorithm>
#include <functional>
#include <system_error>

#include "app/gui.hpp"
#include "batch/inputs.hpp"
#include "common/printable.hpp"

namespace zembrix::app {

namespace fs = std::filesystem;
using tcl::list;
using tcl::Obj;

namespace {

// Removes every brace at both ends, so "{{a.aaf}}" gives "a.aaf" and text made only of braces
// gives an empty string. Braces further inside stay. Each loop tests for empty first, as front and
// back need a character.
std::string strip_braces(std::string_view text) {
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

void ZembrixGUI::setup_drag_drop() {
    try {
        // Fails when the tkdnd package is not loaded; the window then works without drops, and the
        // log line is skipped.
        tk({"tkdnd::drop_target", "register", widgets::file_listbox, "DND_Files"});
        // Fixed script: tkdnd replaces %D by the drop data as one list word.
        tk({"bind", widgets::file_listbox, "<<Drop>>", "::zembrix::on_drop %D"});
        log("[OK] Drag & drop enabled");
    } catch (...) {
        // Clears the error text left in the interpreter, so that it is not taken for the result of
        // something later.
        Tcl_ResetResult(root_);
    }
}

// Keeps the list and the listbox in step: row n on screen is entry n of file_list_, which removal
// by row number depends on. The row is therefore inserted only after the list has accepted the
// path.
bool ZembrixGUI::add_path(const std::string& path, const std::string& row) {
    if (!file_list_.add(path)) return false;
    tk({widgets::file_listbox, "insert", "end", row});
    return true;
}

void ZembrixGUI::add_files() {
    const Obj chosen = tcl::call(
        root_, {"tk_getOpenFile", "-title", "Select AAF Files", "-multiple", 1, "-filetypes",
                list({list({"AAF files", "*.aaf"}), list({"All files", "*.*"})})});
    int added = 0;
    // With -multiple the dialog returns a Tcl list, so a path with spaces stays one element.
    // Cancelling returns an empty list, and nothing is added or logged.
    for (const std::string& path : tcl::elements(root_, chosen)) {
        // The row shows the bare name while the list keeps the whole path.
        if (add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s)");
}

std::optional<std::size_t> ZembrixGUI::add_folder_files(const std::string& folder) {
    // The whole listing first: a folder that cannot be read adds nothing.
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::path& name : batch::folder_entry_names(tcl::to_native(folder), error))
        names.push_back(tcl::from_native(name.native()));
    // The error is read after the loop, because the listing is made in the loop's header. An empty
    // optional means an unreadable folder; 0 means it was read but gave nothing new.
    if (error) return std::nullopt;

    // Rows are made from the names the list reports back, not from all names found, so that
    // refused entries get no row.
    const std::vector<std::string> added_names = file_list_.add_folder_entries(folder, names);
    for (const std::string& name : added_names) tk({widgets::file_listbox, "insert", "end", name});
    return added_names.size();
}

void ZembrixGUI::add_folder() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Folder with AAF Files"});
    // The dialog returns an empty string when it is cancelled.
    if (folder.empty()) return;

    const std::optional<std::size_t> listed = add_folder_files(folder);
    if (!listed) return;
    const std::size_t added = *listed;
    update_file_count();
    if (added > 0) {
        log("[+] Added " + std::to_string(added) + " AAF file(s) from folder");
    } else {
        log("[!] No AAF files found in folder");
    }
}

std::vector<int> ZembrixGUI::selected_rows(const char* listbox, std::size_t size,
                                           const char* text) {
    std::vector<int> rows;
    for (const std::string& index :
         tcl::elements(root_, tcl::call(root_, {listbox, "curselection"})))
        rows.push_back(std::stoi(index));
    // Asked before the range filter below, so the box appears only when the listbox had no
    // selection at all.
    if (rows.empty()) message_box("warning", "No Selection", text);
    // Highest first, so that deleting one row does not move those still to go: with rows 1 and 3,
    // deleting 1 first would turn 3 into 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Callers index their lists with these rows without a further check, and erasing past the end
    // of a vector is undefined.
    rows.erase(
        std::remove_if(rows.begin(), rows.end(),
                       [size](int row) { return row < 0 || static_cast<size_t>(row) >= size; }),
        rows.end());
    return rows;
}

void ZembrixGUI::remove_selected() {
    const std::vector<int> rows =
        selected_rows(widgets::file_listbox, file_list_.size(), "Please select files to remove");
    if (rows.empty()) return;
    for (const int row : rows) {
        // The same row leaves the list and the listbox in one step; doing only one would make
        // every later row number point to the wrong file.
        file_list_.remove(static_cast<size_t>(row));
        tk({widgets::file_listbox, "delete", row});
    }
    update_file_count();
    log("[-] Removed " + std::to_string(rows.size()) + " file(s)");
}

void ZembrixGUI::clear_all() {
    // With nothing listed, the click leaves no log line.
    if (file_list_.empty()) return;
    file_list_.clear();
    tk({widgets::file_listbox, "delete", 0, "end"});
    update_file_count();
    log("[x] Cleared all files");
}

// Has to be called after every change to the list, as the label does not follow it by itself.
void ZembrixGUI::update_file_count() {
    const size_t count = file_list_.size();
    const std::string text = count == 0   ? "No files added"
                             : count == 1 ? "1 file ready"
                                          : std::to_string(count) + " files ready";
    tk({widgets::file_count_label, "configure", "-text", text});
}

void ZembrixGUI::on_drop(std::string_view data) {
    const auto items = tcl::split_list(data);
    if (!items) return;  // not a list: nothing to take
    int added = 0;
    for (const std::string& item : *items) {
        const std::string path = strip_braces(item);
        // The extension is tested first, so a refused item never reaches the list: dropping a.aaf
        // and b.txt adds one file. Picked files and those from the command line skip this test.
        if (batch::has_aaf_extension(path) && add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s) via drag & drop");
}

void ZembrixGUI::open_files(const std::vector<std::string>& paths) {
    std::size_t added = 0;
    for (const std::string& given : paths) {
        std::error_code error;
        // Made absolute now, so that a later change of the current folder cannot alter which file
        // is meant. If that fails, the path is listed as given.
        const fs::path native = fs::absolute(given, error);
        // The lists hold Tcl's form of a path, the same as the dialogs return; add_folder_files
        // turns it back into the native form.
        const std::string path = tcl::from_native((error ? fs::path(given) : native).native());
        const fs::file_status status = fs::status(native, error);
        if (fs::is_directory(status)) {
            if (const auto listed = add_folder_files(path)) {
                added += *listed;
            } else {
                log("[!] Cannot read the folder " + path);
            }
            // The folder itself is not listed, only the entries taken from it.
            continue;
        }
        // A missing file is listed all the same: the batch counts it as failed.
        if (!fs::exists(status)) log("[!] Not found: " + path);
        if (add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s) from the command line");
}

void ZembrixGUI::browse_output() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Output Directory"});
    if (folder.empty()) return;
    // The choice is kept in the Tcl variable that build set to empty, not in a member; cancelling
    // keeps the earlier value.
    tcl::set_var(root_, output_dir_var, Obj(folder));
    log("[>] Output: " + printable(folder));
}

void ZembrixGUI::add_media_folder() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Media Folder", "-mustexist", 1});
    if (folder.empty()) return;
    // Compared as plain text, so two spellings of one folder count as two entries.
    if (std::find(media_folders_.begin(), media_folders_.end(), folder) != media_folders_.end()) {
        log("[!] Media folder already listed: " + printable(folder));
        return;
    }
    // Added at the end, which makes it the last folder to be searched.
    media_folders_.push_back(folder);
    tk({widgets::media_listbox, "insert", "end", folder});
    log("[+] Media folder: " + printable(folder));
}

void ZembrixGUI::remove_media_folders() {
    const std::vector<int> rows = selected_rows(widgets::media_listbox, media_folders_.size(),
                                                "Please select media folders to remove");
    if (rows.empty()) return;
    for (const int row : rows) {
        // Needs a row below the vector's size and the highest row first; selected_rows provides
        // both.
        media_folders_.erase(media_folders_.begin() + row);
        tk({widgets::media_listbox, "delete", row});
    }
    log("[-] Removed " + std::to_string(rows.size()) + " media folder(s)");
}

void ZembrixGUI::clear_media_folders() {
    // Vector and listbox are emptied together, as their rows must keep matching.
    if (media_folders_.empty()) return;
    media_folders_.clear();
    tk({widgets::media_listbox, "delete", 0, "end"});
    log("[x] Cleared media folders");
}

}  // namespace zembrix::app
