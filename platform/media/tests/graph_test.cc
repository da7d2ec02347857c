// The graph manager with real filters from the test module: building graphs, intelligent
// connection, rendering files, saving and loading graphs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "com/storage.h"
#include "com/utf.h"
#include "kitfilters.h"
#include "testenv.h"

namespace {

// Exercises the graph manager from outside, through its COM interfaces only. Each test gets a new
// graph without a reference clock, puts filters from the test module or the kit into it by hand or
// lets the graph find them, then checks pins, media types, states and recorded samples. Streaming
// tests go through runToCompletion, so the samples are read after EC_COMPLETE. The derived fixture
// adds a fixed three-filter chain, which is saved to text or a file, damaged where a test needs
// it, and loaded into another graph.
class MediaGraphTest : public ::testing::Test {
  protected:
    // Registration has to come first, because the tests create their filters by class ID. A fatal
    // failure here skips the test body, so the bodies use graph without checking it.
    void SetUp() override {
        registerTestFilters();
        graph = create<IGraphBuilder>(CLSID_FilterGraph);
        ASSERT_TRUE(graph);
        ComPtr<IMediaFilter> mf = graph.as<IMediaFilter>();
        ASSERT_TRUE(mf);
        mf->SetSyncSource(nullptr);  // as fast as possible
    }
    // Runs even when SetUp failed, hence the null check. Some tests end with the graph still
    // paused, so it is stopped before the fixture releases it. The error_code form of remove_all
    // does not throw for a folder that was never created.
    void TearDown() override {
        if (graph) graph.as<IMediaControl>()->Stop();
        std::error_code ec;
        std::filesystem::remove_all(tempFolder(), ec);
    }

    // Accepts any success code, so a name the graph had to change still passes. The returned
    // pointer is the test's own reference, which keeps the filter usable after the graph has
    // removed it.
    ComPtr<IBaseFilter> add(REFCLSID clsid, const char16_t* name) {
        ComPtr<IBaseFilter> f = create<IBaseFilter>(clsid);
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.get(), name)));
        return f;
    }
    std::vector<ComPtr<IBaseFilter>> filters() { return media::filtersOf(graph.get()); }
    // The process ID keeps test processes running side by side out of each other's files. Tests
    // within one process share the folder, and TearDown deletes it after each of them.
    static std::filesystem::path tempFolder() {
        return std::filesystem::temp_directory_path() / ("media_graph_test_" + std::to_string(::getpid()));
    }
    std::filesystem::path tempFile(const char* name) {
        std::filesystem::create_directories(tempFolder());
        return tempFolder() / name;
    }
    // Runs the graph until EC_COMPLETE.
    void runToCompletion() {
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        // The wait is limited to 10000 ms, so a stream that never ends fails the test instead of
        // hanging it.
        ASSERT_EQ(graph.as<IMediaControl>()->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(graph.as<IMediaEventEx>()->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
    }

    ComPtr<IGraphBuilder> graph;
};

TEST_F(MediaGraphTest, AddFilterMakesNamesUniqueAndEnumeratesInOrderOfAddition) {
    auto a = add(CLSID_QTestSource, u"Video Source");
    ComPtr<IBaseFilter> b = create<IBaseFilter>(CLSID_QTestPassThrough);
    // A duplicate name is a success code, not an error: the filter is added, under the name with "
    // 0001" appended that is checked below.
    EXPECT_EQ(graph->AddFilter(b.get(), u"Video Source"), VFW_S_DUPLICATE_NAME);
    auto c = add(CLSID_QTestNullRenderer, nullptr);

    EXPECT_EQ(filterName(a.get()), u"Video Source");
    EXPECT_EQ(filterName(b.get()), u"Video Source 0001");
    auto list = filters();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].get(), a.get());
    EXPECT_EQ(list[1].get(), b.get());
    EXPECT_EQ(list[2].get(), c.get());

    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"Video Source 0001", found.put()), S_OK);
    EXPECT_EQ(found.get(), b.get());
    EXPECT_EQ(graph->FindFilterByName(u"nothing", found.put()), VFW_E_NOT_FOUND);

    FILTER_INFO info{};
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    // QueryFilterInfo hands out the graph pointer with a reference of its own, which the caller
    // must release or the graph would outlive the test.
    EXPECT_TRUE(info.pGraph != nullptr);
    info.pGraph->Release();
}

