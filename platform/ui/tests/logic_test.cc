// Dialog logic without a person: templates, control operations, notifications, modal runs under an
// answer script, message boxes and the file dialog. Runs with or without a display.
#include <gtest/gtest.h>

#include "recorder.h"
#include "templates.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/commondlg.h"

using namespace ui;
using namespace uitest;

namespace {

// Drives dialogs with no person present by installing an AnswerScript before each test and then
// operating the controls through window calls and helpers such as click. A typical test builds a
// Recorder from a template, acts on it and compares the events it gathered with an exact list, so
// that a missing, extra or reordered notification fails. Modal tests queue an answer under the
// dialog's caption before calling doModal, because the callback runs while that call is still in
// progress. The script is handed over as a plain pointer to a fixture member, so TearDown has to
// withdraw it.
class UiLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // toolkit that did not start.
        ASSERT_TRUE(initialize());
        setAnswerScript(&script);
    }
    void TearDown() override {
        // The script dies with the fixture, so the pointer given out in SetUp must be withdrawn
        // first.
        setAnswerScript(nullptr);
        // KeyStateIsTheOneAtTheNotification ends with shift still simulated as down; without this
        // reset a later test in the same process would inherit it.
        clearSimulatedKeyState();
        // Drains what the test left queued, so that its messages are not handled in the middle of
        // the next test.
        processPendingMessages();
    }
    AnswerScript script;
};

TEST_F(UiLogic, TemplateBuildsEveryControlWithItsTextAndHandle) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_TRUE(IsWindow(dlg.hwnd()));
    for (int id :
         {1016, 1018, 1007, 1004, 1006, 1011, 1008, 1010, 1000, 1101, 1102, 1103, 1015, 1005, 1009}) {
        HWND h = dlg.item(id);
        ASSERT_NE(h, nullptr) << id;
        EXPECT_EQ(GetDlgCtrlID(h), id);
        EXPECT_EQ(GetParent(h), dlg.hwnd());
    }
    // An id that the template lacks yields null, which is what gives the non-null checks in the
    // loop their meaning.
    EXPECT_EQ(dlg.item(4242), nullptr);
    // The mnemonic's ampersand stays part of the stored text.
    EXPECT_EQ(dlg.itemText(1007), "&Calibrate Cameras");
    EXPECT_EQ(dlg.itemText(1015), "Checkerboard Width     Height");
    char caption[64];
    GetWindowText(dlg.hwnd(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Trinocle Demo");
    EXPECT_TRUE(IsWindowVisible(dlg.hwnd()));  // Visible style, shown even without a display
    EXPECT_FALSE(dlg.itemChecked(1008));
}

TEST_F(UiLogic, DialogUnitsFollowTheFontAndKeepTheTemplateProportions) {
    DialogUnits du = dialogUnits(8);
    // Only lower bounds are checked, because the base units depend on the font.
    EXPECT_GT(du.baseX, 3);
    EXPECT_GT(du.baseY, du.baseX);
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    RECT r;
    GetClientRect(dlg.hwnd(), &r);
    // The template's 233 by 132 units describe the client area, so the client rectangle is
    // compared and not the outer one.
    EXPECT_EQ(r.right, du.toPixelsX(233));
    EXPECT_EQ(r.bottom, du.toPixelsY(132));
    RECT exit;
    GetWindowRect(dlg.item(1000), &exit);
    RECT win;
    GetWindowRect(dlg.hwnd(), &win);
    // Subtracting the two origins gives the button's offset wherever the dialog was placed. It
    // equals the template's 176 by 111 units only if the window rectangle starts where the client
    // area does.
    EXPECT_EQ(exit.left - win.left, du.toPixelsX(176));
    EXPECT_EQ(exit.top - win.top, du.toPixelsY(111));
    EXPECT_EQ(exit.right - exit.left, du.toPixelsX(50));
}

TEST_F(UiLogic, SignedIntegersRoundTripAndReportWhetherTheTextWasANumber) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    // One int column serves both readings. "4294967295" read as unsigned is 0xFFFFFFFF, which the
    // cast in the comparison turns into -1, while "2147483648" is one past the largest signed int
    // and must fail with 0. Surrounding blanks are accepted, as in "5 ", but trailing letters are
    // not, as in "12abc".
    struct Case {
        const char* text;
        bool isSigned;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, true, 42},         {"  7", true, true, 7},
        {"-13", true, true, -13},       {"-13", false, false, 0},
        {"12abc", true, false, 0},      {"", true, false, 0},
        {"abc", true, false, 0},        {"2147483647", true, true, 2147483647},
        {"2147483648", true, false, 0}, {"4294967295", false, true, -1},
        {"5 ", true, true, 5},
    };
    for (const Case& c : cases) {
        SetDlgItemText(dlg.hwnd(), 1004, c.text);
        // Starts as TRUE so that a failing case passes only if the call really writes FALSE.
        BOOL ok = TRUE;
        UINT v = GetDlgItemInt(dlg.hwnd(), 1004, &ok, c.isSigned);
        EXPECT_EQ(ok != FALSE, c.ok) << c.text;
        EXPECT_EQ(static_cast<int>(v), c.value) << c.text;
    }
    // The cast passes -6 as 0xFFFFFFFA; the final TRUE asks for a signed reading, without which
    // the text would be 4294967290.
    SetDlgItemInt(dlg.hwnd(), 1016, static_cast<UINT>(-6), TRUE);
    EXPECT_EQ(dlg.itemText(1016), "-6");
    EXPECT_EQ(dlg.itemInt(1016), -6);
    GetDlgItemInt(dlg.hwnd(), 9999, nullptr, TRUE);  // no such control, no translated pointer: no crash
}

