// The 3D tracker's page and the Hueward page in the real property frame, driven by the answer script:
// the tracker list from the registry, the controls and their rules, Apply, the calibrate button, the
// live status lines, and relearning on every Hueward tracker. With a display, screenshots of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "com/category.h"
#include "com/refcounted.h"
#include "com/registry.h"
#include "hueward_page.h"
#include "intrinsics/filenames.h"
#include "quensa/hueward.h"
#include "trinocle/testing/filter_graph.h"
#include "trinocle_page.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/testing/screenshot.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

// {5E1F0101-1111-4222-8333-444455556601}: a second tracker class, in "Video Trackers" without a name.
QUENSA_GUID(CLSID_NamelessTracker, 0x5E1F0101, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66,
            0x01);

class NamelessTracker final : public com::RefCounted<ITracker, IID_ITracker> {
  public:
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override { return S_OK; }
    // Leaves the caller's vector as it was.
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>*) override { return S_OK; }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
};

HRESULT createNameless(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The ComPtr takes over the reference the object is born with, and QueryInterface adds the
    // caller's. When the ComPtr goes, a failed query leaves no reference and the object is
    // destroyed.
    ComPtr<ITracker> tracker = ComPtr<ITracker>::adopt(new NamelessTracker);
    return tracker->QueryInterface(riid, ppv);
}

// The pages the frame creates, so that tests reach their dialogs (borrowed while the frame runs).
CTrinoclePropertyPage* g_trinoclePage = nullptr;
// Set by createPage and reset by showProperties before each frame; neither global holds a
// reference.
hueward::CHuewardPropertyPage* g_huewardPage = nullptr;

// The address of the global is a template argument, so each page class gets its own plain
// function, which can be registered as a factory and still knows where to note its page.
template <class Page, Page** last>
HRESULT createPage(IUnknown* outer, REFIID riid, void** ppv) {
    HRESULT hr = S_OK;
    CUnknown* object = Page::CreateInstance(outer, &hr);
    if (!object) return hr;
    *last = static_cast<Page*>(object);
    // The temporary reference keeps the new object alive during the query. After the release
    // below, only the reference handed to the caller remains; if the query failed, the object goes
    // away.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

std::string text(HWND dlg, int id) {
    // Zeroed first, so the result is an empty string if nothing is written; longer texts are cut
    // to 255 characters.
    char buffer[256] = {};
    GetDlgItemText(dlg, id, buffer, sizeof buffer);
    return buffer;
}
bool enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

std::vector<std::string> listItems(HWND dlg) {
    std::vector<std::string> items;
    // The count is signed: an error result of -1 means the loop does not run and the list comes
    // back empty.
    const LRESULT n = SendDlgItemMessage(dlg, kTrackerList, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char buffer[128] = {};
        // CB_GETLBTEXT takes no buffer size, so entries have to stay shorter than 128 characters.
        SendDlgItemMessage(dlg, kTrackerList, CB_GETLBTEXT, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(buffer));
        items.push_back(buffer);
    }
    return items;
}

// Every control of the template sits where the template puts it, in the page's dialog units.
void expectLayout(HWND dlg, const ui::DialogTemplate& t) {
    // The size of a dialog unit follows from the font, so the template's point size has to be the
    // one the page is shown with.
    const ui::DialogUnits du = ui::dialogUnits(t.pointSize);
    POINT origin{0, 0};
    // GetWindowRect answers in screen coordinates; subtracting the dialog's client origin makes
    // them comparable with the template's.
    ClientToScreen(dlg, &origin);
    for (const ui::ControlTemplate& c : t.controls) {
        // Controls with a negative id cannot be looked up one by one, so their position is not
        // checked.
        if (c.id < 0) continue;
        RECT r{};
        ASSERT_TRUE(GetWindowRect(GetDlgItem(dlg, c.id), &r)) << c.id;
        const RECT want = du.toPixels(c.x, c.y, c.cx, c.cy);
        // One pixel of tolerance absorbs rounding in the conversion from dialog units.
        EXPECT_NEAR(r.left - origin.x, want.left, 1) << c.id;
        EXPECT_NEAR(r.top - origin.y, want.top, 1) << c.id;
        EXPECT_NEAR(r.right - r.left, want.right - want.left, 1) << c.id;
        // A drop-down list's template height is that of its open list; closed, it is one line high.
        if (c.kind != ui::ControlKind::DropDownList) {
            EXPECT_NEAR(r.bottom - r.top, want.bottom - want.top, 1) << c.id;
        }
    }
}

// Pixels of a control's template rectangle in a shot whose page dialog starts at offset: how many are
// white, and how many dark (text, borders).
struct Ink {
    int white = 0, dark = 0;
};
// r is relative to the page's dialog and offset moves it into the shot. The right and bottom edges
// are exclusive, as usual for a RECT.
Ink inkOf(const ui::testing::Image& shot, POINT offset, const RECT& r) {
    Ink ink;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const int sx = offset.x + x, sy = offset.y + y;
            // Parts of the rectangle outside the shot count neither as white nor as dark.
            if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
            const std::uint32_t p = shot.pixel(sx, sy);
            const int luminance = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
            // White must match exactly, so smoothed edges of letters do not count. Dark means an
            // average below 100 per channel: grey 90 sums to 270 and counts, grey 100 sums to 300
            // and does not.
            ink.white += p == 0xFFFFFF;
            ink.dark += luminance < 3 * 100;
        }
    return ink;
}
// Where a page's dialog starts in the shot of its frame.
POINT offsetIn(HWND frame, HWND dlg) {
    // Both client origins are taken in screen coordinates, so their difference does not depend on
    // where the frame stands on the screen.
    POINT f{0, 0}, d{0, 0};
    ClientToScreen(frame, &f);
    ClientToScreen(dlg, &d);
    return {d.x - f.x, d.y - f.y};
}

