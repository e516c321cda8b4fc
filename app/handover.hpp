#pragma once

// The ordered hand-over from any thread to the UI thread: actions posted with
// `post` run on the thread that created the Handover, in the order posted,
// from its Tcl event loop. Once `close` has been called, pending and later
// actions are dropped.

#include <tcl.h>

#include <functional>
#include <memory>
#include <mutex>

namespace zembrix::app {

class Handover {
  public:
    // Binds the hand-over to the calling thread, the UI thread.
    Handover();
    ~Handover();
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Any thread; never waits for the action to run.
    void post(std::function<void()> action);
    // UI thread: no posted action runs from now on; pending ones are freed.
    void close();

    bool on_ui_thread() const { return Tcl_GetCurrentThread() == thread_; }
    bool closed() const;

  private:
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    struct Posted;
    static int run(Tcl_Event* event, int flags);
    static int discard(Tcl_Event* event, ClientData gate);

    Tcl_ThreadId thread_;
    std::shared_ptr<Gate> gate_;
};

}  // namespace zembrix::app
