// The ordered hand-over to the UI thread, and the program without a display.

#include "app/handover.hpp"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace zembrix::app::testing {
namespace {

// Runs posted actions through a real Tcl event loop, with the test's own thread as the UI thread.
// Worker threads post to a Handover and are joined, then the test services events itself and looks
// at what ran, so nothing runs at a moment the test did not choose. The interpreter is made before
// a test body builds its Handover and is deleted after that local is gone. A last test starts the
// built program with no display and checks its exit status and message.
class HandoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The local static makes this call happen once per process, before the first interpreter
        // exists; the comma gives the void call a value to store.
        static const bool found = (Tcl_FindExecutable(nullptr), true);
        (void)found;
        interp_ = Tcl_CreateInterp();  // sets up this thread's notifier
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    // Services queued events until `done` or a time limit.
    template <class Done>
    bool service_until(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // With TCL_DONT_WAIT the call returns 0 when nothing is ready, and the short sleep
            // then keeps the loop from spinning.
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    // Services events for the whole span with no early exit, for tests that expect nothing to
    // happen and so have no condition to wait for.
    static void service_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    Tcl_Interp* interp_ = nullptr;
};

TEST_F(HandoverTest, RunsActionsOnTheUiThreadInTheOrderPosted) {
    Handover handover;
    std::vector<int> seen;
    bool all_on_ui_thread = true;
    std::thread worker([&] {
        EXPECT_FALSE(handover.on_ui_thread());
        for (int i = 0; i < 2000; ++i) {
            handover.post([&, i] {
                all_on_ui_thread = all_on_ui_thread && handover.on_ui_thread();
                seen.push_back(i);
                // Thrown after the push, so 5 is still recorded and the count can reach 2000.
                if (i == 5) throw std::runtime_error("a failing action stops nothing");
            });
        }
    });
    // Joined before events are serviced, so the full queue is in place and the worker is finished
    // when the first action runs.
    worker.join();
    EXPECT_TRUE(seen.empty());  // nothing runs until the UI thread services events
    ASSERT_TRUE(service_until([&] { return seen.size() == 2000; }));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(all_on_ui_thread);
}

TEST_F(HandoverTest, WaitsForAFullTurnOfTheEventLoop) {
    Handover handover;
    int ran = 0;
    handover.post([&] { ++ran; });
    // The toolkit services window events alone while it waits for a redraw.
    while (Tcl_ServiceEvent(TCL_WINDOW_EVENTS)) {
    }
    EXPECT_EQ(ran, 0);
    Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT);  // `update idletasks`
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(service_until([&] { return ran == 1; }));
}

TEST_F(HandoverTest, DropsPendingAndLaterActionsOnceClosed) {
    Handover handover;
    // Each stored action holds a copy of the token, so its use count tells how many actions are
    // alive: 100 pending plus this one gives 101.
    auto token = std::make_shared<int>(0);
    int ran = 0;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) handover.post([&ran, token] { ++ran; });
    });
    worker.join();
    EXPECT_EQ(token.use_count(), 101);
    handover.close();
    EXPECT_TRUE(handover.closed());
    EXPECT_EQ(token.use_count(), 1);  // the pending actions are freed, not run
    handover.post([&ran, token] { ++ran; });
    EXPECT_EQ(token.use_count(), 1);
    service_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ran, 0);
}

TEST_F(HandoverTest, PostedFromAnotherThreadAfterCloseIsDropped) {
    auto handover = std::make_unique<Handover>();
    int ran = 0;
    handover->close();
    std::thread worker([&] { handover->post([&] { ++ran; }); });
    worker.join();
    service_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ran, 0);
}

// Runs the program with DISPLAY removed and returns (exit status, standard error).
std::pair<int, std::string> run_without_display() {
    const std::string err_file = ::testing::TempDir() + "zembrix-no-display.txt";
    const test::Ran ran = test::run(
        {.args = {ZEMBRIX_EXECUTABLE}, .env = {{"DISPLAY", std::nullopt}}, .err = err_file});
    return {ran.exit_code, test::read_text(err_file)};
}

TEST(Program, WithoutADisplaySaysSoAndFails) {
    const auto [status, err] = run_without_display();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
}

}  // namespace
}  // namespace zembrix::app::testing