class TrinoclePages : public TrinocleGraphTest {
  protected:
    TrinoclePages() : TrinocleGraphTest("trinocle_pages") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TrinocleGraphTest::SetUp());
        ASSERT_TRUE(ui::initialize());
        ASSERT_NO_FATAL_FAILURE(registerModules({TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH}));
        // The pages of this process's objects stand in for the modules' own, to reach their dialogs.
        com::registerBuiltinClass(CLSID_TrinoclePropertyPage,
                                  createPage<CTrinoclePropertyPage, &g_trinoclePage>);
        com::registerBuiltinClass(CLSID_HuewardPropertyPage,
                                  createPage<hueward::CHuewardPropertyPage, &g_huewardPage>);
        com::registerBuiltinClass(CLSID_NamelessTracker, createNameless);
        ComPtr<ICatRegister> categories;
        ASSERT_EQ(com::createInstance(CLSID_StdComponentCategoriesMgr, categories), S_OK);
        CATID catid = CATID_VideoTrackers;
        ASSERT_EQ(categories->RegisterClassImplCategories(CLSID_NamelessTracker, 1, &catid), S_OK);

        good = (folder / "good.txt").string();
        std::ofstream(good)
            << "M[0.0]=500 M[0.1]=0 M[0.2]=16 M[1.0]=0 M[1.1]=500 M[1.2]=12 M[2.0]=0 M[2.1]=0 "
               "M[2.2]=1 D[0]=0 D[1]=0 D[2]=0 D[3]=0\n";
        ui::setAnswerScript(&script);
    }
    void TearDown() override {
        ui::setAnswerScript(nullptr);
        ui::clearSimulatedKeyState();
        ui::processPendingMessages();
        TrinocleGraphTest::TearDown();
    }
    // The filter's pages (GetPages) in the property frame, run modally; act runs inside it.
    HRESULT showProperties(std::function<void(HWND frame)> act, std::vector<CLSID>* pagesShown = nullptr) {
        ComPtr<ISpecifyPropertyPages> specify;
        EXPECT_EQ(trinocle.as(specify), S_OK);
        CAUUID pages{};
        EXPECT_EQ(specify->GetPages(&pages), S_OK);
        std::vector<CLSID> clsids(pages.pElems, pages.pElems + pages.cElems);
        CoTaskMemFree(pages.pElems);
        if (pagesShown) *pagesShown = clsids;
        g_trinoclePage = nullptr;
        g_huewardPage = nullptr;
        script.answerDialog("3d Tracker Properties", std::move(act));
        IUnknown* objects[] = {base.get()};
        return OleCreatePropertyFrame(nullptr, 0, 0, u"3d Tracker Properties", 1, objects,
                                      static_cast<ULONG>(clsids.size()), clsids.data(), 0, 0, nullptr);
    }
    HWND page() const { return g_trinoclePage ? g_trinoclePage->pageDialog() : nullptr; }
    std::vector<ITracker*> trackers() {
        std::vector<ITracker*> identities;  // identity only: the filter keeps them
        for (const ComPtr<ITracker>& t : trackersOf(trinocle.get())) identities.push_back(t.get());
        return identities;
    }
    std::string good;
    ui::AnswerScript script;
};

