// Multihue against the simulator's ground truth: balls crossing in one camera keep their identifiers
// and positions; the module registers in "Video Trackers" and answers the host's calls at vtable
// places 4 and 10; the output flags change the frames as they say.
#include "multihue_tracker.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "com/category.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "multihue/testing/crossing.h"

namespace multihue {
namespace {

namespace fs = std::filesystem;

using testing::crossingScene;
using testing::Frame;
using testing::HeldTracker;
using testing::newTracker;
using testing::render;

TEST(MultihueTracking, CrossingBallsKeepTheirIdentifiersAndPositions) {
    for (int balls : {2, 3}) {
        SCOPED_TRACE(std::to_string(balls) + " balls");
        std::string error;
        auto sim = crossingScene(balls, &error);
        ASSERT_TRUE(sim) << error;
        HeldTracker tracker = newTracker();
        ASSERT_EQ(tracker->SetNumberOfObjects(balls), S_OK);
        const int height = sim->camera(0).height;
        Frame first = render(*sim, 0);
        ASSERT_EQ(tracker->SetFormat(&first.header), S_OK);
        int checked = 0, skipped = 0;
        double worst = 0, worstSubpixel = 0;
        for (int k = 0; k < 90; ++k) {
            const double t = k / 30.0;
            Frame f = render(*sim, t);
            ASSERT_EQ(tracker->Process(&f.header), S_OK);
            std::vector<TrackedObject2d> objects;
            ASSERT_EQ(tracker->GetTrackedObjects(&objects), S_OK);
            // The sub-pixel report: the same objects (judged against the truth below).
            std::vector<TrackedPosition2d> positions;
            ASSERT_EQ(tracker->GetTrackedPositions(&positions), S_OK);
            ASSERT_EQ(positions.size(), objects.size());
            for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(positions[i].id, objects[i].id);
            const sim::FrameTruth truth = sim->truth(0, t);
            // Balls whose images touch (or nearly) are not judged in this frame.
            std::vector<double> radius(balls);
            for (int b = 0; b < balls; ++b) {
                sim::Vec3 top = truth.balls[b].world;
                top.z += sim->scene().balls[b].radius;
                double x = 0, y = 0;
                sim->project(0, top, &x, &y);
                radius[b] = std::hypot(x - truth.balls[b].x, y - truth.balls[b].y);
            }
            for (int b = 0; b < balls; ++b) {
                bool overlapped = false;
                for (int o = 0; o < balls; ++o)
                    if (o != b && std::hypot(truth.balls[b].x - truth.balls[o].x,
                                             truth.balls[b].y - truth.balls[o].y) < radius[b] + radius[o] + 6)
                        overlapped = true;
                if (overlapped) {
                    ++skipped;
                    continue;
                }
                // Identifier b is ball b: the scene lists the balls in hue order from red.
                auto it = std::find_if(objects.begin(), objects.end(),
                                       [&](const TrackedObject2d& o) { return o.id == b; });
                ASSERT_NE(it, objects.end()) << "ball " << b << " not reported at frame " << k;
                const double dx = it->x - truth.balls[b].x, dy = (height - 1 - it->y) - truth.balls[b].y;
                worst = std::max(worst, std::hypot(dx, dy));
                EXPECT_LE(std::hypot(dx, dy), 3.0) << "ball " << b << " at frame " << k;
                // To a fraction of a pixel: the centre of the ball's outline, whatever its shading (in a
                // few frames the red ball's outline settles up to 0.4 px off, where CamShift's centroid is
                // off by more than a pixel).
                const TrackedPosition2d& p = positions[it - objects.begin()];
                const double ex = p.x - truth.balls[b].outlineX,
                             ey = (height - 1 - p.y) - truth.balls[b].outlineY;
                worstSubpixel = std::max(worstSubpixel, std::hypot(ex, ey));
                EXPECT_LE(std::hypot(ex, ey), 0.5) << "ball " << b << " at frame " << k;
                ++checked;
            }
        }
        EXPECT_GT(skipped, 0);  // the paths do cross
        EXPECT_GT(checked, 50 * balls);
        RecordProperty("worst_px_" + std::to_string(balls), std::to_string(worst));
        RecordProperty("worst_subpixel_px_" + std::to_string(balls), std::to_string(worstSubpixel));
        std::printf("%d balls: worst whole-pixel error %.2f px, sub-pixel %.3f px\n", balls, worst,
                    worstSubpixel);
    }
}

// Calls a method by its place in the vtable, as a host that knows only the places does.
HRESULT callSlot(IMultiObjectTracker* mot, int slot, int value) {
    using Fn = HRESULT (*)(IMultiObjectTracker*, int);
    void** vtable = *reinterpret_cast<void***>(mot);
    return reinterpret_cast<Fn>(vtable[slot])(mot, value);
}

class MultihueModule : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(QUENSA_BINARY_DIR) / "test-registry" / "multihue_tests" / info->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        com::setRegistryRoot(folder.string());
        void* module = dlopen(MULTIHUE_MODULE_PATH, RTLD_NOW);
        ASSERT_NE(module, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(MultihueModule, IsAVideoTrackerAndTakesCountAndFlagsAtPlacesFourAndTen) {
    ComPtr<ICatInformation> info;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                               info.putVoid()),
              S_OK);
    ComPtr<IEnumGUID> classes;
    CATID catid = CATID_VideoTrackers;
    ASSERT_EQ(info->EnumClassesOfCategories(1, &catid, 0, nullptr, classes.put()), S_OK);
    bool listed = false;
    GUID id;
    while (classes->Next(1, &id, nullptr) == S_OK) listed = listed || id == CLSID_Multihue;
    EXPECT_TRUE(listed);

