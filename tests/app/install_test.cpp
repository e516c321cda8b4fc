// The install tree under a temporary prefix, and both programs run from there.

// The test framework before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tcl.hpp"
#include "tests/app/app_support.hpp"
#include "tests/support/aaf_writer.hpp"
#include "tests/support/commands.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace zembrix::app::testing {
namespace {

namespace fs = std::filesystem;
namespace aw = zembrix::aaf_writer;
using namespace std::chrono_literals;
using zembrix::test::quoted;
using zembrix::test::read_text;
using zembrix::test::run_shell;

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zembrix-install-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
        prefix_ = dir_ / "prefix";
        const auto [log, status] = run_shell("cmake --install " + quoted(ZEMBRIX_BINARY_DIR) +
                                             " --prefix " + quoted(prefix_) + " 2>&1");
        ASSERT_EQ(status, 0) << log;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_, prefix_;
};

// The regular files under `dir`, relative to it.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
    }
    return files;
}

const std::set<std::string> installed_files = {
    "bin/zembrix",
    "bin/zembrix-batch",
    "share/zembrix/WyndrelLogo-Alternativo.png",
    "share/applications/zembrix.desktop",
    "share/mime/packages/zembrix.xml",
    "share/icons/hicolor/256x256/apps/zembrix.png",
    "share/man/man1/zembrix-batch.1.gz",
    "share/man/man1/zembrix.1.gz",
    "share/doc/zembrix/copyright",
    "share/doc/zembrix/changelog.gz",
};

bool have_program(const char* name) {
    return run_shell(std::string("command -v ") + name + " >/dev/null 2>&1").exit_code == 0;
}

