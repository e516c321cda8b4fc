#pragma once

// The application object: the one window, its theme and widgets, the input
// list, the output folder, the log panel and the batch controls. Extraction
// itself lives in the GUI-free library; the window only starts it on a worker
// thread and shows what the worker reports.
//
// The object is defined in three files: gui.cpp (building the window, its
// commands and its log), input_actions.cpp (the input list, the output folder
// and the media folders) and worker.cpp (the batch). The panels it builds are
// in panels.hpp, its colours and fonts in theme.hpp, its size in geometry.hpp.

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

#include "app/geometry.hpp"
#include "app/handover.hpp"
#include "app/logo.hpp"
#include "app/tcl.hpp"
#include "app/theme.hpp"
#include "app/widget_names.hpp"
#include "batch/inputs.hpp"
#include "batch/runner.hpp"

namespace zembrix::app {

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

    const std::map<std::string, std::string>& colors() const { return theme_.colors; }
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

    // The constructor's steps after the window is known (gui.cpp).
    void build();
    void bind_commands();
    void write_banner();
    static void on_structure(ClientData self, XEvent* event);
    void tk(std::initializer_list<tcl::Obj> words);
    std::string tk_result(std::initializer_list<tcl::Obj> words);
    void message_box(const char* icon, const std::string& title, const std::string& text);
    void append_log(const std::string& text);

    // The input list and the media folders (input_actions.cpp).
    bool add_path(const std::string& path, const std::string& row);
    // Adds the ".aaf" entries of `folder`, in name order; the number added,
    // nothing when the folder cannot be listed.
    std::optional<std::size_t> add_folder_files(const std::string& folder);
    // The rows of `listbox` selected, highest first; a "No Selection" box
    // with `text` when none is.
    std::vector<int> selected_rows(const char* listbox, std::size_t size, const char* text);

    // The batch (worker.cpp).
    void start_worker(std::vector<std::string> files, std::string output_base_dir,
                      batch::BatchOptions options);
    // The run panel at rest: the extract button enabled with its own text, STOP disabled.
    void restore_buttons();

    Tcl_Interp* root_;
    Tk_Window main_window_;
    GuiOptions options_;
    Theme theme_;
    batch::InputList file_list_;
    std::vector<std::string> media_folders_;
    std::shared_ptr<Shared> shared_;
    std::string logo_image_;
    tcl::Commands commands_;
    bool window_closed_ = false;
    WindowFit fit_;
    std::thread worker_;
};

}  // namespace zembrix::app
