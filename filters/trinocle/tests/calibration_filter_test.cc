// Camera calibration through the filter's interface in a real graph: stored results found under the
// sources' device names when the graph runs, the calibration file, and CalibrateCameras.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "calibration.h"
#include "com/registry.h"
#include "media/kit/transinplace.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/filter_graph.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

// An intermediate filter between a camera and the tracker.
class PassThrough final : public CTransInPlaceFilter {
  public:
    explicit PassThrough(HRESULT* phr)
        : CTransInPlaceFilter("pass-through", nullptr, GUID_NULL, phr, false) {}
    // Type check and transform both just return S_OK, so samples pass unchanged and whatever type
    // the source offers is accepted; the filter only adds one more hop ahead of the tracker.
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
};

class TrinocleCalibrationFilter : public TrinocleGraphTest {
  protected:
    TrinocleCalibrationFilter() : TrinocleGraphTest("trinocle_calibration_filter") {}
    // The stored results are read as the graph starts, so stopping straight away is enough and no
    // frame has to be waited for. Run may return S_FALSE while the state change is still under
    // way, which is why the checks use SUCCEEDED instead of comparing with S_OK.
    void runAndStop() {
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(SUCCEEDED(control->Stop()));
    }
    std::vector<CameraInfo> infos() {
        ComPtr<ITrinocleCameraInfo> cameraInfo;
        trinocle.as(cameraInfo);
        std::vector<CameraInfo> result;
        cameraInfo->GetCameraInfo(&result);
        return result;
    }
    // The name is written as given, so callers pass the form with '#' in place of each backslash:
    // the camera name ending in \\cam\left is stored as ##cam#left.
    void store(const std::string& name, const CameraInfo& value) {
        com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, name, registryValueText(value));
    }
};

// Source 0's name has two dots ahead of @device and a zero character at its end; the camera name
// expected further down has neither. The three cameras cover a source with a device name, a source
// without one, and no source at all.
TEST_F(TrinocleCalibrationFilter, RunLoadsResultsStoredUnderDeviceNamesAndDigits) {
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    connectSource(0, std::u16string(u"..@device:sim:\\\\cam\\left") + u'\0');
    connectSource(1, u"no device name");  // falls back to "1"
    // Camera 2 stays unconnected: "2".
    store("@device:sim:##cam#left", identityInfo(10, 10));
    store("1", identityInfo(11, 11));

    // Two of three found: loaded, not calibrated, so the next run looks again.
    runAndStop();
    auto loaded = infos();
    EXPECT_EQ(loaded[0].valid, 1);
    EXPECT_EQ(loaded[0].principalPoint[0], 10);
    EXPECT_EQ(loaded[1].principalPoint[0], 11);
    EXPECT_EQ(loaded[2].valid, 0);
    EXPECT_FALSE(object->calibration().calibrated());
    EXPECT_EQ(object->calibration().cameraNames(),
              (std::vector<std::string>{"@device:sim:\\\\cam\\left", "1", "2"}));

    // The third value completes the set, so calibrated() turns true on this run, the first that
    // finds all three.
    store("2", identityInfo(12, 12));
    runAndStop();
    EXPECT_EQ(infos()[2].principalPoint[0], 12);
    EXPECT_TRUE(object->calibration().calibrated());

    // Calibrated: later runs leave the infos alone.
    store("2", identityInfo(99, 99));
    runAndStop();
    EXPECT_EQ(infos()[2].principalPoint[0], 12);
}

TEST_F(TrinocleCalibrationFilter, CameraNameWalksThroughIntermediateFilters) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    // Only the source carries the device name, and the pass-through filter sits between it and the
    // tracker's input, so GetCameraName has to go on upstream past the filter it meets first.
    PushSource* source = addSource({rgb(32, 24)}, std::u16string(u"@device:sim:\\\\left") + u'\0');
    HRESULT hr = S_OK;
    added.push_back(hold<IBaseFilter>(new PassThrough(&hr)));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(added.back().get(), u"pass-through")));
    ComPtr<IPin> middleIn, middleOut, input;
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(added.back()->EnumPins(pins.put()), S_OK);
    // Relies on the in-place filter listing its input pin first and its output pin second; in the
    // other order the two connections below would be made the wrong way round.
    ASSERT_EQ(pins->Next(1, middleIn.put(), nullptr), S_OK);
    ASSERT_EQ(pins->Next(1, middleOut.put(), nullptr), S_OK);
    ASSERT_EQ(base->FindPin(u"Input 0", input.put()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), middleIn.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(middleOut.get(), input.get(), nullptr), S_OK);

    std::string name;
    EXPECT_EQ(trinocle->GetCameraName(0, &name), S_OK);
    EXPECT_EQ(name, "@device:sim:\\\\left");
    EXPECT_EQ(registryValueName(name), "@device:sim:##left");
}

