// The video renderer module in real graphs and real windows (Xvfb): the simulated picture on screen,
// embedding in an owner window, and the message drain.
#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "devtest.h"
#include "media/stock.h"
#include "sim/scene.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/xinput.h"
#include "ui/window.h"

using namespace devtest;
namespace uit = ui::testing;
namespace xin = ui::testing::xinput;

namespace {

// An owner window that records the mouse and key messages it gets.
class Owner final : public ui::ChildWindow {
  public:
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == 0x0100)
            messages.push_back({msg, wParam, lParam});
        return 0;
    }
    std::vector<Message> messages;
};

class RenderVideo : public ::testing::Test {
  protected:
    void SetUp() override {
        QUENSA_REQUIRE_DISPLAY();
        ASSERT_TRUE(ui::initialize());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        media::setVideoDeviceLayer(&m_noDevices);
        m_scene = useScene(sceneText(160, 120));
        // The module registers itself in this test's private registry, as quensa-regsvr would.
        static HRESULT registered = [] {
            void* h = dlopen(VIDEORENDERER_PATH, RTLD_NOW);
            auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
            return reg ? reg() : E_FAIL;
        }();
        ASSERT_EQ(registered, S_OK);
    }
    void TearDown() override {
        ui::processPendingMessages();
        media::setVideoDeviceLayer(nullptr);
        unsetenv("QUENSA_SIM_SCENE");
        CoUninitialize();
    }

    // Camera 0 rendered by the graph builder, which picks the registered video renderer.
    ComPtr<IGraphBuilder> cameraGraph() {
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
        ComPtr<IBaseFilter> cam;
        EXPECT_EQ(media::createVideoInputDevice(0, cam.put()), S_OK);
        EXPECT_EQ(graph->AddFilter(cam.get(), u"Camera"), S_OK);
        EXPECT_EQ(graph->Render(media::firstPin(cam.get(), PINDIR_OUTPUT).get()), S_OK);
        return graph;
    }

    ComPtr<IBaseFilter> renderer(IGraphBuilder* graph) {
        for (auto& f : filtersOf(graph))
            if (classOf(f.get()) == CLSID_VideoRenderer) return f;
        return nullptr;
    }

    // Runs until `frames` frames have been rendered, stops, and lets the window show the last one.
    // Returns the last frame's time.
    REFERENCE_TIME runFrames(IGraphBuilder* graph, LONG frames) {
        auto stats = query<IRenderedSamples>(renderer(graph).get());
        EXPECT_TRUE(stats);
        if (!stats) return -1;
        EXPECT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
        EXPECT_TRUE(ui::runUntil(
            [&] {
                LONG n = 0;
                stats->GetRenderedCount(&n);
                return n >= frames;
            },
            10.0));
        query<IMediaControl>(graph)->Stop();
        ui::processPendingMessages();
        std::vector<REFERENCE_TIME> times;
        stats->GetSampleTimes(&times);
        return times.empty() ? -1 : times.back();
    }

    // The scene camera's own picture at time t, R,G,B top-down.
    std::vector<std::uint8_t> expected(int camera, REFERENCE_TIME t) {
        auto sim = sim::Simulator::load(m_scene, nullptr);
        std::vector<std::uint8_t> bgr(160 * 120 * 3);
        sim->render100ns(camera, t, bgr.data(), 160 * 3, false, 3);
        for (std::size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
        return bgr;
    }

    // Mean absolute difference between a 160 x 120 region of a screenshot and a picture.
    static double difference(const uit::Image& shot, int x0, int y0, const std::vector<std::uint8_t>& want) {
        double sum = 0;
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++)
                for (int c = 0; c < 3; c++)
                    sum += std::abs(int(shot.at(x0 + x, y0 + y)[c]) -
                                    int(want[(std::size_t(y) * 160 + x) * 3 + c]));
        return sum / (160.0 * 120 * 3);
    }

    NoDevices m_noDevices;
    std::string m_scene;
};

Fl_Window* topLevelLabelled(const char* label) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
        if (w->label() && std::string(w->label()) == label) return w;
    return nullptr;
}