TEST_F(TrinoclePages, ActivateFillsTheControlsFromTheFilterAndTheRegistry) {
    // Class, count and size are set on the filter before the frame opens, so the checks show that
    // the page reads them from the filter.
    ASSERT_EQ(trinocle->SetTrackerClsid(&CLSID_Hueward), S_OK);
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    ASSERT_EQ(trinocle->SetImageSize(TRINOCLE_SIZE_320x240), S_OK);
    std::vector<CLSID> pages;
    // Without this flag the test would pass with none of its checks made if the closure were never
    // called.
    bool ran = false;
    ASSERT_EQ(showProperties(
                  [&](HWND frame) {
                      ran = true;
                      HWND dlg = page();
                      ASSERT_TRUE(IsWindow(dlg));
                      // Sorted; the class without a name in the registry is shown by its id.
                      EXPECT_EQ(listItems(dlg), (std::vector<std::string>{
                                                    "Hueward", com::guidToString(CLSID_NamelessTracker)}));
                      // Hueward comes first because an id starts with a brace, which sorts after
                      // the letters.
                      EXPECT_EQ(SendDlgItemMessage(dlg, kTrackerList, CB_GETCURSEL, 0, 0), 0);
                      EXPECT_EQ(text(dlg, kCameraCount), "2");
                      EXPECT_EQ(IsDlgButtonChecked(dlg, kSize320), BST_CHECKED);
                      EXPECT_EQ(IsDlgButtonChecked(dlg, kSizeAny), BST_UNCHECKED);
                      EXPECT_EQ(text(dlg, kBoardWidth), "6");
                      EXPECT_EQ(text(dlg, kBoardHeight), "4");
                      EXPECT_EQ(text(dlg, kCalibrate), "Calibrate cameras ...");
                      for (int id : {kSizeAny, kSize640, kSize320, kCameraCount, kTrackerList})
                          EXPECT_TRUE(enabled(dlg, id)) << id;
                      // Filling the controls did not make the page dirty.
                      EXPECT_EQ(g_trinoclePage->IsPageDirty(), S_FALSE);
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame, ui::ID_APPLY_NOW)));
                      // Both tabs: the Hueward trackers name their page.
                      EXPECT_TRUE(ui::selectPropertyPage(frame, 1));
                      // The pages have index 0 and 1, so 2 is refused.
                      EXPECT_FALSE(ui::selectPropertyPage(frame, 2));
                      ui::click(frame, IDCANCEL);
                  },
                  &pages),
              S_OK);
    EXPECT_TRUE(ran);
    // The filter's own page comes first, then the page its trackers name.
    EXPECT_EQ(pages, (std::vector<CLSID>{CLSID_TrinoclePropertyPage, CLSID_HuewardPropertyPage}));
}