TEST_F(TrinocleCalibrationFilter, CalibrationFileSetsTheCamerasAndRefusedFilesChangeNothing) {
    const std::string path = (folder / "cal.txt").string();
    EXPECT_EQ(trinocle->SaveCalibration(path.c_str()), E_FAIL);  // no cameras, no infos
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    ASSERT_EQ(trinocle->SaveCalibration(path.c_str()), S_OK);
    std::ofstream(folder / "three.txt")
        << calibrationFileText({identityInfo(1, 1), identityInfo(2, 2), identityInfo(3, 3)});
    std::ofstream(folder / "zero.txt") << "0\n";
    std::ofstream(folder / "short.txt") << "4\nCamera 0:  1, 1; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n";

    // The file holds three cameras while the filter has two, so loading it also raises the camera
    // count and adds pins: Output 2 can be found afterwards.
    ASSERT_EQ(trinocle->LoadCalibration((folder / "three.txt").c_str()), S_OK);
    int count = 0;
    trinocle->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 3);
    ComPtr<IPin> pin;
    EXPECT_EQ(base->FindPin(u"Output 2", pin.put()), S_OK);
    EXPECT_EQ(infos()[2].principalPoint[0], 3);
    EXPECT_EQ(infos()[2].valid, 1);
    EXPECT_TRUE(object->calibration().calibrated());

    // The files fail in different ways: a count of 0, a count of 4 with a single camera line, and
    // no file at all. After each of them the three cameras and their values must still stand.
    for (const char* refused : {"zero.txt", "short.txt", "absent.txt"}) {
        EXPECT_EQ(trinocle->LoadCalibration((folder / refused).c_str()), E_FAIL) << refused;
        trinocle->GetNumberOfCameras(&count);
        EXPECT_EQ(count, 3) << refused;
        EXPECT_EQ(infos()[1].principalPoint[0], 2) << refused;
    }

    // Calibrated from the file: a run does not replace it with what the registry holds.
    store("0", identityInfo(50, 50));
    runAndStop();
    EXPECT_EQ(infos()[0].principalPoint[0], 1);

    ASSERT_EQ(trinocle->SaveCalibration(path.c_str()), S_OK);
    std::vector<CameraInfo> back;
    ASSERT_EQ(readCalibrationFile(path.c_str(), back), S_OK);
    EXPECT_EQ(back.size(), 3u);
}

TEST_F(TrinocleCalibrationFilter, CalibrateCamerasNeedsEveryIntrinsicsFile) {
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    const std::string good = (folder / "good.txt").string();
    std::ofstream(good)
        << "M[0.0]=500 M[0.1]=0 M[0.2]=16 M[1.0]=0 M[1.1]=500 M[1.2]=12 M[2.0]=0 M[2.1]=0 M[2.2]=1 "
           "D[0]=0 D[1]=0 D[2]=0 D[3]=0\n";
    // One missing name refuses the whole call, and the mode staying 0 shows that no calibration
    // was started.
    const char* oneMissing[] = {good.c_str(), nullptr};
    EXPECT_EQ(trinocle->CalibrateCameras(6, 4, oneMissing, 0.05f, false), E_FAIL);
    EXPECT_EQ(object->engine().calibrationMode(), 0);
    const char* both[] = {good.c_str(), good.c_str()};
    ASSERT_EQ(trinocle->CalibrateCameras(6, 4, both, 0.05f, false), S_OK);
    EXPECT_EQ(object->engine().calibrationMode(), 1);
    // The call counts squares but the calibration keeps inner corners, one fewer each way: 6 by 4
    // squares give 5 by 3 corners.
    EXPECT_EQ(object->calibration().boardCorners().width, 5);
    EXPECT_EQ(object->calibration().boardCorners().height, 3);
    // A camera-count change drops the intrinsics; they are read again by the next CalibrateCameras.
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    EXPECT_FALSE(object->calibration().hasIntrinsics());
}

}  // namespace
}  // namespace trinocle::test
