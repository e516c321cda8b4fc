/*
 * Lays out the input list's panel in three rows: buttons, scrolled list, count label. Nothing here
 * reacts to the user: the buttons name Tcl commands that ZembrixGUI registers, and its methods
 * later reach the list and the label through their widget paths.
 */
#include "app/panels.hpp"
#include "app/widget_names.hpp"

namespace zembrix::app {

using tcl::list;

namespace {

namespace w = widgets;

// The input list and its scroll bar, four rows high.
void build_file_list(const WidgetMaker& make) {
    const char* list_frame = ".main.files.list";
    const char* scrollbar = ".main.files.list.scroll";
    make.create("ttk::frame", list_frame, {{"-style", "Accent.TFrame"}});
    make.grid(list_frame, {{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    make.weight("columnconfigure", list_frame, 0);
    make.weight("rowconfigure", list_frame, 0);
    make.scrolled_list(w::file_listbox, scrollbar, 4, make.font("Consolas", 10), "nsew");
}

}  // namespace

void build_file_panel(const WidgetMaker& make, const Spacing& space) {
    // Made before its contents, because Tk refuses a widget whose parent does not exist yet.
    make.create("ttk::labelframe", w::file_frame,
                {{"-text", " AAF Files "},
                 {"-style", "Orvane.TLabelframe"},
                 {"-padding", space.panel_padding}});
    make.grid(
        w::file_frame,
        {{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", list({0, space.panel_gap})}});
    make.weight("columnconfigure", w::file_frame, 0);
    // Row 1 holds the list, so spare height goes to it and not to the buttons or the count.
    make.weight("rowconfigure", w::file_frame, 1);

    const char* button_frame = ".main.files.buttons";
    make.create("ttk::frame", button_frame, {{"-style", "Accent.TFrame"}});
    make.grid(
        button_frame,
        {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.inner_gap})}});
    // Tcl looks a command up only on the press, so a name missing from bind_commands would fail
    // there and not at start-up.
    make.button_row({{w::btn_add, "+ Add Files", true, "::zembrix::add_files", list({0, 5})},
                     {w::btn_folder, "+ Add Folder", true, "::zembrix::add_folder", 5},
                     {w::btn_remove, "Remove Selected", false, "::zembrix::remove_selected", 5},
                     {w::btn_clear, "Clear All", false, "::zembrix::clear_all", 5}});

    build_file_list(make);

    // This text must match what update_file_count writes for zero files, as building the window
    // does not call it.
    make.create("ttk::label", w::file_count_label,
                {{"-text", "No files added"},
                 {"-style", "Dark.TLabel"},
                 {"-font", make.font("Segoe UI", 9, "italic")}});
    make.grid(
        w::file_count_label,
        {{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", list({space.inner_gap, 0})}});
}

}  // namespace zembrix::app
