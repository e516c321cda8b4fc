#pragma once

// The window's panels, top to bottom, each built into the main frame's grid in
// the theme of `make` with the gaps of `space`. Their buttons run the
// "::zembrix::..." commands the application object binds.

#include <string>
#include <vector>

#include "app/geometry.hpp"
#include "app/widget_maker.hpp"

namespace zembrix::app {

// The main frame, the logo (when `logo_image` names one) and titles, and the
// gold line below them.
void build_header(const WidgetMaker& make, const Spacing& space, const std::string& logo_image);
// "AAF Files": the list buttons, the list and its count.
void build_file_panel(const WidgetMaker& make, const Spacing& space);
// "Output Directory": the folder entry and its Browse button, the media
// folders, and the options of the files.
void build_output_panel(const WidgetMaker& make, const Spacing& space);
// The extract and stop buttons and the progress bar.
void build_run_panel(const WidgetMaker& make, const Spacing& space);
// "Extraction Log": the text area and its Clear Log button.
void build_log_panel(const WidgetMaker& make, const Spacing& space);
// The product address and the maker's name.
void build_footer(const WidgetMaker& make, const Spacing& space);

// The lines the log panel starts with.
std::vector<std::string> start_up_banner();

}  // namespace zembrix::app