TEST_F(TrinoclePages, AConnectedPinDisablesCountSizeAndTracker) {
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    // Only the first of the two cameras is connected; one connected pin is enough to lock these
    // controls.
    connectSource(0);
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  for (int id : {kSizeAny, kSize640, kSize320, kCameraCount, kTrackerList})
                      EXPECT_FALSE(enabled(dlg, id)) << id;
                  // Calibration and its board size do not depend on the connection, so they stay
                  // usable.
                  for (int id : {kCalibrate, kBoardWidth, kBoardHeight}) EXPECT_TRUE(enabled(dlg, id)) << id;
                  ui::click(frame, IDCANCEL);
              }),
              S_OK);
}

TEST_F(TrinoclePages, ApplyRecreatesTrackersOnlyWhenCountOrClassChanged) {
    ASSERT_EQ(trinocle->SetTrackerClsid(&CLSID_Hueward), S_OK);
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    // Addresses serve as identity here: equal lists mean that the filter kept its trackers.
    const std::vector<ITracker*> before = trackers();
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  // A size change alone: dirty, applied, the trackers stay.
                  ui::click(dlg, kSize640);
                  EXPECT_EQ(g_trinoclePage->IsPageDirty(), S_OK);
                  ui::click(frame, ui::ID_APPLY_NOW);
                  // Starts with a value that is no size, so a call that leaves it untouched cannot
                  // pass the check.
                  int size = -1;
                  trinocle->GetImageSize(&size);
                  EXPECT_EQ(size, TRINOCLE_SIZE_640x480);
                  EXPECT_EQ(trackers(), before);
                  // The same count typed again: still nothing recreated.
                  ui::typeText(dlg, kCameraCount, "3");
                  ui::click(frame, ui::ID_APPLY_NOW);
                  EXPECT_EQ(trackers(), before);
                  // Another tracker class: every camera gets a fresh tracker of it.
                  ui::pickItem(dlg, kTrackerList, 1);
                  EXPECT_EQ(g_trinoclePage->IsPageDirty(), S_OK);
                  // OK applies the pending choice and then closes the frame, which is why the new
                  // class is checked only after showProperties has returned.
                  ui::click(frame, IDOK);
              }),
              S_OK);
    GUID clsid = GUID_NULL;
    trinocle->GetTrackerClsid(&clsid);
    EXPECT_EQ(clsid, CLSID_NamelessTracker);
    const std::vector<ITracker*> after = trackers();
    // Ends the test before the loop below could read past a shorter list.
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(after[i], nullptr);
        EXPECT_NE(after[i], before[i]);
    }
    // A new count through the page changes the cameras.
    ASSERT_EQ(showProperties([&](HWND frame) {
                  // This is a second frame with a new page; page() finds it because showProperties
                  // has reset the pointer.
                  ui::typeText(page(), kCameraCount, "2");
                  ui::click(frame, IDOK);
              }),
              S_OK);
    int count = 0;
    trinocle->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 2);
}

// A count beyond what the filter takes (and a saved graph keeps) is refused with a box, nothing is
// applied, and the entry shows the cameras there are again; the largest count is applied.
TEST_F(TrinoclePages, ApplyRefusesACameraCountBeyondTheBound) {
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    const std::vector<ITracker*> before = trackers();
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  for (const char* typed : {"64", "100000"}) {
                      SCOPED_TRACE(typed);
                      const std::size_t shown = script.messageBoxes().size();
                      ui::click(dlg, kSize640);
                      ui::typeText(dlg, kCameraCount, typed);
                      ui::click(frame, ui::ID_APPLY_NOW);
                      ASSERT_EQ(script.messageBoxes().size(), shown + 1);
                      EXPECT_EQ(script.messageBoxes().back().text, "The number of cameras must be 0 to 63.");
                      EXPECT_EQ(script.messageBoxes().back().caption, "Trinocle");
                      EXPECT_EQ(text(dlg, kCameraCount), "3");
                      EXPECT_EQ(g_trinoclePage->IsPageDirty(), S_OK);
                      EXPECT_EQ(trackers(), before);
                      int size = -1;
                      trinocle->GetImageSize(&size);
                      EXPECT_NE(size, TRINOCLE_SIZE_640x480) << "applied in part";
                  }
                  ui::typeText(dlg, kCameraCount, "63");
                  ui::click(frame, IDOK);
              }),
              S_OK);
    int count = 0;
    trinocle->GetNumberOfCameras(&count);
    EXPECT_EQ(count, TRINOCLE_MAX_CAMERAS);
}