TEST_F(MediaGraphTest, RemoveFilterDisconnectsBothEnds) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");
    ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
    EXPECT_EQ(connectedTo(out.get()).get(), in.get());

    ASSERT_EQ(graph->RemoveFilter(ren.get()), S_OK);
    EXPECT_FALSE(connectedTo(out.get()));
    EXPECT_FALSE(connectedTo(in.get()));
    // The filter is still alive through the test's reference, so it can be passed again. It must
    // now be unknown to the graph, and its pGraph must be null, which also leaves nothing to
    // release.
    EXPECT_EQ(graph->RemoveFilter(ren.get()), VFW_E_NOT_FOUND);
    EXPECT_EQ(filters().size(), 1u);
    FILTER_INFO info{};
    ren->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(MediaGraphTest, DirectConnectionAgreesOnTheSourceTypeAndReportsIt) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");

    AM_MEDIA_TYPE mt{};
    // Before the connection both queries must report VFW_E_NOT_CONNECTED. ConnectDirect takes the
    // output pin first, so the swapped call is refused and leaves both pins free for the real
    // connection below.
    EXPECT_EQ(in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> none;
    EXPECT_EQ(in->ConnectedTo(none.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph->ConnectDirect(in.get(), out.get(), nullptr), VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    // 64x48 RGB24 is what the source proposes when no settings were given. The comparison works on
    // a CMediaType copy, so mt still owns its format block and needs FreeMediaType.
    CMediaType expected = media::makeVideoType(MEDIASUBTYPE_RGB24, 64, 48, 24);
    EXPECT_TRUE(CMediaType(mt) == expected);
    FreeMediaType(mt);

    PIN_INFO pi{};
    ASSERT_EQ(in->QueryPinInfo(&pi), S_OK);
    EXPECT_EQ(pi.dir, PINDIR_INPUT);
    EXPECT_EQ(std::u16string(pi.achName), u"In");
    EXPECT_EQ(pi.pFilter, ren.get());
    // QueryPinInfo returns the filter with a reference added, as QueryFilterInfo does with the
    // graph.
    pi.pFilter->Release();

    // Reconnecting keeps the connection and its type.
    ASSERT_EQ(graph->Reconnect(out.get()), S_OK);
    EXPECT_EQ(connectedTo(out.get()).get(), in.get());
}

TEST_F(MediaGraphTest, ConnectionFailsWhileTheGraphRuns) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");
    ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
    // Pausing is enough, since every state but stopped forbids changes to connections. The output
    // is already connected too, yet Render must report the state: the check for a stopped graph
    // comes before the one for a free pin.
    ASSERT_EQ(graph.as<IMediaControl>()->Pause(), S_OK);
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph->Render(out.get()), VFW_E_NOT_STOPPED);
}

