/*
 * Builds the top and the bottom of the window. build_header also makes the main frame and its
 * stretching rules, so it has to run before the other panels, which are placed in that frame's
 * grid. It fills rows 0 and 1 with the titles and a separator line; build_footer takes row 6,
 * below the log. Colours and fonts come from the WidgetMaker, gaps from the Spacing.
 */
#include "app/panels.hpp"
#include "app/widget_names.hpp"
#include "batch/report.hpp"

namespace zembrix::app {

using tcl::list;

namespace {

namespace w = widgets;

// The product's name, edition and what it does, right of the logo.
void build_titles(const WidgetMaker& make) {
    const char* title_box = ".main.header.titles";
    const char* subtitle_label = ".main.header.titles.subtitle";
    const char* desc_label = ".main.header.titles.desc";
    make.create("ttk::frame", title_box, {{"-style", "Dark.TFrame"}});
    make.grid(title_box, {{"-row", 0}, {"-column", 1}, {"-sticky", "w"}});
    make.create("ttk::label", w::title_label, {{"-text", "ZEMBRIX"}, {"-style", "Title.TLabel"}});
    // The titles are packed while their box sits in a grid: Tk does not let both managers work in
    // the same parent, so new labels in this box must be packed too.
    make.pack(w::title_label, {{"-anchor", "w"}});
    make.create("ttk::label", subtitle_label,
                {{"-text", "ORVANE EDITION v" + batch::version()}, {"-style", "Orvane.TLabel"}});
    // A pair pads top and bottom separately: 2 pixels above, none below.
    make.pack(subtitle_label, {{"-anchor", "w"}, {"-pady", list({2, 0})}});
    make.create("ttk::label", desc_label,
                {{"-text", "Professional timeline-accurate audio extraction from AAF files"},
                 {"-style", "Subtitle.TLabel"}});
    make.pack(desc_label, {{"-anchor", "w"}, {"-pady", list({5, 0})}});
}

}  // namespace

void build_header(const WidgetMaker& make, const Spacing& space, const std::string& logo_image) {
    // Without weight on the window's only cell, the main frame would keep its natural size and not
    // follow the window.
    make.weight("columnconfigure", ".", 0);
    make.weight("rowconfigure", ".", 0);

    // Main frame and header.
    make.create("ttk::frame", w::main_frame,
                {{"-style", "Dark.TFrame"}, {"-padding", space.main_padding}});
    make.grid(w::main_frame, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    // The log panel (row 5) takes any height the window gains or loses; the
    // file list keeps its four rows.
    make.weight("columnconfigure", w::main_frame, 0);
    make.weight("rowconfigure", w::main_frame, 5);

    make.create("ttk::frame", w::header_frame, {{"-style", "Dark.TFrame"}});
    make.grid(
        w::header_frame,
        {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.header_gap})}});
    // Spare width goes to the titles' column, so column 0 stays as wide as the logo and the titles
    // remain next to it.
    make.weight("columnconfigure", w::header_frame, 1);

    // An empty name means no picture was loaded; column 0 then stays empty and takes no width.
    if (!logo_image.empty()) {
        // The logo is the window's icon too.
        tcl::try_call(make.interp(), {"wm", "iconphoto", ".", logo_image});
        // The classic label is used because it accepts -bg; a ttk label takes its background from
        // a style or -background.
        make.create("label", w::logo_label,
                    {{"-image", logo_image}, {"-bg", make.color("bg_dark")}});
        make.grid(w::logo_label,
                  {{"-row", 0}, {"-column", 0}, {"-rowspan", 2}, {"-padx", list({0, 20})}});
    }

    build_titles(make);

    make.create("canvas", w::canvas,
                {{"-height", 2}, {"-bg", make.color("bg_dark")}, {"-highlightthickness", 0}});
    // A 2 pixel line centred on y = 1 fills the canvas's height of 2. The length fits the opening
    // width with normal gaps: 950 - 2 * 25 = 900.
    make.tk({w::canvas, "create", "line", 0, 1, 900, 1, "-fill", make.color("gold"), "-width", 2});
    make.grid(w::canvas, {{"-row", 1},
                          {"-column", 0},
                          {"-sticky", "ew"},
                          {"-pady", list({0, space.separator_gap})}});
}

void build_footer(const WidgetMaker& make, const Spacing& space) {
    const char* footer_frame = ".main.footer";
    make.create("ttk::frame", footer_frame, {{"-style", "Dark.TFrame"}});
    make.grid(
        footer_frame,
        {{"-row", 6}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({space.inner_gap, 0})}});
    // A font given on the widget overrides the one of its style, so the footer can share the
    // styles of the header at a smaller size.
    make.create("ttk::label", w::footer_left,
                {{"-text", batch::product_url()},
                 {"-style", "Subtitle.TLabel"},
                 {"-font", make.font("Segoe UI", 8)}});
    make.pack(w::footer_left, {{"-side", "left"}});
    make.create("ttk::label", w::footer_right,
                {{"-text", "Wyndrel"},
                 {"-style", "Orvane.TLabel"},
                 {"-font", make.font("Segoe UI", 9, "bold")}});
    // Packed to opposite sides, the two labels leave the spare width between them.
    make.pack(w::footer_right, {{"-side", "right"}});
}

}  // namespace zembrix::app
