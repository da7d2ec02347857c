// Drifton's plain rules: the selection mapping, the fractions and what the parameter bar sends.
#include "rules.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using namespace drifton;
using drifton::test::RecordingCamShift;

namespace {

struct MapCase {
    const char* what;
    // The inverted case holds the same corners as "full window" and wants the same result, so it
    // pins down the normalising step.
    RECT drag;  // tracker rectangle as reported (may be inverted)
    int percentW, percentH;
    // Frame pixels with y counted upward, so top is the smaller y and lies lower in the picture
    // than bottom.
    RECT want;
};

TEST(DriftonSelection, MapsRubberBandsToBottomUpFramePixels) {
    // A 640 x 480 view showing a 320 x 240 source.
    const MapCase cases[] = {
        {"full window", {64, 48, 320, 240}, 100, 100, {32, 120, 160, 216}},
        {"dragged up and left", {320, 240, 64, 48}, 100, 100, {32, 120, 160, 216}},
        {"quarter window", {64, 48, 320, 240}, 50, 50, {64, 0, 320, 192}},
        {"beyond the video", {600, 400, 700, 470}, 50, 50, {600, -230, 700, -160}},
        {"a click", {100, 100, 100, 100}, 100, 100, {50, 190, 50, 190}},
        {"odd percentages truncate", {7, 7, 33, 33}, 30, 70, {11, 216, 55, 235}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SelectionGeometry g{320, 240, 640, 480, 480, c.percentW, c.percentH};
        // In "quarter window" left is 64 * 320 * 100 / (640 * 50) = 64, and top is (480 - 240 *
        // 100 / 50) * 240 / 480 = 0. In "odd percentages truncate" the inner division matters: 33
        // * 100 / 70 gives 47, then 433 * 240 / 480 gives 216.
        const RECT s = mapSelectionToFrame(c.drag, g);
        EXPECT_EQ(s.left, c.want.left);
        EXPECT_EQ(s.top, c.want.top);
        EXPECT_EQ(s.right, c.want.right);
        EXPECT_EQ(s.bottom, c.want.bottom);
    }
    // A view without area maps to nothing rather than dividing by zero.
    const RECT none = mapSelectionToFrame(RECT{1, 1, 5, 5}, SelectionGeometry{320, 240, 0, 0, 0, 100, 100});
    EXPECT_TRUE(isEmptyRect(none));
}

TEST(DriftonSelection, FractionsOfTheMeasuredFrame) {
    CamShiftParams p{};
    // The width is (160 - 32) / 320 = 0.4 and the height (216 - 120) / 240 = 0.4.
    selectionFractions(RECT{32, 120, 160, 216}, RECT{0, 0, 320, 240}, p);
    EXPECT_FLOAT_EQ(p.x, 0.1f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(p.width, 0.4f);
    EXPECT_FLOAT_EQ(p.height, 0.4f);
    selectionFractions(RECT{64, 0, 320, 192}, RECT{0, 0, 320, 240}, p);
    EXPECT_FLOAT_EQ(p.x, 0.2f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(p.width, 0.8f);
    EXPECT_FLOAT_EQ(p.height, 0.8f);
    selectionFractions(RECT{600, -230, 700, -160}, RECT{0, 0, 320, 240}, p);
    // 600 / 320 is 1.875 and -230 / 240 is about -0.96: the fractions are not clamped either.
    EXPECT_GT(p.x, 1.0f);  // beyond the video: outside 0..1
    EXPECT_LT(p.y, 0.0f);
    // A degenerate frame size counts as 1 pixel.
    selectionFractions(RECT{2, 3, 4, 7}, RECT{0, 0, 0, 0}, p);
    EXPECT_FLOAT_EQ(p.x, 2.0f);
    EXPECT_FLOAT_EQ(p.height, 4.0f);
}

class DriftonParameterRules : public ::testing::Test {
  protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        m_filter = new RecordingCamShift(&hr);
        // This reference keeps the new filter alive through the query. Once it is released,
        // m_camShift holds the filter and m_filter is only a borrowed pointer to the same object.
        m_filter->NonDelegatingAddRef();
        m_filter->NonDelegatingQueryInterface(IID_ICamShift, m_camShift.putVoid());
        m_filter->NonDelegatingRelease();
    }
    RecordingCamShift* m_filter = nullptr;
    ComPtr<ICamShift> m_camShift;
    const BarValues m_bar{24, 20, 60, 32, 255, 0};
};

TEST_F(DriftonParameterRules, ABinsStepRestartsTrackingOtherSlidersOnlySet) {
    BarValues bar = m_bar;
    bar.bins = 21;
    parameterSliderMoved(m_camShift.get(), bar);
    // The letters follow call order: G for GetParams, S for SetParams, + for StartTracking. So
    // calls[1] holds what was set.
    EXPECT_EQ(m_filter->kinds(), "GS+");
    EXPECT_EQ(m_filter->calls[1].params.bins, 21);
    m_filter->calls.clear();
    // The filter already holds 21 bins from the first call, so this time the count is unchanged
    // and no StartTracking follows.
    bar.sValue = 90;
    parameterSliderMoved(m_camShift.get(), bar);
    EXPECT_EQ(m_filter->kinds(), "GS");
    EXPECT_EQ(m_filter->calls[1].params.sValue, 90);
}

TEST_F(DriftonParameterRules, ViewChoiceChangesOnlyTheView) {
    CamShiftParams held = kCamShiftDefaults;
    held.x = 0.25f;
    held.bins = 77;
    m_camShift->SetParams(&held);
    // The SetParams above was recorded too; without clearing, calls[1] would not be the one made
    // by viewChosen.
    m_filter->calls.clear();
    viewChosen(m_camShift.get(), 1);
    ASSERT_EQ(m_filter->kinds(), "GS");
    CamShiftParams want = held;
    want.view = 1;
    // Comparing the whole structure also catches a change to the rectangle or the sliders' values.
    EXPECT_EQ(std::memcmp(&m_filter->calls[1].params, &want, sizeof want), 0);
}

TEST_F(DriftonParameterRules, ReadControlsKeepsTheRectangle) {
    CamShiftParams p{0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0, 0, 0};
    // Each value differs from the others, so two swapped fields would show.
    readControls(BarValues{1, 2, 3, 4, 5, 2}, p);
    EXPECT_FLOAT_EQ(p.x, 0.1f);
    EXPECT_FLOAT_EQ(p.height, 0.4f);
    EXPECT_EQ(p.threshold, 1);
    EXPECT_EQ(p.bins, 2);
    EXPECT_EQ(p.sValue, 3);
    EXPECT_EQ(p.v1Value, 4);
    EXPECT_EQ(p.v2Value, 5);
    EXPECT_EQ(p.view, 2);
    parameterSliderMoved(nullptr, m_bar);  // no filter: nothing, no crash
    viewChosen(nullptr, 1);
}

}  // namespace

TEST(DriftonStatus, SaysWhenThePictureHasNoColourOrTheObjectIsLost) {
    CamShiftStatus s{};
    EXPECT_STREQ(trackingStatusText(s), "Ready");
    s.tracking = 1;
    EXPECT_STREQ(trackingStatusText(s), "Object lost: searching for its colour");
    s.found = 1;
    EXPECT_STREQ(trackingStatusText(s), "Ready");
    // Tracking and found are still set here, so the missing colour takes precedence over "Ready".
    s.colourless = 1;
    // rfind from position 0 tests only the beginning, leaving the rest of the message free to
    // change.
    EXPECT_EQ(std::string(trackingStatusText(s)).rfind("No colour in the picture", 0), 0u);
}