// The graph starts downstream first; when the source fails, the renderer it already started is stopped
// again and the graph is stopped, for a failed pause and a failed run alike.
TEST_F(MediaGraphTest, FailedStartOfALaterFilterStopsTheFiltersAlreadyStarted) {
    struct Case {
        const char* name;
        // A pointer to member, so the table itself names the switch to fail, and one loop body can
        // set it, pick the matching call and clear it again.
        HRESULT PinSwitches::*fault;
        bool pausedFirst;
    };
    const Case cases[] = {
        {"pause", &PinSwitches::activeResult, false},
        {"run from stopped", &PinSwitches::runResult, false},
        {"run from paused", &PinSwitches::runResult, true},
    };
    // Both constructors call AddRef, so the test starts with one reference to each filter and
    // gives it back with Release at the end. Raw pointers are used because the test reaches into
    // the pins' switches directly.
    auto* src = new ProposingSource;
    auto* sink = new RecordingSink;
    // Gives both lists one element. The source compares whole media types, so accepts is copied
    // again after the proposal has become video; otherwise the source would refuse its own
    // proposal. The sink's accepts list stays empty, which accepts any type.
    src->proposals = src->accepts = {CMediaType()};
    src->proposals[0].SetType(&MEDIATYPE_Video);
    src->accepts = src->proposals;
    ASSERT_EQ(graph->AddFilter(sink, u"sink"), S_OK);
    ASSERT_EQ(graph->AddFilter(src, u"src"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(&src->pin, &sink->pin, nullptr), S_OK);
    auto control = graph.as<IMediaControl>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pause has to succeed, so it comes before the fault is set. Run then starts from
        // filters that are already active, and its failure must still take them all the way to
        // stopped.
        if (c.pausedFirst) {
            ASSERT_EQ(control->Pause(), S_OK);
        }
        src->pin.switches.*c.fault = E_FAIL;
        // Only a failing Active can make Pause fail, so that case calls Pause; both runResult
        // cases call Run.
        EXPECT_EQ(c.fault == &PinSwitches::activeResult ? control->Pause() : control->Run(), E_FAIL);
        // Both state variables start as running, so a GetState that wrote nothing would fail the
        // check rather than pass it by accident.
        OAFilterState graphState = State_Running;
        control->GetState(0, &graphState);
        EXPECT_EQ(graphState, State_Stopped);
        FILTER_STATE sinkState = State_Running;
        sink->GetState(0, &sinkState);
        EXPECT_EQ(sinkState, State_Stopped);
        EXPECT_FALSE(sink->pin.switches.active || sink->pin.switches.running);
        EXPECT_FALSE(src->pin.switches.active || src->pin.switches.running);

        // With the fault cleared the same graph must run normally, which shows that the rollback
        // left nothing half started. Stop then gives the next case a stopped graph.
        src->pin.switches.*c.fault = S_OK;
        EXPECT_EQ(control->Run(), S_OK);
        EXPECT_TRUE(sink->pin.switches.running && src->pin.switches.running);
        EXPECT_EQ(control->Stop(), S_OK);
    }
    // The graph lets go of the filters while the test's references still keep them alive; the
    // Release calls come last.
    graph->RemoveFilter(src);
    graph->RemoveFilter(sink);
    src->Release();
    sink->Release();
}

// A subtype that no registered filter produces.
QUENSA_GUID(kNobodysSubtype, 0x7A1E0C55, 0x3B2D, 0x4C6E, 0x9F, 0x10, 0x55, 0x21, 0x6B, 0x0D, 0x4E, 0x77);

TEST_F(MediaGraphTest, ConnectInsertsARegisteredConverterWhenTheTypesDiffer) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    ren.as<ITestRenderer>()->SetAcceptedSubtype(MEDIASUBTYPE_RGB32);
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");

    // The direct attempt must fail first. It proves that the two pins share no type, so the later
    // success of Connect can come only from an inserted filter.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(out.get(), in.get(), nullptr)));
    ASSERT_EQ(graph->Connect(out.get(), in.get()), S_OK);
    auto list = filters();
    // Filters are listed in the order of addition, so the one that Connect inserted is at index 2,
    // behind the two added by the test.
    ASSERT_EQ(list.size(), 3u);  // the converter with the highest merit that can do it
    EXPECT_NE(classOf(list[2].get()), CLSID_QTestPassThrough);
    EXPECT_EQ(connectedTo(out.get()).get(), pinOf(list[2].get(), u"Input").get());
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    FreeMediaType(mt);

    runToCompletion();
    std::vector<RenderedSample> rec;
    ren.as<ITestRenderer>()->GetRecord(&rec);
    ASSERT_EQ(rec.size(), 10u);
    // Four bytes per pixel at RGB32 give 64 * 48 * 4 = 12288 bytes. An unconverted RGB24 frame
    // would have 64 * 48 * 3 = 9216, so the length shows that the samples really were converted.
    EXPECT_EQ(rec[3].length, 64 * 48 * 4);
}

TEST_F(MediaGraphTest, ConnectWithoutAnyPathLeavesTheGraphAsItWas) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    ren.as<ITestRenderer>()->SetAcceptedSubtype(kNobodysSubtype);
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");
    // Connect may try filters on its way to failing. Two filters and a free output pin afterwards
    // show that neither a tried filter nor half a path stays behind.
    EXPECT_TRUE(FAILED(graph->Connect(out.get(), in.get())));
    EXPECT_EQ(filters().size(), 2u);
    EXPECT_FALSE(connectedTo(out.get()));
}

