// Zembrix: the window program.

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/gui.hpp"
#include "app/tcl.hpp"
#include "batch/report.hpp"
#include "common/printable.hpp"

using namespace zembrix::app;

namespace {

// The answer to --help, --version or a usage error, printed; its exit status.
// Nothing when the window is to open.
std::optional<int> answer_without_window(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case CommandLine::Action::version:
            std::printf("zembrix %s\n", zembrix::batch::version().c_str());
            return 0;
        case CommandLine::Action::usage_error:
            std::fprintf(stderr, "zembrix: %s\nTry 'zembrix --help'.\n",
                         zembrix::printable(line.error).c_str());
            return 2;
        case CommandLine::Action::open:
            break;
    }
    return std::nullopt;
}

// An interpreter with Tk loaded on the display; nothing, with the reason on
// standard error, when Tcl or the window cannot start.
Tcl_Interp* start_toolkit(const char* argv0) {
    Tcl_FindExecutable(argv0);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "zembrix: Tcl could not start: %s\n", Tcl_GetStringResult(interp));
        return nullptr;
    }
    // The window's name and class come from argv0. Tk sees no arguments: the
    // files are given to the window as data, never as options or script.
    tcl::set_var(interp, "argv0", tcl::Obj(argv0));
    tcl::set_var(interp, "argv", tcl::Obj(""));
    tcl::set_var(interp, "argc", tcl::Obj(0));
    if (Tk_Init(interp) != TCL_OK) {
        std::fprintf(stderr,
                     "zembrix: cannot open the window: no display (%s).\n"
                     "Run it on a desktop session, or with DISPLAY set to an X server.\n",
                     Tcl_GetStringResult(interp));
        return nullptr;
    }
    return interp;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (const std::optional<int> status = answer_without_window(line)) return *status;

    Tcl_Interp* interp = start_toolkit(argv[0]);
    if (!interp) return 1;
    // Drops are available when the tkdnd extension loads into this window.
    const bool drops = tcl::try_call(interp, {"package", "require", "tkdnd"});

    int status = 0;
    std::unique_ptr<ZembrixGUI> gui;
    try {
        gui = std::make_unique<ZembrixGUI>(interp);
        if (drops) gui->setup_drag_drop();
        if (!line.files.empty()) gui->open_files(line.files);
        centre_window(interp, gui->window_fit());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "zembrix: the window could not be built: %s\n", failure.what());
        return 1;
    }

    Tk_MainLoop();

    // The window is closed. A batch still running ends with the program: its
    // hand-over is closed, its output files are written under temporary names
    // until complete, and nothing may wait for it or tear down what it uses.
    if (gui->worker_running()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    gui.reset();
    Tcl_DeleteInterp(interp);
    return status;
}
