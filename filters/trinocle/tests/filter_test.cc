// The filter as a plug-in: registration, trackers by class id, persisted settings, property pages,
// camera names, and frame sets of three cameras through a real graph.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "com/registry.h"
#include "com/storage.h"
#include "com/utf.h"
#include "quensa/hueward.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/graph.h"

namespace trinocle::test {
namespace {

// Copies the id as it lies in memory. The explicit length matters, because a GUID may hold zero
// bytes that would end a C string early.
std::string guidBytes(const GUID& guid) {
    return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

// Each test gets its own registry with both modules registered.
class FilterTest : public ModuleGraphTest {
  protected:
    FilterTest() : ModuleGraphTest("trinocle_filter") {}
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function; the macro turns
        // it into a return here too, so no graph is made on a failed setup.
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
        graph = newGraph();
    }
    void TearDown() override {
        // Members of a fixture are destroyed only after TearDown, so the filters and the graph are
        // released by hand to go before the base class cleans up.
        held.clear();
        graph = nullptr;
        ModuleGraphTest::TearDown();
    }
    // The filter from its registered module, by class id.
    ComPtr<ITrinocleFilter> newFilter() {
        ComPtr<ITrinocleFilter> filter;
        // EXPECT_ and not ASSERT_, since gtest's fatal assertions need a function that returns
        // void. A caller that must have the filter checks the pointer itself.
        EXPECT_EQ(CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                                   filter.putVoid()),
                  S_OK);
        return filter;
    }
    // Gives a borrowed pin: the caller must not release it and may use it only while it holds the
    // filter. The local base reference is gone on return.
    IPin* pinOf(const ComPtr<ITrinocleFilter>& filter, const char16_t* name) {
        ComPtr<IBaseFilter> base;
        filter.as(base);
        return findPin(base.get(), name);  // the filter keeps it alive
    }
    // The result is borrowed from held and is valid until TearDown clears that list.
    PushSource* addSource(std::vector<CMediaType> types, std::u16string state = u"") {
        return addPushSource(graph.get(), held, std::move(types), std::move(state));
    }
    RecordingSink* addSink() { return addRecordingSink(graph.get(), held); }
    // Returns exactly the bytes that Save wrote, so tests can compare the block byte by byte. TRUE
    // asks Save to clear the dirty state as well.
    std::string saved(const ComPtr<ITrinocleFilter>& filter, HRESULT expected = S_OK) {
        ComPtr<IPersistStream> persist;
        EXPECT_EQ(filter.as(persist), S_OK);
        ComPtr<IStream> stream;
        com::createMemoryStream(stream.put());
        EXPECT_EQ(persist->Save(stream.get(), TRUE), expected);
        std::string bytes;
        com::streamContents(stream.get(), bytes);
        return bytes;
    }
    // Hands back the result of Load unchecked, so that a test can expect a refusal as well as a
    // success.
    HRESULT load(const ComPtr<ITrinocleFilter>& filter, const std::string& bytes) {
        ComPtr<IPersistStream> persist;
        filter.as(persist);
        ComPtr<IStream> stream;
        com::createMemoryStream(stream.put());
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        LARGE_INTEGER zero{0};
        // Writing leaves the stream position behind the last byte; without the seek, Load would
        // start at the end and find nothing to read.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        return persist->Load(stream.get());
    }

