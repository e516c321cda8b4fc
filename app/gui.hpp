#pragma once

// The application object: the one window, its theme and widgets, the input
// list, the output folder, the log panel and the batch controls. Extraction
// itself lives in the GUI-free library; the window only starts it on a worker
// thread and shows what the worker reports.

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/handover.hpp"
#include "app/logo.hpp"
#include "app/tcl.hpp"
#include "batch/inputs.hpp"
#include "batch/runner.hpp"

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

struct GuiOptions {
    // Searched in order; the first that exists is the resource folder.
    std::vector<std::filesystem::path> resource_dirs = default_resource_dirs();
    // Called on the worker thread with every line the batch logs, before the
    // line is handed to the UI thread.
    std::function<void(const std::string&)> worker_log_tap;
};

class ZembrixGUI {
  public:
    // `root` is an interpreter with Tk loaded; its main window "." is the window.
    explicit ZembrixGUI(Tcl_Interp* root, GuiOptions options = {});
    ~ZembrixGUI();
    ZembrixGUI(const ZembrixGUI&) = delete;
    ZembrixGUI& operator=(const ZembrixGUI&) = delete;

    void setup_orvane_style();
    bool load_logo();
    void setup_orvane_ui();

    void add_files();
    void add_folder();
    void remove_selected();
    void clear_all();
    void update_file_count();
    void browse_output();
    // The media folders row: folders searched for linked media after each
    // input's own folder, in the order listed.
    void add_media_folder();
    void remove_media_folders();
    void clear_media_folders();
    // Any thread. On the UI thread the line is appended at once; from any other
    // thread it is handed over and appended in the order issued.
    void log(const std::string& message);
    void clear_log();

    // The files given on the program's command line (the platform's bytes),
    // added as "+ Add Files" adds picked ones; a folder adds its ".aaf" files
    // as "+ Add Folder" does. Relative paths are taken from the current folder.
    void open_files(const std::vector<std::string>& paths);

    // Registers the file list as the drop target; never fails outward.
    void setup_drag_drop();
    // `data` is the drop data in Tcl list syntax.
    void on_drop(std::string_view data);

    void process_files();
    void stop_processing();

    const std::map<std::string, std::string>& colors() const { return colors_; }
    const std::vector<std::string>& file_list() const { return file_list_.paths(); }
    const std::vector<std::string>& media_folders() const { return media_folders_; }
    bool processing() const { return shared_->processing; }
    bool stop_requested() const { return shared_->stop_requested; }
    bool has_logo() const { return !logo_image_.empty(); }
    const std::string& logo_image() const { return logo_image_; }
    // A batch thread has been started and has not yet returned.
    bool worker_running() const { return shared_->worker_running; }
    bool window_closed() const { return window_closed_; }
    // The size the window opens at on its screen.
    const WindowFit& window_fit() const { return fit_; }

  private:
    // What the UI thread and a batch worker share; it outlives both.
    struct Shared {
        std::atomic<bool> processing{false};
        std::atomic<bool> stop_requested{false};
        std::atomic<bool> worker_running{false};
        Handover handover;
    };

    // The constructor's steps after the window is known.
    void build();
    using Options = std::initializer_list<std::pair<const char*, tcl::Obj>>;
    void tk(std::initializer_list<tcl::Obj> words);
    // "{kind} {path} -option value ..." as one command.
    void create(const char* kind, const char* path, Options options);
    // A flat button of the panels: primary (gold on the button colour) or secondary.
    void flat_button(const char* path, const char* text, bool primary, const char* command);
    // A list of paths in the panels' look (several rows selectable), scrolled by `scrollbar`.
    void list_box(const char* path, const char* scrollbar, int rows, const tcl::Obj& font);
    // A check box of the Output Directory panel, bound to `variable` (0 or 1).
    void check_box(const char* path, const char* text, const char* variable);
    void grid(const char* path, Options options);
    void pack(const char* path, Options options);
    // Gives row or column `index` of `path` weight 1 ("rowconfigure"/"columnconfigure").
    void weight(const char* axis, const char* path, int index);
    // The steps of setup_orvane_ui, top to bottom.
    void build_header();
    void build_file_panel();
    void build_output_panel();
    void build_run_panel();
    void build_log_panel();
    void build_footer();
    void write_banner();
    std::string tk_result(std::initializer_list<tcl::Obj> words);
    void choose_fonts();
    // A font description; "Segoe UI" and "Consolas" stand for the faces
    // chosen by `choose_fonts`.
    tcl::Obj font(const char* family, int size, const char* style = nullptr) const;
    void message_box(const char* icon, const std::string& title, const std::string& text);
    void append_log(const std::string& text);
    bool add_path(const std::string& path, const std::string& row);
    // Adds the ".aaf" entries of `folder`, in name order; the number added,
    // nothing when the folder cannot be listed.
    std::optional<std::size_t> add_folder_files(const std::string& folder);
    void bind_commands();
    // The rows of `listbox` selected, highest first; a "No Selection" box
    // with `text` when none is.
    std::vector<int> selected_rows(const char* listbox, std::size_t size, const char* text);
    void start_worker(std::vector<std::string> files, std::string output_base_dir,
                      std::vector<std::filesystem::path> media_dirs, batch::BatchOptions options);
    // The run panel at rest: the extract button enabled with its own text, STOP disabled.
    void restore_buttons();
    static void on_structure(ClientData self, XEvent* event);

    Tcl_Interp* root_;
    Tk_Window main_window_;
    GuiOptions options_;
    std::map<std::string, std::string> colors_;
    std::map<std::string, std::string> font_families_;
    batch::InputList file_list_;
    std::vector<std::string> media_folders_;
    std::shared_ptr<Shared> shared_;
    std::string logo_image_;
    tcl::Commands commands_;
    bool window_closed_ = false;
    WindowFit fit_;
    std::thread worker_;
};

// "{width}x{height}+{x}+{y}" placing a window in the middle of the screen;
// x or y come out negative when the window is larger than the screen.
std::string centred_geometry(int width, int height, int screen_width, int screen_height);

// Start-up after the application object: lets pending layout run, centres
// the window and sets the minimum size of `fit`.
void centre_window(Tcl_Interp* interp, const WindowFit& fit);

}  // namespace zembrix::app
