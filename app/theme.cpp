/*
 * Holds the colour table, finds usable font families and writes both into ttk's styles. A Theme
 * needs its colours filled before apply_orvane_style runs, because a missing name makes `at`
 * throw. Classic Tk widgets such as button and listbox ignore ttk styles, so WidgetMaker passes
 * them the same colours as plain options.
 */
#include "app/theme.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace zembrix::app {

using tcl::list;
using tcl::Obj;

// Builds a Tcl list of family, size and optional style. With "Consolas" mapped to "DejaVu Sans
// Mono", size 9 gives {DejaVu Sans Mono} 9, the spaces kept inside one element. A family with no
// entry in the map is used as it stands.
Obj Theme::font(const char* family, int size, const char* style) const {
    const auto found = font_families.find(family);
    Obj f = list({found == font_families.end() ? family : found->second, size});
    // Appending in place is allowed because `f` holds the only reference to the new list.
    if (style) Tcl_ListObjAppendElement(nullptr, f.get(), Obj(style).get());
    return f;
}

// Code elsewhere looks these keys up with `at`, so renaming or dropping one turns its uses into
// exceptions at run time.
std::map<std::string, std::string> orvane_colors() {
    return {
        {"bg_dark", "#0d0d0d"},  {"bg_medium", "#1a1410"},    {"bg_light", "#2a2015"},
        {"accent", "#3d2a10"},   {"highlight", "#5a4020"},    {"text", "#f5e6d3"},
        {"text_dim", "#c9a87c"}, {"success", "#d4af37"},      {"gold", "#ffd700"},
        {"button", "#8b6914"},   {"button_hover", "#a67c00"}, {"border", "#4a3520"},
    };
}

std::map<std::string, std::string> choose_fonts(Tcl_Interp* interp) {
    // Where a named family is not installed, a substitute of similar metrics;
    // the toolkit's own choice (for Consolas often a much taller face) would
    // take rows from the file list.
    const auto installed = tcl::elements(interp, tcl::call(interp, {"font", "families"}));
    // Returns the wanted family if installed, else the first installed substitute in the order
    // listed: with only Liberation Sans and Noto Sans present, "Segoe UI" becomes Liberation Sans.
    // Names must match exactly.
    auto pick = [&](const char* wanted, std::initializer_list<const char*> substitutes) {
        if (std::find(installed.begin(), installed.end(), wanted) != installed.end()) return wanted;
        for (const char* substitute : substitutes) {
            if (std::find(installed.begin(), installed.end(), substitute) != installed.end()) {
                return substitute;
            }
        }
        // With no substitute installed either, the wanted name is kept and Tk makes its own
        // choice.
        return wanted;
    };
    std::map<std::string, std::string> families;
    families["Segoe UI"] = pick("Segoe UI", {"DejaVu Sans", "Liberation Sans", "Noto Sans"});
    families["Consolas"] = pick("Consolas", {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono"});
    return families;
}

void apply_orvane_style(Tcl_Interp* interp, const Theme& theme) {
    const auto& c = theme.colors;
    // Puts "ttk::style configure" in front of the words, so each call below gives just a style
    // name and its options.
    auto style = [interp](std::initializer_list<Obj> words) {
        std::vector<Obj> all{"ttk::style", "configure"};
        all.insert(all.end(), words);
        tcl::call(interp, all);
    };
    // Has to come first: ttk stores style settings in the current theme, so any made before the
    // switch would stay with the previous one.
    tcl::call(interp, {"ttk::style", "theme", "use", "clam"});
    // The root window is a classic widget, so it takes its background directly.
    tcl::call(interp, {".", "configure", "-background", c.at("bg_dark")});

    style({"Dark.TFrame", "-background", c.at("bg_dark")});
    style({"Accent.TFrame", "-background", c.at("bg_medium")});
    style({"Card.TFrame", "-background", c.at("bg_light")});
    style({"Title.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("gold"), "-font",
           theme.font("Segoe UI", 20, "bold")});
    style({"Subtitle.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("text_dim"),
           "-font", theme.font("Segoe UI", 10)});
    style({"Dark.TLabel", "-background", c.at("bg_medium"), "-foreground", c.at("text"), "-font",
           theme.font("Segoe UI", 9)});
    style({"Header.TLabel", "-background", c.at("bg_medium"), "-foreground", c.at("gold"), "-font",
           theme.font("Segoe UI", 10, "bold")});
    style({"Orvane.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("success"), "-font",
           theme.font("Segoe UI", 9)});
    style({"Gold.TButton", "-background", c.at("button"), "-foreground", c.at("text"), "-font",
           theme.font("Segoe UI", 10, "bold"), "-borderwidth", 0, "-focuscolor", "none"});
    style({"Orvane.TLabelframe", "-background", c.at("bg_medium"), "-foreground", c.at("gold"),
           "-borderwidth", 2, "-relief", "flat"});
    // ttk draws a labelframe's caption with this separate ".Label" style, so it needs its own
    // colours and font.
    style({"Orvane.TLabelframe.Label", "-background", c.at("bg_medium"), "-foreground",
           c.at("gold"), "-font", theme.font("Segoe UI", 10, "bold")});
    // A map is a list of state and value pairs; while the button is active it overrides the
    // background configured above.
    tcl::call(interp, {"ttk::style", "map", "Gold.TButton", "-background",
                       list({"active", c.at("button_hover")})});
    // The batch's progress: filled in the theme's accent, the gold of its
    // headings and separator, on the ground of the lists.
    const std::string& fill = c.at("gold");
    // clam shades the bar's edges with the light and dark colours; giving all three the same value
    // makes it flat. build_run_panel uses this style by name.
    style({"Orvane.Horizontal.TProgressbar", "-background", fill, "-lightcolor", fill, "-darkcolor",
           fill, "-troughcolor", c.at("bg_light"), "-bordercolor", c.at("border")});
}

}  // namespace zembrix::app
