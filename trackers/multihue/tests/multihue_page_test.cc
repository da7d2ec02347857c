// The Multihue page inside the property frame, driven by an answer script: it shows the count, the
// colours learnt and the count found, applies a new count and learns again.
#include "multihue_page.h"

#include <gtest/gtest.h>

#include "com/runtime.h"
#include "multihue/testing/crossing.h"
#include "quensa/multihue.h"
#include "sim/scene.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/testing/screenshot.h"

namespace multihue {
namespace {

// One key per ball keeps the scene still. Neighbours stand 0.3 apart with radii of 0.07, so three
// separate blobs are there to learn, listed in the hue order that numbers the objects.
constexpr char kScene[] = R"(sky 0x9aa4ae
camera front
  size 320 240
  focal 280 280
  position 0 -1.4 0.45
  lookat 0 0 0.3
  fps 30
end
ball red
  color 0xe01040
  radius 0.07
  key 0 -0.3 0 0.35
end
ball green
  color 0x20c040
  radius 0.07
  key 0 0 0 0.3
end
ball blue
  color 0x2050e0
  radius 0.07
  key 0 0.3 0 0.3
end
)";

// Not an owning pointer: use it only while the property frame is open and holds the page.
MultihuePage* g_page = nullptr;  // the page the frame made last

// The temporary reference keeps the page alive through the query. After the release, a successful
// query leaves the caller's reference as the owner, while a failed one lets the page go.
HRESULT createPage(IUnknown* outer, REFIID riid, void** ppv) {
    HRESULT hr = S_OK;
    auto* page = static_cast<MultihuePage*>(MultihuePage::CreateInstance(outer, &hr));
    if (!page) return hr;
    g_page = page;
    page->NonDelegatingAddRef();
    hr = page->NonDelegatingQueryInterface(riid, ppv);
    page->NonDelegatingRelease();
    return hr;
}

// Text beyond 63 characters is cut; the buffer starts empty, so a control without text reads as
// "".
std::string text(HWND dialog, int id) {
    char buf[64] = "";
    GetDlgItemText(dialog, id, buf, sizeof buf);
    return buf;
}

TEST(MultihuePage, ShowsTheLearntColoursAppliesTheCountAndLearnsAgain) {
    ASSERT_TRUE(ui::initialize());
    com::registerBuiltinClass(CLSID_MultihuePropertyPage, createPage);

    // A tracker that has learnt three balls.
    const testing::HeldTracker tracker = testing::newTracker();
    sim::SceneDesc desc;
    std::string error;
    ASSERT_TRUE(sim::parseScene(kScene, "page", &desc, &error)) << error;
    testing::Frame frame = testing::render(sim::Simulator(desc), 0);
    // The count has to be set before the frame is processed, because learning succeeds only when
    // the frame holds as many blobs as objects asked for.
    tracker->SetNumberOfObjects(3);
    ASSERT_EQ(tracker->SetFormat(&frame.header), S_OK);
    ASSERT_EQ(tracker->Process(&frame.header), S_OK);
    GUID page = GUID_NULL;
    ASSERT_EQ(tracker.reference->GetPropertyPage(&page), S_OK);
    ASSERT_EQ(page, CLSID_MultihuePropertyPage);

    ui::AnswerScript script;
    // Installed before the frame opens, since OleCreatePropertyFrame is modal and returns only
    // once the script has closed it.
    ui::setAnswerScript(&script);
    bool answered = false;
    script.answerDialog("Tracker Properties", [&](HWND frameWindow) {
        answered = true;
        ASSERT_NE(g_page, nullptr);
        HWND dialog = g_page->dialog();
        ASSERT_TRUE(GetDlgItem(dialog, IDC_COUNT));
        EXPECT_EQ(text(dialog, IDC_COUNT), "3");
        EXPECT_EQ(text(dialog, IDC_FOUND), "Found in the last frame: 3");
        // Finding the text at position 0 makes this a prefix check, leaving the colour digits open
        // because they depend on the rendered pixels.
        EXPECT_EQ(text(dialog, IDC_COLOUR0).rfind("Object 0: #", 0), 0u) << text(dialog, IDC_COLOUR0);
        EXPECT_EQ(text(dialog, IDC_COLOUR0 + 2).rfind("Object 2: #", 0), 0u);
        EXPECT_EQ(text(dialog, IDC_COLOUR0 + 3), "");

        ui::click(dialog, IDC_RELEARN);
        // No frame is processed after the click, so the colours stay forgotten.
        EXPECT_EQ(text(dialog, IDC_COLOUR0), "Object 0: not learnt yet");

        ui::typeText(dialog, IDC_COUNT, "2");
        ui::click(frameWindow, ui::ID_APPLY_NOW);
        int count = 0;
        tracker->GetNumberOfObjects(&count);
        EXPECT_EQ(count, 2);
        // With two objects, the third row goes blank instead of saying "not learnt yet".
        EXPECT_EQ(text(dialog, IDC_COLOUR0 + 2), "");
        ui::typeText(dialog, IDC_COUNT, "17");  // out of range: refused, the count stays
        ui::click(frameWindow, IDOK);
        tracker->GetNumberOfObjects(&count);
        EXPECT_EQ(count, 2);
        ui::click(frameWindow, IDCANCEL);
    });
    IUnknown* objects[] = {tracker.reference.get()};
    EXPECT_EQ(
        OleCreatePropertyFrame(nullptr, 0, 0, u"Tracker Properties", 1, objects, 1, &page, 0, 0, nullptr),
        S_OK);
    // Catches a dialog that never appeared, in which case none of the checks inside the script
    // would have run.
    EXPECT_TRUE(answered);
    // The script is a local variable, so it is uninstalled before it goes out of scope.
    ui::setAnswerScript(nullptr);
    ui::processPendingMessages();
}

}  // namespace
}  // namespace multihue