TEST_F(UiLogic, SettingAnEntryNotifiesTextChangedSynchronously) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    dlg.setItemInt(1004, 3);
    // No messages are pumped between the setter and this check, so the notification must have
    // arrived inside the call. The assertion is fatal because the next line indexes the list.
    ASSERT_EQ(dlg.events.size(), 1u);
    EXPECT_EQ(dlg.events[0], (Event{WM_COMMAND, 1004, EN_CHANGE, 0}));
    dlg.events.clear();
    SetDlgItemText(dlg.hwnd(), 1101, "(   1.0,    2.0,    3.0)");  // labels do not notify
    EXPECT_TRUE(dlg.events.empty());
    EXPECT_EQ(dlg.itemText(1101), "(   1.0,    2.0,    3.0)");
}

TEST_F(UiLogic, ClicksToggleAutomaticCheckBoxesAndNotify) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    click(dlg.hwnd(), 1008);
    EXPECT_TRUE(dlg.itemChecked(1008));
    click(dlg.hwnd(), 1008);
    EXPECT_FALSE(dlg.itemChecked(1008));
    click(dlg.hwnd(), 1007);
    // Both clicks on 1008 are reported alike, whether they set or clear the box; the handler has
    // to ask for the new state itself.
    EXPECT_EQ(dlg.events, (std::vector<Event>{{WM_COMMAND, 1008, BN_CLICKED, 0},
                                              {WM_COMMAND, 1008, BN_CLICKED, 0},
                                              {WM_COMMAND, 1007, BN_CLICKED, 0}}));
    dlg.events.clear();
    EnableWindow(dlg.item(1007), FALSE);
    EXPECT_FALSE(IsWindowEnabled(dlg.item(1007)));
    click(dlg.hwnd(), 1007);  // a disabled button cannot be clicked
    EXPECT_TRUE(dlg.events.empty());
    CheckDlgButton(dlg.hwnd(), 1010, BST_CHECKED);  // programmatic: no notification
    EXPECT_TRUE(dlg.itemChecked(1010));
    EXPECT_TRUE(dlg.events.empty());
}

