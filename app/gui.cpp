#include "app/gui.hpp"

#include <algorithm>
#include <system_error>

#include "audio/printable.hpp"
#include "batch/inputs.hpp"
#include "batch/runner.hpp"
#include "common/log.hpp"

namespace zembrix::app {

namespace fs = std::filesystem;
using tcl::list;
using tcl::Obj;

namespace {

constexpr int logo_box = 80;

// Gaps of the layout in pixels: around the main frame, below the header, below
// the separator, between the panels, inside the panels, between the parts of a
// panel, and above and below the output entry's text. A compact window (on a
// low screen) sets them closer.
struct Spacing {
    int main_padding, header_gap, separator_gap, panel_gap, panel_padding, log_padding, inner_gap,
        entry_pad;
};
constexpr Spacing kSpacing{25, 20, 15, 15, 15, 10, 10, 5};
constexpr Spacing kCompactSpacing{10, 8, 8, 8, 6, 4, 4, 3};

const Spacing& spacing_of(const WindowFit& fit) {
    return fit.compact ? kCompactSpacing : kSpacing;
}

std::string strip_braces(std::string_view text) {
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
    return std::string(text);
}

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

}  // namespace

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
        Tk_DeleteEventHandler(main_window_, StructureNotifyMask, &ZembrixGUI::on_structure, this);
        throw;
    }
}

void ZembrixGUI::build() {
    tk({"wm", "title", ".", "Zembrix - Orvane Edition v" + batch::version()});
    fit_ = fit_window(std::stoi(tk_result({"winfo", "screenwidth", "."})),
                      std::stoi(tk_result({"winfo", "screenheight", "."})));
    tk({"wm", "geometry", ".", std::to_string(fit_.width) + "x" + std::to_string(fit_.height)});
    tk({"wm", "resizable", ".", 1, 1});

    colors_ = {
        {"bg_dark", "#0d0d0d"},  {"bg_medium", "#1a1410"},    {"bg_light", "#2a2015"},
        {"accent", "#3d2a10"},   {"highlight", "#5a4020"},    {"text", "#f5e6d3"},
        {"text_dim", "#c9a87c"}, {"success", "#d4af37"},      {"gold", "#ffd700"},
        {"button", "#8b6914"},   {"button_hover", "#a67c00"}, {"border", "#4a3520"},
    };

    tcl::eval_static(root_, "namespace eval ::zembrix {}");
    tcl::set_var(root_, output_dir_var, Obj(""));
    tcl::set_var(root_, bwf_var, Obj(0));
    tcl::set_var(root_, first_clip_var, Obj(0));
    bind_commands();
    choose_fonts();

    setup_orvane_style();
    setup_orvane_ui();

    tcl::try_call(root_, {"wm", "attributes", ".", "-alpha", 0.97});
}

ZembrixGUI::~ZembrixGUI() {
    shared_->handover.close();
    if (!window_closed_) {
        Tk_DeleteEventHandler(main_window_, StructureNotifyMask, &ZembrixGUI::on_structure, this);
    }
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
        return Obj("copy");
    });
}

