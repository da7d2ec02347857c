// Drifton's main frame with a recording CamShift filter in place of the real one: start-up, the
// parameter bar's ranges and rules, and the commands' states, without any graph.
#include <gtest/gtest.h>

#include "app.h"
#include "mainframe.h"
#include "resources.h"
#include "support.h"
#include "ui/answers.h"
#include "ui/app.h"

using namespace drifton;
using drifton::test::RecordingCamShift;

namespace {

// A class that is not there (shadows any registration: built-in classes are asked first).
HRESULT noSuchClass(IUnknown*, REFIID, void** ppv) {
    *ppv = nullptr;
    return REGDB_E_CLASSNOTREG;
}

class DriftonFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::initialize());
        com::registerBuiltinClass(CLSID_CamShift, RecordingCamShift::create);
        ui::setAnswerScript(&m_script);
    }
    void TearDown() override {
        m_app.ExitInstance();
        ui::processPendingMessages();
        ui::setAnswerScript(nullptr);
    }
    int position(int id) {
        return int(SendDlgItemMessage(m_app.mainFrame()->paramBar().hwnd(), id, TBM_GETPOS, 0, 0));
    }
    HWND bar() { return m_app.mainFrame()->paramBar().hwnd(); }

    ui::AnswerScript m_script;
    CDriftonApp m_app;
};

TEST_F(DriftonFrame, TheBarShowsTheFiltersDefaultsAtTheNearestEndOfEachRange) {
    RecordingCamShift::defaults = CamShiftParams{0, 0, 0, 0, -7, 300, 128, 999, 1, 2};
    ASSERT_TRUE(m_app.InitInstance(1040, 720));
    RecordingCamShift::defaults = kCamShiftDefaults;
    EXPECT_EQ(RecordingCamShift::last->kinds(), "G");  // read once at frame creation
    EXPECT_EQ(position(IDC_S), 0);
    EXPECT_EQ(position(IDC_V1), 255);
    EXPECT_EQ(position(IDC_V2), 128);
    EXPECT_EQ(position(IDC_THRESHOLD), 255);
    EXPECT_EQ(position(IDC_BINS), 2);
    EXPECT_EQ(position(IDC_WINDOW_WIDTH), 100);
    EXPECT_EQ(position(IDC_WINDOW_HEIGHT), 100);
    EXPECT_TRUE(IsDlgButtonChecked(bar(), IDC_HISTOGRAM));
    EXPECT_FALSE(IsDlgButtonChecked(bar(), IDC_PICTURE));
    EXPECT_EQ(SendDlgItemMessage(bar(), IDC_THRESHOLD, TBM_GETTICFREQ_, 0, 0), 16);
    EXPECT_EQ(SendDlgItemMessage(bar(), IDC_BINS, TBM_GETTICFREQ_, 0, 0), 10);
    EXPECT_EQ(SendDlgItemMessage(bar(), IDC_BINS, TBM_GETRANGEMIN, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessage(bar(), IDC_WINDOW_WIDTH, TBM_GETRANGEMIN, 0, 0), 10);
}

TEST_F(DriftonFrame, SlidersAndRadiosReachTheFilterWithoutAGraph) {
    ASSERT_TRUE(m_app.InitInstance(1040, 720));
    RecordingCamShift* f = RecordingCamShift::last;
    ASSERT_EQ(m_app.mainFrame()->graph(), nullptr);
    f->calls.clear();
    // One step of the bins slider, as the keyboard makes it: one notification.
    SendDlgItemMessage(bar(), IDC_BINS, TBM_SETPOS, TRUE, position(IDC_BINS) + 1);
    SendMessage(bar(), WM_HSCROLL, MAKEWPARAM(TB_LINEDOWN, 0), LPARAM(GetDlgItem(bar(), IDC_BINS)));
    EXPECT_EQ(f->kinds(), "GS+");
    EXPECT_EQ(f->calls[1].params.bins, kCamShiftDefaults.bins + 1);
    f->calls.clear();
    // A drag of the S slider: a Get/Set pair for every notification, never StartTracking.
    ui::dragSlider(bar(), IDC_S, kCamShiftDefaults.sValue + 3);
    const std::string kinds = f->kinds();
    EXPECT_EQ(kinds.find('+'), std::string::npos);
    EXPECT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.size() % 2, 0u);
    EXPECT_EQ(f->calls.back().params.sValue, kCamShiftDefaults.sValue + 3);
    f->calls.clear();
    ui::click(bar(), IDC_BACK_PROJECT);
    ASSERT_EQ(f->kinds(), "GS");
    CamShiftParams want = f->calls[0].params;
    want.view = 1;
    EXPECT_EQ(std::memcmp(&f->calls[1].params, &want, sizeof want), 0);
    f->calls.clear();
    // Window-size sliders and a selection do not talk to the filter without a graph.
    ui::dragSlider(bar(), IDC_WINDOW_WIDTH, 50);
    m_app.mainFrame()->MeasureVideo();
    m_app.mainFrame()->ApplySelection(RECT{10, 10, 50, 50});
    EXPECT_EQ(f->kinds(), "");
    EXPECT_EQ(m_app.mainFrame()->videoRect().right, 320);  // the default measure
}

