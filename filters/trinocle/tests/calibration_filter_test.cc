// Camera calibration through the filter's interface in a real graph: stored results found under the
// sources' device names when the graph runs, the calibration file, and CalibrateCameras.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../calibration.h"
#include "../trinocle_filter.h"
#include "com/registry.h"
#include "graph_support.h"
#include "media/kit/transinplace.h"
#include "test_support.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

CMediaType rgb(LONG width, LONG height) {
    return media::makeVideoType(MEDIASUBTYPE_RGB24, width, height, 24);
}

CameraInfo info(float px, float py) {
    CameraInfo result{};
    for (int i = 0; i < 4; ++i) result.matrix[i][i] = 1;
    result.principalPoint[0] = px;
    result.principalPoint[1] = py;
    return result;
}

// An intermediate filter between a camera and the tracker.
class PassThrough final : public CTransInPlaceFilter {
  public:
    explicit PassThrough(HRESULT* phr)
        : CTransInPlaceFilter("pass-through", nullptr, GUID_NULL, phr, false) {}
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
};

class TrinocleCalibrationFilter : public testing::Test {
  protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(QUENSA_BINARY_DIR) / "test-scratch" / "trinocle_calibration_filter" / test->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "registry");
        com::setRegistryRoot((folder / "registry").string());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        HRESULT hr = S_OK;
        object = static_cast<TrinocleFilter*>(TrinocleFilter::CreateInstance(nullptr, &hr));
        filter = hold<ITrinocleFilter>(object);
        filter.as(base);
        ASSERT_EQ(graph->AddFilter(base.get(), u"3d Tracker"), S_OK);
    }
    void TearDown() override {
        ComPtr<IMediaControl> control;
        if (graph && SUCCEEDED(graph.as(control))) control->Stop();
        sources.clear();
        base = nullptr;
        filter = nullptr;
        graph = nullptr;
        CoUninitialize();
        com::setRegistryRoot("");
        fs::remove_all(folder);
    }
    void connectSource(int camera, std::u16string state) {
        auto* source = new TestSource({rgb(32, 24)}, std::move(state));
        sources.push_back(hold<IBaseFilter>(source));
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sources.back().get(), nullptr)));
        ComPtr<IPin> input;
        ASSERT_EQ(
            base->FindPin((u"Input " + std::u16string(1, char16_t(u'0' + camera))).c_str(), input.put()),
            S_OK);
        ASSERT_EQ(graph->ConnectDirect(&source->pin(), input.get(), nullptr), S_OK);
    }
    void runAndStop() {
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(SUCCEEDED(control->Stop()));
    }
    std::vector<CameraInfo> infos() {
        ComPtr<ITrinocleCameraInfo> cameraInfo;
        filter.as(cameraInfo);
        std::vector<CameraInfo> result;
        cameraInfo->GetCameraInfo(&result);
        return result;
    }
    void store(const std::string& name, const CameraInfo& value) {
        com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, name, registryValueText(value));
    }

    fs::path folder;
    ComPtr<IGraphBuilder> graph;
    TrinocleFilter* object = nullptr;  // borrowed from filter
    ComPtr<ITrinocleFilter> filter;
    ComPtr<IBaseFilter> base;
    std::vector<ComPtr<IBaseFilter>> sources;
};

TEST_F(TrinocleCalibrationFilter, RunLoadsResultsStoredUnderDeviceNamesAndDigits) {
    ASSERT_EQ(filter->SetTrackers(3, nullptr), S_OK);
    connectSource(0, std::u16string(u"..@device:sim:\\\\cam\\left") + u'\0');
    connectSource(1, u"no device name");  // falls back to "1"
    // Camera 2 stays unconnected: "2".
    store("@device:sim:##cam#left", info(10, 10));
    store("1", info(11, 11));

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

    store("2", info(12, 12));
    runAndStop();
    EXPECT_EQ(infos()[2].principalPoint[0], 12);
    EXPECT_TRUE(object->calibration().calibrated());

    // Calibrated: later runs leave the infos alone.
    store("2", info(99, 99));
    runAndStop();
    EXPECT_EQ(infos()[2].principalPoint[0], 12);
}

