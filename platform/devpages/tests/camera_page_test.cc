// The camera sources' page in the property frame: a V4L2 camera's controls (a fake device that lists
// an integer, a boolean and a menu control) are shown and applied to the device; a simulated camera
// shows its name, size and frame rate.
#include "../camera_page.h"

#include <FL/Fl_Window.H>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "devtest.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/testing/screenshot.h"

using namespace devtest;
using devpages::CameraPage;

namespace {

// A capture device with three controls; S_CTRL calls are recorded.
class ControlledCamera final : public tarsel::V4l2DeviceLayer {
  public:
    std::map<std::uint32_t, std::int32_t> values{
        {V4L2_CID_BRIGHTNESS, 128}, {V4L2_CID_AUTO_WHITE_BALANCE, 1}, {V4L2_CID_POWER_LINE_FREQUENCY, 1}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> sets;

    std::vector<std::string> devicePaths() override { return {"/dev/video0"}; }
    int open(const char*, int) override { return 7; }
    int close(int) override { return 0; }
    int ioctl(int, unsigned long request, void* arg) override {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::memset(cap, 0, sizeof *cap);
                std::strcpy(reinterpret_cast<char*>(cap->driver), "fakecam");
                std::strcpy(reinterpret_cast<char*>(cap->card), "Fake Camera");
                std::strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-1");
                cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                if (d->index != 0) return fail(EINVAL);
                d->pixelformat = V4L2_PIX_FMT_YUYV;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(arg);
                if (s->index != 0) return fail(EINVAL);
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete.width = 320;
                s->discrete.height = 240;
                return 0;
            }
            case VIDIOC_G_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                f->fmt.pix.width = 320;
                f->fmt.pix.height = 240;
                f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
                return 0;
            }
            case VIDIOC_G_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                p->parm.capture.timeperframe = {1, 15};
                return 0;
            }
            case VIDIOC_QUERYCTRL: {
                auto* q = static_cast<v4l2_queryctrl*>(arg);
                const std::uint32_t next = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
                const bool wantNext = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
                static const std::uint32_t order[] = {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTO_WHITE_BALANCE,
                                                      V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_HUE};
                std::uint32_t id = 0;
                for (std::uint32_t o : order)
                    if (wantNext ? o > next : o == next) {
                        id = o;
                        break;
                    }
                if (!id) return fail(EINVAL);
                std::memset(q, 0, sizeof *q);
                q->id = id;
                if (id == V4L2_CID_BRIGHTNESS) {
                    q->type = V4L2_CTRL_TYPE_INTEGER;
                    std::strcpy(reinterpret_cast<char*>(q->name), "Brightness");
                    q->minimum = 0, q->maximum = 255, q->step = 1, q->default_value = 128;
                } else if (id == V4L2_CID_AUTO_WHITE_BALANCE) {
                    q->type = V4L2_CTRL_TYPE_BOOLEAN;
                    std::strcpy(reinterpret_cast<char*>(q->name), "White Balance, Automatic");
                    q->maximum = 1, q->step = 1, q->default_value = 1;
                } else if (id == V4L2_CID_POWER_LINE_FREQUENCY) {
                    q->type = V4L2_CTRL_TYPE_MENU;
                    std::strcpy(reinterpret_cast<char*>(q->name), "Power Line Frequency");
                    q->maximum = 2, q->step = 1, q->default_value = 1;
                } else {
                    q->type = V4L2_CTRL_TYPE_INTEGER;
                    std::strcpy(reinterpret_cast<char*>(q->name), "Hue");
                    q->flags = V4L2_CTRL_FLAG_DISABLED;
                }
                return 0;
            }
            case VIDIOC_QUERYMENU: {
                auto* m = static_cast<v4l2_querymenu*>(arg);
                static const char* names[] = {"Disabled", "50 Hz", "60 Hz"};
                if (m->id != V4L2_CID_POWER_LINE_FREQUENCY || m->index > 2) return fail(EINVAL);
                std::strcpy(reinterpret_cast<char*>(m->name), names[m->index]);
                return 0;
            }
            case VIDIOC_G_CTRL: {
                auto* c = static_cast<v4l2_control*>(arg);
                if (!values.count(c->id)) return fail(EINVAL);
                c->value = values[c->id];
                return 0;
            }
            case VIDIOC_S_CTRL: {
                auto* c = static_cast<v4l2_control*>(arg);
                if (!values.count(c->id) ||
                    (c->id == V4L2_CID_BRIGHTNESS && (c->value < 0 || c->value > 255)))
                    return fail(ERANGE);
                values[c->id] = c->value;
                sets.emplace_back(c->id, c->value);
                return 0;
            }
            default:
                return fail(EINVAL);
        }
    }
    void* mmap(std::size_t, int, int, int, std::int64_t) override { return MAP_FAILED; }
    int munmap(void*, std::size_t) override { return 0; }
    long read(int, void*, std::size_t) override { return fail(EINVAL); }
    int poll(int, int) override { return 0; }

  private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
};

