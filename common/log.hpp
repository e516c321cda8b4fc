#pragma once

#include <string>

namespace zembrix {

// The one channel through which every stage reports. Implemented by the window
// (posted to the UI thread) and by the headless tool (standard output).
// `log` may be called from any thread; lines appear in the order issued.
class Log {
  public:
    virtual ~Log() = default;
    virtual void log(const std::string& message) = 0;
};

}  // namespace zembrix
