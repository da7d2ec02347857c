// The 3D tracker made in this process (its classes, not its module) in a graph, between push sources
// and recording sinks that the test adds. Tests that use it link trinocle_filter_objects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "trinocle/testing/graph.h"
#include "trinocle_filter.h"

namespace trinocle::test {

class TrinocleGraphTest : public RegistryTest {
  protected:
    using RegistryTest::RegistryTest;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        HRESULT hr = S_OK;
        object = static_cast<TrinocleFilter*>(TrinocleFilter::CreateInstance(nullptr, &hr));
        base = hold<IBaseFilter>(object);
        trinocle = hold<ITrinocleFilter>(object);
        ASSERT_EQ(graph->AddFilter(base.get(), u"3d Tracker"), S_OK);
    }
    void TearDown() override {
        ComPtr<IMediaControl> control;
        if (graph && SUCCEEDED(graph.as(control))) control->Stop();
        added.clear();
        base = nullptr;
        trinocle = nullptr;
        graph = nullptr;
        RegistryTest::TearDown();
    }

    IPin* pin(int n) { return object->GetPin(n); }
    PushSource* addSource(std::vector<CMediaType> types, std::u16string savedState = u"") {
        return addPushSource(graph.get(), added, std::move(types), std::move(savedState));
    }
    RecordingSink* addSink() { return addRecordingSink(graph.get(), added); }
    // A 32x24 RGB24 source connected to camera's input; savedState is what it persists (a device name).
    void connectSource(int camera, std::u16string savedState = u"") {
        PushSource* source = addSource({rgb(32, 24)}, std::move(savedState));
        ASSERT_EQ(graph->ConnectDirect(
                      &source->pin(),
                      findPin(base.get(), u"Input " + std::u16string(1, char16_t(u'0' + camera))), nullptr),
                  S_OK);
    }

    ComPtr<IGraphBuilder> graph;
    TrinocleFilter* object = nullptr;  // borrowed from base
    ComPtr<IBaseFilter> base;
    ComPtr<ITrinocleFilter> trinocle;
    std::vector<ComPtr<IBaseFilter>> added;  // the sources and sinks added
};

}  // namespace trinocle::test
