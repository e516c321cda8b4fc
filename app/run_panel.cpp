/*
 * Builds grid row 4 of the main frame: the two buttons side by side, with the progress bar under
 * them. The widgets start in the idle state, extract enabled and stop disabled. ZembrixGUI in
 * worker.cpp later changes them through the same names in `widgets`, so the literal frame paths
 * here must stay prefixes of those names.
 */
#include "app/panels.hpp"
#include "app/widget_names.hpp"

namespace zembrix::app {

using tcl::list;

void build_run_panel(const WidgetMaker& make, const Spacing& space) {
    namespace w = widgets;

    const char* process_frame = ".main.process";
    const char* buttons_frame = ".main.process.buttons";
    make.create("ttk::frame", process_frame, {{"-style", "Dark.TFrame"}});
    // A two-element -pady is top then bottom, so the gap falls only below the panel.
    make.grid(
        process_frame,
        {{"-row", 4}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.panel_gap})}});
    make.weight("columnconfigure", process_frame, 0);
    make.create("ttk::frame", buttons_frame, {{"-style", "Dark.TFrame"}});
    make.grid(buttons_frame, {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    // Only column 0 has weight, so extra width goes to the extract button and STOP in column 1
    // keeps its own size.
    make.weight("columnconfigure", buttons_frame, 0);
    // restore_buttons sets this same text again after a batch; change both together.
    make.create("button", w::process_btn,
                {{"-text", "EXTRACT ALL AUDIO"},
                 {"-command", "::zembrix::process_files"},
                 {"-bg", make.color("gold")},
                 {"-fg", make.color("bg_dark")},
                 {"-font", make.font("Segoe UI", 12, "bold")},
                 {"-relief", "flat"},
                 {"-padx", 30},
                 {"-pady", 12},
                 {"-activebackground", make.color("success")},
                 {"-activeforeground", make.color("bg_dark")},
                 {"-cursor", "hand2"}});
    make.grid(w::process_btn,
              {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-padx", list({0, 10})}});
    make.create("button", w::stop_btn,
                {{"-text", "STOP"},
                 {"-command", "::zembrix::stop_processing"},
                 {"-bg", make.color("accent")},
                 {"-fg", make.color("text_dim")},
                 {"-font", make.font("Segoe UI", 12, "bold")},
                 {"-relief", "flat"},
                 {"-padx", 20},
                 {"-pady", 12},
                 {"-cursor", "hand2"},
                 {"-state", "disabled"}});
    make.grid(w::stop_btn, {{"-row", 0}, {"-column", 1}});
    // No -maximum is given here: process_files sets it to the number of files before each batch.
    make.create("ttk::progressbar", w::progress,
                {{"-mode", "determinate"}, {"-style", "Orvane.Horizontal.TProgressbar"}});
    make.grid(
        w::progress,
        {{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({space.inner_gap, 0})}});
}

}  // namespace zembrix::app