TEST_F(TrinocleCalibrationFilter, CameraNameWalksThroughIntermediateFilters) {
    ASSERT_EQ(filter->SetTrackers(1, nullptr), S_OK);
    auto* source = new TestSource({rgb(32, 24)}, std::u16string(u"@device:sim:\\\\left") + u'\0');
    sources.push_back(hold<IBaseFilter>(source));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sources.back().get(), nullptr)));
    HRESULT hr = S_OK;
    sources.push_back(hold<IBaseFilter>(new PassThrough(&hr)));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sources.back().get(), u"pass-through")));
    ComPtr<IPin> middleIn, middleOut, input;
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(sources.back()->EnumPins(pins.put()), S_OK);
    ASSERT_EQ(pins->Next(1, middleIn.put(), nullptr), S_OK);
    ASSERT_EQ(pins->Next(1, middleOut.put(), nullptr), S_OK);
    ASSERT_EQ(base->FindPin(u"Input 0", input.put()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), middleIn.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(middleOut.get(), input.get(), nullptr), S_OK);

    std::string name;
    EXPECT_EQ(filter->GetCameraName(0, &name), S_OK);
    EXPECT_EQ(name, "@device:sim:\\\\left");
    EXPECT_EQ(registryValueName(name), "@device:sim:##left");
}

TEST_F(TrinocleCalibrationFilter, CalibrationFileSetsTheCamerasAndRefusedFilesChangeNothing) {
    const std::string path = (folder / "cal.txt").string();
    EXPECT_EQ(filter->SaveCalibration(path.c_str()), E_FAIL);  // no cameras, no infos
    ASSERT_EQ(filter->SetTrackers(2, nullptr), S_OK);
    ASSERT_EQ(filter->SaveCalibration(path.c_str()), S_OK);
    std::ofstream(folder / "three.txt") << calibrationFileText({info(1, 1), info(2, 2), info(3, 3)});
    std::ofstream(folder / "zero.txt") << "0\n";
    std::ofstream(folder / "short.txt") << "4\nCamera 0:  1, 1; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n";

    ASSERT_EQ(filter->LoadCalibration((folder / "three.txt").c_str()), S_OK);
    int count = 0;
    filter->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 3);
    ComPtr<IPin> pin;
    EXPECT_EQ(base->FindPin(u"Output 2", pin.put()), S_OK);
    EXPECT_EQ(infos()[2].principalPoint[0], 3);
    EXPECT_EQ(infos()[2].valid, 1);
    EXPECT_TRUE(object->calibration().calibrated());

    for (const char* refused : {"zero.txt", "short.txt", "absent.txt"}) {
        EXPECT_EQ(filter->LoadCalibration((folder / refused).c_str()), E_FAIL) << refused;
        filter->GetNumberOfCameras(&count);
        EXPECT_EQ(count, 3) << refused;
        EXPECT_EQ(infos()[1].principalPoint[0], 2) << refused;
    }

    // Calibrated from the file: a run does not replace it with what the registry holds.
    store("0", info(50, 50));
    runAndStop();
    EXPECT_EQ(infos()[0].principalPoint[0], 1);

    ASSERT_EQ(filter->SaveCalibration(path.c_str()), S_OK);
    std::vector<CameraInfo> back;
    ASSERT_EQ(readCalibrationFile(path.c_str(), back), S_OK);
    EXPECT_EQ(back.size(), 3u);
}

TEST_F(TrinocleCalibrationFilter, CalibrateCamerasNeedsEveryIntrinsicsFile) {
    ASSERT_EQ(filter->SetTrackers(2, nullptr), S_OK);
    const std::string good = (folder / "good.txt").string();
    std::ofstream(good)
        << "M[0.0]=500 M[0.1]=0 M[0.2]=16 M[1.0]=0 M[1.1]=500 M[1.2]=12 M[2.0]=0 M[2.1]=0 M[2.2]=1 "
           "D[0]=0 D[1]=0 D[2]=0 D[3]=0\n";
    const char* oneMissing[] = {good.c_str(), nullptr};
    EXPECT_EQ(filter->CalibrateCameras(6, 4, oneMissing, 0.05f, false), E_FAIL);
    EXPECT_EQ(object->engine().calibrationMode(), 0);
    const char* both[] = {good.c_str(), good.c_str()};
    ASSERT_EQ(filter->CalibrateCameras(6, 4, both, 0.05f, false), S_OK);
    EXPECT_EQ(object->engine().calibrationMode(), 1);
    EXPECT_EQ(object->calibration().boardCorners().width, 5);
    EXPECT_EQ(object->calibration().boardCorners().height, 3);
    // A camera-count change drops the intrinsics; they are read again by the next CalibrateCameras.
    ASSERT_EQ(filter->SetTrackers(3, nullptr), S_OK);
    EXPECT_FALSE(object->calibration().hasIntrinsics());
}

}  // namespace
}  // namespace trinocle::test