TEST_F(Install, TreeHoldsProgramsResourcesDesktopEntryIconAndManualPages) {
    EXPECT_EQ(files_under(prefix_), installed_files);
    for (const char* program : {"bin/zembrix", "bin/zembrix-batch"}) {
        EXPECT_EQ(access((prefix_ / program).c_str(), X_OK), 0) << program;
    }

    // The desktop entry starts the window by its name and shows the icon of that name.
    std::map<std::string, std::string> entry;
    std::istringstream lines(read_text(prefix_ / "share/applications/zembrix.desktop"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        entry[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Zembrix");
    EXPECT_EQ(entry["Exec"], "zembrix %F");
    EXPECT_EQ(entry["MimeType"], "application/x-aaf;");
    EXPECT_EQ(entry["Icon"], "zembrix");
    EXPECT_EQ(entry["Terminal"], "false");
    const auto [problems, valid] =
        run_shell("desktop-file-validate " +
                  quoted(prefix_ / "share/applications/zembrix.desktop") + " 2>&1");
    EXPECT_EQ(valid, 0) << problems;
    EXPECT_EQ(problems, "");

    // The icon is our logo, a PNG as large as its folder says.
    const std::string icon = read_text(prefix_ / "share/icons/hicolor/256x256/apps/zembrix.png");
    EXPECT_EQ(icon,
              read_text(fs::path(ZEMBRIX_SOURCE_DIR) / "resources/WyndrelLogo-Alternativo.png"));
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(icon[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);

    // The manual pages are compressed with the best compression and no
    // name or time stamp, render without a warning and name the options and
    // the version.
    const std::map<std::string, std::vector<const char*>> pages = {
        {"zembrix-batch", {"--output", "--media", "--bwf", "--json", "--version", "EXIT STATUS"}},
        {"zembrix", {"FILE", "--help", "--version", "application/x-aaf", "EXIT STATUS"}},
    };
    for (const auto& [name, texts] : pages) {
        const fs::path file = prefix_ / "share/man/man1" / (name + ".1.gz");
        const std::string gz = read_text(file);
        ASSERT_GT(gz.size(), 10u) << file;
        EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b") << file;
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << file << ": time stamp";
        EXPECT_EQ(static_cast<int>(gz[3]) & 0x08, 0) << file << ": file name";
        EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2) << file << ": best compression";
        const auto [page, status] =
            run_shell("MANWIDTH=80 man -l " + quoted(file) + " 2>&1 >/dev/null");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(page, "") << file << ": warnings";
        const std::string text =
            run_shell("MANWIDTH=80 man -l " + quoted(file) + " 2>/dev/null").out;
        for (const char* want : texts) {
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
        }
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find(ZEMBRIX_PROJECT_VERSION), std::string::npos) << text;
    }
}

// The MIME type the desktop entry opens: "*.aaf" files and, whatever their
// name, files that begin as AAF files do (both signatures); other
// structured-storage files are not taken for AAF.
TEST_F(Install, MimeTypeNamesAafFilesByNameAndByTheirFirstBytes) {
    const fs::path data = dir_ / "data";
    fs::create_directories(data / "mime/packages");
    fs::copy_file(prefix_ / "share/mime/packages/zembrix.xml", data / "mime/packages/zembrix.xml");
    const auto [log, status] = run_shell("update-mime-database " + quoted(data / "mime") + " 2>&1");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(read_text(data / "mime/globs2").find("application/x-aaf:*.aaf\n"), std::string::npos);
    if (!have_program("gio")) GTEST_SKIP() << "no gio to read the database back";

    const std::string cfb("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
    const std::map<std::string, std::string> files = {
        {"take.AAF", "not really"},
        {"sectors-512", cfb + std::string("AAFB\r\0OM\x06\x0e+4\x01\x01\x01\xff", 16)},
        {"sectors-4096",
         cfb + std::string("\x01\x02\x01\x0d\x00\x02\0\0\x06\x0e+4\x03\x02\x01\x01", 16)},
        {"document", cfb + std::string(16, '\0')},
    };
    for (const auto& [name, head] : files) {
        std::ofstream(dir_ / name, std::ios::binary) << head << std::string(512, '\0');
        const std::string type =
            run_shell("XDG_DATA_HOME=" + quoted(data) + " XDG_DATA_DIRS=/usr/share gio info -a " +
                      "standard::content-type " + quoted(dir_ / name) + " 2>&1")
                .out;
        const bool aaf = type.find("content-type: application/x-aaf\n") != std::string::npos;
        EXPECT_EQ(aaf, name != "document") << name << ": " << type;
    }
}

TEST_F(Install, InstalledBatchToolRuns) {
    const fs::path tool = prefix_ / "bin/zembrix-batch";
    auto [version, status] = run_shell(quoted(tool) + " --version");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version, std::string("zembrix-batch ") + ZEMBRIX_PROJECT_VERSION + "\n");

    aw::Document doc;
    const aw::AudioChain tone = doc.add_embedded_audio(
        {.name = "tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(4800, 1, 16)});
    doc.add_composition("Timeline")
        .slots.push_back(aw::timeline_slot(1, "Dialog", aw::Rational{25, 1},
                                           aw::sequence({aw::source_clip(tone.master, 1, 25)})));
    aw::write_aaf(doc, dir_ / "take.aaf");
    const auto [log, batch] =
        run_shell(quoted(tool) + " -o " + quoted(dir_ / "out") + " " + quoted(dir_ / "take.aaf"));
    EXPECT_EQ(batch, 0) << log;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/take_extracted/take_voice.wav")) << log;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/extraction_report.txt"));
}

// The package holds the same tree under /usr and depends on the libraries the
// programs load.
TEST_F(Install, DebianPackageHoldsTheTreeAndItsRunTimeDependencies) {
    const auto [log, status] = run_shell(
        "cpack -G DEB --config " + quoted(fs::path(ZEMBRIX_BINARY_DIR) / "CPackConfig.cmake") +
        " -B " + quoted(dir_ / "package") + " 2>&1");
    ASSERT_EQ(status, 0) << log;
    std::optional<fs::path> deb;
    for (const auto& e : fs::directory_iterator(dir_ / "package")) {
        if (e.path().extension() == ".deb") deb = e.path();
    }
    ASSERT_TRUE(deb) << log;

    std::set<std::string> packaged;
    std::istringstream listing(
        run_shell("dpkg-deb --fsys-tarfile " + quoted(*deb) + " | tar -t").out);
    for (std::string line; std::getline(listing, line);) {
        if (!line.empty() && line.back() != '/') packaged.insert(line);
    }
    std::set<std::string> installed;
    for (const auto& e : fs::recursive_directory_iterator(prefix_)) {
        if (e.is_regular_file())
            installed.insert("./usr/" + fs::relative(e.path(), prefix_).string());
    }
    EXPECT_EQ(packaged, installed);

    const auto field = [&](const char* name) {
        std::string value = run_shell("dpkg-deb -f " + quoted(*deb) + " " + name).out;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    };
    EXPECT_EQ(field("Package"), "zembrix");
    EXPECT_EQ(field("Version"), ZEMBRIX_PROJECT_VERSION);
    const std::string depends = field("Depends");
    for (const char* library : {"libtcl8.6", "libtk8.6", "libsoxr0", "libswscale6", "libavformat",
                                "libstdc++6", "libc6"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
    EXPECT_EQ(field("Recommends"), "tkdnd");
}

// `make install` and `make deb` in a copy of the checkout whose build folder
// came along with a cache of the original's: the folder is configured afresh,
// only the installed programs are built, and the package passes lintian.
TEST_F(Install, MakeInstallAndDebWorkInACopiedCheckout) {
    const fs::path source = ZEMBRIX_SOURCE_DIR;
    const fs::path copy = dir_ / "copied checkout";
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(source)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("build", 0) == 0 || name == ".git") continue;
        fs::copy(e.path(), copy / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::create_directories(copy / "build-dist");
    fs::copy_file(fs::path(ZEMBRIX_BINARY_DIR) / "CMakeCache.txt",
                  copy / "build-dist/CMakeCache.txt");

    const fs::path prefix = dir_ / "installed prefix";
    const std::string make = "make -C " + quoted(copy) + " JOBS=4 ";
    const auto [log, status] = run_shell(make + "install PREFIX=" + quoted(prefix) + " 2>&1");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("configuring afresh"), std::string::npos) << log;

    // The installed files, and the desktop's databases brought up to date there.
    std::set<std::string> ours;
    for (const std::string& file : files_under(prefix)) {
        const bool database = file.rfind("share/mime/", 0) == 0
                                  ? file != "share/mime/packages/zembrix.xml"
                                  : file == "share/applications/mimeinfo.cache";
        if (!database) ours.insert(file);
    }
    EXPECT_EQ(ours, installed_files);
    EXPECT_NE(read_text(prefix / "share/mime/globs2").find("application/x-aaf:*.aaf"),
              std::string::npos);
    EXPECT_NE(read_text(prefix / "share/applications/mimeinfo.cache")
                  .find("application/x-aaf=zembrix.desktop;"),
              std::string::npos);
    // Neither tests nor benchmarks were configured or built.
    EXPECT_TRUE(fs::exists(copy / "build-dist/app/zembrix"));
    EXPECT_FALSE(fs::exists(copy / "build-dist/tests"));
    EXPECT_FALSE(fs::exists(copy / "build-dist/bench"));

    const auto [packaged, made] = run_shell(make + "deb 2>&1");
    ASSERT_EQ(made, 0) << packaged;
    const fs::path deb =
        copy / ("build-dist/zembrix_" + std::string(ZEMBRIX_PROJECT_VERSION) + "_" +
                run_shell("dpkg --print-architecture | tr -d '\\n'").out + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << packaged;
    if (!have_program("lintian")) GTEST_SKIP() << "lintian is not installed";
    const auto [report, checked] = run_shell("lintian " + quoted(deb) + " 2>&1");
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    }
    EXPECT_TRUE(checked == 0 || report.find("E: ") == std::string::npos) << report;
}

// ---- the installed window ----

// A window program on the test's X display, ended (SIGTERM) with its Child.
test::Launch window_program(const fs::path& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), program.string());
    return {.args = std::move(args), .stop_signal = SIGTERM};
}

// The shown top-level windows of that title.
std::vector<::Window> titled_windows(Display* display, const std::string& title) {
    std::vector<::Window> found;
    ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) && name && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            found.push_back(children[i]);
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// Waits until `done` holds for the windows of that title; the last ones seen.
std::vector<::Window> wait_for_windows(Display* display, const std::string& title,
                                       bool (*done)(const std::vector<::Window>&)) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::vector<::Window> windows = titled_windows(display, title);
    while (!done(windows) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        windows = titled_windows(display, title);
    }
    return windows;
}

