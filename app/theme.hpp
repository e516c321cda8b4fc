#pragma once

// The window's theme: its colours by name, the installed faces its fonts use,
// and the ttk styles made of them.

#include <tcl.h>

#include <map>
#include <string>

#include "app/tcl.hpp"

namespace zembrix::app {

struct Theme {
    std::map<std::string, std::string> colors;
    // The installed faces standing for "Segoe UI" and "Consolas".
    std::map<std::string, std::string> font_families;

    // A font description; "Segoe UI" and "Consolas" stand for the faces in
    // `font_families`.
    tcl::Obj font(const char* family, int size, const char* style = nullptr) const;
};

// The Orvane colours by name ("bg_dark", "gold", "button", ...).
std::map<std::string, std::string> orvane_colors();

// The faces standing for "Segoe UI" and "Consolas": each itself where it is
// installed, else an installed substitute of similar metrics.
std::map<std::string, std::string> choose_fonts(Tcl_Interp* interp);

// The "clam" theme with the window's styles ("Dark.TFrame", "Gold.TButton",
// "Orvane.TLabelframe", ...) in the colours and fonts of `theme`.
void apply_orvane_style(Tcl_Interp* interp, const Theme& theme);

}  // namespace zembrix::app