TEST_F(UiLogic, RadioButtonsClearTheirGroupOnly) {
    DialogTemplate t = paramBar();
    // Replaces the bar's whole style, so that the dialog can be created without a parent.
    t.style = ds::Popup;
    // A second group after the first: 1030 and 1031.
    t.controls.push_back({1030, ControlKind::RadioButton, "A", 300, 30, 30, 8, cs::Auto | cs::Group});
    // Without the Group flag, 1031 belongs to the group that 1030 starts.
    t.controls.push_back({1031, ControlKind::RadioButton, "B", 330, 30, 30, 8, cs::Auto});
    Recorder dlg(t);
    ASSERT_TRUE(dlg.create(nullptr));
    // Checked before the first group is touched, so that the later clicks on 1025 and 1027 can
    // show that they leave it alone.
    click(dlg.hwnd(), 1030);
    click(dlg.hwnd(), 1025);
    click(dlg.hwnd(), 1027);
    EXPECT_FALSE(dlg.itemChecked(1025));
    EXPECT_FALSE(dlg.itemChecked(1026));
    EXPECT_TRUE(dlg.itemChecked(1027));
    EXPECT_TRUE(dlg.itemChecked(1030));
    click(dlg.hwnd(), 1027);  // clicking the checked one keeps it checked
    EXPECT_TRUE(dlg.itemChecked(1027));
    // Clears the ids 1025 to 1027 and checks 1026; 1030 lies outside that range and keeps its
    // mark.
    CheckRadioButton(dlg.hwnd(), 1025, 1027, 1026);
    EXPECT_FALSE(dlg.itemChecked(1027));
    EXPECT_TRUE(dlg.itemChecked(1026));
    EXPECT_TRUE(dlg.itemChecked(1030));
}

// The parameter bar with its style replaced by Popup alone, for tests that create it with no
// parent.
DialogTemplate popupBar() {
    DialogTemplate t = paramBar();
    t.style = ds::Popup;
    return t;
}

