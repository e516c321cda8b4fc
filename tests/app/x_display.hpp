#pragma once

// Private X servers for the window tests: an Xvfb per screen size, started on
// first use, on a display number of its own choosing, and stopped when the test
// program ends.

#include <string>

namespace zembrix::app::testing {

class XServer {
  public:
    // Starts the 1280 x 1024 server once per process and points DISPLAY at it.
    static const XServer& instance();
    // The same for a screen given as Xvfb takes it ("1366x768x24").
    static const XServer& for_screen(const std::string& screen);

    bool running() const { return pid_ > 0; }
    // Why no server runs, when it does not.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    ~XServer();

    explicit XServer(const std::string& screen);

  private:
    int pid_ = -1;
    std::string display_;
    std::string failure_;
};

}  // namespace zembrix::app::testing