    ComPtr<IGraphBuilder> graph;
    std::vector<ComPtr<IBaseFilter>> held;  // the sources and sinks added
};

TEST_F(FilterTest, ModuleRegistersBothClassesAndTheFilterWithTheMapper) {
    std::string name, threading;
    const std::string key = "CLSID\\" + com::guidToString(CLSID_Trinocle);
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, key, "", name));
    EXPECT_EQ(name, "3d Tracker");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", threading));
    EXPECT_EQ(threading, "Both");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT,
                                  "CLSID\\" + com::guidToString(CLSID_TrinoclePropertyPage), "", name));
    EXPECT_EQ(name, "3d Tracker Property Page");

    // The mapper lists it for video input at merit 0x200000.
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.putVoid()),
              S_OK);
    // Asks the mapper afresh on each call, so the same check serves before and after
    // unregistering.
    auto listedInMapper = [&] {
        ComPtr<IEnumMoniker> found;
        // The mapper takes input types as pairs of major type and subtype: the count of 1 passed
        // below stands for these two GUIDs.
        const GUID types[] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
        EXPECT_EQ(mapper->EnumMatchingFilters(found.put(), 0, FALSE, MERIT_DO_NOT_USE, TRUE, 1, types,
                                              nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                  S_OK);
        bool listed = false;
        ComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        // The test on found keeps the loop from a null enumerator when the call above failed, as
        // EXPECT_EQ does not stop the lambda.
        while (found && found->Next(1, moniker.put(), &fetched) == S_OK && fetched == 1) {
            ComPtr<IPropertyBag> bag;
            VARIANT clsid;
            // Initialised before the chain of calls below, so VariantClear has a valid variant
            // even when binding or reading fails.
            VariantInit(&clsid);
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())) &&
                SUCCEEDED(bag->Read(u"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR)
                listed |= com::utf16ToUtf8(clsid.bstrVal) == com::guidToString(CLSID_Trinocle);
            VariantClear(&clsid);
        }
        return listed;
    };
    EXPECT_TRUE(listedInMapper());

    ComPtr<IPropertyPage> page;
    EXPECT_EQ(CoCreateInstance(CLSID_TrinoclePropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.putVoid()),
              S_OK);
    // The page is let go before its module is asked to unregister.
    page = nullptr;

    // Unregistering removes the same entries.
    ASSERT_EQ(callModuleExport(TRINOCLE_MODULE_PATH, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(com::regGetString(HKEY_CLASSES_ROOT, key, "", name));
    EXPECT_FALSE(listedInMapper());
}

TEST_F(FilterTest, NewFilterAnswersItsInterfacesAndHasNoCameras) {
    auto filter = newFilter();
    ASSERT_TRUE(filter);
    for (const GUID* iid : {&IID_ITrinocleCameraInfo, &IID_ISpecifyPropertyPages, &IID_IPersistStream,
                            &IID_IPersist, &IID_IBaseFilter, &IID_IMediaFilter}) {
        ComPtr<IUnknown> other;
        EXPECT_EQ(filter->QueryInterface(*iid, other.putVoid()), S_OK) << com::guidToString(*iid);
    }
    // None of the start values is a result expected below, so a 0 read back must have been written
    // by the filter. The class id and the two flags further down start out wrong for the same
    // reason.
    int count = -1, reference = -1, size = -1;
    EXPECT_EQ(filter->GetNumberOfCameras(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(filter->GetReferenceCamera(&reference), S_OK);
    EXPECT_EQ(reference, 0);
    EXPECT_EQ(filter->GetImageSize(&size), S_OK);
    EXPECT_EQ(size, 0);
    GUID clsid = CLSID_Hueward;
    EXPECT_EQ(filter->GetTrackerClsid(&clsid), S_OK);
    EXPECT_EQ(clsid, GUID_NULL);
    bool any = true, all = false;
    EXPECT_EQ(filter->GetConnectionStatus(&any, &all), S_OK);
    EXPECT_FALSE(any);
    // With no cameras there is none left unconnected, so "all" holds while "any" does not.
    EXPECT_TRUE(all);
    // No camera infos to save; no such file to load.
    EXPECT_EQ(filter->LoadCalibration("x"), E_FAIL);
    EXPECT_EQ(filter->SaveCalibration("x"), E_FAIL);
    // The reference camera reads as 0 here, yet 0 cannot be set: an index must belong to an
    // existing camera.
    EXPECT_EQ(filter->SetReferenceCamera(0), E_INVALIDARG);
}

TEST_F(FilterTest, TrackersComeFromTheClassIdAndTheirPagesJoinTheFilters) {
    auto filter = newFilter();
    // The class id has to come first: SetTrackers with a null list creates one tracker per camera
    // from the class set at that time.
    ASSERT_EQ(filter->SetTrackerClsid(&CLSID_Hueward), S_OK);
    ASSERT_EQ(filter->SetTrackers(3, nullptr), S_OK);
    const std::vector<ComPtr<ITracker>> trackers = trackersOf(filter.get());
    ASSERT_EQ(trackers.size(), 3u);
    for (const ComPtr<ITracker>& t : trackers) {
        ASSERT_NE(t, nullptr);
        ComPtr<IHuewardTracker> hueward;
        EXPECT_EQ(t->QueryInterface(IID_IHuewardTracker, hueward.putVoid()), S_OK);
    }

    ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(filter.as(specify), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // Three trackers of one class share one page, which is listed once after the filter's own.
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_EQ(pages.pElems[0], CLSID_TrinoclePropertyPage);
    EXPECT_EQ(pages.pElems[1], CLSID_HuewardPropertyPage);
    // GetPages allocates the array with the COM task allocator, and the caller has to free it.
    CoTaskMemFree(pages.pElems);

    // Hueward takes only 24-bit RGB: RGB32 and the YUV types are refused at both pins.
    struct Case {
        CMediaType type;
        HRESULT expected;
    } cases[] = {{rgb(320, 240), S_OK},
                 {rgb(320, 240, 32), S_FALSE},
                 {media::makeVideoType(MEDIASUBTYPE_IYUV, 320, 240, 12), S_FALSE},
                 {media::makeVideoType(MEDIASUBTYPE_YV12, 320, 240, 12), S_FALSE}};
    for (const Case& c : cases) {
        // S_FALSE is a success code in COM, so the exact value is compared; SUCCEEDED would hold
        // for a refused type too.
        EXPECT_EQ(pinOf(filter, u"Input 1")->QueryAccept(&c.type), c.expected);
        EXPECT_EQ(pinOf(filter, u"Output 1")->QueryAccept(&c.type), c.expected);
    }
}

TEST_F(FilterTest, SuppliedTrackersMayLeaveCamerasWithout) {
    auto filter = newFilter();
    auto a = makeObject<FixedTracker>();
    auto c = makeObject<FixedTracker>();
    ITracker* given[] = {a.get(), nullptr, c.get()};
    ASSERT_EQ(filter->SetTrackers(3, given), S_OK);
    {
        // The inner block ends the list's life, so that its reference is gone before the count is
        // read again.
        const std::vector<ComPtr<ITracker>> trackers = trackersOf(filter.get());
        ASSERT_EQ(trackers.size(), 3u);
        EXPECT_EQ(trackers[0].get(), a.get());
        EXPECT_EQ(trackers[1], nullptr);
        EXPECT_EQ(trackers[2].get(), c.get());
        EXPECT_EQ(a->refs(), 3u);  // ours, the filter's and the list's
    }
    EXPECT_EQ(a->refs(), 2u);  // ours and the filter's

    ComPtr<ISpecifyPropertyPages> specify;
    filter.as(specify);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    EXPECT_EQ(pages.cElems, 1u);  // trackers without a page add none
    CoTaskMemFree(pages.pElems);
    // A negative count is refused even with no list given.
    EXPECT_EQ(filter->SetTrackers(-1, nullptr), E_INVALIDARG);
}

TEST_F(FilterTest, SettingsAreSavedAndRestoredThroughTheStream) {
    auto filter = newFilter();
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(filter.as(persist), S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Trinocle);
    // S_OK means dirty, S_FALSE clean: a new filter already counts as having something to save.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ULARGE_INTEGER size{};
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    // The largest block is 3 single bytes plus the 16 of a class id.
    EXPECT_EQ(size.QuadPart, 19u);

    // The block is the version, a second byte, then a byte with the size code in its top two bits
    // and the camera count in the lower six. The length is given because the last byte is zero,
    // which would otherwise end the string.
    EXPECT_EQ(saved(filter), std::string("\x03\x03\x00", 3));
    filter->SetTrackers(5, nullptr);
    EXPECT_EQ(saved(filter), std::string("\x03\x03\x05", 3));
    filter->SetImageSize(1);
    filter->SetTrackerClsid(&CLSID_Hueward);
    filter->SetTrackers(2, nullptr);
    const std::string bytes = saved(filter);
    // Size code 1 and 2 cameras give 1 * 64 + 2 = 0x42. The second byte gains 0x10, and the 16
    // bytes of the class id follow.
    EXPECT_EQ(bytes, std::string("\x03\x13\x42", 3) + guidBytes(CLSID_Hueward));

    auto restored = newFilter();
    ASSERT_EQ(load(restored, bytes), S_OK);
    int count = 0, code = 0;
    GUID tracker{};
    restored->GetNumberOfCameras(&count);
    restored->GetImageSize(&code);
    restored->GetTrackerClsid(&tracker);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(tracker, CLSID_Hueward);
    const std::vector<ComPtr<ITracker>> trackers = trackersOf(restored.get());
    ASSERT_EQ(trackers.size(), 2u);
    // Load alone creates the trackers from the restored class id and count; SetTrackers is not
    // called on this filter.
    for (const ComPtr<ITracker>& t : trackers) EXPECT_NE(t, nullptr);

    // Version 0 keeps the whole byte as the count (more than 63 cameras are refused); version 3 splits it.
    auto old = newFilter();
    // 0x82 is 130 when read whole, above the bound of 63, while 0x2A is 42 and fits.
    EXPECT_EQ(load(old, std::string("\x00\x03\x82", 3)), E_FAIL);
    ASSERT_EQ(load(old, std::string("\x00\x03\x2A", 3)), S_OK);
    old->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 42);
    ComPtr<IBaseFilter> base;
    old.as(base);
    // The byte refused above is accepted in version 3: 0x82 splits into size code 2 (2 * 64 = 128)
    // and 2 cameras.
    ASSERT_EQ(load(old, std::string("\x03\x03\x82", 3)), S_OK);
    old->GetNumberOfCameras(&count);
    old->GetImageSize(&code);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(code, 2);

    // A refused block changes nothing.
    EXPECT_EQ(load(old, std::string("\x04\x03\x05", 3)), E_FAIL);
    EXPECT_EQ(load(old, std::string("\x03\x05\x05", 3)), E_FAIL);
    old->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 2);

    // 64 cameras do not fit the format: the filter refuses them, so whatever it has can be saved.
    EXPECT_EQ(old->SetTrackers(64, nullptr), E_INVALIDARG);
    EXPECT_EQ(old->SetTrackers(100000, nullptr), E_INVALIDARG);
    old->GetNumberOfCameras(&count);
    EXPECT_EQ(count, 2);
    // Six bits hold 0 to 63, so this is the largest count. Size code 2 survives from the load
    // above: 2 * 64 + 63 = 191 = 0xBF.
    EXPECT_EQ(old->SetTrackers(TRINOCLE_MAX_CAMERAS, nullptr), S_OK);
    EXPECT_EQ(saved(old), std::string("\x03\x03\xBF", 3));
}

TEST_F(FilterTest, CameraNameComesFromTheSourceUpstream) {
    auto filter = newFilter();
    filter->SetTrackers(3, nullptr);
    ComPtr<IBaseFilter> base;
    filter.as(base);
    ASSERT_EQ(graph->AddFilter(base.get(), u"3d Tracker"), S_OK);

    // A value the filter would not produce, to show that the name is written even when the call
    // fails: it falls back to the camera's number.
    std::string name = "unset";
    EXPECT_EQ(filter->GetCameraName(1, &name), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(name, "1");

    // The name starts at the first "@device:" and ends at the null character, so neither the
    // leading "xx" nor the second device may show up in it. The null is added on its own because a
    // plain literal would be cut there.
    const std::u16string state = std::u16string(u"xx@device:sim:\\\\cam\\1") + u'\0' + u"@device:second";
    PushSource* named = addSource({rgb(320, 240)}, state);
    ASSERT_EQ(graph->ConnectDirect(&named->pin(), pinOf(filter, u"Input 2"), nullptr), S_OK);
    EXPECT_EQ(filter->GetCameraName(2, &name), S_OK);
    EXPECT_EQ(name, "@device:sim:\\\\cam\\1");

    // A connected source without "@device:" in its state gives a different error from an
    // unconnected pin, but the same fallback to the number.
    PushSource* anonymous = addSource({rgb(320, 240)}, u"no name here");
    ASSERT_EQ(graph->ConnectDirect(&anonymous->pin(), pinOf(filter, u"Input 0"), nullptr), S_OK);
    EXPECT_EQ(filter->GetCameraName(0, &name), E_FAIL);
    EXPECT_EQ(name, "0");
}

// Three cameras through a running graph: sets, callbacks, end of stream and flushing.
class ThreeCameraGraph : public FilterTest {
  protected:
    void SetUp() override {
        FilterTest::SetUp();
        filter = newFilter();
        ASSERT_EQ(filter->SetTrackers(3, nullptr), S_OK);
        // A second interface on the same filter, kept for adding it to the graph and for reading
        // its state.
        filter.as(base);
        ASSERT_EQ(graph->AddFilter(base.get(), u"3d Tracker"), S_OK);
        const char16_t* inputs[] = {u"Input 0", u"Input 1", u"Input 2"};
        const char16_t* outputs[] = {u"Output 0", u"Output 1", u"Output 2"};
        for (int i = 0; i < 3; ++i) {
            source[i] = addSource({rgb(320, 240)});
            sink[i] = addSink();
            ASSERT_EQ(graph->ConnectDirect(&source[i]->pin(), pinOf(filter, inputs[i]), nullptr), S_OK);
            ASSERT_EQ(graph->ConnectDirect(pinOf(filter, outputs[i]), &sink[i]->pin(), nullptr), S_OK);
        }
        bool any = false, all = false;
        filter->GetConnectionStatus(&any, &all);
        EXPECT_TRUE(any && all);
        // Keeps the pointers for comparing identities only; the frame behind them is not touched
        // after the callback returns.
        callback = makeObject<FunctionCallback>([this](const auto&, BYTE* data, IMediaSample* sample) {
            ++calls;
            referenceData = data;
            referenceSample = sample;
        });
        // Added before Run, so the very first set is counted.
        ASSERT_EQ(filter->AddCallback(callback.get()), S_OK);
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
    }
    ComPtr<ITrinocleFilter> filter;
    ComPtr<IBaseFilter> base;
    PushSource* source[3] = {};
    RecordingSink* sink[3] = {};
    ComPtr<FunctionCallback> callback;
    ComPtr<IMediaControl> control;
    // Read straight after a push without waiting, so the tests rely on the callback running inside
    // the push that completes a set.
    int calls = 0;
    BYTE* referenceData = nullptr;
    IMediaSample* referenceSample = nullptr;
};

TEST_F(ThreeCameraGraph, EachSetGoesDownstreamUncopiedWithOneCallback) {
    ASSERT_EQ(filter->SetReferenceCamera(2), S_OK);
    PushSource::Pushed last[3];
    // Times are in units of 100 ns: rounds lie 33.3 ms apart and the cameras of a round 2 ms
    // apart, so each round must form one set. The fill byte names camera and round, for example 23
    // for camera 2 in round 3.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) last[i] = source[i]->push(k * 333333 + i * 20000, BYTE(10 * i + k));
    EXPECT_EQ(calls, 4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sink[i]->received.size(), 4u);
        // Equal sample and buffer addresses show that the frame itself was passed on; equal
        // contents would hold for a copy too.
        EXPECT_EQ(sink[i]->received.back().sample, last[i].sample);
        EXPECT_EQ(sink[i]->received.back().buffer, last[i].buffer);
        EXPECT_EQ(sink[i]->received.back().first, BYTE(10 * i + 3));
    }
    EXPECT_EQ(referenceData, last[2].buffer);
    EXPECT_EQ(referenceSample, last[2].sample);
    // Starts with one object in it, so an empty list afterwards proves that the call cleared it.
    std::vector<TrackedObject3d> objects{{1, 0, 0, 0}};
    EXPECT_EQ(filter->GetTrackedObjects(&objects), S_OK);
    EXPECT_TRUE(objects.empty());
}

TEST_F(ThreeCameraGraph, EndOfStreamWaitsForAllThreeInputs) {
    source[0]->push(0);
    source[0]->pin().DeliverEndOfStream();
    source[1]->pin().DeliverEndOfStream();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sink[i]->endOfStream, 0);
    // Only the last input to end releases the end of stream, and then on every output at once.
    source[2]->pin().DeliverEndOfStream();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sink[i]->endOfStream, 1);
    EXPECT_TRUE(sink[0]->received.empty());  // the queued frame was dropped
}

TEST_F(ThreeCameraGraph, FlushEmptiesOnlyItsCameraAndIsPassedOn) {
    source[0]->push(0);
    source[1]->push(0);
    source[0]->pin().DeliverBeginFlush();
    EXPECT_EQ(sink[0]->beginFlush, 1);
    EXPECT_EQ(sink[1]->beginFlush, 0);
    source[0]->pin().DeliverEndFlush();
    EXPECT_EQ(sink[0]->endFlush, 1);
    // Completes a set only if camera 0's frame is still queued, so no callback here means the
    // flush removed it.
    source[2]->push(0);
    EXPECT_EQ(calls, 0);  // camera 0's frame went with the flush
    source[0]->pin().DeliverNewSegment(0, 1000000, 1.0);
    source[0]->push(10000);
    // One push on camera 0 is enough, because the frames of cameras 1 and 2 stayed queued through
    // its flush.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink[0]->pin().CurrentStopTime(), 1000000);
}

// The graph starts the sources after the tracker; when one fails, the tracker is stopped again, takes
// no frames, and starts cleanly once the fault is gone.
TEST_F(ThreeCameraGraph, FailedStartUpstreamLeavesTheTrackerStoppedAndRestartable) {
    struct Case {
        const char* name;
        // Names the result in the source's pin that the case turns into a failure, so one loop
        // covers both pausing and running.
        HRESULT PushSourcePin::*fault;
        bool pausedFirst;
    };
    const Case cases[] = {
        {"pause", &PushSourcePin::activeResult, false},
        {"run from stopped", &PushSourcePin::runResult, false},
        {"run from paused", &PushSourcePin::runResult, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp leaves the graph running, and so does the end of each case, so every case begins
        // by stopping it.
        ASSERT_EQ(control->Stop(), S_OK);
        if (c.pausedFirst) {
            ASSERT_EQ(control->Pause(), S_OK);
        }
        // Only the last source fails; the other two and the tracker have to be brought back to
        // stopped.
        source[2]->pin().*c.fault = E_FAIL;
        EXPECT_EQ(c.fault == &PushSourcePin::activeResult ? control->Pause() : control->Run(), E_FAIL);
        FILTER_STATE state = State_Running;
        EXPECT_EQ(base->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_FALSE(SUCCEEDED(source[0]->push(0).delivered));  // nothing streams into a stopped tracker

        source[2]->pin().*c.fault = S_OK;
        const int before = calls;
        ASSERT_EQ(control->Run(), S_OK);
        for (int i = 0; i < 3; ++i) source[i]->push(0);
        // Exactly one more set: neither the failed start nor the rejected frame leaves anything
        // behind that would add another.
        EXPECT_EQ(calls, before + 1);
    }
}

TEST_F(ThreeCameraGraph, StopDropsQueuedFramesAndNothingFollows) {
    source[0]->push(0);
    source[1]->push(0);
    ASSERT_EQ(control->Stop(), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sink[i]->received.empty());
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(control->Run(), S_OK);
    // Would complete a set at once if the two earlier frames had outlived Stop. It stays queued
    // instead, and the next two pushes complete the set with it.
    source[2]->push(0);
    EXPECT_EQ(calls, 0);  // the frames queued before Stop are gone
    source[0]->push(0);
    source[1]->push(0);
    EXPECT_EQ(calls, 1);
    // Succeeds because the callback stayed registered across Stop and Run.
    EXPECT_EQ(filter->RemoveCallback(callback.get()), S_OK);
}

}  // namespace
}  // namespace trinocle::test
