#include "app/handover.hpp"

#include <utility>

namespace zembrix::app {

// One queued action. Tcl frees the event itself with ckfree once it has run,
// so the event only points at the C++ part.
struct Handover::Posted {
    Tcl_Event header;  // first, as Tcl requires
    struct Payload {
        std::function<void()> action;
        std::shared_ptr<Gate> gate;
    } * payload;
};

Handover::Handover() : thread_(Tcl_GetCurrentThread()), gate_(std::make_shared<Gate>()) {}

Handover::~Handover() {
    close();
}

void Handover::post(std::function<void()> action) {
    std::lock_guard lock(gate_->mutex);
    if (!gate_->open) return;
    auto* event = reinterpret_cast<Posted*>(ckalloc(sizeof(Posted)));
    event->header.proc = &Handover::run;
    event->header.nextPtr = nullptr;
    event->payload = new Posted::Payload{std::move(action), gate_};
    // Queued and alerted under the gate, so `close` cannot slip in between.
    Tcl_ThreadQueueEvent(thread_, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread_);
}

void Handover::close() {
    {
        std::lock_guard lock(gate_->mutex);
        if (!gate_->open) return;
        gate_->open = false;
    }
    if (on_ui_thread()) Tcl_DeleteEvents(&Handover::discard, gate_.get());
}

bool Handover::closed() const {
    std::lock_guard lock(gate_->mutex);
    return !gate_->open;
}

int Handover::run(Tcl_Event* event, int flags) {
    // Only from a full turn of the event loop: where the toolkit services
    // window events alone (say, while a text widget waits for the exposures of
    // its scroll), an action that draws would spoil that redraw. Left queued,
    // the action keeps its place among the others.
    if (!(flags & TCL_FILE_EVENTS)) return 0;
    auto* payload = reinterpret_cast<Posted*>(event)->payload;
    bool open;
    {
        std::lock_guard lock(payload->gate->mutex);
        open = payload->gate->open;
    }
    if (open) {
        try {
            payload->action();
        } catch (...) {
            // An action that fails affects nothing after it.
        }
    }
    delete payload;
    return 1;
}

int Handover::discard(Tcl_Event* event, ClientData gate) {
    if (event->proc != &Handover::run) return 0;
    auto* payload = reinterpret_cast<Posted*>(event)->payload;
    if (payload->gate.get() != gate) return 0;
    delete payload;
    return 1;
}

}  // namespace zembrix::app
