// The batch: checked and started on a worker thread from the window, stopped
// on request, and reported back to the UI thread.

#include <exception>
#include <functional>
#include <system_error>

#include "app/gui.hpp"
#include "batch/inputs.hpp"
#include "batch/runner.hpp"
#include "common/log.hpp"
#include "common/printable.hpp"

namespace zembrix::app {

namespace fs = std::filesystem;

namespace {

// The library's log channel for one batch: every line is handed to the UI
// thread, where it is converted from the platform's bytes and appended.
class WorkerLog final : public Log {
  public:
    WorkerLog(std::function<void(const std::string&)> tap,
              std::function<void(std::string)> post_line)
        : tap_(std::move(tap)), post_line_(std::move(post_line)) {}
    void log(const std::string& message) override {
        if (tap_) tap_(message);
        post_line_(message);
    }

  private:
    std::function<void(const std::string&)> tap_;
    std::function<void(std::string)> post_line_;
};

// The batch's settings as the window shows them: its media folders and its
// check boxes.
batch::BatchOptions chosen_options(Tcl_Interp* interp,
                                   const std::vector<std::string>& media_folders) {
    batch::BatchOptions options;
    for (const std::string& folder : media_folders)
        options.media_dirs.emplace_back(tcl::to_native(folder));
    options.bwf = tcl::get_var(interp, bwf_var) == "1";
    options.start_at_first_clip = tcl::get_var(interp, first_clip_var) == "1";
    return options;
}

}  // namespace

void ZembrixGUI::process_files() {
    if (shared_->processing) {
        message_box("warning", "Processing", "Already processing files.");
        return;
    }
    if (file_list_.empty()) {
        message_box("error", "No Files", "Please add AAF files first.");
        return;
    }
    const std::string output = tcl::get_var(root_, output_dir_var);
    if (output.empty()) {
        message_box("error", "No Output", "Please select an output directory.");
        return;
    }
    // A media folder gone since it was added (a drive unmounted) would leave
    // its media unfound; refused as the headless tool refuses it.
    for (const std::string& folder : media_folders_) {
        std::error_code error;
        if (!fs::is_directory(tcl::to_native(folder), error)) {
            message_box("error", "Media Folder", "Cannot find the media folder\n" + folder);
            return;
        }
    }
    // A folder no file can be made in would fail every input: refused here,
    // as the headless tool refuses it, before anything starts.
    if (const auto problem = batch::output_folder_problem(tcl::to_native(output), true)) {
        message_box(
            "error", "Output Folder",
            "Cannot use the output folder\n" + output + "\n\n" + tcl::from_native(*problem));
        return;
    }

    shared_->processing = true;
    shared_->stop_requested = false;
    tk({widgets::process_btn, "configure", "-state", "disabled", "-text", "EXTRACTING..."});
    tk({widgets::stop_btn, "configure", "-state", "normal"});
    tk({widgets::progress, "configure", "-maximum", static_cast<int>(file_list_.size()), "-value",
        0});

    std::vector<std::string> files;
    files.reserve(file_list_.size());
    for (const std::string& path : file_list_.paths()) files.push_back(tcl::to_native(path));
    try {
        start_worker(std::move(files), tcl::to_native(output),
                     chosen_options(root_, media_folders_));
    } catch (const std::exception& failure) {
        // No thread could be started: back to idle, and say why.
        shared_->worker_running = false;
        shared_->processing = false;
        restore_buttons();
        log("\n[CRITICAL ERROR] " + printable(failure.what()));
    }
}

void ZembrixGUI::restore_buttons() {
    tk({widgets::process_btn, "configure", "-state", "normal", "-text", "EXTRACT ALL AUDIO"});
    tk({widgets::stop_btn, "configure", "-state", "disabled"});
}

void ZembrixGUI::stop_processing() {
    if (!shared_->processing) return;
    shared_->stop_requested = true;
    log("\n[!] Stop requested...");
    tk({widgets::stop_btn, "configure", "-state", "disabled"});
}

void ZembrixGUI::start_worker(std::vector<std::string> files, std::string output_base_dir,
                              batch::BatchOptions options) {
    // The previous batch's thread has reset the flags and is returning.
    if (worker_.joinable()) worker_.join();

    std::shared_ptr<Shared> shared = shared_;
    shared->worker_running = true;
    // Posted actions reach `this` only while the hand-over is open, and the
    // hand-over closes with the window and with this object.
    auto post = [shared, this](std::function<void(ZembrixGUI&)> action) {
        shared->handover.post([this, action = std::move(action)] { action(*this); });
    };
    batch::BatchCallbacks callbacks;
    callbacks.progress = [post](int value) {
        post([value](ZembrixGUI& gui) {
            gui.tk({widgets::progress, "configure", "-value", value});
        });
    };
    callbacks.completion = [post](const std::string& title, const std::string& text) {
        post([title, text](ZembrixGUI& gui) {
            gui.message_box("info", tcl::from_native(title), tcl::from_native(text));
        });
    };
    callbacks.restore_buttons = [post] { post([](ZembrixGUI& gui) { gui.restore_buttons(); }); };

    worker_ = std::thread([shared, post, callbacks = std::move(callbacks), files = std::move(files),
                           output_base_dir = std::move(output_base_dir),
                           options = std::move(options), tap = options_.worker_log_tap]() mutable {
        WorkerLog log(tap, [post](std::string line) {
            post([line = std::move(line)](ZembrixGUI& gui) {
                gui.append_log(tcl::from_native(line));
            });
        });
        try {
            batch::BatchRunner runner(log, shared->processing, shared->stop_requested, callbacks,
                                      std::move(options));
            runner._process_batch_thread(std::move(files), std::move(output_base_dir));
        } catch (...) {
            // The runner lets nothing escape; should it, the window still
            // comes back to idle.
            shared->processing = false;
            shared->stop_requested = false;
            if (callbacks.restore_buttons) callbacks.restore_buttons();
        }
        shared->worker_running = false;
    });
}

}  // namespace zembrix::app