// The page the last frame created (UI thread).
CameraPage* s_page = nullptr;

class CameraPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::initialize());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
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
            page->NonDelegatingAddRef();
            hr = page->NonDelegatingQueryInterface(riid, ppv);
            page->NonDelegatingRelease();
            return hr;
        });
        ui::setAnswerScript(&m_script);
    }
    void TearDown() override {
        ui::setAnswerScript(nullptr);
        ui::processPendingMessages();
        media::setVideoDeviceLayer(nullptr);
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
        m_script.answerDialog("Camera",
                              [&](HWND frame) { act(frame, s_page ? s_page->dialogWindow() : nullptr); });
        IUnknown* object = source;
        HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, u"Camera", 1, &object, pages.cElems, pages.pElems,
                                            0, 0, nullptr);
        CoTaskMemFree(pages.pElems);
        return hr;
    }
    ui::AnswerScript m_script;
};

std::string text(HWND dialog, int id) {
    char buffer[512] = {};
    GetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

TEST_F(CameraPages, V4l2ControlsAreListedAndAppliedToTheDevice) {
    ControlledCamera device;
    media::setVideoDeviceLayer(&device);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(media::createVideoInputDevice(0, camera.put()), S_OK);
    std::vector<CameraControl> controls;
    ASSERT_EQ(query<ICameraProperties>(camera.get())->GetControls(&controls), S_OK);
    ASSERT_EQ(controls.size(), 3u);  // the disabled hue control is left out
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[2].menu.size(), 3u);
    EXPECT_EQ(query<ICameraProperties>(camera.get())->SetControl(V4L2_CID_BRIGHTNESS, 999), E_INVALIDARG);

    // Brightness dragged, automatic white balance cleared, 60 Hz chosen, then OK.
    ASSERT_EQ(showPages(camera.get(),
                        [&](HWND frame, HWND page) {
                            ASSERT_TRUE(IsWindow(page));
                            const std::string about = text(page, CameraPage::kDescription);
                            EXPECT_NE(about.find("Fake Camera (V4L2 camera)"), std::string::npos) << about;
                            EXPECT_NE(about.find("320 x 240 at 15 frames"), std::string::npos) << about;
                            EXPECT_EQ(text(page, CameraPage::kRowLabel + 0), "Brightness");
                            EXPECT_EQ(text(page, CameraPage::kRowValue + 0), "128");
                            if (ui::displayAvailable()) {  // a look at the page, for people
                                ShowWindow(frame, SW_SHOW);
                                ui::testing::Image shot;
                                if (Fl_Window* w = ui::testing::fltkWindowOf(frame);
                                    w && ui::testing::settle(w) && ui::testing::grabWindow(w, shot))
                                    ui::testing::savePng(shot, ui::testing::shotPath("camera-page-v4l2.png"));
                            }
                            EXPECT_EQ(IsDlgButtonChecked(page, CameraPage::kRowCheck + 1), BST_CHECKED);
                            EXPECT_EQ(SendDlgItemMessage(page, CameraPage::kRowList + 2, CB_GETCURSEL, 0, 0),
                                      1);
                            ui::dragSlider(page, CameraPage::kRowSlider + 0, 140);
                            EXPECT_EQ(text(page, CameraPage::kRowValue + 0), "140");
                            ui::click(page, CameraPage::kRowCheck + 1);
                            ui::pickItem(page, CameraPage::kRowList + 2, 2);
                            EXPECT_TRUE(device.sets.empty());  // nothing before Apply
                            ui::click(frame, IDOK);
                        }),
              S_OK);
    EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 140);
    EXPECT_EQ(device.values[V4L2_CID_AUTO_WHITE_BALANCE], 0);
    EXPECT_EQ(device.values[V4L2_CID_POWER_LINE_FREQUENCY], 2);
    EXPECT_EQ(device.sets.size(), 3u);  // only the changed controls

    // Cancel leaves the device alone.
    device.sets.clear();
    ASSERT_EQ(showPages(camera.get(),
                        [&](HWND frame, HWND page) {
                            ui::dragSlider(page, CameraPage::kRowSlider + 0, 10);
                            ui::click(frame, IDCANCEL);
                        }),
              S_OK);
    EXPECT_TRUE(device.sets.empty());
    EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 140);
}

TEST_F(CameraPages, SimulatedCameraShowsItsNameSizeAndFrameRate) {
    NoDevices none;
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
    EXPECT_DOUBLE_EQ(d.framesPerSecond, 1e7 / 333333);
}

}  // namespace