TEST_F(MediaGraphTest, RenderUsesAFreeFilterInTheGraphThenARegisteredRenderer) {
    auto src = add(CLSID_QTestSource, u"src");
    auto pass = add(CLSID_QTestPassThrough, u"pass");
    auto out = pinOf(src.get(), u"Out");
    // The pass-through already in the graph must be taken before anything is created from the
    // registry. Its own output then still needs an end, so exactly one filter is added, at index
    // 2, and it has to call itself a renderer.
    ASSERT_EQ(graph->Render(out.get()), S_OK);
    auto list = filters();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(connectedTo(out.get()).get(), pinOf(pass.get(), u"Input").get());
    ComPtr<IAMFilterMiscFlags> flags = list[2].as<IAMFilterMiscFlags>();
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER);
    EXPECT_EQ(graph->Render(out.get()), VFW_E_ALREADY_CONNECTED);
    runToCompletion();
    // The source delivers ten frames by default; a count of 10 shows that the stream went through
    // the pass-through and not around it.
    EXPECT_EQ(pass.as<ITestPassThrough>()->TransformCount(), 10);
}

TEST_F(MediaGraphTest, RenderFileBuildsTheGraphThroughARegisteredFileSource) {
    auto path = tempFile("clip.qtv");
    {
        std::ofstream f(path, std::ios::binary);
        // The first number, 4, is the count of samples the renderer must have recorded at the end
        // of this test. The inner scope closes the file, so its contents are written out before
        // RenderFile opens it.
        std::int32_t head[3] = {4, 16, 8};
        f.write("QTESTVID", 8);
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    ASSERT_EQ(graph->RenderFile(com::utf8ToUtf16(path.string()).c_str(), nullptr), S_OK);
    auto list = filters();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(classOf(list[0].get()), CLSID_QTestFileSource);
    EXPECT_EQ(classOf(list[1].get()), CLSID_QTestNullRenderer);
    runToCompletion();
    std::vector<RenderedSample> rec;
    list[1].as<ITestRenderer>()->GetRecord(&rec);
    EXPECT_EQ(rec.size(), 4u);
}

TEST_F(MediaGraphTest, RenderFileFailsForMissingAndUnknownFilesWithoutTouchingTheGraph) {
    auto text = tempFile("notes.txt");
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the loop starts.
    std::ofstream(text) << "not a video\n";
    struct Case {
        std::filesystem::path path;
        HRESULT expected;
    } cases[] = {{tempFile("missing.qtv"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                 {text, VFW_E_UNKNOWN_FILE_TYPE}};
    // Both cases use the same graph, so it must be empty after each one: a file source created for
    // the failed attempt may not remain in it.
    for (const Case& c : cases) {
        EXPECT_EQ(graph->RenderFile(com::utf8ToUtf16(c.path.string()).c_str(), nullptr), c.expected)
            << c.path;
        EXPECT_TRUE(filters().empty());
    }
}

TEST_F(MediaGraphTest, VideoWindowGoesToTheFirstRendererThatOffersIt) {
    ComPtr<IVideoWindow> vw = graph.as<IVideoWindow>();
    ASSERT_TRUE(vw);  // the graph answers at once, also before any renderer is in it
    add(CLSID_QTestPassThrough, u"pass");
    // The graph's own IVideoWindow exists from the start, but the calls need a renderer to go to.
    // The pass-through offers no window, so they fail with E_NOINTERFACE.
    EXPECT_EQ(vw->put_Owner(0x55), E_NOINTERFACE);
    EXPECT_EQ(vw->SetWindowPosition(0, 0, 10, 10), E_NOINTERFACE);

    auto first = add(CLSID_QTestNullRenderer, u"first");
    auto second = add(CLSID_QTestNullRenderer, u"second");
    ASSERT_EQ(vw->put_Owner(0x55), S_OK);
    ASSERT_EQ(vw->SetWindowPosition(1, 2, 30, 40), S_OK);
    OAHWND owner = 0;
    first.as<IVideoWindow>()->get_Owner(&owner);
    EXPECT_EQ(owner, 0x55);
    // The owner set through the graph must reach one renderer only. The second was added later and
    // must still report 0.
    second.as<IVideoWindow>()->get_Owner(&owner);
    EXPECT_EQ(owner, 0);
    LONG l, t, w, h;
    ASSERT_EQ(vw->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 40);
}

TEST_F(MediaGraphTest, ReconnectNegotiatesAfreshOrTakesTheGivenTypeAndRestoresOnFailure) {
    auto src = add(CLSID_QTestSource, u"src");
    auto ren = add(CLSID_QTestNullRenderer, u"ren");
    auto out = pinOf(src.get(), u"Out"), in = pinOf(ren.get(), u"In");
    ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
    // The settings change after the connection was made at 64x48. With no type given, ReconnectEx
    // has to negotiate again and so arrives at 32x16, even though it is called on the input pin.
    TestSourceSettings s;
    s.width = 32;
    s.height = 16;
    src.as<ITestSource>()->SetSettings(&s);
    ComPtr<IFilterGraph2> g2 = graph.as<IFilterGraph2>();
    ASSERT_EQ(g2->ReconnectEx(in.get(), nullptr), S_OK);
    // Copies the type into a CMediaType before freeing the original, so the returned value owns
    // its format block.
    auto current = [&] {
        AM_MEDIA_TYPE mt{};
        EXPECT_EQ(in->ConnectionMediaType(&mt), S_OK);
        CMediaType r(mt);
        FreeMediaType(mt);
        return r;
    };
    EXPECT_TRUE(current() == media::makeVideoType(MEDIASUBTYPE_RGB24, 32, 16, 24));

    // The source now offers 32x16, so 8x8 is refused. By then the old connection has to be given
    // up, so the checks that follow prove it was made again, between the same pins and with the
    // 32x16 type.
    CMediaType refused = media::makeVideoType(MEDIASUBTYPE_RGB24, 8, 8, 24);
    EXPECT_TRUE(FAILED(g2->ReconnectEx(out.get(), &refused)));
    EXPECT_EQ(connectedTo(out.get()).get(), in.get());
    EXPECT_TRUE(current() == media::makeVideoType(MEDIASUBTYPE_RGB24, 32, 16, 24));
}

TEST_F(MediaGraphTest, FilterMapperFindsRegisteredFiltersByTypeAndMerit) {
    ComPtr<IFilterMapper2> mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
    ComPtr<IEnumMoniker> e;
    // One pair of major type and subtype, which is why the call passes a count of 1 for an array
    // of two GUIDs. The TRUE before it asks for filters with an input pin, which leaves the
    // sources out.
    GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
    ASSERT_EQ(mapper->EnumMatchingFilters(e.put(), 0, FALSE, MERIT_UNLIKELY, TRUE, 1, types, nullptr, nullptr,
                                          FALSE, FALSE, 0, nullptr, nullptr, nullptr),
              S_OK);
    std::vector<std::u16string> names;
    ComPtr<IMoniker> m;
    while (e->Next(1, m.put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
        std::u16string name(v.bstrVal);
        // Keeping only the test filters makes the list independent of what else is registered,
        // while their order among themselves, highest merit first, stays as enumerated.
        if (name.rfind(u"Quensa Test", 0) == 0) names.push_back(name);  // the stock filters may be listed too
        VariantClear(&v);
    }
    // Highest merit first; the pass-through (MERIT_DO_NOT_USE) is below the asked merit.
    std::vector<std::u16string> expected = {u"Quensa Test Null Renderer", u"Quensa Test Converter"};
    EXPECT_EQ(names, expected);
}

// --- saving and loading ---

class MediaGraphPersistTest : public MediaGraphTest {
  protected:
    // source (custom settings) -> pass-through -> renderer
    void buildChain() {
        // The quotation marks in the name are deliberate: names are quoted in the saved text, so
        // this one comes back unchanged only if saving and loading treat embedded quotes alike.
        src = add(CLSID_QTestSource, u"Camera \"A\"");
        TestSourceSettings s;
        s.width = 32;
        s.height = 16;
        s.frameCount = 5;
        s.period = 100;
        // Has to come before the connections, since the source's proposal follows its settings.
        // Both links then carry 32x16 video with a period of 100, the type that the load test
        // expects.
        ASSERT_EQ(src.as<ITestSource>()->SetSettings(&s), S_OK);
        auto pass = add(CLSID_QTestPassThrough, u"pass");
        auto ren = add(CLSID_QTestNullRenderer, u"ren");
        ASSERT_EQ(
            graph->ConnectDirect(pinOf(src.get(), u"Out").get(), pinOf(pass.get(), u"Input").get(), nullptr),
            S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(pinOf(pass.get(), u"Output").get(), pinOf(ren.get(), u"In").get(), nullptr),
            S_OK);
    }
    HRESULT loadText(IGraphBuilder* g, const std::string& text) {
        ComPtr<IStream> stm;
        EXPECT_EQ(com::createMemoryStream(stm.put()), S_OK);
        ULONG n = 0;
        stm->Write(text.data(), ULONG(text.size()), &n);
        LARGE_INTEGER zero{0};
        // Writing leaves the stream position behind the text; without the seek, Load would start
        // reading at the end and find nothing.
        stm->Seek(zero, STREAM_SEEK_SET, nullptr);
        return ComPtr<IGraphBuilder>(g).as<IPersistStream>()->Load(stm.get());
    }
    std::string savedText() {
        ComPtr<IStream> stm;
        EXPECT_EQ(com::createMemoryStream(stm.put()), S_OK);
        EXPECT_EQ(graph.as<IPersistStream>()->Save(stm.get(), TRUE), S_OK);
        std::string text;
        com::streamContents(stm.get(), text);
        return text;
    }
    ComPtr<IBaseFilter> src;
};

TEST_F(MediaGraphPersistTest, SavedGraphFileLoadsWithFiltersStateAndConnections) {
    buildChain();
    auto file = tempFile("chain.grf");
    ASSERT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(file.string()).c_str()), S_OK);
    // Class and name are noted in enumeration order, which the loaded graph must reproduce,
    // because the CONNECT lines refer to filters by index.
    std::vector<std::pair<CLSID, std::u16string>> before;
    for (auto& f : filters()) before.emplace_back(classOf(f.get()), filterName(f.get()));

    graph = create<IGraphBuilder>(CLSID_FilterGraph);
    // SetUp did this only for the graph just replaced; the new one needs it too, or the run below
    // would keep to a clock.
    graph.as<IMediaFilter>()->SetSyncSource(nullptr);
    std::string error;
    ASSERT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(file.string()).c_str(), &error), S_OK)
        << error;
    auto after = filters();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(classOf(after[i].get()), before[i].first);
        EXPECT_EQ(filterName(after[i].get()), before[i].second);
    }
    TestSourceSettings s;
    after[0].as<ITestSource>()->GetSettings(&s);
    EXPECT_EQ(s.width, 32);
    EXPECT_EQ(s.frameCount, 5);
    for (std::size_t i = 0; i + 1 < after.size(); i++) {
        // The test filters name their pins differently. For i = 0 the link is Out to Input, from
        // source to pass-through; for i = 1 it is Output to In, from pass-through to renderer.
        auto out = pinOf(after[i].get(), i == 0 ? u"Out" : u"Output");
        auto in = pinOf(after[i + 1].get(), i == 0 ? u"Input" : u"In");
        ASSERT_EQ(connectedTo(out.get()).get(), in.get());
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(CMediaType(mt) == media::makeVideoType(MEDIASUBTYPE_RGB24, 32, 16, 24, false, 100));
        FreeMediaType(mt);
    }
    runToCompletion();
    std::vector<RenderedSample> rec;
    after[2].as<ITestRenderer>()->GetRecord(&rec);
    // Five is the frameCount set in buildChain and not the source's default of ten, so the
    // restored settings also govern the streaming.
    EXPECT_EQ(rec.size(), 5u);
}