TEST_F(TrinoclePages, CalibrateAsksForNamesUnlessEveryCameraHasOne) {
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    ASSERT_TRUE(SaveIntrinsicsFilenames({good, good}));  // two remembered names for three cameras
    // Counts the times the names dialog was answered, which tells a calibration that asked from
    // one that started at once.
    int dialogs = 0;
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  // Queued before the click, because the dialog opens and is answered while the
                  // click is still being handled.
                  script.answerDialog("Camera Intrinsics Filenames", [&](HWND names) {
                      ++dialogs;
                      EXPECT_EQ(text(names, 40), good);
                      EXPECT_EQ(text(names, 41), good);
                      // Only two names were stored, so the third camera's field starts empty; that
                      // gap is what makes the page ask.
                      EXPECT_EQ(text(names, 42), "");
                      ui::typeText(names, 42, good);
                      ui::click(names, IDOK);
                  });
                  ui::click(dlg, kCalibrate);
                  EXPECT_EQ(dialogs, 1);
                  EXPECT_EQ(object->engine().calibrationMode(), 1);
                  // Back to 0, so that the next check sees what its own click did and not the mode
                  // left by this one.
                  object->engine().setCalibrationMode(0);

                  // Three names now: Ctrl calibrates continuously at once, without the dialog.
                  ui::simulateKeyState(true, false);
                  ui::click(dlg, kCalibrate);
                  EXPECT_EQ(dialogs, 1);
                  // A plain click gave mode 1; with Ctrl held the mode is 2.
                  EXPECT_EQ(object->engine().calibrationMode(), 2);
                  object->engine().setCalibrationMode(0);

                  // Shift asks again; a cancelled dialog starts nothing.
                  ui::simulateKeyState(false, true);
                  script.answerDialog("Camera Intrinsics Filenames", [&](HWND names) {
                      ++dialogs;
                      ui::click(names, IDCANCEL);
                  });
                  ui::click(dlg, kCalibrate);
                  EXPECT_EQ(dialogs, 2);
                  // Every camera has a stored name by now, so the mode would have changed if the
                  // cancel had been ignored.
                  EXPECT_EQ(object->engine().calibrationMode(), 0);

                  // A board size of 0 does nothing at all.
                  ui::clearSimulatedKeyState();
                  ui::typeText(dlg, kBoardWidth, "0");
                  ui::click(dlg, kCalibrate);
                  EXPECT_EQ(object->engine().calibrationMode(), 0);
                  // The zero size is passed over silently, with no message box.
                  EXPECT_TRUE(script.messageBoxes().empty());
                  ui::click(frame, IDCANCEL);
              }),
              S_OK);
    std::vector<std::string> stored;
    LoadIntrinsicsFilenames(stored);
    // The name typed for the third camera was stored by OK, and the cancelled dialog later left
    // all three in place.
    EXPECT_EQ(stored, (std::vector<std::string>{good, good, good}));
}

TEST_F(TrinoclePages, AFailingCalibrationShowsTheBoxAndChangesNothing) {
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  script.answerDialog("Camera Intrinsics Filenames", [&](HWND names) {
                      ui::typeText(names, 40, good);
                      ui::typeText(names, 41, (folder / "absent.txt").string());
                      ui::click(names, IDOK);
                  });
                  ui::click(dlg, kCalibrate);
                  ASSERT_EQ(script.messageBoxes().size(), 1u);
                  // The message, then the reason: which camera and file.
                  EXPECT_EQ(script.messageBoxes()[0].text,
                            "Error in Calibrate_Cameras\n\ncamera 1: " + (folder / "absent.txt").string() +
                                ": cannot read the file");
                  EXPECT_EQ(script.messageBoxes()[0].caption, "Trinocle");
                  EXPECT_EQ(script.messageBoxes()[0].type, MB_OK);
                  EXPECT_EQ(script.messageBoxes()[0].owner, dlg);
                  EXPECT_EQ(object->engine().calibrationMode(), 0);
                  ui::click(frame, IDCANCEL);
              }),
              S_OK);
}

