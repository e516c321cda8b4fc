#pragma once

// A private X server for the window tests: an Xvfb started on first use, on a
// display number of its own choosing, and stopped when the test program ends.

#include <string>

namespace zembrix::app::testing {

class XServer {
  public:
    // Starts the server once per process and points DISPLAY at it.
    static const XServer& instance();

    bool running() const { return pid_ > 0; }
    // Why no server runs, when it does not.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    ~XServer();

  private:
    XServer();
    int pid_ = -1;
    std::string display_;
    std::string failure_;
};

}  // namespace zembrix::app::testing