TEST_F(RenderVideo, ShowsTheSimulatedPictureUprightSizedToTheVideo) {
    ComPtr<IGraphBuilder> graph = cameraGraph();
    ASSERT_TRUE(renderer(graph.get())) << "Render did not pick the registered video renderer";
    auto window = query<IVideoWindow>(graph.get());  // forwarded by the graph to the renderer
    ASSERT_EQ(window->put_Caption(const_cast<BSTR>(u"Camera view")), S_OK);
    REFERENCE_TIME t = runFrames(graph.get(), 4);
    ASSERT_GE(t, 0);
    Fl_Window* view = topLevelLabelled("Camera view");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->w(), 160);
    EXPECT_EQ(view->h(), 120);
    ASSERT_TRUE(uit::settle(view));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(view, shot));
    uit::savePng(shot, uit::shotPath("videorenderer.png"));
    ASSERT_GE(shot.width, 160);
    ASSERT_GE(shot.height, 120);
    std::vector<std::uint8_t> want = expected(0, t);
    EXPECT_LT(difference(shot, 0, 0, want), 2.0);
    // Upside down would be far off: the picture is not symmetric.
    std::vector<std::uint8_t> flipped(want.size());
    for (int y = 0; y < 120; y++)
        std::copy_n(&want[std::size_t(119 - y) * 480], 480, &flipped[std::size_t(y) * 480]);
    EXPECT_GT(difference(shot, 0, 0, flipped), 10.0);

    // Escape leaves the window open; the window manager's close request hides it, and the renderer
    // says so to whoever watches its visibility.
    if (xin::available()) {
        xin::moveTo(view, 80, 60);
        xin::key(XK_Escape);
        LONG visible = 0;
        EXPECT_EQ(window->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible, OATRUE) << "Escape closed the video window";
        xin::closeRequest(view);
        ui::runUntil([&] { return window->get_Visible(&visible) == S_OK && visible == OAFALSE; }, 3.0);
        EXPECT_EQ(visible, OAFALSE);
    }
}

TEST_F(RenderVideo, PutOwnerEmbedsTheVideoAndTheDrainGetsMouseAndKeys) {
    auto* ownerWindow = new Fl_Window(400, 300, "Owner");
    ownerWindow->color(FL_BLUE);
    ownerWindow->end();
    Owner owner;
    ASSERT_TRUE(owner.create(ownerWindow, nullptr, RECT{0, 0, 400, 300}, true));
    ASSERT_TRUE(uit::settle(ownerWindow));

    ComPtr<IGraphBuilder> graph = cameraGraph();
    auto window = query<IVideoWindow>(graph.get());
    const OAHWND hwnd = reinterpret_cast<OAHWND>(owner.hwnd());
    ASSERT_EQ(window->put_Owner(hwnd), S_OK);
    ASSERT_EQ(window->put_WindowStyle(0x46000000), S_OK);  // child, clipping siblings and children
    ASSERT_EQ(window->put_MessageDrain(hwnd), S_OK);
    ASSERT_EQ(window->SetWindowPosition(40, 30, 160, 120), S_OK);
    REFERENCE_TIME t = runFrames(graph.get(), 4);
    ASSERT_GE(t, 0);
    OAHWND got = 0;
    EXPECT_EQ(window->get_Owner(&got), S_OK);
    EXPECT_EQ(got, hwnd);
    LONG visible = 0;
    EXPECT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OATRUE);

    ASSERT_EQ(ownerWindow->children(), 1);
    Fl_Window* video = ownerWindow->child(0)->as_window();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(uit::settle(ownerWindow));
    ui::runUntil([] { return false; }, 0.2);  // the sub-window's first drawing
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(ownerWindow, shot));
    uit::savePng(shot, uit::shotPath("videorenderer-owner.png"));
    EXPECT_EQ(shot.pixel(10, 10), 0x0000FFu);  // the owner's own background
    EXPECT_EQ(shot.pixel(390, 290), 0x0000FFu);
    EXPECT_LT(difference(shot, 40, 30, expected(0, t)), 2.0);

    // Mouse and keys over the video reach the owner, in the owner's client coordinates.
    uit::clickAt(video, 10, 20);
    uit::keyPress(video, 'x', "x");
    ui::processPendingMessages();
    ASSERT_GE(owner.messages.size(), 3u);
    EXPECT_EQ(owner.messages[0].msg, UINT(WM_LBUTTONDOWN));
    EXPECT_EQ(GET_X_LPARAM(owner.messages[0].lParam), 50);
    EXPECT_EQ(GET_Y_LPARAM(owner.messages[0].lParam), 50);
    EXPECT_EQ(owner.messages[1].msg, UINT(WM_LBUTTONUP));
    EXPECT_EQ(owner.messages[2].msg, 0x0100u);
    EXPECT_EQ(owner.messages[2].wParam, WPARAM('x'));

    // Hidden, and back out of the owner.
    EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
    EXPECT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);
    EXPECT_EQ(window->put_Owner(0), S_OK);
    EXPECT_EQ(ownerWindow->children(), 0);
    EXPECT_EQ(window->put_Owner(OAHWND(12345)), E_INVALIDARG);
}

}  // namespace