TEST_F(TrinoclePages, CallbackFromAStreamingThreadFillsTheLinesOfItsObjects) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    ASSERT_EQ(showProperties([&](HWND frame) {
                  HWND dlg = page();
                  ComPtr<ITrinocleCallback> callback;
                  // The page itself is the callback object, so the test can call it directly,
                  // without frames running through the graph.
                  ASSERT_EQ(g_trinoclePage->QueryInterface(IID_ITrinocleCallback, callback.putVoid()), S_OK);
                  auto deliver = [&](std::vector<TrackedObject3d> objects) {
                      // The thread is joined on the interface thread, so Callback must not wait
                      // for that thread. The page's changes take effect in the message processing
                      // on the next line.
                      std::thread([&] { callback->Callback(&objects, nullptr, nullptr); }).join();
                      ui::processPendingMessages();
                  };
                  // Each entry is an object's number followed by x, y and z. Objects 0 to 3 have a
                  // status line each, so this set enables all four.
                  deliver({{0, 1.25f, -20.5f, 300.0f}, {1, 1, 2, 3}, {2, 4, 5, 6}, {3, 7, 8, 9}});
                  for (int i = 0; i < 4; ++i) EXPECT_TRUE(enabled(dlg, kStatusFirst + i));
                  // Object 5 has no line and is passed over; objects 1 to 3 are absent, so their
                  // lines are disabled.
                  deliver({{0, 1.25f, -20.5f, 300.0f}, {5, 9, 9, 9}});
                  // One decimal, padded to a width of six. 1.25 lies exactly between 1.2 and 1.3
                  // and is printed as 1.2, the even neighbour.
                  EXPECT_EQ(text(dlg, kStatusFirst), "(   1.2,  -20.5,  300.0)");
                  EXPECT_TRUE(enabled(dlg, kStatusFirst));
                  for (int i = 1; i < 4; ++i) EXPECT_FALSE(enabled(dlg, kStatusFirst + i)) << i;
                  EXPECT_EQ(text(dlg, kStatusFirst + 1), "(   1.0,    2.0,    3.0)");  // last text kept
                  ui::click(frame, IDCANCEL);
                  callback = nullptr;
              }),
              S_OK);
}

TEST_F(TrinoclePages, ThePageIsACallbackOnlyWhileConnected) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    HRESULT hr = S_OK;
    // The page is made without a frame, so the test makes the connecting calls itself. The query
    // below takes the reference that propertyPage owns.
    CUnknown* unknown = CTrinoclePropertyPage::CreateInstance(nullptr, &hr);
    ComPtr<IPropertyPage> propertyPage;
    ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IPropertyPage, propertyPage.putVoid()), S_OK);
    IUnknown* objects[] = {base.get()};
    EXPECT_EQ(propertyPage->SetObjects(0, nullptr), E_UNEXPECTED);  // Disconnect without a filter
    ComPtr<IUnknown> notAFilter;
    graph.as(notAFilter);
    // The filter graph is a valid COM object but not the filter the page needs, so connecting must
    // fail and leave the page free for the next SetObjects.
    IUnknown* wrong[] = {notAFilter.get()};
    EXPECT_EQ(propertyPage->SetObjects(1, wrong), E_NOINTERFACE);
    ASSERT_EQ(propertyPage->SetObjects(1, objects), S_OK);
    // The filter holds the page while connected and lets it go at Disconnect.
    const ULONG connected = propertyPage->AddRef() - 1;
    // AddRef returns the raised count, so one less is the count before the call; this Release
    // undoes the probe.
    propertyPage->Release();
    ASSERT_EQ(propertyPage->SetObjects(0, nullptr), S_OK);
    const ULONG disconnected = propertyPage->AddRef() - 1;
    propertyPage->Release();
    // The difference is exactly one reference, the one the filter holds while the page is
    // registered as its callback.
    EXPECT_EQ(connected, disconnected + 1);
}