// The pixels of the logo's place in the header of the window that `program` opens.
std::vector<unsigned long> logo_area(Display* display, const fs::path& program) {
    // A window that goes away while it is looked at is not an error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string title = std::string("Zembrix - Orvane Edition v") + ZEMBRIX_PROJECT_VERSION;
    std::vector<unsigned long> pixels;
    // The window of an earlier run is gone first.
    wait_for_windows(display, title, [](const std::vector<::Window>& w) { return w.empty(); });
    {
        const test::Child window(window_program(program));
        const std::vector<::Window> shown = wait_for_windows(
            display, title, [](const std::vector<::Window>& w) { return w.size() == 1; });
        const std::optional<::Window> found =
            shown.size() == 1 ? std::optional(shown[0]) : std::nullopt;
        if (!found) ADD_FAILURE() << program << ": " << shown.size() << " windows shown";
        // Grabbed until two grabs a moment apart agree: the window is placed and drawn.
        const auto grab = [&] {
            std::vector<unsigned long> area;
            XWindowAttributes at{};
            if (!XGetWindowAttributes(display, *found, &at)) return area;
            // Placed: centred on the screen, as start-up leaves it.
            const Screen* screen = DefaultScreenOfDisplay(display);
            if (at.x != screen->width / 2 - at.width / 2 ||
                at.y != screen->height / 2 - at.height / 2) {
                return area;
            }
            // The main frame's padding of 25 pixels, then the 80 x 80 logo box.
            XImage* image = XGetImage(display, DefaultRootWindow(display), at.x + 25, at.y + 25, 80,
                                      80, AllPlanes, ZPixmap);
            if (!image) return area;
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 80; ++x) area.push_back(XGetPixel(image, x, y) & 0xffffff);
            }
            XDestroyImage(image);
            return area;
        };
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (found && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(300ms);
            std::vector<unsigned long> now = grab();
            const bool drawn =
                std::any_of(now.begin(), now.end(), [](unsigned long p) { return p != 0; });
            if (drawn && now == pixels) break;
            pixels = std::move(now);
        }
    }
    return pixels;
}

