/*
 * Builds the window and connects Tk with the object's methods. Widgets run ::zembrix:: commands,
 * each command calls a member function, and that function answers through further Tcl calls. Log
 * lines from other threads go through the hand-over in the shared state and reach the text widget
 * on the UI thread. When the main window is destroyed, on_structure closes the hand-over and sets
 * the flag that makes append_log do nothing.
 */
#include "app/gui.hpp"

#include "app/logo_photo.hpp"
#include "app/panels.hpp"
#include "batch/report.hpp"

namespace zembrix::app {

using tcl::Obj;

ZembrixGUI::ZembrixGUI(Tcl_Interp* root, GuiOptions options)
    : root_(root),
      main_window_(Tk_MainWindow(root)),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>()),
      commands_(root) {
    if (!main_window_)
        throw tcl::Error("no main window: " + std::string(Tcl_GetStringResult(root)));
    Tk_CreateEventHandler(main_window_, StructureNotifyMask, &ZembrixGUI::on_structure, this);
    try {
        build();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handler has to go
        // here; Tk would otherwise keep a pointer to a dead object.
        Tk_DeleteEventHandler(main_window_, StructureNotifyMask, &ZembrixGUI::on_structure, this);
        throw;
    }
}

void ZembrixGUI::build() {
    tk({"wm", "title", ".", "Zembrix - Orvane Edition v" + batch::version()});
    fit_ = fit_window(std::stoi(tk_result({"winfo", "screenwidth", "."})),
                      std::stoi(tk_result({"winfo", "screenheight", "."})));
    // Size only; the position is set later by centre_window.
    tk({"wm", "geometry", ".", std::to_string(fit_.width) + "x" + std::to_string(fit_.height)});
    tk({"wm", "resizable", ".", 1, 1});

    theme_.colors = orvane_colors();

    tcl::eval_static(root_, "namespace eval ::zembrix {}");
    tcl::set_var(root_, output_dir_var, Obj(""));
    tcl::set_var(root_, bwf_var, Obj(0));
    tcl::set_var(root_, first_clip_var, Obj(0));
    bind_commands();
    // The theme needs both its colours and its fonts before the style and the widgets, which are
    // made from it.
    theme_.font_families = choose_fonts(root_);

    setup_orvane_style();
    setup_orvane_ui();

    tcl::try_call(root_, {"wm", "attributes", ".", "-alpha", 0.97});
}

ZembrixGUI::~ZembrixGUI() {
    // Closed before anything else, because queued log actions hold a bare `this` and must not run
    // once the members are gone.
    shared_->handover.close();
    // After DestroyNotify the Tk_Window is no longer valid, so the handler is removed only while
    // the window still exists.
    if (!window_closed_) {
        Tk_DeleteEventHandler(main_window_, StructureNotifyMask, &ZembrixGUI::on_structure, this);
    }
    // Destroying a joinable std::thread ends the program, so a started worker is either joined or
    // detached here.
    if (worker_.joinable()) {
        // A worker still running holds its own share of the state and only
        // posts to the closed hand-over; it must not hold up the window.
        if (shared_->worker_running) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
}

void ZembrixGUI::on_structure(ClientData self, XEvent* event) {
    // The mask also delivers moves, resizes and mapping, none of which matters here.
    if (event->type != DestroyNotify) return;
    auto* gui = static_cast<ZembrixGUI*>(self);
    gui->window_closed_ = true;
    gui->shared_->handover.close();
}

void ZembrixGUI::tk(std::initializer_list<Obj> words) {
    tcl::call(root_, words);
}

std::string ZembrixGUI::tk_result(std::initializer_list<Obj> words) {
    return tcl::call(root_, words).str();
}

void ZembrixGUI::bind_commands() {
    auto bind = [this](const char* name, void (ZembrixGUI::*method)()) {
        // Words passed after the command's name are ignored, and the command's result is empty.
        commands_.add(name, [this, method](std::span<Tcl_Obj* const>) {
            (this->*method)();
            return Obj();
        });
    };
    bind("::zembrix::add_files", &ZembrixGUI::add_files);
    bind("::zembrix::add_folder", &ZembrixGUI::add_folder);
    bind("::zembrix::remove_selected", &ZembrixGUI::remove_selected);
    bind("::zembrix::clear_all", &ZembrixGUI::clear_all);
    bind("::zembrix::browse_output", &ZembrixGUI::browse_output);
    bind("::zembrix::add_media_folder", &ZembrixGUI::add_media_folder);
    bind("::zembrix::remove_media_folders", &ZembrixGUI::remove_media_folders);
    bind("::zembrix::clear_media_folders", &ZembrixGUI::clear_media_folders);
    bind("::zembrix::clear_log", &ZembrixGUI::clear_log);
    bind("::zembrix::process_files", &ZembrixGUI::process_files);
    bind("::zembrix::stop_processing", &ZembrixGUI::stop_processing);
    commands_.add("::zembrix::on_drop", [this](std::span<Tcl_Obj* const> args) {
        if (args.size() == 1) on_drop(Obj(args[0]).str());
        // tkdnd takes the script's result as the action performed, so "copy" is returned even when
        // nothing was added.
        return Obj("copy");
    });
}

void ZembrixGUI::setup_orvane_style() {
    apply_orvane_style(root_, theme_);
}

bool ZembrixGUI::load_logo() {
    std::optional<std::string> name = make_logo_photo(root_, options_.resource_dirs);
    // The name stays empty without a logo, which has_logo reports and build_header takes as
    // leaving the picture out.
    if (!name) return false;
    logo_image_ = std::move(*name);
    return true;
}

void ZembrixGUI::setup_orvane_ui() {
    const WidgetMaker make(root_, theme_);
    const Spacing& space = spacing_of(fit_);
    load_logo();
    // The header comes first because it creates the main frame that holds the other panels; the
    // banner comes last because it writes to the log panel.
    build_header(make, space, logo_image_);
    build_file_panel(make, space);
    build_output_panel(make, space);
    build_run_panel(make, space);
    build_log_panel(make, space);
    build_footer(make, space);
    write_banner();
}

// The start-up banner, one log line each.
void ZembrixGUI::write_banner() {
    for (const std::string& line : start_up_banner()) log(line);
}

void ZembrixGUI::message_box(const char* icon, const std::string& title, const std::string& text) {
    tk({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", text});
}

void ZembrixGUI::log(const std::string& message) {
    if (shared_->handover.on_ui_thread()) {
        append_log(message);
    } else {
        // The text is copied into the action, since the caller's string may be gone by the time
        // the UI thread runs it.
        shared_->handover.post([this, message] { append_log(message); });
    }
}

void ZembrixGUI::append_log(const std::string& text) {
    // The text widget goes with the window, so a later insert would be an error.
    if (window_closed_) return;
    tk({widgets::log_text, "insert", "end", text + "\n"});
    tk({widgets::log_text, "see", "end"});
    // Redraws at once, so lines show up during a long handler; user input stays queued, so no
    // button can start another action in between.
    tk({"update", "idletasks"});
}

void ZembrixGUI::clear_log() {
    tk({widgets::log_text, "delete", "1.0", "end"});
}

}  // namespace zembrix::app
