#pragma once

// Private X servers for the window tests: an Xvfb per screen size, started on
// first use, on a display number of its own choosing, and stopped when the test
// program ends.

#include <memory>
#include <string>

#include "tests/support/process.hpp"

namespace zembrix::app::testing {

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

}  // namespace zembrix::app::testing