TEST_F(Install, InstalledWindowFindsItsLogo) {
    if (!XServer::instance().running()) GTEST_SKIP() << XServer::instance().failure();
    // One connection for every look at the screen.
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr),
                                                                 XCloseDisplay);
    ASSERT_TRUE(connection) << "cannot open the display " << std::getenv("DISPLAY");
    Display* display = connection.get();
    // The build tree's window shows the logo from the resources beside it.
    const std::vector<unsigned long> built = logo_area(display, ZEMBRIX_EXECUTABLE);
    ASSERT_EQ(built.size(), 80u * 80u);
    const std::set<unsigned long> colours(built.begin(), built.end());
    ASSERT_GT(colours.size(), 10u) << "no logo in the build tree's window";

    // The installed one finds the same logo in its prefix's data folder...
    EXPECT_EQ(logo_area(display, prefix_ / "bin/zembrix"), built);
    // ...and shows none once that folder is gone.
    fs::remove_all(prefix_ / "share/zembrix");
    const std::vector<unsigned long> without = logo_area(display, prefix_ / "bin/zembrix");
    ASSERT_EQ(without.size(), 80u * 80u);
    EXPECT_NE(without, built);
}

// The installed window opened with two AAF files, as a file manager opens it:
// both are in its list, read back over Tk's send from another client.
TEST_F(Install, InstalledWindowListsTheFilesItIsGiven) {
    if (!XServer::instance().running()) GTEST_SKIP() << XServer::instance().failure();
    const fs::path folder = dir_ / "two words";
    fs::create_directories(folder);
    const std::vector<std::string> names = {"take {1} [exec touch pwned] $x;.aaf", "plain.aaf"};
    for (const std::string& name : names) std::ofstream(folder / name) << "x";

    const fs::path probe = dir_ / "probe.tcl";
    std::ofstream(probe) << R"tcl(
package require Tk
wm withdraw .
for {set tries 0} {$tries < 200} {incr tries} {
    if {"zembrix" in [winfo interps]
            && ![catch {send zembrix {.main.files.list.box get 0 end}} rows]
            && [llength $rows] > 0} {
        puts [list $rows [send zembrix {.main.log.area.text get 1.0 end}]]
        exit 0
    }
    after 100
}
exit 1
)tcl";
    const test::Child window(window_program(
        prefix_ / "bin/zembrix", {(folder / names[0]).string(), (folder / names[1]).string()}));
    const auto [answer, status] =
        run_shell("cd " + quoted(dir_) + " && tclsh8.6 " + quoted(probe) + " 2>&1");
    ASSERT_EQ(status, 0) << answer;
    const auto words = tcl::split_list(answer);
    ASSERT_TRUE(words && words->size() == 2) << answer;
    EXPECT_EQ(tcl::split_list((*words)[0]), names);
    EXPECT_NE((*words)[1].find("[+] Added 2 file(s) from the command line"), std::string::npos)
        << (*words)[1];
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

}  // namespace
}  // namespace zembrix::app::testing