    // Created by class id as the 3D tracker does, then driven as the demo program does.
    ComPtr<ITracker> tracker;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Multihue, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker, tracker.putVoid()),
        S_OK);
    ComPtr<IMultiObjectTracker> mot;
    ASSERT_EQ(tracker.as(mot), S_OK);
    int count = 0, flags = 0;
    EXPECT_EQ(callSlot(mot.get(), 4, 3), S_OK);
    EXPECT_EQ(mot->GetNumberOfObjects(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(callSlot(mot.get(), 10, 3), S_OK);
    EXPECT_EQ(mot->GetOutputFlags(&flags), S_OK);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(callSlot(mot.get(), 10, 4), S_OK);  // positions are always on
    EXPECT_EQ(mot->GetOutputFlags(&flags), S_OK);
    EXPECT_EQ(flags, 5);
    // Out-of-range values change nothing.
    EXPECT_EQ(callSlot(mot.get(), 4, 0), E_INVALIDARG);
    EXPECT_EQ(callSlot(mot.get(), 4, MOT_MAX_OBJECTS + 1), E_INVALIDARG);
    EXPECT_EQ(callSlot(mot.get(), 10, 8), E_INVALIDARG);
    mot->GetNumberOfObjects(&count);
    mot->GetOutputFlags(&flags);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(flags, 5);
    DWORD rgb = 1;
    EXPECT_EQ(mot->GetObjectColour(0, &rgb), S_FALSE);  // nothing learnt yet
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(mot->GetObjectColour(3, &rgb), E_INVALIDARG);
}

TEST(MultihueDrawing, FlagsDrawClassifiedPixelsAndBoxesOnlyWhenAsked) {
    std::string error;
    auto sim = crossingScene(3, &error);
    ASSERT_TRUE(sim) << error;
    struct Case {
        int flags;
        bool classified, boxes;
    };
    for (const Case& c :
         {Case{1, false, false}, Case{3, true, false}, Case{5, false, true}, Case{7, true, true}}) {
        SCOPED_TRACE(c.flags);
        HeldTracker tracker = newTracker();
        tracker->SetNumberOfObjects(3);
        ASSERT_EQ(tracker->SetOutputFlags(c.flags), S_OK);
        Frame f = render(*sim, 0.2);
        ASSERT_EQ(tracker->SetFormat(&f.header), S_OK);
        const std::vector<unsigned char> before = f.pixels;
        ASSERT_EQ(tracker->Process(&f.header), S_OK);
        int found = 0;
        tracker->GetFoundObjectCount(&found);
        ASSERT_EQ(found, 3);
        std::vector<TrackedObject2d> objects;
        tracker->GetTrackedObjects(&objects);
        // Classified pixels: the red ball's centre takes its colour at full saturation (no green at all);
        // boxes: changed pixels away from the balls (the identifiers above the boxes).
        const auto pixel = [&](const std::vector<unsigned char>& p, int x, int y) {
            const unsigned char* q = p.data() + std::size_t(y) * f.header.widthStep + std::size_t(x) * 3;
            return DWORD(q[2]) << 16 | DWORD(q[1]) << 8 | q[0];
        };
        const TrackedObject2d red = objects[0];
        const DWORD centre = pixel(f.pixels, red.x, red.y);
        EXPECT_EQ(
            centre != pixel(before, red.x, red.y) && (centre >> 8 & 0xFF) == 0 && (centre >> 16) == 0xFF,
            c.classified);
        long changedOutside = 0;
        for (int y = 0; y < f.header.height; ++y)
            for (int x = 0; x < f.header.width; ++x) {
                if (pixel(f.pixels, x, y) == pixel(before, x, y)) continue;
                bool nearBall = false;
                for (const auto& o : objects) nearBall = nearBall || std::hypot(x - o.x, y - o.y) < 40;
                if (!nearBall) ++changedOutside;
            }
        EXPECT_EQ(changedOutside > 0, c.boxes);
        if (c.flags == 1) {
            EXPECT_EQ(f.pixels, before);
        }
        DWORD rgb = 0;
        EXPECT_EQ(tracker->GetObjectColour(2, &rgb), S_OK);
        EXPECT_GT(rgb & 0xFF, rgb >> 16 & 0xFF);  // the third is the blue one
    }
}

}  // namespace
}  // namespace multihue