TEST_F(TrinoclePages, HuewardPageRestartsLearningOnEveryHuewardTracker) {
    auto hueward = [] {
        ComPtr<ITracker> tracker;
        EXPECT_EQ(com::createInstance(CLSID_Hueward, tracker), S_OK);
        return tracker;
    };
    ComPtr<ITracker> a = hueward(), b = hueward();
    // The empty slot in the middle shows that the page passes over cameras without a tracker.
    ITracker* list[] = {a.get(), nullptr, b.get()};
    ASSERT_EQ(trinocle->SetTrackers(3, list), S_OK);

    // A red ball on grey (B,G,R, top row first): learnt at the centre, then followed to the right.
    // The learning rectangle of 640 x 480 runs from (300, 225) to (338, 258); Hueward learns from 30
    // frames.
    const int w = 640, h = 480;
    std::vector<BYTE> pixels(static_cast<std::size_t>(w) * h * 3);
    PxlImage image{};
    // A row of 640 pixels has 1920 bytes, a multiple of the alignment 4, so rows follow each other
    // without padding and the index arithmetic below holds.
    tsInitImageHeader(&image, tsSize(w, h), TS_DEPTH_8U, 3, TS_ORIGIN_TL, 4);
    // The image only points into pixels, so the vector must not be resized while the image is in
    // use.
    tsSetData(&image, pixels.data(), w * 3);
    auto white = [&](int x, int y) {
        // For example, the corner (300, 225) starts at byte (225 * 640 + 300) * 3 = 432900.
        const BYTE* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    // Processes one frame with the ball at cx; true when the learning rectangle was drawn.
    auto learning = [&](ITracker* tracker, int cx) {
        // The whole frame is redrawn each time because the tracker draws into it; an old white
        // rectangle would otherwise look like a new one.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                BYTE* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
                // The radius is 24. With the ball at 320, the corner (300, 225) lies just outside,
                // as 20 * 20 + 15 * 15 = 625 is more than 576, so that corner is grey before
                // processing.
                const bool ball = (x - cx) * (x - cx) + (y - 240) * (y - 240) <= 24 * 24;
                // No channel reaches 255, so a white pixel can only have been drawn by the
                // tracker.
                p[0] = ball ? 30 : 90, p[1] = ball ? 40 : 90, p[2] = ball ? 220 : 90;
            }
        tracker->Process(&image);
        return white(300, 225) && white(338, 258);
    };
    for (ITracker* t : {a.get(), b.get()}) {
        PxlImage format = image;
        // SetFormat gets the layout alone, without pixel data; the copy leaves image itself
        // pointing to its pixels.
        format.imageData = nullptr;
        ASSERT_EQ(t->SetFormat(&format), S_OK);
        // These are the frames learnt from, with the ball in the rectangle; each must still show
        // the rectangle.
        for (int n = 0; n < 30; ++n) EXPECT_TRUE(learning(t, 320));
        // Moves the ball 5 pixels a frame, from 320 to 320 + 5 * 39 = 515, so the tracker can
        // follow it away from the centre.
        for (int n = 0; n < 40; ++n) learning(t, 320 + 5 * n);
        EXPECT_FALSE(learning(t, 515));
    }
    ASSERT_EQ(showProperties([&](HWND frame) {
                  ASSERT_TRUE(ui::selectPropertyPage(frame, 1));
                  ASSERT_NE(g_huewardPage, nullptr);
                  // Two of the three slots hold a tracker.
                  EXPECT_EQ(g_huewardPage->trackerCount(), 2u);
                  HWND dlg = g_huewardPage->pageDialog();
                  EXPECT_EQ(text(dlg, 1001), "Hueward Property Page");
                  EXPECT_EQ(g_huewardPage->IsPageDirty(), S_FALSE);
                  // The button acts at once: the frame is then cancelled, not applied, and
                  // learning has still been restarted.
                  ui::click(dlg, 1004);
                  ui::click(frame, IDCANCEL);
              }),
              S_OK);
    // The ball is still at 515, so the rectangle at the centre shows learning and not tracking.
    // Checking both trackers proves that the button reached more than the first.
    EXPECT_TRUE(learning(a.get(), 515));
    EXPECT_TRUE(learning(b.get(), 515));
}

