#pragma once

// The window tests' private X servers, and the real window on one with the
// toolkit's pickers and message boxes replaced by procedures that answer from
// a script and record what they were asked.

#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui.hpp"
#include "app/tcl.hpp"
#include "tests/support/folders.hpp"
#include "tests/support/process.hpp"

namespace zembrix::app::testing {

// Private X servers for the window tests: an Xvfb per screen size, started on
// first use, on a display number of its own choosing, and stopped when the test
// program ends.
class XServer {
  public:
    // Starts the 1280 x 1024 server once per process and points DISPLAY at it.
    static const XServer& instance();
    // The same for a screen given as Xvfb takes it ("1366x768x24").
    static const XServer& for_screen(const std::string& screen);

    bool running() const { return server_ != nullptr; }
    // Why no server runs, when it does not.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    ~XServer();

    explicit XServer(const std::string& screen);

  private:
    std::unique_ptr<test::Child> server_;
    std::string display_;
    std::string failure_;
};

class TkTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The screen of the test's X server, as Xvfb takes it.
    virtual std::string screen() const { return "1280x1024x24"; }

    // Builds the window (once per test) with the given options.
    ZembrixGUI& make_gui(GuiOptions options = {});

    // Runs one command given as words; returns its result text.
    std::string tk(std::initializer_list<tcl::Obj> words);
    // Presses a button as a click would.
    void invoke(const char* button) { tk({button, "invoke"}); }
    std::string option(const char* widget, const char* name) { return tk({widget, "cget", name}); }

    // The next answer of tk_getOpenFile / tk_chooseDirectory (a list of paths
    // for the first, one path or "" for the second).
    void answer(const tcl::Obj& value);
    // Every call to the replaced dialogs so far: the command name and its words.
    std::vector<std::vector<std::string>> asked();
    // The text of -opt in one recorded dialog call.
    static std::string arg(const std::vector<std::string>& call, const std::string& opt);

    // Delivers a drop to the file list as tkdnd does: the <<Drop>> binding
    // with %D replaced by the data as one list word, run at global level.
    void deliver_drop(const std::string& data);

    std::vector<std::string> rows();
    std::vector<std::string> log_lines();  // the log panel, one entry per line
    std::string count_text() { return tk({widgets::file_count_label, "cget", "-text"}); }

    // Runs the event loop until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    void pump();

    // A fresh folder for this test.
    std::filesystem::path temp_dir();

    Tcl_Interp* interp_ = nullptr;
    std::unique_ptr<ZembrixGUI> gui_;

  private:
    std::optional<zembrix::test::TempDir> temp_;
};

// The lines the log panel ends with after the start-up banner.
std::vector<std::string> banner_lines();

}  // namespace zembrix::app::testing