TEST_F(UiLogic, SortedDropDownListKeepsItemDataWithItsItem) {
    Recorder dlg(popupBar());
    dlg.create(nullptr);
    HWND list = dlg.item(1024);
    // Each item carries the address of its own name, so the data can later be read back as text;
    // the names are literals, so the addresses stay valid. The index returned by CB_ADDSTRING is
    // the sorted position and is used at once, since a later insertion can move the item: "alpha
    // tracker" goes in at 0 and pushes "Hueward" to 1.
    for (const char* name : {"Hueward", "alpha tracker", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "Zeta"}) {
        LRESULT i = SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
    }
    ASSERT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 4);
    // Adding items selects none of them.
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
    // Case-insensitive byte order.
    const char* expected[] = {"alpha tracker", "Hueward", "Zeta", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"};
    for (int i = 0; i < 4; ++i) {
        char buf[64];
        SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        EXPECT_STREQ(buf, expected[i]);
        // Compares the data with the same expected name as the text, which fails if sorting moved
        // the strings but not their data.
        EXPECT_STREQ(
            reinterpret_cast<const char*>(SendMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)),
            expected[i]);
    }
    SendMessage(list, CB_SETCURSEL, 1, 0);
    EXPECT_TRUE(dlg.events.empty());  // programmatic selection does not notify
    // Adding before the selection keeps the same item selected.
    SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Beta"));
    // "Beta" goes in at index 1 and moves "Hueward" from 1 to 2, so the selection has to follow
    // the item and not the number.
    EXPECT_EQ(dlg.itemText(1024), "Hueward");
    // A start of -1 searches the whole list. The match ignores case, and "Zeta" is now at 3
    // because "Beta" was inserted before it.
    EXPECT_EQ(
        SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("zeta")), 3);
    // Acts as the user would, so unlike CB_SETCURSEL above it must produce a CBN_SELCHANGE.
    pickItem(dlg.hwnd(), 1024, 0);
    EXPECT_EQ(dlg.events, (std::vector<Event>{{WM_COMMAND, 1024, CBN_SELCHANGE, 0}}));
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(UiLogic, SlidersClampToTheirRangeAndReportEveryDragStep) {
    Recorder dlg(popupBar());
    dlg.create(nullptr);
    HWND s = dlg.item(1001);
    // The low word is the minimum, 2, and the high word the maximum, 255.
    SendMessage(s, TBM_SETRANGE, TRUE, MAKELPARAM(2, 255));
    SendMessage(s, TBM_SETTICFREQ, 10, 0);
    SendMessage(s, TBM_SETPOS, TRUE, 300);
    EXPECT_EQ(SendMessage(s, TBM_GETPOS, 0, 0), 255);
    SendMessage(s, TBM_SETPOS, TRUE, -5);
    EXPECT_EQ(SendMessage(s, TBM_GETPOS, 0, 0), 2);
    SendMessage(s, TBM_SETPOS, TRUE, 20);
    SendMessage(s, TBM_SETRANGEMIN, TRUE, 30);  // narrowing the range moves the thumb in
    EXPECT_EQ(SendMessage(s, TBM_GETPOS, 0, 0), 30);
    EXPECT_EQ(SendMessage(s, TBM_GETRANGEMIN, 0, 0), 30);
    EXPECT_EQ(SendMessage(s, TBM_GETRANGEMAX, 0, 0), 255);
    // Leaves only the drag's own events for the comparison below.
    dlg.events.clear();
    // The thumb stands at 30 after the range change, so a drag to 33 passes through 31, 32 and 33,
    // one THUMBTRACK each, and then ENDTRACK repeats the final position.
    dragSlider(dlg.hwnd(), 1001, 33);
    EXPECT_EQ(dlg.events, (std::vector<Event>{{WM_HSCROLL, 1001, TB_THUMBTRACK, 31},
                                              {WM_HSCROLL, 1001, TB_THUMBTRACK, 32},
                                              {WM_HSCROLL, 1001, TB_THUMBTRACK, 33},
                                              {WM_HSCROLL, 1001, TB_ENDTRACK, 33}}));
}

TEST_F(UiLogic, ModalDialogBuiltAtRunTimeIsAnsweredByTheScript) {
    const int n = 3;
    // Must be registered before doModal, which runs the callback and does not return until the
    // dialog has ended.
    script.answerDialog("Camera Intrinsics Filenames", [](HWND dlg) {
        // Labels are numbered from 20, so three cameras use 20 to 22 and 23 must not exist. The
        // captions count from one, which is why 21 reads "Camera 2".
        EXPECT_EQ(GetDlgItem(dlg, 20 + 3), nullptr);
        char label[32];
        GetDlgItemText(dlg, 21, label, sizeof label);
        EXPECT_STREQ(label, "Camera 2");
        typeText(dlg, 41, "/tmp/cam2.txt");
        click(dlg, IDOK);
    });
    std::vector<std::string> names;
    struct NamesDialog : Dialog {
        NamesDialog(int n, std::vector<std::string>& out) : Dialog(namesDialog(n)), m_n(n), m_out(out) {}
        // Copies the entries before the base handler ends the dialog, while the controls still
        // exist. On Cancel this does not run and the output stays empty.
        void onOK() override {
            for (int i = 0; i < m_n; ++i) m_out.push_back(itemText(40 + i));
            Dialog::onOK();
        }
        int m_n;
        std::vector<std::string>& m_out;
    } dlg(n, names);
    EXPECT_EQ(dlg.doModal(nullptr), IDOK);
    // Only entry 41 was typed into; its neighbours come back as empty strings and keep their
    // places, so an index still matches its camera.
    EXPECT_EQ(names, (std::vector<std::string>{"", "/tmp/cam2.txt", ""}));
    EXPECT_FALSE(IsWindow(dlg.hwnd()));
    // Three controls for each camera plus two shared ones, here 3 * 3 + 2 = 11.
    EXPECT_EQ(dlg.dialogTemplate().controls.size(), 3u * n + 2);

    // No rule: ends with Cancel at once, recorded.
    Dialog again(namesDialog(0));
    EXPECT_EQ(again.doModal(nullptr), IDCANCEL);
    // The same caption appears twice: the first run used up the only rule, and the unanswered run
    // is recorded as well.
    EXPECT_EQ(script.dialogs(),
              (std::vector<std::string>{"Camera Intrinsics Filenames", "Camera Intrinsics Filenames"}));
}