void ZembrixGUI::choose_fonts() {
    // Where a named family is not installed, a substitute of similar metrics;
    // the toolkit's own choice (for Consolas often a much taller face) would
    // take rows from the file list.
    const auto installed = tcl::elements(root_, tcl::call(root_, {"font", "families"}));
    auto pick = [&](const char* wanted, std::initializer_list<const char*> substitutes) {
        if (std::find(installed.begin(), installed.end(), wanted) != installed.end()) return wanted;
        for (const char* substitute : substitutes) {
            if (std::find(installed.begin(), installed.end(), substitute) != installed.end()) {
                return substitute;
            }
        }
        return wanted;
    };
    font_families_["Segoe UI"] = pick("Segoe UI", {"DejaVu Sans", "Liberation Sans", "Noto Sans"});
    font_families_["Consolas"] =
        pick("Consolas", {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono"});
}

Obj ZembrixGUI::font(const char* family, int size, const char* style) const {
    const auto found = font_families_.find(family);
    Obj f = list({found == font_families_.end() ? family : found->second, size});
    if (style) Tcl_ListObjAppendElement(nullptr, f.get(), Obj(style).get());
    return f;
}

void ZembrixGUI::setup_orvane_style() {
    const auto& c = colors_;
    auto style = [this](std::initializer_list<Obj> words) {
        std::vector<Obj> all{"ttk::style", "configure"};
        all.insert(all.end(), words);
        tcl::call(root_, all);
    };
    tk({"ttk::style", "theme", "use", "clam"});
    tk({".", "configure", "-background", c.at("bg_dark")});

    style({"Dark.TFrame", "-background", c.at("bg_dark")});
    style({"Accent.TFrame", "-background", c.at("bg_medium")});
    style({"Card.TFrame", "-background", c.at("bg_light")});
    style({"Title.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("gold"), "-font",
           font("Segoe UI", 20, "bold")});
    style({"Subtitle.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("text_dim"),
           "-font", font("Segoe UI", 10)});
    style({"Dark.TLabel", "-background", c.at("bg_medium"), "-foreground", c.at("text"), "-font",
           font("Segoe UI", 9)});
    style({"Header.TLabel", "-background", c.at("bg_medium"), "-foreground", c.at("gold"), "-font",
           font("Segoe UI", 10, "bold")});
    style({"Orvane.TLabel", "-background", c.at("bg_dark"), "-foreground", c.at("success"), "-font",
           font("Segoe UI", 9)});
    style({"Gold.TButton", "-background", c.at("button"), "-foreground", c.at("text"), "-font",
           font("Segoe UI", 10, "bold"), "-borderwidth", 0, "-focuscolor", "none"});
    style({"Orvane.TLabelframe", "-background", c.at("bg_medium"), "-foreground", c.at("gold"),
           "-borderwidth", 2, "-relief", "flat"});
    style({"Orvane.TLabelframe.Label", "-background", c.at("bg_medium"), "-foreground",
           c.at("gold"), "-font", font("Segoe UI", 10, "bold")});
    tk({"ttk::style", "map", "Gold.TButton", "-background",
        list({"active", c.at("button_hover")})});
    // The batch's progress: filled in the theme's accent, the gold of its
    // headings and separator, on the ground of the lists.
    const std::string& fill = c.at("gold");
    style({"Orvane.Horizontal.TProgressbar", "-background", fill, "-lightcolor", fill, "-darkcolor",
           fill, "-troughcolor", c.at("bg_light"), "-bordercolor", c.at("border")});
}

bool ZembrixGUI::load_logo() {
    try {
        std::optional<fs::path> candidate;
        for (const fs::path& dir : options_.resource_dirs) {
            std::error_code error;
            if (fs::is_directory(dir, error)) {
                candidate = first_logo_candidate(dir);
                break;
            }
        }
        if (!candidate) return false;
        std::optional<RgbaImage> image = load_scaled_image(*candidate, logo_box);
        if (!image) return false;

        const std::string name = tk_result({"image", "create", "photo"});
        Tk_PhotoHandle photo = Tk_FindPhoto(root_, name.c_str());
        if (!photo) return false;
        Tk_PhotoImageBlock block{};
        block.pixelPtr = image->pixels.data();
        block.width = image->width;
        block.height = image->height;
        block.pitch = image->width * 4;
        block.pixelSize = 4;
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 3;
        if (Tk_PhotoPutBlock(root_, photo, &block, 0, 0, image->width, image->height,
                             TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
            tcl::try_call(root_, {"image", "delete", name});
            return false;
        }
        logo_image_ = name;
        return true;
    } catch (...) {
        return false;
    }
}

void ZembrixGUI::create(const char* kind, const char* path, Options options) {
    std::vector<Obj> words{kind, path};
    for (const auto& [name, value] : options) {
        words.emplace_back(name);
        words.push_back(value);
    }
    tcl::call(root_, words);
}

void ZembrixGUI::flat_button(const char* path, const char* text, bool primary,
                             const char* command) {
    const auto& c = colors_;
    create("button", path,
           {{"-text", text},
            {"-command", command},
            {"-bg", c.at(primary ? "button" : "accent")},
            {"-fg", c.at(primary ? "text" : "text_dim")},
            {"-font", primary ? font("Segoe UI", 9, "bold") : font("Segoe UI", 9)},
            {"-relief", "flat"},
            {"-padx", 15},
            {"-pady", 5},
            {"-activebackground", c.at(primary ? "button_hover" : "highlight")},
            {"-activeforeground", c.at("text")},
            {"-cursor", "hand2"}});
}

void ZembrixGUI::check_box(const char* path, const char* text, const char* variable) {
    const auto& c = colors_;
    create("checkbutton", path,
           {{"-text", text},
            {"-variable", variable},
            {"-onvalue", 1},
            {"-offvalue", 0},
            {"-font", font("Segoe UI", 9)},
            {"-bg", c.at("bg_medium")},
            {"-fg", c.at("text")},
            {"-activebackground", c.at("bg_medium")},
            {"-activeforeground", c.at("gold")},
            {"-selectcolor", c.at("bg_light")},
            {"-highlightthickness", 0},
            {"-borderwidth", 0},
            {"-cursor", "hand2"}});
}

void ZembrixGUI::list_box(const char* path, const char* scrollbar, int rows, const Obj& font) {
    const auto& c = colors_;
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
}

void ZembrixGUI::grid(const char* path, Options options) {
    create("grid", path, options);
}

void ZembrixGUI::pack(const char* path, Options options) {
    create("pack", path, options);
}

void ZembrixGUI::weight(const char* axis, const char* path, int index) {
    tk({"grid", axis, path, index, "-weight", 1});
}

void ZembrixGUI::setup_orvane_ui() {
    build_header();
    build_file_panel();
    build_output_panel();
    build_run_panel();
    build_log_panel();
    build_footer();
    write_banner();
}

// The main frame, the logo and titles, and the gold line below them.
void ZembrixGUI::build_header() {
    const auto& c = colors_;
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    weight("columnconfigure", ".", 0);
    weight("rowconfigure", ".", 0);

    // Main frame and header.
    create("ttk::frame", w::main_frame,
           {{"-style", "Dark.TFrame"}, {"-padding", space.main_padding}});
    grid(w::main_frame, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    // The log panel (row 5) takes any height the window gains or loses; the
    // file list keeps its four rows.
    weight("columnconfigure", w::main_frame, 0);
    weight("rowconfigure", w::main_frame, 5);

    create("ttk::frame", w::header_frame, {{"-style", "Dark.TFrame"}});
    grid(w::header_frame,
         {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.header_gap})}});
    weight("columnconfigure", w::header_frame, 1);

    if (load_logo()) {
        // The logo is the window's icon too.
        tcl::try_call(root_, {"wm", "iconphoto", ".", logo_image_});
        create("label", w::logo_label, {{"-image", logo_image_}, {"-bg", c.at("bg_dark")}});
        grid(w::logo_label,
             {{"-row", 0}, {"-column", 0}, {"-rowspan", 2}, {"-padx", list({0, 20})}});
    }

    const char* title_box = ".main.header.titles";
    const char* subtitle_label = ".main.header.titles.subtitle";
    const char* desc_label = ".main.header.titles.desc";
    create("ttk::frame", title_box, {{"-style", "Dark.TFrame"}});
    grid(title_box, {{"-row", 0}, {"-column", 1}, {"-sticky", "w"}});
    create("ttk::label", w::title_label, {{"-text", "ZEMBRIX"}, {"-style", "Title.TLabel"}});
    pack(w::title_label, {{"-anchor", "w"}});
    create("ttk::label", subtitle_label,
           {{"-text", "ORVANE EDITION v" + batch::version()}, {"-style", "Orvane.TLabel"}});
    pack(subtitle_label, {{"-anchor", "w"}, {"-pady", list({2, 0})}});
    create("ttk::label", desc_label,
           {{"-text", "Professional timeline-accurate audio extraction from AAF files"},
            {"-style", "Subtitle.TLabel"}});
    pack(desc_label, {{"-anchor", "w"}, {"-pady", list({5, 0})}});

    create("canvas", w::canvas,
           {{"-height", 2}, {"-bg", c.at("bg_dark")}, {"-highlightthickness", 0}});
    tk({w::canvas, "create", "line", 0, 1, 900, 1, "-fill", c.at("gold"), "-width", 2});
    grid(w::canvas, {{"-row", 1},
                     {"-column", 0},
                     {"-sticky", "ew"},
                     {"-pady", list({0, space.separator_gap})}});
}

// "AAF Files": the list buttons, the list and its count.
void ZembrixGUI::build_file_panel() {
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    // Files panel.
    create("ttk::labelframe", w::file_frame,
           {{"-text", " AAF Files "},
            {"-style", "Orvane.TLabelframe"},
            {"-padding", space.panel_padding}});
    grid(w::file_frame,
         {{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", list({0, space.panel_gap})}});
    weight("columnconfigure", w::file_frame, 0);
    weight("rowconfigure", w::file_frame, 1);

    const char* button_frame = ".main.files.buttons";
    create("ttk::frame", button_frame, {{"-style", "Accent.TFrame"}});
    grid(button_frame,
         {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.inner_gap})}});
    flat_button(w::btn_add, "+ Add Files", true, "::zembrix::add_files");
    pack(w::btn_add, {{"-side", "left"}, {"-padx", list({0, 5})}});
    flat_button(w::btn_folder, "+ Add Folder", true, "::zembrix::add_folder");
    pack(w::btn_folder, {{"-side", "left"}, {"-padx", 5}});
    flat_button(w::btn_remove, "Remove Selected", false, "::zembrix::remove_selected");
    pack(w::btn_remove, {{"-side", "left"}, {"-padx", 5}});
    flat_button(w::btn_clear, "Clear All", false, "::zembrix::clear_all");
    pack(w::btn_clear, {{"-side", "left"}, {"-padx", 5}});

    const char* list_frame = ".main.files.list";
    const char* scrollbar = ".main.files.list.scroll";
    create("ttk::frame", list_frame, {{"-style", "Accent.TFrame"}});
    grid(list_frame, {{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    weight("columnconfigure", list_frame, 0);
    weight("rowconfigure", list_frame, 0);
    create("ttk::scrollbar", scrollbar,
           {{"-orient", "vertical"}, {"-command", list({w::file_listbox, "yview"})}});
    grid(scrollbar, {{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    list_box(w::file_listbox, scrollbar, 4, font("Consolas", 10));
    grid(w::file_listbox, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});

    create("ttk::label", w::file_count_label,
           {{"-text", "No files added"},
            {"-style", "Dark.TLabel"},
            {"-font", font("Segoe UI", 9, "italic")}});
    grid(w::file_count_label,
         {{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", list({space.inner_gap, 0})}});
}

// "Output Directory": the folder entry and its Browse button.
void ZembrixGUI::build_output_panel() {
    const auto& c = colors_;
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    // Output panel.
    const char* save_label = ".main.output.label";
    create("ttk::labelframe", w::output_frame,
           {{"-text", " Output Directory "},
            {"-style", "Orvane.TLabelframe"},
            {"-padding", space.panel_padding}});
    grid(w::output_frame,
         {{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.panel_gap})}});
    weight("columnconfigure", w::output_frame, 1);
    create("ttk::label", save_label, {{"-text", "Save to:"}, {"-style", "Header.TLabel"}});
    grid(save_label, {{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", list({0, 10})}});
    create("entry", w::output_entry,
           {{"-textvariable", output_dir_var},
            {"-font", font("Segoe UI", 10)},
            {"-bg", c.at("bg_light")},
            {"-fg", c.at("text")},
            {"-insertbackground", c.at("gold")},
            {"-relief", "flat"},
            {"-highlightthickness", 1},
            {"-highlightcolor", c.at("border")},
            {"-highlightbackground", c.at("border")}});
    grid(w::output_entry, {{"-row", 0},
                           {"-column", 1},
                           {"-sticky", "ew"},
                           {"-padx", 5},
                           {"-ipady", space.entry_pad}});
    flat_button(w::btn_browse, "Browse...", true, "::zembrix::browse_output");
    grid(w::btn_browse, {{"-row", 0}, {"-column", 2}, {"-sticky", "e"}, {"-padx", list({5, 0})}});

    // Media folders: a short list and its three buttons, as wide as the entry
    // and its Browse button together.
    const char* media_label = ".main.output.media_label";
    const char* media_frame = ".main.output.media";
    const char* media_scroll = ".main.output.media.scroll";
    const char* media_buttons = ".main.output.media.buttons";
    create("ttk::label", media_label, {{"-text", "Media folders:"}, {"-style", "Header.TLabel"}});
    grid(media_label, {{"-row", 1},
                       {"-column", 0},
                       {"-sticky", "w"},
                       {"-padx", list({0, 10})},
                       {"-pady", list({space.inner_gap, 0})}});
    create("ttk::frame", media_frame, {{"-style", "Accent.TFrame"}});
    grid(media_frame, {{"-row", 1},
                       {"-column", 1},
                       {"-columnspan", 2},
                       {"-sticky", "ew"},
                       {"-padx", list({5, 0})},
                       {"-pady", list({space.inner_gap, 0})}});
    weight("columnconfigure", media_frame, 0);
    create("ttk::scrollbar", media_scroll,
           {{"-orient", "vertical"}, {"-command", list({w::media_listbox, "yview"})}});
    grid(media_scroll, {{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    list_box(w::media_listbox, media_scroll, 2, font("Consolas", 9));
    grid(w::media_listbox, {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    create("ttk::frame", media_buttons, {{"-style", "Accent.TFrame"}});
    grid(media_buttons, {{"-row", 0}, {"-column", 2}, {"-padx", list({10, 0})}});
    flat_button(w::btn_media_add, "Add Folder\u2026", true, "::zembrix::add_media_folder");
    pack(w::btn_media_add, {{"-side", "left"}});
    flat_button(w::btn_media_remove, "Remove", false, "::zembrix::remove_media_folders");
    pack(w::btn_media_remove, {{"-side", "left"}, {"-padx", list({5, 0})}});
    flat_button(w::btn_media_clear, "Clear", false, "::zembrix::clear_media_folders");
    pack(w::btn_media_clear, {{"-side", "left"}, {"-padx", list({5, 0})}});

    create("ttk::label", w::output_info,
           {{"-text", "Each AAF creates its own subfolder with consolidated timeline audio"},
            {"-style", "Dark.TLabel"},
            {"-font", font("Segoe UI", 8)}});
    grid(w::output_info, {{"-row", 2},
                          {"-column", 0},
                          {"-columnspan", 2},
                          {"-sticky", "w"},
                          {"-pady", list({space.inner_gap, 0})}});
    // The options of the files, right of the note: the first clip's, then
    // Broadcast WAV at the panel's edge.
    const struct {
        const char* path;
        const char* text;
        const char* variable;
        int column, pad_right;
    } boxes[] = {{w::first_clip_check, "Start stems at the first clip", first_clip_var, 1, 10},
                 {w::bwf_check, "Broadcast WAV", bwf_var, 2, 0}};
    for (const auto& box : boxes) {
        check_box(box.path, box.text, box.variable);
        grid(box.path, {{"-row", 2},
                        {"-column", box.column},
                        {"-sticky", "e"},
                        {"-padx", list({5, box.pad_right})},
                        {"-pady", list({space.inner_gap, 0})}});
    }
}

// The extract and stop buttons and the progress bar.
void ZembrixGUI::build_run_panel() {
    const auto& c = colors_;
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    // Run panel.
    const char* process_frame = ".main.process";
    const char* buttons_frame = ".main.process.buttons";
    create("ttk::frame", process_frame, {{"-style", "Dark.TFrame"}});
    grid(process_frame,
         {{"-row", 4}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({0, space.panel_gap})}});
    weight("columnconfigure", process_frame, 0);
    create("ttk::frame", buttons_frame, {{"-style", "Dark.TFrame"}});
    grid(buttons_frame, {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    weight("columnconfigure", buttons_frame, 0);
    create("button", w::process_btn,
           {{"-text", "EXTRACT ALL AUDIO"},
            {"-command", "::zembrix::process_files"},
            {"-bg", c.at("gold")},
            {"-fg", c.at("bg_dark")},
            {"-font", font("Segoe UI", 12, "bold")},
            {"-relief", "flat"},
            {"-padx", 30},
            {"-pady", 12},
            {"-activebackground", c.at("success")},
            {"-activeforeground", c.at("bg_dark")},
            {"-cursor", "hand2"}});
    grid(w::process_btn,
         {{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-padx", list({0, 10})}});
    create("button", w::stop_btn,
           {{"-text", "STOP"},
            {"-command", "::zembrix::stop_processing"},
            {"-bg", c.at("accent")},
            {"-fg", c.at("text_dim")},
            {"-font", font("Segoe UI", 12, "bold")},
            {"-relief", "flat"},
            {"-padx", 20},
            {"-pady", 12},
            {"-cursor", "hand2"},
            {"-state", "disabled"}});
    grid(w::stop_btn, {{"-row", 0}, {"-column", 1}});
    create("ttk::progressbar", w::progress,
           {{"-mode", "determinate"}, {"-style", "Orvane.Horizontal.TProgressbar"}});
    grid(w::progress,
         {{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({space.inner_gap, 0})}});
}

// "Extraction Log": the text area and its Clear Log button.
void ZembrixGUI::build_log_panel() {
    const auto& c = colors_;
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    // Log panel and footer.
    const char* log_area = ".main.log.area";
    const char* log_scroll = ".main.log.area.scroll";
    const char* log_btn_frame = ".main.log.buttons";
    create("ttk::labelframe", w::log_frame,
           {{"-text", " Extraction Log "},
            {"-style", "Orvane.TLabelframe"},
            {"-padding", space.log_padding}});
    grid(w::log_frame, {{"-row", 5}, {"-column", 0}, {"-sticky", "nsew"}});
    weight("columnconfigure", w::log_frame, 0);
    weight("rowconfigure", w::log_frame, 0);
    // The text area and its scroll bar share one frame, gridded as a unit.
    create("frame", log_area,
           {{"-bg", c.at("bg_light")}, {"-borderwidth", 0}, {"-highlightthickness", 0}});
    grid(log_area, {{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    create("ttk::scrollbar", log_scroll,
           {{"-orient", "vertical"}, {"-command", list({w::log_text, "yview"})}});
    create("text", w::log_text,
           {{"-wrap", "word"},
            {"-height", 10},
            {"-font", font("Consolas", 9)},
            {"-bg", c.at("bg_light")},
            {"-fg", c.at("text")},
            {"-insertbackground", c.at("gold")},
            {"-borderwidth", 0},
            {"-highlightthickness", 0},
            {"-yscrollcommand", list({log_scroll, "set"})}});
    pack(log_scroll, {{"-side", "right"}, {"-fill", "y"}});
    pack(w::log_text, {{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});

    create("ttk::frame", log_btn_frame, {{"-style", "Accent.TFrame"}});
    grid(log_btn_frame,
         {{"-row", 1}, {"-column", 0}, {"-sticky", "e"}, {"-pady", list({space.inner_gap, 0})}});
    create("button", w::btn_clear_log,
           {{"-text", "Clear Log"},
            {"-command", "::zembrix::clear_log"},
            {"-bg", c.at("accent")},
            {"-fg", c.at("text_dim")},
            {"-font", font("Segoe UI", 8)},
            {"-relief", "flat"},
            {"-padx", 10},
            {"-pady", 3},
            {"-cursor", "hand2"}});
    pack(w::btn_clear_log, {{"-side", "right"}});
}

// The product address and the maker's name.
void ZembrixGUI::build_footer() {
    namespace w = widgets;
    const Spacing& space = spacing_of(fit_);

    const char* footer_frame = ".main.footer";
    create("ttk::frame", footer_frame, {{"-style", "Dark.TFrame"}});
    grid(footer_frame,
         {{"-row", 6}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", list({space.inner_gap, 0})}});
    create("ttk::label", w::footer_left,
           {{"-text", batch::product_url()},
            {"-style", "Subtitle.TLabel"},
            {"-font", font("Segoe UI", 8)}});
    pack(w::footer_left, {{"-side", "left"}});
    create("ttk::label", w::footer_right,
           {{"-text", "Wyndrel"},
            {"-style", "Orvane.TLabel"},
            {"-font", font("Segoe UI", 9, "bold")}});
    pack(w::footer_right, {{"-side", "right"}});
}

// The start-up banner, one log line each.
void ZembrixGUI::write_banner() {
    const std::string banner[] = {
        batch::kDoubleRule,
        "   ZEMBRIX - ORVANE EDITION v" + batch::version(),
        "   Professional timeline-accurate audio extraction",
        batch::kDoubleRule,
        "",
        "FEATURES:",
        "  - Consolidated timeline export (clips at correct positions)",
        "  - Crossfade support (smooth blending between overlapping clips)",
        "  - Automatic voice/music track separation",
        "  - Stereo L/R channel combination",
        "  - Support for 16-bit and 24-bit WAV",
        "  - Batch processing multiple AAF files",
        "",
        "OUTPUT FILES:",
        "  [filename]_voice.wav",
        "  [filename]_music.wav",
        "",
    };
    for (const std::string& line : banner) log(line);
}

void ZembrixGUI::setup_drag_drop() {
    try {
        tk({"tkdnd::drop_target", "register", widgets::file_listbox, "DND_Files"});
        // Fixed script: tkdnd replaces %D by the drop data as one list word.
        tk({"bind", widgets::file_listbox, "<<Drop>>", "::zembrix::on_drop %D"});
        log("[OK] Drag & drop enabled");
    } catch (...) {
        Tcl_ResetResult(root_);
    }
}

// ---- input list, output folder, log ----

bool ZembrixGUI::add_path(const std::string& path, const std::string& row) {
    if (!file_list_.add(path)) return false;
    tk({widgets::file_listbox, "insert", "end", row});
    return true;
}

void ZembrixGUI::add_files() {
    const Obj chosen = tcl::call(
        root_, {"tk_getOpenFile", "-title", "Select AAF Files", "-multiple", 1, "-filetypes",
                list({list({"AAF files", "*.aaf"}), list({"All files", "*.*"})})});
    int added = 0;
    for (const std::string& path : tcl::elements(root_, chosen)) {
        if (add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s)");
}

std::optional<std::size_t> ZembrixGUI::add_folder_files(const std::string& folder) {
    // The whole listing first: a folder that cannot be read adds nothing.
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::path& name : batch::folder_entry_names(tcl::to_native(folder), error))
        names.push_back(tcl::from_native(name.native()));
    if (error) return std::nullopt;

    const std::vector<std::string> added_names = file_list_.add_folder_entries(folder, names);
    for (const std::string& name : added_names) tk({widgets::file_listbox, "insert", "end", name});
    return added_names.size();
}

void ZembrixGUI::add_folder() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Folder with AAF Files"});
    if (folder.empty()) return;

    const std::optional<std::size_t> listed = add_folder_files(folder);
    if (!listed) return;
    const std::size_t added = *listed;
    update_file_count();
    if (added > 0) {
        log("[+] Added " + std::to_string(added) + " AAF file(s) from folder");
    } else {
        log("[!] No AAF files found in folder");
    }
}

std::vector<int> ZembrixGUI::selected_rows(const char* listbox, std::size_t size,
                                           const char* text) {
    std::vector<int> rows;
    for (const std::string& index :
         tcl::elements(root_, tcl::call(root_, {listbox, "curselection"})))
        rows.push_back(std::stoi(index));
    if (rows.empty()) message_box("warning", "No Selection", text);
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(),
                       [size](int row) { return row < 0 || static_cast<size_t>(row) >= size; }),
        rows.end());
    return rows;
}

void ZembrixGUI::remove_selected() {
    const std::vector<int> rows =
        selected_rows(widgets::file_listbox, file_list_.size(), "Please select files to remove");
    if (rows.empty()) return;
    for (const int row : rows) {
        file_list_.remove(static_cast<size_t>(row));
        tk({widgets::file_listbox, "delete", row});
    }
    update_file_count();
    log("[-] Removed " + std::to_string(rows.size()) + " file(s)");
}

void ZembrixGUI::clear_all() {
    if (file_list_.empty()) return;
    file_list_.clear();
    tk({widgets::file_listbox, "delete", 0, "end"});
    update_file_count();
    log("[x] Cleared all files");
}

void ZembrixGUI::update_file_count() {
    const size_t count = file_list_.size();
    const std::string text = count == 0   ? "No files added"
                             : count == 1 ? "1 file ready"
                                          : std::to_string(count) + " files ready";
    tk({widgets::file_count_label, "configure", "-text", text});
}

void ZembrixGUI::browse_output() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Output Directory"});
    if (folder.empty()) return;
    tcl::set_var(root_, output_dir_var, Obj(folder));
    log("[>] Output: " + audio::printable(folder));
}

void ZembrixGUI::add_media_folder() {
    const std::string folder =
        tk_result({"tk_chooseDirectory", "-title", "Select Media Folder", "-mustexist", 1});
    if (folder.empty()) return;
    if (std::find(media_folders_.begin(), media_folders_.end(), folder) != media_folders_.end()) {
        log("[!] Media folder already listed: " + audio::printable(folder));
        return;
    }
    media_folders_.push_back(folder);
    tk({widgets::media_listbox, "insert", "end", folder});
    log("[+] Media folder: " + audio::printable(folder));
}

void ZembrixGUI::remove_media_folders() {
    const std::vector<int> rows = selected_rows(widgets::media_listbox, media_folders_.size(),
                                                "Please select media folders to remove");
    if (rows.empty()) return;
    for (const int row : rows) {
        media_folders_.erase(media_folders_.begin() + row);
        tk({widgets::media_listbox, "delete", row});
    }
    log("[-] Removed " + std::to_string(rows.size()) + " media folder(s)");
}

void ZembrixGUI::clear_media_folders() {
    if (media_folders_.empty()) return;
    media_folders_.clear();
    tk({widgets::media_listbox, "delete", 0, "end"});
    log("[x] Cleared media folders");
}

void ZembrixGUI::log(const std::string& message) {
    if (shared_->handover.on_ui_thread()) {
        append_log(message);
    } else {
        shared_->handover.post([this, message] { append_log(message); });
    }
}

void ZembrixGUI::append_log(const std::string& text) {
    if (window_closed_) return;
    tk({widgets::log_text, "insert", "end", text + "\n"});
    tk({widgets::log_text, "see", "end"});
    tk({"update", "idletasks"});
}

void ZembrixGUI::clear_log() {
    tk({widgets::log_text, "delete", "1.0", "end"});
}

void ZembrixGUI::on_drop(std::string_view data) {
    const auto items = tcl::split_list(data);
    if (!items) return;  // not a list: nothing to take
    int added = 0;
    for (const std::string& item : *items) {
        const std::string path = strip_braces(item);
        if (batch::has_aaf_extension(path) && add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s) via drag & drop");
}

void ZembrixGUI::open_files(const std::vector<std::string>& paths) {
    std::size_t added = 0;
    for (const std::string& given : paths) {
        std::error_code error;
        const fs::path native = fs::absolute(given, error);
        const std::string path = tcl::from_native((error ? fs::path(given) : native).native());
        const fs::file_status status = fs::status(native, error);
        if (fs::is_directory(status)) {
            if (const auto listed = add_folder_files(path)) {
                added += *listed;
            } else {
                log("[!] Cannot read the folder " + path);
            }
            continue;
        }
        // A missing file is listed all the same: the batch counts it as failed.
        if (!fs::exists(status)) log("[!] Not found: " + path);
        if (add_path(path, batch::file_name(path))) ++added;
    }
    update_file_count();
    if (added > 0) log("[+] Added " + std::to_string(added) + " file(s) from the command line");
}

void ZembrixGUI::message_box(const char* icon, const std::string& title, const std::string& text) {
    tk({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", text});
}

// ---- the batch ----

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
    std::vector<fs::path> media_dirs;
    for (const std::string& folder : media_folders_)
        media_dirs.emplace_back(tcl::to_native(folder));
    batch::BatchOptions batch_options;
    batch_options.bwf = tcl::get_var(root_, bwf_var) == "1";
    batch_options.start_at_first_clip = tcl::get_var(root_, first_clip_var) == "1";
    try {
        start_worker(std::move(files), tcl::to_native(output), std::move(media_dirs),
                     batch_options);
    } catch (const std::exception& failure) {
        // No thread could be started: back to idle, and say why.
        shared_->worker_running = false;
        shared_->processing = false;
        restore_buttons();
        log("\n[CRITICAL ERROR] " + audio::printable(failure.what()));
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
                              std::vector<fs::path> media_dirs, batch::BatchOptions options) {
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

    batch::StageHooks stages;
    stages.media_dirs = std::move(media_dirs);

    worker_ = std::thread([shared, post, callbacks = std::move(callbacks), files = std::move(files),
                           output_base_dir = std::move(output_base_dir), stages = std::move(stages),
                           options, tap = options_.worker_log_tap]() mutable {
        WorkerLog log(tap, [post](std::string line) {
            post([line = std::move(line)](ZembrixGUI& gui) {
                gui.append_log(tcl::from_native(line));
            });
        });
        try {
            batch::BatchRunner runner(log, shared->processing, shared->stop_requested, callbacks,
                                      std::move(stages), options);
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

// ---- start-up ----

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
    tcl::call(interp, {"update", "idletasks"});
    const std::string geometry = centred_geometry(number("width"), number("height"),
                                                  number("screenwidth"), number("screenheight"));
    tcl::call(interp, {"wm", "geometry", ".", geometry});
    tcl::call(interp, {"wm", "minsize", ".", fit.min_width, fit.min_height});
}

}  // namespace zembrix::app
