/*
 * Derives the window's size from the screen and places it. One WindowFit carries the decision:
 * fit_window makes it, spacing_of reads its compact flag for the gaps, and centre_window takes its
 * minimum size but asks Tk for the actual size.
 */
#include "app/geometry.hpp"

#include <algorithm>

#include "app/tcl.hpp"

namespace zembrix::app {

namespace {

// Positional values in the field order of Spacing; moving a field there would silently swap gaps.
constexpr Spacing kSpacing{25, 20, 15, 15, 15, 10, 10, 5};
constexpr Spacing kCompactSpacing{10, 8, 8, 8, 6, 4, 4, 3};

}  // namespace

const Spacing& spacing_of(const WindowFit& fit) {
    return fit.compact ? kCompactSpacing : kSpacing;
}

std::string centred_geometry(int width, int height, int screen_width, int screen_height) {
    // Halves rounded down, as integer division of non-negative sizes does.
    const int x = screen_width / 2 - width / 2;
    const int y = screen_height / 2 - height / 2;
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

WindowFit fit_window(int screen_width, int screen_height) {
    WindowFit fit;
    const auto shrink = [](int size, int screen) {
        return size <= screen ? size : static_cast<int>(static_cast<long long>(screen) * 9 / 10);
    };
    fit.width = shrink(fit.width, screen_width);
    // On 1366 x 768 the width stays 950, while the height becomes 768 * 9 / 10 = 691, which also
    // caps the minimum height and makes the window compact.
    fit.height = shrink(fit.height, screen_height);
    fit.min_width = std::min(fit.min_width, fit.width);
    fit.min_height = std::min(fit.min_height, fit.height);
    fit.compact = fit.height < 850;
    return fit;
}

void centre_window(Tcl_Interp* interp, const WindowFit& fit) {
    auto number = [interp](const char* what) {
        return std::stoi(tcl::call(interp, {"winfo", what, "."}).str());
    };
    // Before this runs, Tk may still report a new window as 1 x 1, which would put its corner at
    // the centre.
    tcl::call(interp, {"update", "idletasks"});
    const std::string geometry = centred_geometry(number("width"), number("height"),
                                                  number("screenwidth"), number("screenheight"));
    tcl::call(interp, {"wm", "geometry", ".", geometry});
    tcl::call(interp, {"wm", "minsize", ".", fit.min_width, fit.min_height});
}

}  // namespace zembrix::app
