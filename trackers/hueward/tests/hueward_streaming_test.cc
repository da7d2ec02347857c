// Calibrate from another thread while frames are processed (ThreadSanitizer in CI, label "streaming").
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com/comptr.h"
#include "hueward_tracker.h"

namespace {

TEST(HuewardStreaming, CalibrateWhileProcessingIsSerialised) {
    HRESULT hr = S_OK;
    CUnknown* object = hueward::HuewardTracker::CreateInstance(nullptr, &hr);
    ComPtr<ITracker> tracker;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_ITracker, tracker.putVoid()), S_OK);
    ComPtr<IHuewardTracker> hueward;
    ASSERT_EQ(tracker.as(hueward), S_OK);

    PxlImage image{};
    tsInitImageHeader(&image, tsSize(160, 120), TS_DEPTH_8U, 3, TS_ORIGIN_BL);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(image.widthStep) * image.height);
    // The step of 7 wraps at 256 (byte 37 holds 259 - 256 = 3), so the picture is varied rather
    // than one flat colour.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    tsSetData(&image, pixels.data(), image.widthStep);
    ASSERT_EQ(tracker->SetFormat(&image), S_OK);

    std::atomic<bool> done{false};
    // Recalibrates without pause, so resets can fall between any two of the 200 frames; Process
    // must return S_OK whether or not learning ever completes.
    std::thread ui([&] {
        while (!done.load()) hueward->Calibrate();
    });
    std::vector<TrackedObject2d> objects;
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(tracker->Process(&image), S_OK);
        objects.clear();
        tracker->GetTrackedObjects(&objects);
        ASSERT_EQ(objects.size(), 1u);
    }
    // Set before join, since the loop in the other thread ends only on this flag.
    done = true;
    ui.join();
}

}  // namespace