TEST_F(MediaGraphPersistTest, BadGraphTextFailsClearlyAndLeavesAnEmptyGraph) {
    buildChain();
    std::string good = savedText();
    // Changes the first match only and works on a copy, so each case has one defect. A search text
    // that is not found is reported, as the case would otherwise load an intact graph.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    std::string srcClass = com::guidToString(CLSID_QTestSource);
    struct Case {
        const char* what;
        std::string text;
        HRESULT expected;
        const char* message;
    } cases[] = {
        {"unregistered class", replace(srcClass, "{01234567-89AB-CDEF-0123-456789ABCDEF}"),
         REGDB_E_CLASSNOTREG, "class not registered; register its module with quensa-regsvr"},
        {"pin that no longer exists", replace("\"Input\"", "\"Gone\""), VFW_E_NOT_FOUND, "no pin \"Gone\""},
        {"truncated", good.substr(0, good.size() / 2), VFW_E_CORRUPT_GRAPH_FILE, "line"},
        {"not a graph", "hello\n", VFW_E_CORRUPT_GRAPH_FILE, "not a saved graph"},
        {"empty", "", VFW_E_CORRUPT_GRAPH_FILE, "not a saved graph"},
        {"bad state bytes", replace(" 48 ", " 47 "), VFW_E_CORRUPT_GRAPH_FILE, "hex bytes"},
        {"unclosed name", replace("\"pass\"", "\"pass"), VFW_E_CORRUPT_GRAPH_FILE, "line 4"},
        {"index out of range", replace("CONNECT 0", "CONNECT 7"), VFW_E_CORRUPT_GRAPH_FILE, "out of range"},
    };
    // Each case loads into a new graph, so the check for emptiness concerns this load alone. The
    // message is compared by substring, which leaves its wording free around the part that
    // matters.
    for (const Case& c : cases) {
        ComPtr<IGraphBuilder> g = create<IGraphBuilder>(CLSID_FilterGraph);
        // The capture encloses only the load. It has to be ended in every round, which the next
        // check does by fetching the text, before another capture may start.
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadText(g.get(), c.text), c.expected) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << c.what << ": the caller reports, not the loader";
        EXPECT_NE(media::lastGraphLoadError().find(c.message), std::string::npos)
            << c.what << ": " << media::lastGraphLoadError();
        ComPtr<IEnumFilters> e;
        g->EnumFilters(e.put());
        ComPtr<IBaseFilter> f;
        EXPECT_NE(e->Next(1, f.put(), nullptr), S_OK) << c.what << ": graph not empty";
    }
    // A connection that no longer connects is named by its own line, not the last one.
    const std::string rgb24 = com::guidToString(MEDIASUBTYPE_RGB24);
    const std::size_t connect = good.find("CONNECT 0");
    ASSERT_NE(connect, std::string::npos);
    std::string wrongType = good;
    // The search starts at the first CONNECT line, so the subtype replaced belongs to the
    // connection's type and not to anything saved earlier. The source still offers RGB24, so the
    // pins refuse the RGB32 asked of them.
    wrongType.replace(wrongType.find(rgb24, connect), rgb24.size(), com::guidToString(MEDIASUBTYPE_RGB32));
    // Lines count from 1, so the number is the newlines before the CONNECT text plus one: with
    // four newlines ahead of it, the line is 5.
    const int line = int(std::count(good.begin(), good.begin() + long(connect), '\n')) + 1;
    ComPtr<IGraphBuilder> g = create<IGraphBuilder>(CLSID_FilterGraph);
    EXPECT_TRUE(FAILED(loadText(g.get(), wrongType)));
    EXPECT_NE(media::lastGraphLoadError().find("graph line " + std::to_string(line) + ": pins"),
              std::string::npos)
        << media::lastGraphLoadError();
}

TEST_F(MediaGraphPersistTest, FileThatIsNoStorageFileFailsToLoad) {
    auto file = tempFile("garbage.grf");
    std::ofstream(file, std::ios::binary) << "definitely not a storage file";
    std::string error;
    EXPECT_TRUE(FAILED(media::loadGraphFile(graph.get(), com::utf8ToUtf16(file.string()).c_str(), &error)));
    // The error text must name the file, so that a caller can print it as it is.
    EXPECT_NE(error.find("garbage.grf"), std::string::npos) << error;
    EXPECT_TRUE(filters().empty());
}

}  // namespace
