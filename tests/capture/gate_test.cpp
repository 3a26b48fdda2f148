// The five buttons refuse what their state does not allow, with their exact message,
// and change nothing else.
#include <gtest/gtest.h>

#include "capture_state.h"
#include "debug_capture.h"
#include "headless_host.h"
#include "kelmora_capture_dlg.h"

namespace {

using Click = void (Kelmora_CaptureDlg::*)();

// One row of the refusal table: the handler, called through a member pointer, the state it is
// clicked in, the single status line it must post, and whether it also sets the progress bar to
// state 2, the red state that showError sets in the Progress test.
struct Refusal {
    const char* button;
    Click click;
    CaptureState state;
    const char* message;
    bool turnsBarRed;
};

// Button and state pairs that must be refused. Init appears only with Capturing and is the only
// row that turns the bar red. Cleanup in a state with nothing to tear down answers with an Info
// line, not an Error. Cleanup in Stopped is absent because it succeeds, as the next test checks.
const Refusal refusals[] = {
    {"Init", &Kelmora_CaptureDlg::OnBnClickedInitConfigure, Capturing, "Error: Please stop the capture first", true},
    {"Sensor", &Kelmora_CaptureDlg::OnBnClickedSensorTransfer, NotConfigured,
     "Error: Please configure the capture first", false},
    {"Sensor", &Kelmora_CaptureDlg::OnBnClickedSensorTransfer, Capturing, "Error: Please stop the capture first",
     false},
    {"Sensor", &Kelmora_CaptureDlg::OnBnClickedSensorTransfer, Stopped, "Error: Please cleanup the capture first",
     false},
    {"Start", &Kelmora_CaptureDlg::OnBnClickedStartCapture, NotConfigured, "Error: Please configure the capture first",
     false},
    {"Start", &Kelmora_CaptureDlg::OnBnClickedStartCapture, Configured,
     "Error: Please execute Sensor Transfer first", false},
    {"Start", &Kelmora_CaptureDlg::OnBnClickedStartCapture, Capturing,
     "Error: Already capturing. Please stop the capture first", false},
    {"Stop", &Kelmora_CaptureDlg::OnBnClickedStopCapture, NotConfigured, "Error: Please configure the capture first",
     false},
    {"Stop", &Kelmora_CaptureDlg::OnBnClickedStopCapture, Configured, "Error: Please execute Sensor Transfer first",
     false},
    {"Stop", &Kelmora_CaptureDlg::OnBnClickedStopCapture, ResponseReady, "Error: Please start the capture first",
     false},
    {"Stop", &Kelmora_CaptureDlg::OnBnClickedStopCapture, Stopped, "Error: Please start the capture first", false},
    {"Cleanup", &Kelmora_CaptureDlg::OnBnClickedCleanupCapture, NotConfigured, "Info: Nothing to cleanup", false},
    {"Cleanup", &Kelmora_CaptureDlg::OnBnClickedCleanupCapture, Configured, "Info: Nothing to cleanup", false},
    {"Cleanup", &Kelmora_CaptureDlg::OnBnClickedCleanupCapture, ResponseReady, "Info: Nothing to cleanup", false},
    {"Cleanup", &Kelmora_CaptureDlg::OnBnClickedCleanupCapture, Capturing, "Error: Stop capture first", false},
};

TEST(Gate, RefusedOperationsShowTheirMessageAndChangeNothingElse)
{
    for (const Refusal& r : refusals) {
        // A fresh host, debug capture and dialog for each row, so no status, progress call or
        // debug line of an earlier row can satisfy or spoil this one.
        HeadlessHost host;
        DebugCapture debug;
        Kelmora_CaptureDlg dlg(host, "/nonexistent");
        // The state is set directly and the history is cleared after it, so only what the click
        // itself posts is compared.
        dlg.captureState = r.state;
        host.clearHistory();
        (dlg.*r.click)();
        // r.state goes through std::to_string as an integer, so failures name the state by its
        // number.
        const std::string where = std::string(r.button) + " in state " + std::to_string(r.state);
        EXPECT_EQ(host.statusHistory(), std::vector<std::string>{r.message}) << where;
        EXPECT_EQ(dlg.captureState, r.state) << where;
        // Init refused in Capturing expects exactly one progress call, state 2; every other row
        // expects none at all.
        if (r.turnsBarRed)
            EXPECT_EQ(host.progressCalls(), (std::vector<HeadlessHost::ProgressCall>{{HeadlessHost::ProgressCall::State, 2}}))
                << where;
        else
            EXPECT_TRUE(host.progressCalls().empty()) << where << ": the progress bar must stay as it is";
        // A refused Init must not have opened the parameters dialog.
        EXPECT_EQ(host.parametersDialogRuns(), 0) << where;
        EXPECT_TRUE(debug.lines().empty()) << where << ": a refusal runs no teardown";
        dlg.captureState = NotConfigured;  // closing is not under test here
    }
}

// Cleanup in Stopped joins the acquisition thread before the processing thread and lands in
// ResponseReady rather than NotConfigured.
TEST(Gate, CleanupInStoppedTearsDownAndReturnsToResponseReady)
{
    HeadlessHost host;
    DebugCapture debug;
    Kelmora_CaptureDlg dlg(host, "/nonexistent");
    dlg.captureState = Stopped;
    dlg.OnBnClickedCleanupCapture();
    EXPECT_EQ(host.status(), "Info: Cleaned capture with Success");
    EXPECT_EQ(dlg.captureState, ResponseReady);
    EXPECT_EQ(debug.lines(), (std::vector<std::string>{"Joining AcqThread\n", "Joining ProcThread\n"}));
}

// beginProgress(7) resets the position, sets the range to 0..8 (one more than the steps), sets
// state 1 and takes the first step. One more stepProgress gives position 2, and showError adds
// state 2.
TEST(Progress, BeginSendsPositionRangeStateAndOneStepAndErrorsTurnTheBarRed)
{
    HeadlessHost host;
    Kelmora_CaptureDlg dlg(host, "/nonexistent");
    dlg.beginProgress(7);
    dlg.stepProgress();
    dlg.showError("Error: x");
    using C = HeadlessHost::ProgressCall;
    EXPECT_EQ(host.progressCalls(), (std::vector<C>{{C::Position, 0}, {C::Range, 0, 8}, {C::State, 1}, {C::Step},
                                                    {C::Step}, {C::State, 2}}));
    EXPECT_EQ(host.progressPosition(), 2);
    EXPECT_EQ(dlg.progressSteps, 7);
}

TEST(Closing, WritesClosingThenTearsDownOnce)
{
    HeadlessHost host;
    DebugCapture debug;
    {
        // The inner block makes the dialog's destructor run before the debug lines are read, so a
        // second teardown on destruction would show as a second pair of Joining lines.
        Kelmora_CaptureDlg dlg(host, "/nonexistent");
        dlg.captureState = Configured;
        dlg.close();
        EXPECT_EQ(dlg.captureState, NotConfigured);
    }
    EXPECT_EQ(debug.lines(), (std::vector<std::string>{"Closing.\n", "Joining AcqThread\n", "Joining ProcThread\n"}));
}

} // namespace
