// Simulated cameras of $QUENSA_SIM_SCENE follow the V4L2 devices in tsCaptureFromCAM's numbering.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarsel/testing/no_devices.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace {

using tarsel::test::NoDevices;

TEST(SimulatedCamera, SceneCamerasAreCapturedInOrderWithTheirSizes) {
    // Read on the first camera lookup of the process, so setting it here is in time.
    setenv("QUENSA_SIM_SCENE", QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", 0);
    NoDevices none;
    tarsel::setCaptureDeviceLayer(&none);
    TsCapture* first = tsCaptureFromCAM(TS_CAP_ANY);
    ASSERT_NE(first, nullptr) << "the first simulated camera stands in when no camera opens";
    EXPECT_EQ(tsGetCaptureProperty(first, TS_CAP_PROP_FPS), 30.0);
    for (int k = 0; k < 2; ++k) {
        PxlImage* frame = tsQueryFrame(first);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, 640);
        EXPECT_EQ(frame->height, 480);
        EXPECT_EQ(frame->origin, TS_ORIGIN_TL);
        // A rendered scene, not an empty buffer: the top (sky or backdrop) differs from the floor.
        const unsigned char* top = frame->imageData + 5 * frame->widthStep + 3 * 320;
        const unsigned char* bottom = frame->imageData + 470 * frame->widthStep + 3 * 320;
        EXPECT_NE(top[0] + top[1] + top[2], bottom[0] + bottom[1] + bottom[2]);
    }
    // Paced like a camera: a slow reader skips to the newest frame, so the count may exceed two.
    EXPECT_GE(tsGetCaptureProperty(first, TS_CAP_PROP_POS_FRAMES), 2);
    tsReleaseCapture(&first);

    TsCapture* third = tsCaptureFromCAM(2);
    EXPECT_NE(third, nullptr);
    tsReleaseCapture(&third);
    EXPECT_EQ(tsCaptureFromCAM(3), nullptr) << "the scene has three cameras";
    tarsel::setCaptureDeviceLayer(nullptr);
}

}  // namespace
