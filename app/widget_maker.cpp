/*
 * Turns C++ option lists into Tk commands run through tcl::call. Most methods end in `create`,
 * which puts two leading words before the options and so serves widget classes and the geometry
 * managers alike. A command Tk rejects throws tcl::Error, which leaves the panel partly built.
 * Parents must be created before their children, and a widget before it is laid out.
 */
#include "app/widget_maker.hpp"

#include <vector>

namespace zembrix::app {

using tcl::list;
using tcl::Obj;

void WidgetMaker::tk(std::initializer_list<Obj> words) const {
    tcl::call(interp_, words);
}

// For example, "grid", ".main.process" and {"-row", 4} run as: grid .main.process -row 4. Options
// keep the order given.
void WidgetMaker::create(const char* kind, const char* path, Options options) const {
    std::vector<Obj> words{kind, path};
    for (const auto& [name, value] : options) {
        words.emplace_back(name);
        words.push_back(value);
    }
    tcl::call(interp_, words);
}

// `primary` picks the resting and hover colours as a pair: "button" with "button_hover", or
// "accent" with "highlight". Tk evaluates `command` as a script on each click, so pass a fixed
// command name, not text built from data.
void WidgetMaker::flat_button(const char* path, const char* text, bool primary,
                              const char* command) const {
    const auto& c = theme_.colors;
    create("button", path,
           {{"-text", text},
            {"-command", command},
            {"-bg", c.at(primary ? "button" : "accent")},
            {"-fg", c.at(primary ? "text" : "text_dim")},
            {"-font", primary ? theme_.font("Segoe UI", 9, "bold") : theme_.font("Segoe UI", 9)},
            {"-relief", "flat"},
            {"-padx", 15},
            {"-pady", 5},
            {"-activebackground", c.at(primary ? "button_hover" : "highlight")},
            {"-activeforeground", c.at("text")},
            {"-cursor", "hand2"}});
}

// Packing order sets the order from left to right. `padx` may be one number or a left and right
// pair. Tk refuses to mix pack and grid in one parent, so the row needs a frame of its own.
void WidgetMaker::button_row(std::initializer_list<RowButton> buttons) const {
    for (const RowButton& button : buttons) {
        flat_button(button.path, button.text, button.primary, button.command);
        pack(button.path, {{"-side", "left"}, {"-padx", button.padx}});
    }
}

// chosen_options compares the variable's value with "1", so -onvalue has to stay 1.
void WidgetMaker::check_box(const char* path, const char* text, const char* variable) const {
    const auto& c = theme_.colors;
    create("checkbutton", path,
           {{"-text", text},
            {"-variable", variable},
            {"-onvalue", 1},
            {"-offvalue", 0},
            {"-font", theme_.font("Segoe UI", 9)},
            {"-bg", c.at("bg_medium")},
            {"-fg", c.at("text")},
            {"-activebackground", c.at("bg_medium")},
            {"-activeforeground", c.at("gold")},
            {"-selectcolor", c.at("bg_light")},
            {"-highlightthickness", 0},
            {"-borderwidth", 0},
            {"-cursor", "hand2"}});
}

// The two widgets drive each other by path: scrolling runs `path yview ...`, and the list reports
// its visible part by running `scrollbar set first last`. The bar is made first so that it exists
// when the list first reports.
void WidgetMaker::scrolled_list(const char* path, const char* scrollbar, int rows, const Obj& font,
                                const char* sticky) const {
    create("ttk::scrollbar", scrollbar,
           {{"-orient", "vertical"}, {"-command", list({path, "yview"})}});
    grid(scrollbar, {{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    const auto& c = theme_.colors;
    create("listbox", path,
           {{"-selectmode", "extended"},
            {"-height", rows},
            {"-font", font},
            {"-bg", c.at("bg_light")},
            {"-fg", c.at("text")},
            {"-selectbackground", c.at("button")},
            {"-selectforeground", c.at("gold")},
            {"-borderwidth", 0},
            {"-highlightthickness", 1},
            {"-highlightcolor", c.at("border")},
            {"-highlightbackground", c.at("border")},
            {"-yscrollcommand", list({scrollbar, "set"})}});
    // No row or column gets weight here, so the caller must add it to the parent frame for
    // `sticky` to stretch the list.
    grid(path, {{"-row", 0}, {"-column", 0}, {"-sticky", sticky}});
}

void WidgetMaker::grid(const char* path, Options options) const {
    create("grid", path, options);
}

void WidgetMaker::pack(const char* path, Options options) const {
    create("pack", path, options);
}

// `path` is the container, not the child in the cell. Grid's default weight is 0, which leaves a
// row or column at its requested size when the window grows.
void WidgetMaker::weight(const char* axis, const char* path, int index) const {
    tk({"grid", axis, path, index, "-weight", 1});
}

}  // namespace zembrix::app
