#include "app/panels.hpp"
#include "app/widget_names.hpp"

namespace zembrix::app {

using tcl::list;

void build_file_panel(const WidgetMaker& make, const Spacing& space) {
    namespace w = widgets;

    make.create("ttk::labelframe", w::file_frame,
                {{"-text", " AAF Files "},
                 {"-style", "Orvane.TLabelframe"},
                 {"-padding", space.panel_padding}});
    make.grid(
        w::file_frame,
        {{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", list({0, space.panel_gap})}});
    make.weight("columnconfigure", w::file_frame, 0);
    make.weight("rowconfigure", w::file_frame, 1);

    const char* button_frame = ".main.files.buttons";
    make.create("ttk::frame", button_frame, {{"-style", "Accent.TFrame"}});
    make.grid(
        button_frame,
        {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.inner_gap})}});
    make.flat_button(w::btn_add, "+ Add Files", true, "::zembrix::add_files");
    make.pack(w::btn_add, {{"-side", "left"}, {"-padx", list({0, 5})}});
    make.flat_button(w::btn_folder, "+ Add Folder", true, "::zembrix::add_folder");
    make.pack(w::btn_folder, {{"-side", "left"}, {"-padx", 5}});
    make.flat_button(w::btn_remove, "Remove Selected", false, "::zembrix::remove_selected");
    make.pack(w::btn_remove, {{"-side", "left"}, {"-padx", 5}});
    make.flat_button(w::btn_clear, "Clear All", false, "::zembrix::clear_all");
    make.pack(w::btn_clear, {{"-side", "left"}, {"-padx", 5}});

    const char* list_frame = ".main.files.list";
    const char* scrollbar = ".main.files.list.scroll";
    make.create("ttk::frame", list_frame, {{"-style", "Accent.TFrame"}});
    make.grid(list_frame, {{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    make.weight("columnconfigure", list_frame, 0);
    make.weight("rowconfigure", list_frame, 0);
    make.create("ttk::scrollbar", scrollbar,
                {{"-orient", "vertical"}, {"-command", list({w::file_listbox, "yview"})}});
    make.grid(scrollbar, {{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    make.list_box(w::file_listbox, scrollbar, 4, make.font("Consolas", 10));
    make.grid(w::file_listbox, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});

    make.create("ttk::label", w::file_count_label,
                {{"-text", "No files added"},
                 {"-style", "Dark.TLabel"},
                 {"-font", make.font("Segoe UI", 9, "italic")}});
    make.grid(
        w::file_count_label,
        {{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", list({space.inner_gap, 0})}});
}

}  // namespace zembrix::app
