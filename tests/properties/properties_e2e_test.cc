// The three-camera sample graph as a person runs it: built by quensa-graph from a description with the
// 3D tracker's settings, loaded and run, its property frame opened as `run --properties` does, the
// cameras calibrated from the page with the simulator's intrinsics files, and the positions on the
// page's status lines checked against the scene's ground truth while the ball moves. With a display
// the video windows are real and screenshots of the live page are saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "com/refcounted.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "intrinsics/filenames.h"
#include "media/media.h"
#include "media/testing/registry_test.h"
#include "properties.h"
#include "quensa/trinocle.h"
#include "sim/scene.h"
#include "trinocle_page.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"
#include "ui/win.h"

namespace {

namespace fs = std::filesystem;

trinocle::CTrinoclePropertyPage* g_page = nullptr;  // the page the frame made (borrowed while it runs)

HRESULT createPage(IUnknown* outer, REFIID riid, void** ppv) {
    HRESULT hr = S_OK;
    CUnknown* object = trinocle::CTrinoclePropertyPage::CreateInstance(outer, &hr);
    if (!object) return hr;
    g_page = static_cast<trinocle::CTrinoclePropertyPage*>(object);
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

// Every set the filter delivers, with the reference sample's time: what the page could have shown.
class Recorder final : public com::RefCounted<ITrinocleCallback, IID_ITrinocleCallback> {
  public:
    struct Set {
        double t;
        TrackedObject3d ball;
    };
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>* objects, BYTE*, IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        if (sample) sample->GetTime(&start, &stop);
        for (const TrackedObject3d& o : *objects)
            if (o.id == 0) {
                std::lock_guard lock(m_lock);
                m_sets.push_back({start / 1e7, o});
            }
        return S_OK;
    }
    std::vector<Set> sets() {
        std::lock_guard lock(m_lock);
        return m_sets;
    }

  private:
    std::mutex m_lock;
    std::vector<Set> m_sets;
};

std::string lineText(const TrackedObject3d& o) {
    char text[96];
    std::snprintf(text, sizeof text, "(%#6.1f, %#6.1f, %#6.1f)", double(o.x), double(o.y), double(o.z));
    return text;
}

std::string itemText(HWND dlg, int id) {
    char buffer[128] = {};
    GetDlgItemText(dlg, id, buffer, sizeof buffer);
    return buffer;
}

class PropertiesEndToEnd : public media::test::RegistryTest {
  protected:
    PropertiesEndToEnd() : RegistryTest("properties_e2e") {}
    void SetUp() override {
        scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(scenePath, &error);
        ASSERT_TRUE(scene) << error;
        display = ui::testing::haveDisplay();
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_TRUE(ui::initialize());
        ASSERT_NO_FATAL_FAILURE(registerModules({TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH}));
        if (display) {
            ASSERT_NO_FATAL_FAILURE(registerModules({VIDEORENDERER_MODULE_PATH}));
        }
        com::registerBuiltinClass(CLSID_TrinoclePropertyPage, createPage);
    }
    void TearDown() override {
        ui::setAnswerScript(nullptr);
        if (graph) {
            ComPtr<IMediaControl> control;
            if (SUCCEEDED(graph.as(control))) control->Stop();
        }
        graph = nullptr;
        ui::processPendingMessages();
        RegistryTest::TearDown();
    }
    // quensa-graph build, as a person types it (video windows with a display, null renderers without).
    void buildGraphFile(const std::string& grf) {
        const std::string description =
            std::string(
                "a = device:0; b = device:1; c = device:2; "
                "t = filter:\"3d Tracker\" cameras=3 tracker=Hueward size=any; a -> t; b -> t; c -> t; ") +
            (display ? "render t"
                     : "na = filter:\"Null Renderer\"; nb = filter:\"Null Renderer\"; "
                       "nc = filter:\"Null Renderer\"; t -> na; t -> nb; t -> nc");
        const std::string command = "QUENSA_REGISTRY='" + (folder / "registry").string() +
                                    "' QUENSA_SIM_SCENE='" + scenePath + "' '" + QUENSA_GRAPH_PATH +
                                    "' build -o '" + grf + "' '" + description + "' > '" +
                                    (folder / "build.log").string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string scenePath;
    std::unique_ptr<sim::Simulator> scene;
    bool display = false;
    ComPtr<IGraphBuilder> graph;
};

TEST_F(PropertiesEndToEnd, PageCalibratesTheRunningGraphAndShowsTheBallWhereTheSceneHasIt) {
    const std::string grf = (folder / "three-tracker.grf").string();
    buildGraphFile(grf);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    std::string error;
    ASSERT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf).c_str(), &error), S_OK) << error;
    ComPtr<IBaseFilter> tracker;
    ASSERT_EQ(graph->FindFilterByName(u"t", tracker.put()), S_OK);
    ComPtr<ITrinocleFilter> filter;
    ASSERT_EQ(tracker.as(filter), S_OK);
    auto recorder = ComPtr<Recorder>::adopt(new Recorder);
    ASSERT_EQ(filter->AddCallback(recorder.get()), S_OK);

    std::vector<std::string> intrinsics;
    for (int c = 0; c < 3; ++c) {
        intrinsics.push_back((folder / ("camera" + std::to_string(c) + ".txt")).string());
        ASSERT_TRUE(scene->writeIntrinsics(c, intrinsics.back(), &error)) << error;
    }

    ui::AnswerScript script;
    script.answerDialog("Camera Intrinsics Filenames", [&](HWND names) {
        for (int c = 0; c < 3; ++c) {
            script.answerFileDialog("Camera Intrinsics File", intrinsics[static_cast<std::size_t>(c)]);
            ui::click(names, 60 + c);  // each browse button, answered as a person picks the file
        }
        ui::click(names, IDOK);
    });
    std::vector<std::string> shown;       // distinct texts of line 1111 after the calibration
    std::vector<std::string> statistics;  // the statistics lines at the end
    bool calibrated = false;
    const int board[2] = {scene->scene().board.squaresX, scene->scene().board.squaresY};
    // What the person does in the frame: calibrate, then watch the first status line.
    auto act = [&](HWND frame) {
        HWND dlg = g_page ? g_page->pageDialog() : nullptr;
        ASSERT_TRUE(IsWindow(dlg));
        if (display) ui::setAnswerScript(&script);  // only for the names dialog and the file dialogs
        EXPECT_EQ(itemText(dlg, trinocle::kBoardWidth), std::to_string(board[0]));
        EXPECT_EQ(itemText(dlg, trinocle::kBoardHeight), std::to_string(board[1]));
        ui::click(dlg, trinocle::kCalibrate);
        ui::setAnswerScript(display ? nullptr : &script);
        EXPECT_TRUE(script.messageBoxes().empty()) << script.messageBoxes()[0].text;
        calibrated = ui::runUntil(
            [&] {
                return IsWindowEnabled(GetDlgItem(dlg, trinocle::kStatusFirst)) &&
                       !itemText(dlg, trinocle::kStatusFirst).empty();
            },
            30);
        // Four seconds of the moving ball (it moves from t = 2 s).
        ui::runUntil(
            [&] {
                const std::string line = itemText(dlg, trinocle::kStatusFirst);
                if (!line.empty() && (shown.empty() || shown.back() != line)) shown.push_back(line);
                return false;
            },
            4);
        for (int i = 0; i < 3; ++i) statistics.push_back(itemText(dlg, trinocle::kStatisticsFirst + i));
        if (display) {
            Fl_Window* win = ui::testing::fltkWindowOf(frame);
            ui::testing::Image shot;
            if (win && ui::testing::settle(win) && ui::testing::grabWindow(win, shot))
                ui::testing::savePng(shot, ui::testing::shotPath("properties-live.png"));
            if (ui::testing::grabRoot(shot))
                ui::testing::savePng(shot, ui::testing::shotPath("properties-screen.png"));
        }
        ui::click(frame, IDCANCEL);
    };
    const std::string caption = graphtool::propertiesCaption("t");
    if (display) {
        // The frame runs for real with the video windows; the person acts from inside its loop.
        ui::postToUiThread([&] {
            ui::runUntil([&] { return FindWindow(nullptr, caption.c_str()) != nullptr; }, 5);
            act(FindWindow(nullptr, caption.c_str()));
        });
    } else {
        script.answerDialog(caption, act);
        ui::setAnswerScript(&script);
    }
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    graphtool::tileVideoWindows(graph.get());
    EXPECT_EQ(graphtool::showProperties(tracker.get(), "t"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    filter->RemoveCallback(recorder.get());
    ui::setAnswerScript(nullptr);

    ASSERT_TRUE(calibrated) << "no position on the page within 30 s of pressing Calibrate";
    // The statistics area follows the stream: sets are coming, three cameras, the accepted calibration.
    ASSERT_EQ(statistics.size(), 3u);
    EXPECT_NE(statistics[0].find(" sets/s; frame spread "), std::string::npos) << statistics[0];
    EXPECT_NE(statistics[0].rfind("0.0 sets/s", 0), 0u) << statistics[0];
    EXPECT_EQ(std::count(statistics[1].begin(), statistics[1].end(), '/'), 3) << statistics[1];
    EXPECT_EQ(statistics[2].rfind("Calibration accepted (", 0), 0u) << statistics[2];
    std::vector<std::string> remembered;
    LoadIntrinsicsFilenames(remembered);
    EXPECT_EQ(remembered, intrinsics);
    // The line follows the ball: it changes, and every text it showed is a set the filter located,
    // whose position matches the ground truth of its time as closely as the calibration tests do.
    EXPECT_GE(shown.size(), 5u) << "the position on the page did not follow the moving ball";
    const std::vector<Recorder::Set> sets = recorder->sets();
    const sim::BoardDesc& b = scene->scene().board;
    std::vector<double> relative;
    for (const std::string& text : shown) {
        auto it = std::find_if(sets.rbegin(), sets.rend(),
                               [&](const Recorder::Set& s) { return lineText(s.ball) == text; });
        ASSERT_NE(it, sets.rend()) << "the page showed " << text << ", which no set had";
        const sim::Vec3 truth = scene->ballPosition(0, it->t);
        // In board squares from the board's first inner corner (the board lies unrotated).
        const double tx = (truth.x - b.position.x) / b.squareSize,
                     ty = (truth.y - b.position.y) / b.squareSize,
                     tz = (truth.z - b.position.z) / b.squareSize;
        const TrackedObject3d& o = it->ball;
        const double miss =
            std::sqrt((o.x - tx) * (o.x - tx) + (o.y - ty) * (o.y - ty) + (o.z - tz) * (o.z - tz));
        double distance = 0;
        for (int c = 0; c < 3; ++c) {
            const sim::Vec3& p = scene->camera(c).position;
            distance += std::sqrt((p.x - truth.x) * (p.x - truth.x) + (p.y - truth.y) * (p.y - truth.y) +
                                  (p.z - truth.z) * (p.z - truth.z)) /
                        b.squareSize / 3;
        }
        relative.push_back(miss / distance);
        std::printf("t = %.2f s: page %s, truth (%.2f, %.2f, %.2f), error %.2f %% of the camera distance\n",
                    it->t, text.c_str(), tx, ty, tz, 100 * relative.back());
    }
    std::sort(relative.begin(), relative.end());
    EXPECT_LE(relative[relative.size() / 2], 0.01);
    EXPECT_LE(relative[std::min(relative.size() - 1, static_cast<std::size_t>(relative.size() * 0.95))],
              0.02);
}

}  // namespace
