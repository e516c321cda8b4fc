/*
 * Builds the section where the user picks the output folder, the media folders and the options for
 * the written files. The labelled frame is one grid of three rows, each filled by its own helper,
 * and the rows share its columns: labels in column 0, the stretching field in column 1, the Browse
 * button in column 2. A change to one row's columns or side padding therefore shifts how the
 * others line up. The entry and check boxes are tied to Tcl variables, while the buttons run
 * commands by name.
 */
#include "app/panels.hpp"
#include "app/widget_names.hpp"

namespace zembrix::app {

using tcl::list;

namespace {

namespace w = widgets;

// "Save to:", the folder entry and its Browse button.
void build_folder_row(const WidgetMaker& make, const Spacing& space) {
    const char* save_label = ".main.output.label";
    make.create("ttk::label", save_label, {{"-text", "Save to:"}, {"-style", "Header.TLabel"}});
    make.grid(save_label,
              {{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", list({0, 10})}});
    // The entry shows and edits the Tcl variable directly, so a script that sets the variable
    // changes the text too. With a flat relief, the one-pixel highlight ring serves as the border;
    // both ring colours are the same, so it does not change with focus.
    make.create("entry", w::output_entry,
                {{"-textvariable", output_dir_var},
                 {"-font", make.font("Segoe UI", 10)},
                 {"-bg", make.color("bg_light")},
                 {"-fg", make.color("text")},
                 {"-insertbackground", make.color("gold")},
                 {"-relief", "flat"},
                 {"-highlightthickness", 1},
                 {"-highlightcolor", make.color("border")},
                 {"-highlightbackground", make.color("border")}});
    make.grid(w::output_entry, {{"-row", 0},
                                {"-column", 1},
                                {"-sticky", "ew"},
                                {"-padx", 5},
                                {"-ipady", space.entry_pad}});
    make.flat_button(w::btn_browse, "Browse...", true, "::zembrix::browse_output");
    make.grid(w::btn_browse,
              {{"-row", 0}, {"-column", 2}, {"-sticky", "e"}, {"-padx", list({5, 0})}});
}

// Media folders: a short list and its three buttons, as wide as the entry and
// its Browse button together.
void build_media_row(const WidgetMaker& make, const Spacing& space) {
    const char* media_label = ".main.output.media_label";
    const char* media_frame = ".main.output.media";
    const char* media_scroll = ".main.output.media.scroll";
    const char* media_buttons = ".main.output.media.buttons";
    make.create("ttk::label", media_label,
                {{"-text", "Media folders:"}, {"-style", "Header.TLabel"}});
    make.grid(media_label, {{"-row", 1},
                            {"-column", 0},
                            {"-sticky", "w"},
                            {"-padx", list({0, 10})},
                            {"-pady", list({space.inner_gap, 0})}});
    make.create("ttk::frame", media_frame, {{"-style", "Accent.TFrame"}});
    // Spans the entry's and the Browse button's columns. The padding of 5 on the left and 0 on the
    // right repeats the entry's left and the button's right padding, which makes the outer edges
    // line up.
    make.grid(media_frame, {{"-row", 1},
                            {"-column", 1},
                            {"-columnspan", 2},
                            {"-sticky", "ew"},
                            {"-padx", list({5, 0})},
                            {"-pady", list({space.inner_gap, 0})}});
    // Column 0 takes the spare width, so the buttons in column 2 keep their own width at the
    // right.
    make.weight("columnconfigure", media_frame, 0);
    make.scrolled_list(w::media_listbox, media_scroll, 2, make.font("Consolas", 9), "ew");
    make.create("ttk::frame", media_buttons, {{"-style", "Accent.TFrame"}});
    make.grid(media_buttons, {{"-row", 0}, {"-column", 2}, {"-padx", list({10, 0})}});
    make.button_row(
        {{w::btn_media_add, "Add Folder\u2026", true, "::zembrix::add_media_folder", 0},
         {w::btn_media_remove, "Remove", false, "::zembrix::remove_media_folders", list({5, 0})},
         {w::btn_media_clear, "Clear", false, "::zembrix::clear_media_folders", list({5, 0})}});
}

// The note on the output, and right of it the options of the files: the first
// clip's, then Broadcast WAV at the panel's edge.
void build_options_row(const WidgetMaker& make, const Spacing& space) {
    make.create("ttk::label", w::output_info,
                {{"-text", "Each AAF creates its own subfolder with consolidated timeline audio"},
                 {"-style", "Dark.TLabel"},
                 {"-font", make.font("Segoe UI", 8)}});
    // The note reaches into column 1, which also holds the first check box: the note keeps to the
    // left edge and the box to the right one.
    make.grid(w::output_info, {{"-row", 2},
                               {"-column", 0},
                               {"-columnspan", 2},
                               {"-sticky", "w"},
                               {"-pady", list({space.inner_gap, 0})}});
    // One entry per check box: widget path, caption, Tcl variable, grid column and right padding.
    // The gap between the two boxes is 10 + 5 = 15 pixels, the first one's right padding plus the
    // second one's left; the last has 0 on the right so that it ends flush with the Browse button
    // above.
    const struct {
        const char* path;
        const char* text;
        const char* variable;
        int column, pad_right;
    } boxes[] = {{w::first_clip_check, "Start stems at the first clip", first_clip_var, 1, 10},
                 {w::bwf_check, "Broadcast WAV", bwf_var, 2, 0}};
    for (const auto& box : boxes) {
        make.check_box(box.path, box.text, box.variable);
        make.grid(box.path, {{"-row", 2},
                             {"-column", box.column},
                             {"-sticky", "e"},
                             {"-padx", list({5, box.pad_right})},
                             {"-pady", list({space.inner_gap, 0})}});
    }
}

}  // namespace

void build_output_panel(const WidgetMaker& make, const Spacing& space) {
    make.create("ttk::labelframe", w::output_frame,
                {{"-text", " Output Directory "},
                 {"-style", "Orvane.TLabelframe"},
                 {"-padding", space.panel_padding}});
    make.grid(
        w::output_frame,
        {{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.panel_gap})}});
    // Only column 1 is given the spare width, so the entry and the media list grow with the window
    // while the labels and Browse keep their size.
    make.weight("columnconfigure", w::output_frame, 1);
    // The rows are placed by grid number, but the order of these calls still matters: Tk's Tab key
    // follows the order in which sibling widgets were created, here top to bottom.
    build_folder_row(make, space);
    build_media_row(make, space);
    build_options_row(make, space);
}

}  // namespace zembrix::app
