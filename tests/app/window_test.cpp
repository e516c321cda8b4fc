// Start-up, theme, widget tree, logo and layout of the main window.

// The test framework before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include "tests/app/app_support.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on

#include <fstream>
#include <thread>

#include "app/logo.hpp"
#include "tests/support/process.hpp"

namespace zembrix::app::testing {
namespace {

namespace fs = std::filesystem;
namespace w = widgets;

// A resource folder without a logo, so the layout does not depend on one.
GuiOptions no_logo(const fs::path& dir) {
    GuiOptions options;
    // The folder is only named, not created here, so a search for the first resource folder that
    // exists has nothing to find.
    options.resource_dirs = {dir / "no-such-resources"};
    return options;
}

class WindowTest : public TkTest {};

TEST_F(WindowTest, StartsWithTitleBannerAndIdleControls) {
    make_gui(no_logo(temp_dir()));
    EXPECT_EQ(tk({"wm", "title", "."}), "Zembrix - Orvane Edition v1.8");
    // Tk reports a width and height of 1 until the window has been laid out, so the size is read
    // after the events have run. The title needs no layout and can be read before.
    pump();
    EXPECT_EQ(tk({"winfo", "width", "."}), "950");
    EXPECT_EQ(tk({"winfo", "height", "."}), "850");
    EXPECT_EQ(tk({"wm", "resizable", "."}), "1 1");

    // The banner is the whole log: 17 lines, the 5th, 13th and 17th empty, and
    // no drag and drop line without tkdnd.
    EXPECT_EQ(log_lines(), banner_lines());

    EXPECT_EQ(option(w::stop_btn, "-state"), "disabled");
    for (const char* button : {w::btn_add, w::btn_folder, w::btn_remove, w::btn_clear,
                               w::btn_browse, w::process_btn, w::btn_clear_log}) {
        EXPECT_EQ(option(button, "-state"), "normal") << button;
    }
    // Compared as a number, because Tcl may write the same value as 0 or as 0.0.
    EXPECT_EQ(std::stod(option(w::progress, "-value")), 0.0);
    EXPECT_EQ(option(w::progress, "-maximum"), "100");
    EXPECT_EQ(count_text(), "No files added");
    EXPECT_EQ(tk({w::output_entry, "get"}), "");
    EXPECT_FALSE(gui_->processing());
    EXPECT_FALSE(gui_->stop_requested());
}

// One expected option value. The tests on widgets put a widget path in the first field and read it
// with option(); the tests on styles put a ttk style name there and read it with ttk::style
// lookup.
struct Look {
    const char* widget;
    const char* option;
    const char* expected;
};

TEST_F(WindowTest, WidgetsCarryTheirTextsAndPalette) {
    make_gui(no_logo(temp_dir()));
    // The values are compared as text, and Tk gives a colour back as it was set, so a table entry
    // must match the spelling used by the window: #D4AF37 would not equal #d4af37.
    const Look looks[] = {
        {w::title_label, "-text", "ZEMBRIX"},
        {".main.header.titles.subtitle", "-text", "ORVANE EDITION v1.8"},
        {".main.header.titles.desc", "-text",
         "Professional timeline-accurate audio extraction from AAF files"},
        {w::file_frame, "-text", " AAF Files "},
        {w::output_frame, "-text", " Output Directory "},
        {w::log_frame, "-text", " Extraction Log "},
        {w::btn_add, "-text", "+ Add Files"},
        {w::btn_add, "-bg", "#8b6914"},
        {w::btn_add, "-activebackground", "#a67c00"},
        {w::btn_folder, "-text", "+ Add Folder"},
        {w::btn_remove, "-text", "Remove Selected"},
        {w::btn_remove, "-bg", "#3d2a10"},
        {w::btn_remove, "-fg", "#c9a87c"},
        {w::btn_remove, "-activebackground", "#5a4020"},
        {w::btn_clear, "-text", "Clear All"},
        {w::btn_browse, "-text", "Browse..."},
        {w::btn_browse, "-cursor", "hand2"},
        {w::process_btn, "-text", "EXTRACT ALL AUDIO"},
        {w::process_btn, "-bg", "#ffd700"},
        {w::process_btn, "-fg", "#0d0d0d"},
        {w::process_btn, "-activebackground", "#d4af37"},
        {w::process_btn, "-padx", "30"},
        {w::stop_btn, "-text", "STOP"},
        {w::stop_btn, "-bg", "#3d2a10"},
        {w::btn_clear_log, "-text", "Clear Log"},
        {w::file_listbox, "-selectmode", "extended"},
        {w::file_listbox, "-bg", "#2a2015"},
        {w::file_listbox, "-selectbackground", "#8b6914"},
        {w::file_listbox, "-selectforeground", "#ffd700"},
        {w::file_listbox, "-highlightcolor", "#4a3520"},
        {w::file_listbox, "-highlightbackground", "#4a3520"},
        {w::output_entry, "-bg", "#2a2015"},
        {w::output_entry, "-insertbackground", "#ffd700"},
        {w::output_entry, "-textvariable", output_dir_var},
        {w::log_text, "-bg", "#2a2015"},
        {w::log_text, "-fg", "#f5e6d3"},
        {w::log_text, "-wrap", "word"},
        {w::log_text, "-height", "10"},
        {w::log_text, "-state", "normal"},
        {w::footer_left, "-text", ZEMBRIX_PRODUCT_URL},
        {w::footer_right, "-text", "Wyndrel"},
        {w::file_count_label, "-style", "Dark.TLabel"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists every wrong entry; the
    // message names the widget and the option, since the values alone would not tell which row
    // failed.
    for (const Look& look : looks) {
        EXPECT_EQ(option(look.widget, look.option), look.expected)
            << look.widget << " " << look.option;
    }
    // The font is asked for what it resolves to, so the check holds whether -font is a named font
    // or a description such as a family with a size.
    EXPECT_EQ(tk({"font", "actual", option(w::process_btn, "-font"), "-weight"}), "bold");
    EXPECT_EQ(tk({"font", "actual", option(w::process_btn, "-font"), "-size"}), "12");
    EXPECT_EQ(tk({".", "cget", "-background"}), "#0d0d0d");

    // Without Consolas the monospaced panels take a face of like height.
    const auto families = tcl::elements(interp_, tcl::call(interp_, {"font", "families"}));
    auto installed = [&](const char* family) {
        return std::find(families.begin(), families.end(), family) != families.end();
    };
    // Which faces exist depends on the machine. The fallback can be seen only where Consolas is
    // absent and DejaVu Sans Mono is present; elsewhere this part checks nothing.
    if (!installed("Consolas") && installed("DejaVu Sans Mono")) {
        EXPECT_EQ(tk({"font", "actual", option(w::file_listbox, "-font"), "-family"}),
                  "DejaVu Sans Mono");
        EXPECT_EQ(tk({"font", "actual", option(w::log_text, "-font"), "-family"}),
                  "DejaVu Sans Mono");
    }
}

TEST_F(WindowTest, ThemeStylesFollowThePalette) {
    make_gui(no_logo(temp_dir()));
    // Without a theme name the command only returns the current theme and does not switch it.
    EXPECT_EQ(tk({"ttk::style", "theme", "use"}), "clam");
    const Look styles[] = {
        {"Dark.TFrame", "-background", "#0d0d0d"},
        {"Accent.TFrame", "-background", "#1a1410"},
        {"Card.TFrame", "-background", "#2a2015"},
        {"Title.TLabel", "-foreground", "#ffd700"},
        {"Subtitle.TLabel", "-foreground", "#c9a87c"},
        {"Dark.TLabel", "-background", "#1a1410"},
        {"Header.TLabel", "-foreground", "#ffd700"},
        {"Orvane.TLabel", "-foreground", "#d4af37"},
        {"Gold.TButton", "-background", "#8b6914"},
        {"Gold.TButton", "-focuscolor", "none"},
        {"Orvane.TLabelframe", "-relief", "flat"},
        {"Orvane.TLabelframe", "-borderwidth", "2"},
        {"Orvane.TLabelframe.Label", "-foreground", "#ffd700"},
    };
    for (const Look& style : styles) {
        EXPECT_EQ(tk({"ttk::style", "lookup", style.widget, style.option}), style.expected)
            << style.widget << " " << style.option;
    }
    // With a state given, lookup also consults the style's map, so this reads the hover colour;
    // the table above asks without a state and gets the resting colour #8b6914.
    EXPECT_EQ(tk({"ttk::style", "lookup", "Gold.TButton", "-background", "active"}), "#a67c00");
}

TEST_F(WindowTest, CentresOnTheScreenAndKeepsAMinimumSize) {
    make_gui(no_logo(temp_dir()));
    // The position is half of what the screen has left over: (1280 - 950) / 2 = 165 across and
    // (1024 - 850) / 2 = 87 down.
    centre_window(interp_, gui_->window_fit());
    pump();
    // The test server's screen is 1280 x 1024.
    EXPECT_EQ(tk({"wm", "geometry", "."}), "950x850+165+87");
    EXPECT_EQ(tk({"wm", "minsize", "."}), "850 750");
    // The request is below the minimum on both sides, so each side must stop at its own limit: 600
    // becomes 850 and 500 becomes 750.
    tk({"wm", "geometry", ".", "600x500"});
    pump();
    EXPECT_EQ(tk({"winfo", "width", "."}), "850");
    EXPECT_EQ(tk({"winfo", "height", "."}), "750");
    // A window larger than the screen is placed at a negative offset, which
    // the toolkit takes as it stands.
    EXPECT_EQ(centred_geometry(950, 850, 800, 600), "950x850+-75+-125");
    // Here the question is whether Tk accepts the "+-75" form at all, so the call's success is
    // tested and not the resulting position.
    EXPECT_TRUE(tcl::try_call(interp_, {"wm", "geometry", ".", "950x850+-75+0"}));
    // Odd sizes on an odd screen: (1921 - 951) / 2 = 485 and (1081 - 851) / 2 = 115.
    EXPECT_EQ(centred_geometry(951, 851, 1921, 1081), "951x851+485+115");
}

TEST_F(WindowTest, OnlyTheLogPanelGrowsWithTheWindow) {
    make_gui(no_logo(temp_dir()));
    pump();
    auto height = [this](const char* widget) { return std::stoi(tk({"winfo", "height", widget})); };
    auto width = [this](const char* widget) { return std::stoi(tk({"winfo", "width", widget})); };
    // The sizes at the starting geometry of 950x850 are the base for the checks below. They are
    // taken after the pump, because before layout they would all be 1.
    const int files = height(w::file_frame), log = height(w::log_frame),
              output = height(w::output_frame), panel_width = width(w::log_frame);

    // The window gets 1000 - 850 = 150 pixels taller, and the log panel must take all of them
    // while the file and output panels keep their heights.
    tk({"wm", "geometry", ".", "950x1000"});
    pump();
    EXPECT_EQ(height(w::log_frame), log + 150);
    EXPECT_EQ(height(w::file_frame), files);
    EXPECT_EQ(height(w::output_frame), output);

    // Now only the width changes, by 1100 - 950 = 150. Panels stacked in one column all widen by
    // that amount, so here the output panel grows as well.
    tk({"wm", "geometry", ".", "1100x1000"});
    pump();
    EXPECT_EQ(width(w::log_frame), panel_width + 150);
    EXPECT_EQ(width(w::output_frame), panel_width + 150);
    // The separator line is not stretched: in a window 1100 wide it still runs from (0, 1) to
    // (900, 1).
    EXPECT_EQ(tk({w::canvas, "coords", "all"}), "0.0 1.0 900.0 1.0");
}

struct FitCase {
    int screen_width, screen_height;
    WindowFit fit;
};

TEST(WindowFitTable, ShrinksOnlyTheSidesTheScreenCannotHold) {
    // Each fit lists width, height, minimum width, minimum height and a flag. A side that the
    // screen cannot hold becomes nine tenths of the screen, as 768 gives 691 and 900 gives 810,
    // and the minimum is lowered to match, since it may not exceed the size. A screen of exactly
    // 950x850 still counts as large enough. The flag is true in the rows where the height was
    // reduced and false where only the width was.
    const FitCase cases[] = {
        {1920, 1080, {950, 850, 850, 750, false}}, {950, 850, {950, 850, 850, 750, false}},
        {1366, 768, {950, 691, 850, 691, true}},   {1280, 800, {950, 720, 850, 720, true}},
        {900, 1000, {810, 850, 810, 750, false}},  {800, 600, {720, 540, 720, 540, true}},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_window(c.screen_width, c.screen_height), c.fit)
            << c.screen_width << "x" << c.screen_height;
    }
}

// The window on a laptop screen and on a full HD one, with the repository's logo.
class ScreenTest : public TkTest, public ::testing::WithParamInterface<const char*> {
  protected:
    // The test parameter picks the screen, written as width x height x colour depth. The other
    // window tests here keep the fixture's own screen.
    std::string screen() const override { return GetParam(); }
};

// Saves the whole screen as a PNG beside the build, for a person to look at.
void save_screenshot(const std::string& name) {
    const fs::path dir = ZEMBRIX_SCREENSHOT_DIR;
    fs::create_directories(dir);
    // A std::string must not be built from a null pointer, so an unset DISPLAY becomes an empty
    // string.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // The option -y overwrites the picture of an earlier run instead of asking, and -frames:v 1
    // stops the grab after a single frame. The words are passed as separate arguments, so a path
    // with spaces stays whole.
    const std::vector<std::string> command = {
        "ffmpeg", "-loglevel",          "error", "-y", "-f", "x11grab", "-i", display, "-frames:v",
        "1",      (dir / name).string()};
    // Standard input is /dev/null because ffmpeg otherwise reads keys from it. A failed grab marks
    // the test as failed but does not end it.
    if (test::run({.args = command, .in = "/dev/null"}).exit_code != 0)
        ADD_FAILURE() << "no screenshot: " << ::testing::PrintToString(command);
}

TEST_P(ScreenTest, EveryPanelIsOnTheScreen) {
    GuiOptions options;
    options.resource_dirs = {fs::path(ZEMBRIX_SOURCE_DIR) / "resources"};
    make_gui(options);
    // Thirty lines on top of the banner give the log more than it can show, so the layout is
    // judged with a full panel.
    for (int i = 0; i < 30; ++i) gui_->log("line " + std::to_string(i));
    // Two media folders, the second longer than its list is wide.
    const std::string deep(120, 'x');
    // The first item is made a std::string explicitly, because both items of the braced list must
    // have one type for the loop to compile.
    for (const std::string& folder : {std::string("/Volumes/Media/Avid MediaFiles/MXF"),
                                      "/srv/show/" + deep + "/Audio Files"}) {
        // The reply has to be set before the button is pressed, since pressing it is what asks for
        // a folder.
        answer(folder);
        invoke(w::btn_media_add);
    }
    tk({w::bwf_check, "select"});
    tk({w::first_clip_check, "select"});
    centre_window(interp_, gui_->window_fit());
    // The condition is never true, so this pumps events for the full 300 ms and gives the window
    // manager time to place the window. The update after it carries out what layout and drawing is
    // still pending.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    tk({"update"});

    auto number = [this](const char* what, const char* widget) {
        return std::stoi(tk({"winfo", what, widget}));
    };
    const int screen_width = number("screenwidth", "."),
              screen_height = number("screenheight", ".");
    // The expected geometry comes from the same two functions that are checked against fixed
    // numbers in the tests above. On 1920x1080 it is 950x850+485+115; on 1366x768 the window is
    // 950x691.
    const WindowFit fit = fit_window(screen_width, screen_height);
    EXPECT_EQ(tk({"wm", "geometry", "."}),
              centred_geometry(fit.width, fit.height, screen_width, screen_height));
    EXPECT_EQ(tk({"wm", "minsize", "."}),
              std::to_string(fit.min_width) + " " + std::to_string(fit.min_height));
    for (const char* widget :
         {w::header_frame, w::file_frame, w::output_frame, w::btn_browse, w::media_listbox,
          w::btn_media_add, w::btn_media_remove, w::btn_media_clear, w::bwf_check,
          w::first_clip_check, w::process_btn, w::log_frame, w::btn_clear_log, w::footer_left,
          w::footer_right}) {
        // The rootx and rooty values are screen coordinates, so with the width and height added
        // they can be compared directly with the screen's size.
        const int top = number("rooty", widget), left = number("rootx", widget);
        EXPECT_GE(top, 0) << widget;
        EXPECT_GE(left, 0) << widget;
        EXPECT_LE(top + number("height", widget), screen_height) << widget;
        EXPECT_LE(left + number("width", widget), screen_width) << widget;
        // A widget that was never shown could have a tiny size and pass the bounds above, so it
        // must be mapped too.
        EXPECT_EQ(tk({"winfo", "ismapped", widget}), "1") << widget;
    }
    // The footer sits inside the window, below the log panel.
    EXPECT_LE(number("rooty", w::footer_right) + number("height", w::footer_right),
              number("rooty", ".") + number("height", "."));
    EXPECT_GE(number("rooty", w::footer_right),
              number("rooty", w::log_frame) + number("height", w::log_frame));
    // Four rows of the file list and several lines of the log are shown.
    const int row =
        std::stoi(tk({"font", "metrics", option(w::file_listbox, "-font"), "-linespace"}));
    // The linespace of the list's own font is the height of one row; a list lower than four of
    // them cannot show four rows in full.
    EXPECT_GE(number("height", w::file_listbox), 4 * row);
    const int line = std::stoi(tk({"font", "metrics", option(w::log_text, "-font"), "-linespace"}));
    EXPECT_GE(number("height", w::log_text), 5 * line);
    // Both media folders are shown, and the check box's text in full.
    const int media_row =
        std::stoi(tk({"font", "metrics", option(w::media_listbox, "-font"), "-linespace"}));
    EXPECT_GE(number("height", w::media_listbox), 2 * media_row);
    // The expected value is built with Tcl's list command, because the listbox returns a Tcl list:
    // a path with a space, such as the one with "Avid MediaFiles", comes back in braces and would
    // not equal a plain joined string.
    EXPECT_EQ(tk({w::media_listbox, "get", 0, "end"}),
              tk({"list", gui_->media_folders()[0], gui_->media_folders()[1]}));
    // The check boxes' texts in full, on the note's row, right of it, apart.
    for (const char* box : {w::bwf_check, w::first_clip_check}) {
        // The requested width is what the box needs for its text, so a smaller actual width would
        // mean that the text is cut off.
        EXPECT_GE(number("width", box), number("reqwidth", box)) << box;
        // The note and the boxes can differ in height, so their tops need not agree. They share a
        // row when the note's middle lies between the top and the bottom of the box.
        const int note_middle =
            number("rooty", w::output_info) + number("height", w::output_info) / 2;
        EXPECT_LE(number("rooty", box), note_middle) << box;
        EXPECT_GE(number("rooty", box) + number("height", box), note_middle) << box;
    }
    // The note's requested width is used because its label may be stretched beyond its text; what
    // matters is that the box starts after the text ends.
    EXPECT_GT(number("rootx", w::first_clip_check),
              number("rootx", w::output_info) + number("reqwidth", w::output_info));
    EXPECT_GT(number("rootx", w::bwf_check),
              number("rootx", w::first_clip_check) + number("width", w::first_clip_check));

    // The checks above are EXPECTs, which do not end the test, so the picture is saved even when
    // one of them fails, when it is most useful. The names are window-1366x768.png and
    // window-1920x1080.png, so the two screens do not overwrite each other.
    save_screenshot(std::string("window-") + tk({"winfo", "screenwidth", "."}) + "x" +
                    tk({"winfo", "screenheight", "."}) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenTest, ::testing::Values("1366x768x24", "1920x1080x24"),
                         [](const auto& info) {
                             // The colour depth is cut off at the last x: "1366x768x24" becomes
                             // "Screen1366x768". GoogleTest allows no spaces or punctuation in
                             // such a name.
                             std::string name = info.param;
                             return "Screen" + name.substr(0, name.rfind('x'));
                         });

// ---- logo ----

// Writes a solid-colour image of the given size with the toolkit's own writer.
void write_png(Tcl_Interp* interp, const fs::path& file, int width, int height) {
    // The toolkit picks the image's name and returns it; that name is then the command for filling
    // and writing the image.
    const std::string image =
        tcl::call(interp, {"image", "create", "photo", "-width", width, "-height", height}).str();
    tcl::call(interp, {image, "put", "#d4af37", "-to", 0, 0, width, height});
    tcl::call(interp, {image, "write", file.string(), "-format", "png"});
    // A photo image lives in the interpreter until it is deleted, so without this each call would
    // leave one behind.
    tcl::call(interp, {"image", "delete", image});
}

// The files are written to the resource folder before the window is made. Width and height are
// those of the logo as shown, not of the file, and are 0 when none is expected.
struct LogoCase {
    const char* name;
    std::vector<std::pair<const char*, std::pair<int, int>>> files;  // (0, 0): damaged
    bool shown;
    int width, height;
};

// Cases print as their names in test listings.
void PrintTo(const LogoCase& c, std::ostream* out) {
    *out << c.name;
}

class LogoTest : public TkTest, public ::testing::WithParamInterface<LogoCase> {};

// The icon the window gives the window manager (_NET_WM_ICON on the wrapper
// that Tk puts around the main window): width, height, then one 0xAARRGGBB
// value a pixel; empty without one.
std::vector<unsigned long> window_icon(Tcl_Interp* interp) {
    Display* display = Tk_Display(Tk_MainWindow(interp));
    // Tk gives the window's id as a hexadecimal string such as 0x1a00003; base 0 lets stoul follow
    // the prefix.
    const ::Window window = std::stoul(tcl::call(interp, {"winfo", "id", "."}).str(), nullptr, 0);
    ::Window root = 0, frame = 0, *children = nullptr;
    unsigned n = 0;
    // The query is made for the parent, which is the wrapper that carries the property. The list
    // of children comes with it and belongs to the caller, so it is freed unused.
    if (!XQueryTree(display, window, &root, &frame, &children, &n)) return {};
    if (children) XFree(children);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> icon;
    // The length limit counts 32-bit units, so 1 << 20 is far above the 2 + 80 * 80 = 6402 values
    // of the largest logo. A window without the property returns format 0, and the icon stays
    // empty.
    if (XGetWindowProperty(display, frame, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
        data && format == 32) {
        // Xlib hands out format 32 data as an array of C longs, which take 8 bytes each on 64-bit
        // Linux. Reading it as 32-bit integers would give wrong values.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        icon.assign(values, values + count);
    }
    if (data) XFree(data);
    return icon;
}

TEST_P(LogoTest, FirstExistingCandidateDecides) {
    const LogoCase& c = GetParam();
    const fs::path dir = temp_dir() / "resources";
    fs::create_directories(dir);
    for (const auto& [name, size] : c.files) {
        // The damaged file starts with the correct PNG signature, so it is recognised as a PNG and
        // fails only when it is decoded.
        if (size.first == 0) {
            std::ofstream(dir / name, std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
        } else {
            write_png(interp_, dir / name, size.first, size.second);
        }
    }
    GuiOptions options;
    // The first folder that exists is the resource folder; a later one is not searched.
    options.resource_dirs = {temp_dir() / "missing", dir,
                             fs::path(ZEMBRIX_SOURCE_DIR) / "resources"};
    // The repository's folder, last in the list, holds a real WyndrelLogo-Alternativo.png. If the
    // search went on to it, the cases that expect no logo would show one.
    make_gui(options);

    EXPECT_EQ(gui_->has_logo(), c.shown);
    EXPECT_EQ(tk({"winfo", "exists", w::logo_label}), c.shown ? "1" : "0");
    if (c.shown) {
        EXPECT_EQ(tk({"image", "width", gui_->logo_image()}), std::to_string(c.width));
        EXPECT_EQ(tk({"image", "height", gui_->logo_image()}), std::to_string(c.height));
        EXPECT_EQ(option(w::logo_label, "-image"), gui_->logo_image());
        EXPECT_EQ(tk({"grid", "info", w::logo_label}).find("-row 0") != std::string::npos, true);
        // The logo is the window's icon, pixel for pixel.
        pump_until([&] { return tk({"winfo", "ismapped", "."}) == "1"; });
        // Tk makes the wrapper only when the window is about to be mapped, so the property can be
        // read only after the wait above.
        const std::vector<unsigned long> icon = window_icon(interp_);
        // The two leading values are the size, so an 80 x 40 logo gives 2 + 3200 = 3202. This must
        // be an ASSERT, because the fixed positions below would otherwise be read past the end.
        ASSERT_EQ(icon.size(), 2u + static_cast<size_t>(c.width * c.height));
        EXPECT_EQ(icon[0], static_cast<unsigned long>(c.width));
        EXPECT_EQ(icon[1], static_cast<unsigned long>(c.height));
        // The middle pixel stands for the picture. For 80 x 40 it is (40, 20), stored row by row
        // at 2 + 20 * 80 + 40 = 1642.
        const int x = c.width / 2, y = c.height / 2;
        const auto rgb =
            tcl::elements(interp_, tcl::call(interp_, {gui_->logo_image(), "get", x, y}));
        ASSERT_EQ(rgb.size(), 3u);
        const unsigned long argb = icon[2 + static_cast<size_t>(y * c.width + x)];
        // The photo gives its colour as three decimal numbers, which are packed into 0xRRGGBB to
        // match the icon's low 24 bits. The alpha byte is checked separately, since this form of
        // get does not return it.
        EXPECT_EQ(argb & 0xffffff,
                  (std::stoul(rgb[0]) << 16) | (std::stoul(rgb[1]) << 8) | std::stoul(rgb[2]));
        EXPECT_EQ((argb >> 24) & 0xff, 0xffu);
    } else {
        pump_until([&] { return tk({"winfo", "ismapped", "."}) == "1"; });
        // The wait for the mapped window comes first here too; before that an empty result would
        // prove nothing.
        EXPECT_TRUE(window_icon(interp_).empty());
        // The title box takes the header's left edge.
        pump();
        // The x position is relative to the parent, here the header, so 0 means that no empty
        // space is kept for the missing logo.
        EXPECT_EQ(tk({"winfo", "x", ".main.header.titles"}), "0");
    }
}

// The longer side is brought to 80: 400x200 becomes 80x40, and 100x300 becomes 27x80, as 100 * 80
// / 300 = 26.7 is rounded. A damaged first candidate ends the search, although the second could be
// shown.
INSTANTIATE_TEST_SUITE_P(
    Candidates, LogoTest,
    ::testing::Values(
        LogoCase{"WideIsShrunk", {{"WyndrelLogo-Alternativo.png", {400, 200}}}, true, 80, 40},
        LogoCase{"SmallKeepsItsSize", {{"WyndrelLogo-Alternativo.png", {60, 60}}}, true, 60, 60},
        LogoCase{"TallIsShrunk", {{"logo_wyndrel.png", {100, 300}}}, true, 27, 80},
        LogoCase{"DamagedFirstHidesSoundSecond",
                 {{"WyndrelLogo-Alternativo.png", {0, 0}}, {"logo_wyndrel.png", {60, 60}}},
                 false,
                 0,
                 0},
        LogoCase{"NoCandidate", {{"other.png", {60, 60}}}, false, 0, 0}),
    [](const auto& info) { return info.param.name; });

// ---- pixels ----

unsigned long pixel_at(Display* display, int x, int y) {
    // The root window is read, not the widget, so the result is what the screen really shows,
    // including anything that covers the window. The point must lie on the screen, or the X server
    // refuses the request.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    // All bits set cannot equal a colour, because real results are masked to 24 bits, so a failed
    // read always fails the comparison.
    if (!image) return ~0ul;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

TEST_F(WindowTest, ScreenPixelsShowThePalette) {
    make_gui(no_logo(temp_dir()));
    centre_window(interp_, gui_->window_fit());
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    tk({"update"});
    Display* display = Tk_Display(Tk_MainWindow(interp_));
    // XSync returns when the server has handled all requests sent so far, so the drawing is
    // finished before pixels are read.
    XSync(display, False);

    auto root_xy = [this](const char* widget) {
        return std::make_pair(std::stoi(tk({"winfo", "rootx", widget})),
                              std::stoi(tk({"winfo", "rooty", widget})));
    };
    auto size = [this](const char* widget) {
        return std::make_pair(std::stoi(tk({"winfo", "width", widget})),
                              std::stoi(tk({"winfo", "height", widget})));
    };

    // The extract button's gold, away from its centred text.
    const auto [bx, by] = root_xy(w::process_btn);
    const auto [bw, bh] = size(w::process_btn);
    // The points lie a few pixels inside the button, at the left middle and near the top right
    // corner, to stay off its border.
    EXPECT_EQ(pixel_at(display, bx + 6, by + bh / 2), 0xffd700ul);
    EXPECT_EQ(pixel_at(display, bx + bw - 6, by + 4), 0xffd700ul);

    // The log panel's bg_light at its right edge, where no line reaches.
    const auto [lx, ly] = root_xy(w::log_text);
    const auto [lw, lh] = size(w::log_text);
    EXPECT_EQ(pixel_at(display, lx + lw - 4, ly + lh / 2), 0x2a2015ul);
    // The window background around the panels, bg_dark; the label frame, bg_medium.
    const auto [mx, my] = root_xy(w::main_frame);
    EXPECT_EQ(pixel_at(display, mx + 5, my + 5), 0x0d0d0dul);
    const auto [fx, fy] = root_xy(w::file_frame);
    const auto [fw, fh] = size(w::file_frame);
    EXPECT_EQ(pixel_at(display, fx + fw - 6, fy + fh - 6), 0x1a1410ul);
    // The gold separator line.
    const auto [sx, sy] = root_xy(w::canvas);
    // The line runs from x 0 to 900 at y 1 of the canvas, so this point is its middle.
    EXPECT_EQ(pixel_at(display, sx + 450, sy + 1), 0xffd700ul);

    // The panel holds the banner's 17 lines.
    EXPECT_EQ(log_lines(), banner_lines());
}

// The progress bar mid-batch: filled in the theme's gold on the lists' ground.
TEST_F(WindowTest, ProgressBarFillsInTheAccent) {
    make_gui(no_logo(temp_dir()));
    const char* style = "Orvane.Horizontal.TProgressbar";
    // The widget must really use this style; otherwise the colours looked up below would say
    // nothing about the bar.
    EXPECT_EQ(option(w::progress, "-style"), style);
    // The clam theme draws the bar's edges in -lightcolor and -darkcolor. With both equal to
    // -background the bar is one flat gold, which the pixel check relies on.
    const Look looks[] = {
        {style, "-background", "#ffd700"},  {style, "-lightcolor", "#ffd700"},
        {style, "-darkcolor", "#ffd700"},   {style, "-troughcolor", "#2a2015"},
        {style, "-bordercolor", "#4a3520"},
    };
    for (const Look& look : looks) {
        EXPECT_EQ(tk({"ttk::style", "lookup", look.widget, look.option}), look.expected)
            << look.option;
    }

    // One file of three done, as the batch leaves it.
    tk({w::progress, "configure", "-maximum", 3, "-value", 1});
    centre_window(interp_, gui_->window_fit());
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    tk({"update"});
    Display* display = Tk_Display(Tk_MainWindow(interp_));
    XSync(display, False);
    const int x = std::stoi(tk({"winfo", "rootx", w::progress}));
    const int y = std::stoi(tk({"winfo", "rooty", w::progress}));
    const int width = std::stoi(tk({"winfo", "width", w::progress}));
    const int height = std::stoi(tk({"winfo", "height", w::progress}));
    // With a value of 1 out of 3 the gold ends at a third of the width. One sixth is the middle of
    // the filled part, and five sixths lies well inside the empty trough, so borders and rounding
    // do not matter.
    EXPECT_EQ(pixel_at(display, x + width / 6, y + height / 2), 0xffd700ul);
    EXPECT_EQ(pixel_at(display, x + width * 5 / 6, y + height / 2), 0x2a2015ul);
    save_screenshot("window-progress.png");
}

// The log panel as drawn on the screen.
std::vector<unsigned long> log_pixels(Tcl_Interp* interp) {
    Display* display = Tk_Display(Tk_MainWindow(interp));
    XSync(display, False);
    auto number = [interp](const char* what) {
        return std::stoi(tcl::call(interp, {"winfo", what, w::log_text}).str());
    };
    const int x = number("rootx"), y = number("rooty"), width = number("width"),
              height = number("height");
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    // An empty result stands for a failed grab; the caller has to rule it out before it compares
    // two grabs.
    if (!image) return pixels;
    // The values are kept unmasked and row by row, which is enough because they are compared only
    // with another grab of the same panel.
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) pixels.push_back(XGetPixel(image, col, row));
    }
    XDestroyImage(image);
    return pixels;
}

TEST_F(WindowTest, LinesFromTheWorkerAreDrawnAsTheyScrollIn) {
    make_gui(no_logo(temp_dir()));
    centre_window(interp_, gui_->window_fit());
    pump();
    // The worker does nothing but log; the Tcl and Tk calls of the test stay on this thread, which
    // goes on pumping events meanwhile.
    std::thread worker([this] {
        for (int i = 0; i < 200; ++i) gui_->log("worker line " + std::to_string(i));
    });
    // The banner's 17 lines plus the worker's 200 make 217, so the wait ends when the last line is
    // in the text.
    ASSERT_TRUE(pump_until([this] { return log_lines().size() == 17 + 200; }));
    worker.join();
    // A line can be in the text before it is drawn, so the panel gets 200 ms to settle before the
    // grab.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    const auto shown = log_pixels(interp_);

    // A full redraw of the same view must not change a pixel.
    tk({w::log_text, "yview", "moveto", 0});
    // This update makes Tk really draw the top of the log. Without it the two scroll steps could
    // be merged into none, and the old pixels would be compared with themselves.
    tk({"update"});
    tk({w::log_text, "see", "end"});
    tk({"update"});
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    const auto redrawn = log_pixels(interp_);
    // Two failed grabs would both be empty and would compare as equal.
    ASSERT_FALSE(shown.empty());
    // The comparison is made inside EXPECT_TRUE so that a failure prints this message and not two
    // long lists of pixel values.
    EXPECT_TRUE(shown == redrawn) << "the log panel shows stale lines";
}

}  // namespace
}  // namespace zembrix::app::testing