TEST_F(DriftonFrame, CommandStatesFollowTheSourceAndTheGraph) {
    ASSERT_TRUE(m_app.InitInstance(1040, 720));
    CMainFrame* frame = m_app.mainFrame();
    frame->updateCommands();
    EXPECT_FALSE(frame->commandState(ID_SHOW_BACK_PROJECT).m_enabled);
    EXPECT_FALSE(frame->commandState(ID_PLAY_PAUSE).m_enabled);
    EXPECT_TRUE(frame->commandState(ID_SOURCE_BALL).m_enabled);
    EXPECT_FALSE(frame->commandState(ID_SOURCE_BALL).m_checked);
    EXPECT_EQ(frame->statusText(), "Ready");
    frame->pointerOverButton(ID_PLAY_PAUSE, true);
    EXPECT_EQ(frame->statusText(), "Play/Pause");
    frame->pointerOverButton(ID_PLAY_PAUSE, false);
    // Without the Bouncing Ball: no source, nothing checked, no message.
    com::registerBuiltinClass(CLSID_BouncingBall, noSuchClass);
    RecordingCamShift::last->calls.clear();
    frame->choose(ID_SOURCE_BALL);
    EXPECT_EQ(frame->sourceKind(), kNoSource);
    EXPECT_EQ(frame->graph(), nullptr);
    EXPECT_FALSE(frame->commandState(ID_SOURCE_BALL).m_checked);
    EXPECT_EQ(RecordingCamShift::last->kinds(), "--");  // StopGraph, then TearDownGraph's StopGraph
    EXPECT_TRUE(m_script.messageBoxes().empty());
    m_script.answerDialog("About Drifton", [](HWND dlg) { ui::click(dlg, IDOK); });
    frame->choose(ui::ID_APP_ABOUT);
    EXPECT_EQ(m_script.dialogs().back(), "About Drifton");
}

TEST_F(DriftonFrame, WithoutTheCamShiftFilterItSaysSoAndDoesNotStart) {
    com::registerBuiltinClass(CLSID_CamShift, noSuchClass);
    m_script.answerMessageBox("Drifton", "Can't create CamShift filter", IDOK);
    EXPECT_FALSE(m_app.InitInstance(1040, 720));
    ASSERT_EQ(m_script.messageBoxes().size(), 1u);
    EXPECT_EQ(m_script.messageBoxes()[0].text, "Can't create CamShift filter");
    EXPECT_EQ(m_script.messageBoxes()[0].caption, "Drifton");
    EXPECT_EQ(m_app.mainFrame(), nullptr);
}

}  // namespace