TEST_F(UiLogic, FindWindowFindsTopLevelDialogsByCaptionOnly) {
    Dialog names(namesDialog(1));
    HWND found = nullptr, foundChild = nullptr;
    script.answerDialog("Camera Intrinsics Filenames", [&](HWND dlg) {
        found = FindWindow(nullptr, "Camera Intrinsics Filenames");
        EXPECT_EQ(found, dlg);
        foundChild = FindWindow(nullptr, "Camera 1");  // a label inside it
        click(dlg, IDOK);
    });
    EXPECT_EQ(names.doModal(nullptr), IDOK);
    // The comparison inside the callback proves nothing if the callback never ran; a handle that
    // is no longer null shows that it did.
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(foundChild, nullptr);
    EXPECT_EQ(FindWindow(nullptr, "Camera Intrinsics Filenames"), nullptr);  // gone with its window
}

TEST_F(UiLogic, EnterClicksTheDefaultButtonAndEscapeCancels) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    // True stands for Enter and false for Escape. Enter clicks 1000, the template's default
    // button, while Escape sends IDCANCEL.
    dlg.defaultKey(true);
    dlg.defaultKey(false);
    EXPECT_EQ(dlg.events,
              (std::vector<Event>{{WM_COMMAND, 1000, BN_CLICKED, 0}, {WM_COMMAND, IDCANCEL, BN_CLICKED, 0}}));

    // The cast from Window to Dialog is valid because the handle passed in is that of the dialog
    // which the rule matched.
    script.answerDialog("Camera Intrinsics Filenames",
                        [](HWND hwnd) { static_cast<Dialog*>(Window::fromHandle(hwnd))->defaultKey(false); });
    Dialog names(namesDialog(1));
    EXPECT_EQ(names.doModal(nullptr), IDCANCEL);
    // The earlier rule is spent, so the second modal run of the same object needs its own.
    script.answerDialog("Camera Intrinsics Filenames",
                        [](HWND hwnd) { static_cast<Dialog*>(Window::fromHandle(hwnd))->defaultKey(true); });
    EXPECT_EQ(names.doModal(nullptr), IDOK);
}

TEST_F(UiLogic, CloseRequestReachesTheDialogAndDestroyEndsWithNcDestroy) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    // The close request is recorded first and then turned into a Cancel command. The window itself
    // survives this, so it can be destroyed explicitly below.
    SendMessage(dlg.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(dlg.events, (std::vector<Event>{{WM_CLOSE, 0, 0, 0}, {WM_COMMAND, IDCANCEL, BN_CLICKED, 0}}));
    // Copied now because the checks after destruction need the stale values.
    HWND h = dlg.hwnd(), item = dlg.item(1004);
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(dlg.ncDestroyed);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(item));
    // Calls on a stale handle have to report failure, and so must a second DestroyWindow.
    EXPECT_FALSE(SetDlgItemText(h, 1004, "x"));
    EXPECT_FALSE(DestroyWindow(h));
    // The object can build its window again.
    ASSERT_TRUE(dlg.create(nullptr));
    // A fresh handle value keeps a stale copy of the old one from reaching the new window.
    EXPECT_NE(dlg.hwnd(), h);
    EXPECT_EQ(dlg.inits, 2);
}

