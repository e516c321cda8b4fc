#pragma once

// The names the window's parts are reached by: the Tk path names of the
// widgets other operations (and the tests) reach, and the Tcl variables bound
// to the output panel's entry and check boxes.

namespace zembrix::app {

// Tk path names of the widgets other operations (and the tests) reach.
namespace widgets {
inline constexpr const char* main_frame = ".main";
inline constexpr const char* header_frame = ".main.header";
inline constexpr const char* logo_label = ".main.header.logo";
inline constexpr const char* title_label = ".main.header.titles.title";
inline constexpr const char* canvas = ".main.separator";
inline constexpr const char* file_frame = ".main.files";
inline constexpr const char* btn_add = ".main.files.buttons.add";
inline constexpr const char* btn_folder = ".main.files.buttons.folder";
inline constexpr const char* btn_remove = ".main.files.buttons.remove";
inline constexpr const char* btn_clear = ".main.files.buttons.clear";
inline constexpr const char* file_listbox = ".main.files.list.box";
inline constexpr const char* file_count_label = ".main.files.count";
inline constexpr const char* output_frame = ".main.output";
inline constexpr const char* output_entry = ".main.output.entry";
inline constexpr const char* btn_browse = ".main.output.browse";
inline constexpr const char* output_info = ".main.output.info";
inline constexpr const char* media_listbox = ".main.output.media.box";
inline constexpr const char* btn_media_add = ".main.output.media.buttons.add";
inline constexpr const char* btn_media_remove = ".main.output.media.buttons.remove";
inline constexpr const char* btn_media_clear = ".main.output.media.buttons.clear";
inline constexpr const char* bwf_check = ".main.output.bwf";
inline constexpr const char* first_clip_check = ".main.output.first_clip";
inline constexpr const char* process_btn = ".main.process.buttons.extract";
inline constexpr const char* stop_btn = ".main.process.buttons.stop";
inline constexpr const char* progress = ".main.process.progress";
inline constexpr const char* log_frame = ".main.log";
inline constexpr const char* log_text = ".main.log.area.text";
inline constexpr const char* btn_clear_log = ".main.log.buttons.clear";
inline constexpr const char* footer_left = ".main.footer.left";
inline constexpr const char* footer_right = ".main.footer.right";
}  // namespace widgets

// The Tcl variable bound to the output entry.
inline constexpr const char* output_dir_var = "::zembrix::output_dir";
// The Tcl variable of the "Broadcast WAV" check box: 1 when ticked.
inline constexpr const char* bwf_var = "::zembrix::bwf";
// The Tcl variable of the "Start stems at the first clip" check box: 1 when ticked.
inline constexpr const char* first_clip_var = "::zembrix::first_clip";

}  // namespace zembrix::app
