#pragma once

// The logo as the window shows it: a photo image of the interpreter.

#include <tcl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zembrix::app {

// The header's logo fits a box of this many pixels a side.
inline constexpr int logo_box = 80;

// The first logo file of the first of `resource_dirs` that is a folder, shrunk
// to fit logo_box × logo_box, as a new photo image; its name. Nothing when there
// is no such file or it cannot be read, decoded or shown; never throws.
std::optional<std::string> make_logo_photo(Tcl_Interp* interp,
                                           const std::vector<std::filesystem::path>& resource_dirs);

}  // namespace zembrix::app