TEST_F(UiLogic, MessageBoxesAreAnsweredByCaptionAndTextAndRecorded) {
    // The caption is given in full, but the text only as a fragment, which matches inside the
    // longer message below.
    script.answerMessageBox("Trinocle Test", "invalid -- ignored", IDCANCEL);
    Recorder owner(controlDialog());
    owner.create(nullptr);
    EXPECT_EQ(MessageBox(nullptr, "argument \"-n abc\" invalid -- ignored", "Trinocle Test", MB_OKCANCEL),
              IDCANCEL);
    // No rule fits this box; with only an OK button the default answer is IDOK, where an OK/Cancel
    // box yields IDCANCEL.
    EXPECT_EQ(MessageBox(owner.hwnd(), "Error in Calibrate_Cameras", "Trinocle Test", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, "again invalid -- ignored", "Trinocle Test", MB_OKCANCEL),
              IDCANCEL);  // rule used up
    ASSERT_EQ(script.messageBoxes().size(), 3u);
    const ShownMessageBox& b = script.messageBoxes()[1];
    EXPECT_EQ(b.owner, owner.hwnd());
    EXPECT_EQ(b.text, "Error in Calibrate_Cameras");
    EXPECT_EQ(b.caption, "Trinocle Test");
    EXPECT_EQ(b.type, MB_OK);
    // The first and third boxes both returned IDCANCEL, so only this flag tells the scripted
    // answer from the default one.
    EXPECT_TRUE(script.messageBoxes()[0].answered);
    EXPECT_FALSE(script.messageBoxes()[2].answered);
    EXPECT_EQ(script.pendingAnswers(), 0u);
}

TEST_F(UiLogic, FileDialogIsAnsweredByTitle) {
    script.answerFileDialog("Camera Intrinsics File", std::string("/data/cam0.txt"));
    OpenFileRequest req;
    req.title = "Camera Intrinsics File";
    req.filters = {{"*.txt", "*.txt"}, {"All files", "*.*"}};
    req.initialName = "old.txt";
    req.fileMustExist = true;
    // The limit that the 300-character answer further down exceeds.
    req.maxLength = 259;
    EXPECT_EQ(getOpenFileName(req), std::optional<std::string>("/data/cam0.txt"));
    EXPECT_EQ(getOpenFileName(req), std::nullopt);  // unanswered: cancelled
    script.answerFileDialog("Camera Intrinsics File", std::string(300, 'a'));
    EXPECT_EQ(getOpenFileName(req), std::nullopt);  // longer than the room given
    // Every request is recorded, including the unanswered one and the one whose answer was too
    // long.
    ASSERT_EQ(script.fileDialogs().size(), 3u);
    EXPECT_EQ(script.fileDialogs()[0].initialName, "old.txt");
}

TEST_F(UiLogic, KeyStateIsTheOneAtTheNotification) {
    Recorder dlg(controlDialog());
    dlg.create(nullptr);
    bool ctrl = false, shift = false;
    // Reads the keys inside the handler, since the state that counts is the one in force when the
    // notification is delivered. GetKeyState sets the high bit for a key that is down, which makes
    // the result negative.
    dlg.onCmd = [&](Recorder&, int id, UINT) {
        if (id != 1007) return;
        ctrl = GetKeyState(VK_CONTROL) < 0;
        shift = GetKeyState(VK_SHIFT) < 0;
    };
    // The arguments are control and then shift, as the two expectations after the click show.
    simulateKeyState(true, false);
    click(dlg.hwnd(), 1007);
    EXPECT_TRUE(ctrl);
    EXPECT_FALSE(shift);
    simulateKeyState(false, true);
    click(dlg.hwnd(), 1007);
    EXPECT_FALSE(ctrl);
    EXPECT_TRUE(shift);
}

}  // namespace
