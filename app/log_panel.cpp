/*
 * Lays out the window's log section and supplies the lines of its opening banner. build_log_panel
 * creates the labelled frame first, since Tk refuses a widget whose parent does not exist, then
 * puts the scrolling text in row 0 and the clear button in row 1. The text and its scroll bar each
 * hold a script that names the other, which keeps the two in step. start_up_banner touches no
 * widget and only returns strings.
 */
#include "app/panels.hpp"
#include "app/widget_names.hpp"
#include "batch/report.hpp"

namespace zembrix::app {

using tcl::list;

namespace {

namespace w = widgets;

// The text area and its scroll bar, which share one frame gridded as a unit.
void build_log_area(const WidgetMaker& make) {
    const char* log_area = ".main.log.area";
    const char* log_scroll = ".main.log.area.scroll";
    make.create("frame", log_area,
                {{"-bg", make.color("bg_light")}, {"-borderwidth", 0}, {"-highlightthickness", 0}});
    make.grid(log_area, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    // Tk appends the scroll request to this list, so a jump to the halfway point runs the text's
    // "yview moveto 0.5". The text is created after the bar, which works because the name is
    // looked up only when the bar is used.
    make.create("ttk::scrollbar", log_scroll,
                {{"-orient", "vertical"}, {"-command", list({w::log_text, "yview"})}});
    make.create("text", w::log_text,
                {{"-wrap", "word"},
                 {"-height", 10},
                 {"-font", make.font("Consolas", 9)},
                 {"-bg", make.color("bg_light")},
                 {"-fg", make.color("text")},
                 {"-insertbackground", make.color("gold")},
                 {"-borderwidth", 0},
                 {"-highlightthickness", 0},
                 {"-yscrollcommand", list({log_scroll, "set"})}});
    // The bar is packed before the text because pack hands out space in that order: in a narrow
    // window the text shrinks and the bar stays visible.
    make.pack(log_scroll, {{"-side", "right"}, {"-fill", "y"}});
    make.pack(w::log_text, {{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
}

}  // namespace

void build_log_panel(const WidgetMaker& make, const Spacing& space) {
    const char* log_btn_frame = ".main.log.buttons";
    make.create("ttk::labelframe", w::log_frame,
                {{"-text", " Extraction Log "},
                 {"-style", "Orvane.TLabelframe"},
                 {"-padding", space.log_padding}});
    make.grid(w::log_frame, {{"-row", 5}, {"-column", 0}, {"-sticky", "nsew"}});
    make.weight("columnconfigure", w::log_frame, 0);
    // Spare height goes to row 0, so the button row below keeps its own height.
    make.weight("rowconfigure", w::log_frame, 0);
    build_log_area(make);

    make.create("ttk::frame", log_btn_frame, {{"-style", "Accent.TFrame"}});
    make.grid(
        log_btn_frame,
        {{"-row", 1}, {"-column", 0}, {"-sticky", "e"}, {"-pady", list({space.inner_gap, 0})}});
    make.create("button", w::btn_clear_log,
                {{"-text", "Clear Log"},
                 {"-command", "::zembrix::clear_log"},
                 {"-bg", make.color("accent")},
                 {"-fg", make.color("text_dim")},
                 {"-font", make.font("Segoe UI", 8)},
                 {"-relief", "flat"},
                 {"-padx", 10},
                 {"-pady", 3},
                 {"-cursor", "hand2"}});
    make.pack(w::btn_clear_log, {{"-side", "right"}});
}

// An empty string stands for a blank line, and "[filename]" is literal text that is not filled in
// here.
std::vector<std::string> start_up_banner() {
    return {
        batch::kDoubleRule,
        "   ZEMBRIX - ORVANE EDITION v" + batch::version(),
        "   Professional timeline-accurate audio extraction",
        batch::kDoubleRule,
        "",
        "FEATURES:",
        "  - Consolidated timeline export (clips at correct positions)",
        "  - Crossfade support (smooth blending between overlapping clips)",
        "  - Automatic voice/music track separation",
        "  - Stereo L/R channel combination",
        "  - Support for 16-bit and 24-bit WAV",
        "  - Batch processing multiple AAF files",
        "",
        "OUTPUT FILES:",
        "  [filename]_voice.wav",
        "  [filename]_music.wav",
        "",
    };
}

}  // namespace zembrix::app
