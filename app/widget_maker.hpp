#pragma once

// Makes the panels' widgets in the window's theme and lays them out. Every
// command is run as separate words: a text or a path is always data.

#include <tcl.h>

#include <initializer_list>
#include <utility>

#include "app/tcl.hpp"
#include "app/theme.hpp"

namespace zembrix::app {

// One button of a row of flat buttons packed from the left, `padx` apart.
struct RowButton {
    const char* path;
    const char* text;
    bool primary;
    const char* command;
    tcl::Obj padx;
};

class WidgetMaker {
  public:
    using Options = std::initializer_list<std::pair<const char*, tcl::Obj>>;

    WidgetMaker(Tcl_Interp* interp, const Theme& theme) : interp_(interp), theme_(theme) {}

    Tcl_Interp* interp() const { return interp_; }
    const std::string& color(const char* name) const { return theme_.colors.at(name); }
    tcl::Obj font(const char* family, int size, const char* style = nullptr) const {
        return theme_.font(family, size, style);
    }

    void tk(std::initializer_list<tcl::Obj> words) const;
    // "{kind} {path} -option value ..." as one command.
    void create(const char* kind, const char* path, Options options) const;
    // A flat button of the panels: primary (gold on the button colour) or secondary.
    void flat_button(const char* path, const char* text, bool primary, const char* command) const;
    // Flat buttons packed from the left in the order given.
    void button_row(std::initializer_list<RowButton> buttons) const;
    // A list of paths in the panels' look (several rows selectable) and its
    // vertical scroll bar `scrollbar` right of it, in the first row of their
    // frame's grid; the list is gridded with `sticky`.
    void scrolled_list(const char* path, const char* scrollbar, int rows, const tcl::Obj& font,
                       const char* sticky) const;
    // A check box of the Output Directory panel, bound to `variable` (0 or 1).
    void check_box(const char* path, const char* text, const char* variable) const;
    void grid(const char* path, Options options) const;
    void pack(const char* path, Options options) const;
    // Gives row or column `index` of `path` weight 1 ("rowconfigure"/"columnconfigure").
    void weight(const char* axis, const char* path, int index) const;

  private:
    Tcl_Interp* interp_;
    const Theme& theme_;
};

}  // namespace zembrix::app
