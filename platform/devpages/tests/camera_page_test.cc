// The camera sources' page in the property frame: a V4L2 camera's controls (a fake device that lists
// an integer, a boolean and a menu control) are shown and applied to the device; a simulated camera
// shows its name, size and frame rate.
#include "camera_page.h"

#include <FL/Fl_Window.H>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "devtest.h"
#include "tarsel/testing/fake_v4l2.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/testing/screenshot.h"

using namespace devtest;
using devpages::CameraPage;

namespace {

// A 320x240 camera at 15 frames a second with three controls (and a disabled fourth).
tarsel::test::FakeV4l2Config controlledCamera() {
    using tarsel::V4l2Control;
    tarsel::test::FakeV4l2Config c;
    c.busInfo = "usb-1";
    c.sizes = {{320, 240}};
    c.frameRates = {15};
    // Hue is the second entry and carries the disabled flag, so the page skips it and the entries
    // after it move up one row. White balance becomes row 1 and power line frequency row 2, which
    // is what the + 1 and + 2 offsets in the first test count on.
    c.controls = {
        {V4L2_CID_BRIGHTNESS, "Brightness", V4l2Control::Kind::Integer, 0, 255, 1, 128, false, false, {}},
        {V4L2_CID_HUE, "Hue", V4l2Control::Kind::Integer, -180, 180, 1, 0, true, false, {}},
        {V4L2_CID_AUTO_WHITE_BALANCE,
         "White Balance, Automatic",
         V4l2Control::Kind::Boolean,
         0,
         1,
         1,
         1,
         false,
         false,
         {}},
        {V4L2_CID_POWER_LINE_FREQUENCY,
         "Power Line Frequency",
         V4l2Control::Kind::Menu,
         0,
         2,
         1,
         1,
         false,
         false,
         {"Disabled", "50 Hz", "60 Hz"}},
    };
    return c;
}

// The page the last frame created (UI thread).
CameraPage* s_page = nullptr;

class CameraPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::initialize());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The static runs the load and the registration once per process, and each later SetUp
        // checks the remembered result. The library is not closed again, because its registered
        // code has to stay loaded. A module that does not load, or lacks the export, gives E_FAIL.
        static HRESULT registered = [] {
            void* h = dlopen(DEVICEPAGES_MODULE, RTLD_NOW);
            auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
            return reg ? reg() : E_FAIL;
        }();
        ASSERT_EQ(registered, S_OK);
        // The registered module serves the page ...
        ComPtr<IPropertyPage> fromModule;
        ASSERT_EQ(CoCreateInstance(CLSID_CameraPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   fromModule.putVoid()),
                  S_OK);
        // ... and the frames below get this executable's copy, whose dialog the test can reach.
        com::registerBuiltinClass(CLSID_CameraPropertyPage, [](IUnknown* outer, REFIID riid, void** ppv) {
            HRESULT hr = S_OK;
            CUnknown* page = CameraPage::CreateInstance(outer, &hr);
            if (!page) return hr;
            s_page = static_cast<CameraPage*>(page);
            // A new page starts without references. Holding one across the query means that the
            // release below leaves just the caller's reference on success, and deletes the page
            // when the query fails.
            page->NonDelegatingAddRef();
            hr = page->NonDelegatingQueryInterface(riid, ppv);
            page->NonDelegatingRelease();
            return hr;
        });
        ui::setAnswerScript(&m_script);
    }
    void TearDown() override {
        // The script is a member of the fixture, so the UI has to drop its address before the
        // fixture is destroyed.
        ui::setAnswerScript(nullptr);
        ui::processPendingMessages();
        // The tests point this layer at a device on their own stack, so the pointer must not
        // survive into the next test.
        media::setVideoDeviceLayer(nullptr);
        // The environment belongs to the whole process, and a scene left in it would reach the
        // tests that follow.
        unsetenv("QUENSA_SIM_SCENE");
        CoUninitialize();
    }
    // Shows the source's own pages in a property frame; act runs on the page's dialog.
    HRESULT showPages(IBaseFilter* source, std::function<void(HWND frame, HWND page)> act) {
        auto specify = query<ISpecifyPropertyPages>(source);
        EXPECT_TRUE(specify);
        CAUUID pages{};
        EXPECT_EQ(specify->GetPages(&pages), S_OK);
        EXPECT_EQ(pages.cElems, 1u);
        EXPECT_EQ(pages.pElems[0], CLSID_CameraPropertyPage);
        // The answer is queued before the frame opens, because OleCreatePropertyFrame returns only
        // after the frame has closed. s_page is read inside the lambda, at the time the dialog is
        // answered, since the page is created while the frame is being built. Capturing act by
        // reference is sound for the same reason: the frame is gone before this function returns.
        m_script.answerDialog("Camera",
                              [&](HWND frame) { act(frame, s_page ? s_page->dialogWindow() : nullptr); });
        IUnknown* object = source;
        HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, u"Camera", 1, &object, pages.cElems, pages.pElems,
                                            0, 0, nullptr);
        // GetPages hands the array over to its caller, who frees it once the frame no longer needs
        // the class ids.
        CoTaskMemFree(pages.pElems);
        return hr;
    }
    ui::AnswerScript m_script;
};