TEST_F(TrinoclePages, ScreenshotsShowBothTabsLaidOutAsDialog101) {
    QUENSA_REQUIRE_DISPLAY();
    ui::setAnswerScript(nullptr);  // the frame runs for real; posted closures act in its loop
    ASSERT_EQ(trinocle->SetTrackerClsid(&CLSID_Hueward), S_OK);
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    ui::testing::Image trinocleShot, huewardShot;
    bool tookShots = false;
    POINT trinocleOffset{0, 0}, huewardOffset{0, 0};
    ui::postToUiThread([&] {
        HWND dlg = page();
        HWND frame = GetParent(GetParent(dlg));
        // One set of results from a streaming thread, then the shots once its changes are drawn.
        ComPtr<ITrinocleCallback> callback;
        g_trinoclePage->QueryInterface(IID_ITrinocleCallback, callback.putVoid());
        std::vector<TrackedObject3d> objects{{0, 1.5f, 2.25f, -3.0f}, {2, 10.0f, 20.0f, 30.0f}};
        std::thread([&] { callback->Callback(&objects, nullptr, nullptr); }).join();
        ui::postToUiThread([&, dlg, frame] {
            Fl_Window* win = ui::testing::fltkWindowOf(frame);
            bool ok = win && ui::testing::settle(win) && ui::testing::grabWindow(win, trinocleShot);
            trinocleOffset = offsetIn(frame, dlg);
            expectLayout(dlg, trinoclePageTemplate());
            ok = ok && ui::selectPropertyPage(frame, 1) && g_huewardPage;
            if (ok) {
                HWND huewardDlg = g_huewardPage->pageDialog();
                ok = ui::testing::settle(win) && ui::testing::grabWindow(win, huewardShot);
                huewardOffset = offsetIn(frame, huewardDlg);
                expectLayout(huewardDlg, hueward::huewardPageTemplate());
            }
            tookShots = ok;
            SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
    });
    ASSERT_EQ(showProperties([](HWND) {}), S_OK);
    ASSERT_TRUE(tookShots);
    ui::testing::savePng(trinocleShot, ui::testing::shotPath("trinocle-page.png"));
    ui::testing::savePng(huewardShot, ui::testing::shotPath("hueward-page.png"));

    // On screen: the three entries are white boxes, every label and button shows text, the status
    // lines of objects 0 and 2 are filled and those of 1 and 3 are empty, and so is the network cameras'
    // line of a graph without them.
    const ui::DialogTemplate t = trinoclePageTemplate();
    const ui::DialogUnits du = ui::dialogUnits(t.pointSize);
    for (const ui::ControlTemplate& c : t.controls) {
        const RECT r = du.toPixels(c.x, c.y, c.cx, c.cy);
        const Ink ink = inkOf(trinocleShot, trinocleOffset, r);
        if (c.kind == ui::ControlKind::Entry) {
            EXPECT_GT(ink.white, (r.right - r.left) * (r.bottom - r.top) / 2) << c.id;
        }
        const bool blank =
            c.id == kStatusFirst + 1 || c.id == kStatusFirst + 3 || c.id == kStatisticsFirst + 3;
        if (!blank && c.id != kGroupBox) {
            EXPECT_GT(ink.dark, 10) << c.id;
        }
        if (blank) {
            EXPECT_EQ(ink.dark, 0) << c.id;
        }
    }
    const ui::DialogTemplate h = hueward::huewardPageTemplate();
    for (const ui::ControlTemplate& c : h.controls)
        EXPECT_GT(inkOf(huewardShot, huewardOffset, du.toPixels(c.x, c.y, c.cx, c.cy)).dark, 10) << c.id;
}

}  // namespace
}  // namespace trinocle::test
