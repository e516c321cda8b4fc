#pragma once

// The window's geometry: its size on a screen, where it opens, and the gaps
// of its layout.

#include <tcl.h>

#include <string>

namespace zembrix::app {

// The window's size and minimum size on a screen. Where the screen holds
// 950 x 850 they are 950 x 850 and 850 x 750; otherwise each side that does not
// fit is the screen's less 10 %, the minimum is no larger than the window, and
// a window lower than 850 sets its panels closer together.
struct WindowFit {
    int width = 950;
    int height = 850;
    int min_width = 850;
    int min_height = 750;
    bool compact = false;
    bool operator==(const WindowFit&) const = default;
};
WindowFit fit_window(int screen_width, int screen_height);

// "{width}x{height}+{x}+{y}" placing a window in the middle of the screen;
// x or y come out negative when the window is larger than the screen.
std::string centred_geometry(int width, int height, int screen_width, int screen_height);

// Start-up after the application object: lets pending layout run, centres
// the window and sets the minimum size of `fit`.
void centre_window(Tcl_Interp* interp, const WindowFit& fit);

// Gaps of the layout in pixels: around the main frame, below the header, below
// the separator, between the panels, inside the panels, between the parts of a
// panel, and above and below the output entry's text. A compact window (on a
// low screen) sets them closer.
struct Spacing {
    int main_padding, header_gap, separator_gap, panel_gap, panel_padding, log_padding, inner_gap,
        entry_pad;
};
const Spacing& spacing_of(const WindowFit& fit);

}  // namespace zembrix::app
