// Sub-pixel positions: the engine locates from a tracker's ISubpixelTracker report when it offers one
// for the same objects, and from the whole pixels of GetTrackedObjects otherwise; the apparent radii it
// tells go to the location of balls, laid out as the positions.
#include <gtest/gtest.h>

#include "engine.h"
#include "trinocle/testing/doubles.h"

namespace trinocle::test {
namespace {

// The positions of camera 0 that the engine last passed to recordRow, read by the tests after the
// frames went in.
TrackedPosition2d g_row[2];
// Stands in for the plain location: it keeps the table's first entries and reports one object, so
// the engine carries on as after a success.
int recordRow(int, int maxObjects, const CameraInfo*, const TrackedPosition2d* table,
              TrackedObject3d* results) {
    // The table has room for maxObjects per camera, which is 1 when the tracker reports a single
    // object, so the second entry must not be read then.
    for (int i = 0; i < 2 && i < maxObjects; ++i) g_row[i] = table[i];
    results[0] = {table[0].id, 0, 0, 0};
    return 1;
}

// A tracker that reports whole pixels and, when asked, positions of its own.
class SubpixelTracker final : public ITracker, public ISubpixelTracker {
  public:
    // The result hr is what GetTrackedPositions returns; leaving out the radii makes
    // GetTrackedRadii unimplemented.
    SubpixelTracker(std::vector<TrackedObject2d> objects, std::vector<TrackedPosition2d> positions,
                    HRESULT hr, std::vector<float> radii = {})
        : m_objects(std::move(objects)),
          m_positions(std::move(positions)),
          m_radii(std::move(radii)),
          m_result(hr) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // Both bases bring an IUnknown of their own. COM compares objects by that pointer, so it
        // has to come from the same base each time.
        if (riid == IID_IUnknown || riid == IID_ITracker) {
            *ppv = static_cast<ITracker*>(this);
        } else if (riid == IID_ISubpixelTracker) {
            *ppv = static_cast<ISubpixelTracker*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member is gone after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override { return S_OK; }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        *objects = m_objects;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
    // The positions are filled in even when the result is a failure, so the failure case proves
    // that the engine goes by the result and not by an empty list.
    STDMETHODIMP GetTrackedPositions(std::vector<TrackedPosition2d>* positions) override {
        *positions = m_positions;
        return m_result;
    }
    STDMETHODIMP GetTrackedRadii(std::vector<float>* radii) override {
        if (m_radii.empty()) return E_NOTIMPL;
        *radii = m_radii;
        return S_OK;
    }

  private:
    // Private, so that the object can only end through Release.
    ~SubpixelTracker() = default;
    std::vector<TrackedObject2d> m_objects;
    std::vector<TrackedPosition2d> m_positions;
    std::vector<float> m_radii;
    HRESULT m_result;
    // Starts at 1 for the creator, which is why the tests adopt the new object instead of adding a
    // reference.
    std::atomic<ULONG> m_refs{1};
};

TEST(EngineSubpixel, LocatesFromSubpixelPositionsOnlyWhenTheyMatchTheWholePixelReport) {
    const std::vector<TrackedObject2d> whole = {{0, 10, 20}, {1, 30, 40}};
    struct Case {
        const char* what;
        std::vector<TrackedPosition2d> positions;
        HRESULT result;
        float x0, y0, x1;
    };
    // One mismatch sends the whole report back to whole pixels: with another id for the second
    // object, the first is located at 10, 20 too, although its own id matched.
    const std::vector<Case> cases = {
        {"the same objects", {{0, 10.25f, 19.5f}, {1, 29.75f, 40}}, S_OK, 10.25f, 19.5f, 29.75f},
        {"a failure", {{0, 10.25f, 19.5f}, {1, 29.75f, 40}}, E_FAIL, 10, 20, 30},
        {"another id", {{0, 10.25f, 19.5f}, {2, 29.75f, 40}}, S_OK, 10, 20, 30},
        {"fewer objects", {{0, 10.25f, 19.5f}}, S_OK, 10, 20, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingOutputs outputs;
        Engine engine(&outputs, recordRow);
        ComPtr<ITracker> tracker = ComPtr<ITracker>::adopt(new SubpixelTracker(whole, c.positions, c.result));
        engine.setCameraCount(1, {tracker});
        PxlImage header{};
        header.width = 64;
        header.height = 48;
        header.nChannels = 3;
        header.origin = TS_ORIGIN_TL;
        engine.setFormat(0, header);
        engine.activate();
        // The row is global and would still hold the previous case's positions; id -1 makes a
        // location that never ran fail the checks.
        g_row[0] = g_row[1] = {-1, 0, 0};
        // With a single camera one sample completes a set, so the location runs on this frame.
        engine.receive(0, TestSample::make(0).get());
        engine.deactivate();
        EXPECT_EQ(g_row[0].id, 0);
        EXPECT_EQ(g_row[0].x, c.x0);
        EXPECT_EQ(g_row[0].y, c.y0);
        EXPECT_EQ(g_row[1].id, 1);
        EXPECT_EQ(g_row[1].x, c.x1);
    }
}

// Bottom-up frames: a fractional row is mirrored like a whole one (row 0 is the picture's last).
TEST(EngineSubpixel, MirrorsFractionalRowsOfBottomUpFrames) {
    RecordingOutputs outputs;
    Engine engine(&outputs, recordRow);
    ComPtr<ITracker> tracker =
        ComPtr<ITracker>::adopt(new SubpixelTracker({{0, 10, 20}}, {{0, 10.5f, 20.25f}}, S_OK));
    engine.setCameraCount(1, {tracker});
    PxlImage header{};
    header.width = 64;
    header.height = 48;
    header.nChannels = 3;
    header.origin = TS_ORIGIN_BL;
    engine.setFormat(0, header);
    engine.activate();
    engine.receive(0, TestSample::make(0).get());
    engine.deactivate();
    EXPECT_FLOAT_EQ(g_row[0].x, 10.5f);
    // The frame has 48 rows, so the last is row 47 and 20.25 becomes 26.75. The column stays as it
    // is.
    EXPECT_FLOAT_EQ(g_row[0].y, 47 - 20.25f);
}

// What the location of balls was given.
struct SphereCall {
    // The count tells whether the location of balls ran at all; the radius starts at -1, which no
    // setting allows, to show a call that never came.
    int calls = 0;
    std::vector<float> radii;
    float radius = -1;
};
SphereCall g_sphere;
int recordSphere(int cameraCount, int maxObjects, const CameraInfo*, const TrackedPosition2d* table,
                 const float* apparentRadii, float radius, TrackedObject3d* results, float, LocateCounts*) {
    ++g_sphere.calls;
    // The radii are copied out while the call lasts: one for each object place of each camera,
    // camera by camera.
    g_sphere.radii.assign(apparentRadii, apparentRadii + cameraCount * maxObjects);
    g_sphere.radius = radius;
    results[0] = {table[0].id, 0, 0, 0};
    return 1;
}
// Takes the place of the location with outlier handling, which neither half of the ball test may
// reach.
int robustUnused(int, int, const CameraInfo*, const TrackedPosition2d*, TrackedObject3d*, float,
                 LocateCounts*) {
    ADD_FAILURE() << "balls go to the location of spheres";
    return 0;
}

TEST(EngineSubpixel, ApparentRadiiGoToTheLocationOfBallsUnlessSwitchedOff) {
    RecordingOutputs outputs;
    Engine engine(&outputs, recordRow, robustUnused, recordSphere);
    ComPtr<ITracker> withRadii = ComPtr<ITracker>::adopt(
        new SubpixelTracker({{0, 10, 20}, {1, 30, 40}}, {{0, 10.5f, 20}, {1, 30, 40}}, S_OK, {12.5f, 0}));
    // This tracker has one object where the other has two and gives no radii, so its places in the
    // table of radii have to be filled with zeros.
    ComPtr<ITracker> without =
        ComPtr<ITracker>::adopt(new SubpixelTracker({{1, 5, 6}}, {{1, 5.5f, 6}}, S_OK));
    engine.setCameraCount(2, {withRadii, without});
    PxlImage header{};
    header.width = 64;
    header.height = 48;
    header.nChannels = 3;
    header.origin = TS_ORIGIN_TL;
    engine.setFormat(0, header);
    engine.setFormat(1, header);
    TrinocleAccuracySettings settings;
    // A ball radius above 0 is what turns the engine to the location of balls.
    settings.ballRadius = 0.04f;
    engine.setAccuracySettings(settings);
    engine.activate();
    engine.receive(0, TestSample::make(0).get());
    // Both samples carry time 0 and form one set, so the location runs once, after the second
    // camera's frame.
    engine.receive(1, TestSample::make(0).get());
    EXPECT_EQ(g_sphere.calls, 1);
    // Two cameras with two places each make four entries: 12.5 and 0 from camera 0, then zeros for
    // camera 1.
    EXPECT_EQ(g_sphere.radii, (std::vector<float>{12.5f, 0, 0, 0})) << "camera 1 tells no radii";
    EXPECT_EQ(g_sphere.radius, 0.04f);

    // Switched off, the outline centres go to the plain location as they are.
    settings.sphereOutlines = false;
    // With no residual limit the set has to reach recordRow; robustUnused would fail the test.
    settings.residualLimitPixels = 0;
    engine.setAccuracySettings(settings);
    g_row[0] = {-1, 0, 0};
    // Another time, 33.3 ms in units of 100 ns, makes this a new set.
    engine.receive(0, TestSample::make(333333).get());
    engine.receive(1, TestSample::make(333333).get());
    engine.deactivate();
    EXPECT_EQ(g_sphere.calls, 1);
    EXPECT_EQ(g_row[0].x, 10.5f);
}

}  // namespace
}  // namespace trinocle::test