// Reads a control's text by its id. The buffer starts zeroed, so a control that yields nothing
// gives an empty string, and text beyond 511 characters is cut.
std::string text(HWND dialog, int id) {
    char buffer[512] = {};
    GetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

TEST_F(CameraPages, V4l2ControlsAreListedAndAppliedToTheDevice) {
    tarsel::test::FakeV4l2Device device(controlledCamera());
    // Set before the camera is created, so that device 0 below is the fake one.
    media::setVideoDeviceLayer(&device);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(media::createVideoInputDevice(0, camera.put()), S_OK);
    std::vector<CameraControl> controls;
    ASSERT_EQ(query<ICameraProperties>(camera.get())->GetControls(&controls), S_OK);
    ASSERT_EQ(controls.size(), 3u);  // the disabled hue control is left out
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[2].menu.size(), 3u);
    // Brightness runs from 0 to 255, so 999 must be refused and must not be clamped to 255. The
    // page further down still shows 128, which confirms that nothing was written.
    EXPECT_EQ(query<ICameraProperties>(camera.get())->SetControl(V4L2_CID_BRIGHTNESS, 999), E_INVALIDARG);

    // Brightness dragged, automatic white balance cleared, 60 Hz chosen, then OK.
    ASSERT_EQ(showPages(camera.get(),
                        [&](HWND frame, HWND page) {
                            ASSERT_TRUE(IsWindow(page));
                            const std::string about = text(page, CameraPage::kDescription);
                            EXPECT_NE(about.find("Fake Camera (V4L2 camera)"), std::string::npos) << about;
                            EXPECT_NE(about.find("320 x 240 at 15 frames"), std::string::npos) << about;
                            const std::string formats = text(page, CameraPage::kFormats);
                            EXPECT_NE(formats.find("Frames: the camera's own format"), std::string::npos)
                                << formats;
                            EXPECT_NE(formats.find("YUYV YUYV 4:2:2: 320x240 15 fps"), std::string::npos)
                                << formats;
                            EXPECT_EQ(text(page, CameraPage::kRowLabel + 0), "Brightness");
                            EXPECT_EQ(text(page, CameraPage::kRowValue + 0), "128");
                            if (ui::displayAvailable()) {  // a look at the page, for people
                                ShowWindow(frame, SW_SHOW);
                                ui::testing::Image shot;
                                if (Fl_Window* w = ui::testing::fltkWindowOf(frame);
                                    w && ui::testing::settle(w) && ui::testing::grabWindow(w, shot))
                                    ui::testing::savePng(shot, ui::testing::shotPath("camera-page-v4l2.png"));
                            }
                            // Row 1 is white balance, whose value of 1 in the configuration shows
                            // as a ticked box.
                            EXPECT_EQ(IsDlgButtonChecked(page, CameraPage::kRowCheck + 1), BST_CHECKED);
                            // CB_GETCURSEL counts from zero and this menu's minimum is 0, so
                            // selection 1 is the value 1, "50 Hz".
                            EXPECT_EQ(SendDlgItemMessage(page, CameraPage::kRowList + 2, CB_GETCURSEL, 0, 0),
                                      1);
                            ui::dragSlider(page, CameraPage::kRowSlider + 0, 140);
                            // The number beside the slider has to follow the drag at once,
                            // although the device still holds 128.
                            EXPECT_EQ(text(page, CameraPage::kRowValue + 0), "140");
                            ui::click(page, CameraPage::kRowCheck + 1);
                            ui::pickItem(page, CameraPage::kRowList + 2, 2);
                            // Item 0 of the list is the automatic choice, which puts the camera's
                            // first format at item 1.
                            ui::pickItem(page, CameraPage::kFormatList, 1);  // YUYV instead of automatic
                            EXPECT_TRUE(device.log().controlsSet.empty());   // nothing before Apply
                            ui::click(frame, IDOK);
                        }),
              S_OK);
    EXPECT_EQ(device.controlValue(V4L2_CID_BRIGHTNESS), 140);
    CameraDescription chosen;
    // The format is read back through the camera and not through the device's log of controls,
    // because it is no control: the three entries counted below are brightness, white balance and
    // line frequency.
    ASSERT_EQ(query<ICameraProperties>(camera.get())->GetDescription(&chosen), S_OK);
    EXPECT_EQ(chosen.formatChoice, "YUYV");
    EXPECT_EQ(device.controlValue(V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_EQ(device.controlValue(V4L2_CID_POWER_LINE_FREQUENCY), 2);
    EXPECT_EQ(device.log().controlsSet.size(), 3u);  // only the changed controls

    // Cancel leaves the device alone.
    device.clearControlsSet();
    ASSERT_EQ(showPages(camera.get(),
                        [&](HWND frame, HWND page) {
                            ui::dragSlider(page, CameraPage::kRowSlider + 0, 10);
                            ui::click(frame, IDCANCEL);
                        }),
              S_OK);
    EXPECT_TRUE(device.log().controlsSet.empty());
    EXPECT_EQ(device.controlValue(V4L2_CID_BRIGHTNESS), 140);
}

TEST_F(CameraPages, SimulatedCameraShowsItsNameSizeAndFrameRate) {
    NoDevices none;
    // With no hardware listed, the indexes count the simulated cameras alone, and the checks on
    // the description show that index 1 is the one named "centre".
    media::setVideoDeviceLayer(&none);
    useScene(sceneText(176, 144));
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(media::createVideoInputDevice(1, camera.put()), S_OK);
    ASSERT_EQ(showPages(camera.get(),
                        [&](HWND frame, HWND page) {
                            const std::string about = text(page, CameraPage::kDescription);
                            EXPECT_NE(about.find("centre (Simulated camera)"), std::string::npos) << about;
                            EXPECT_NE(about.find("176 x 144 at 30 frames"), std::string::npos) << about;
                            EXPECT_NE(about.find("sim:centre"), std::string::npos) << about;
                            EXPECT_EQ(text(page, CameraPage::kNoControls),
                                      "A simulated camera has no controls.");
                            ui::click(frame, IDOK);
                        }),
              S_OK);
    CameraDescription d;
    ASSERT_EQ(query<ICameraProperties>(camera.get())->GetDescription(&d), S_OK);
    EXPECT_EQ(d.width, 176);
    // The frame time is kept in whole units of 100 ns, so 30 frames a second is stored as 333333
    // and comes back as 10000000 / 333333 = 30.00003. Comparing with a plain 30 would fail here,
    // while the page's text rounds it to 30.
    EXPECT_DOUBLE_EQ(d.framesPerSecond, 1e7 / 333333);
}

}  // namespace
