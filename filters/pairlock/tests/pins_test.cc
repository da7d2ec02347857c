// Pairlock in a real graph, created by class id from its registered module: registration, the types
// its pins take, connection order and type propagation, the IAMStreamConfig requirement, uncopied
// samples with the upstream allocator, the half-connected end-of-stream rule and flushes.
#include <gtest/gtest.h>

#include <filesystem>

#include "com/registry.h"
#include "media/moniker.h"
#include "media/testing/modules.h"
#include "media/testing/pushfilters.h"
#include "media/testing/registry_test.h"
#include "quensa/pairlock.h"

namespace pairlock::test {
namespace {

using namespace media::test;

namespace fs = std::filesystem;

// Both types are 24 bits per pixel and so acceptable to the pins; they differ in size, so a
// comparison tells which of them a connection uses.
const CMediaType kSmall = media::makeVideoType(MEDIASUBTYPE_RGB24, 64, 48, 24);
const CMediaType kLarge = media::makeVideoType(MEDIASUBTYPE_RGB24, 96, 72, 24);

// A registry of its own per test case (ctest runs cases in parallel), with the module registered.
class PairlockGraph : public RegistryTest {
  protected:
    PairlockGraph() : RegistryTest("pairlock_filter_tests") {}
    void SetUp() override {
        // A failed ASSERT leaves only the function it stands in, so these wrappers are needed to
        // stop SetUp as well. The order matters: the private registry comes first, then the
        // module's registration in it, then creation by class id.
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(registerModules({PAIRLOCK_MODULE_PATH}));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Pairlock, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   pairlock.putVoid()),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(pairlock.get(), u"Pairlock"), S_OK);
        // Sources and sinks are only created here. connectStream adds them to the graph, which
        // lets a test leave one stream unconnected. The raw pointers drive the test filters, while
        // the ComPtr arrays own them.
        for (int i = 0; i < 2; ++i) {
            sources[i] = new PushSource({kSmall, kLarge});
            sourceFilters[i] = hold<IBaseFilter>(sources[i]);
            sinks[i] = new RecordingSink();
            sinkFilters[i] = hold<IBaseFilter>(sinks[i]);
        }
    }
    void TearDown() override {
        // Streaming ends before any filter is released, and the interfaces are let go before the
        // base class takes the registry down. control is null when SetUp failed early.
        if (control) control->Stop();
        control.reset();
        graph.reset();
        pairlock.reset();
        for (auto& f : sourceFilters) f.reset();
        for (auto& f : sinkFilters) f.reset();
        RegistryTest::TearDown();
    }

    ComPtr<IPin> in(int i) { return media::pinById(pairlock.get(), i == 0 ? u"Input1" : u"Input2"); }
    ComPtr<IPin> out(int i) { return media::pinById(pairlock.get(), i == 0 ? u"Output1" : u"Output2"); }
    // Adds source i and sink i and connects them through Pairlock's pins of number i.
    void connectStream(int i, const CMediaType* type = &kSmall) {
        ASSERT_EQ(graph->AddFilter(sourceFilters[i].get(), i == 0 ? u"Source1" : u"Source2"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkFilters[i].get(), i == 0 ? u"Sink1" : u"Sink2"), S_OK);
        // The input goes first, because Pairlock's output refuses to connect while its input is
        // unconnected. The output is given no type, so it has to come from the pins themselves.
        ASSERT_EQ(graph->ConnectDirect(&sources[i]->pin(), in(i).get(), type), S_OK);
        ASSERT_EQ(graph->ConnectDirect(out(i).get(), &sinks[i]->pin(), nullptr), S_OK);
    }
    CMediaType connectionType(IPin* pin) {
        AM_MEDIA_TYPE amt{};
        CMediaType mt;
        if (SUCCEEDED(pin->ConnectionMediaType(&amt))) {
            // The assignment makes a copy of the format block, so the one ConnectionMediaType
            // allocated can be freed at once. An unconnected pin yields an empty type.
            mt = amt;
            FreeMediaType(amt);
        }
        return mt;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> pairlock;
    PushSource* sources[2]{};
    RecordingSink* sinks[2]{};
    ComPtr<IBaseFilter> sourceFilters[2], sinkFilters[2];
};

TEST_F(PairlockGraph, RegistersItsClassAndFilterEntryAndUnregistersBoth) {
    const std::string key = "CLSID\\" + com::guidToString(CLSID_Pairlock);
    std::string name, path, model;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, key, "", name));
    EXPECT_EQ(name, "Pairlock");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "", path));
    EXPECT_EQ(fs::path(path).filename(), "pairlock.so");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", model));
    EXPECT_EQ(model, "Both");

    // Listed at exactly MERIT_DO_NOT_USE, under its name, with video pins both ways.
    auto listed = [](DWORD merit) {
        // Returns the friendly name under which the mapper lists Pairlock at the given merit, or
        // an empty string when it is not found or the query fails.
        ComPtr<IFilterMapper2> mapper;
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                         mapper.putVoid());
        // GUID_NULL as the subtype stands for any subtype, and the same pair is used for the input
        // and the output side.
        const GUID types[] = {MEDIATYPE_Video, GUID_NULL};
        ComPtr<IEnumMoniker> monikers;
        if (!mapper ||
            FAILED(mapper->EnumMatchingFilters(monikers.put(), 0, FALSE, merit, TRUE, 1, types, nullptr,
                                               nullptr, FALSE, TRUE, 1, types, nullptr, nullptr)))
            return std::u16string();
        ComPtr<IMoniker> m;
        while (monikers->Next(1, m.put(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid());
            VARIANT clsid{}, friendly{};
            if (bag && SUCCEEDED(bag->Read(u"CLSID", &clsid, nullptr)) &&
                std::u16string(clsid.bstrVal) == com::guidToWideString(CLSID_Pairlock) &&
                SUCCEEDED(bag->Read(u"FriendlyName", &friendly, nullptr))) {
                // The text is copied out before VariantClear frees the string it came from.
                std::u16string text = friendly.bstrVal;
                VariantClear(&clsid);
                VariantClear(&friendly);
                return text;
            }
            // Reached for a moniker of another filter; its class id string is freed before the
            // next turn starts with new variants.
            VariantClear(&clsid);
        }
        return std::u16string();
    };
    // The mapper treats the merit as a lower bound. Being listed at MERIT_DO_NOT_USE but not at
    // one more pins the registered merit to exactly that value.
    EXPECT_EQ(listed(MERIT_DO_NOT_USE), u"VideoSync Filter for Tarsel");
    EXPECT_EQ(listed(MERIT_DO_NOT_USE + 1), u"");

    ASSERT_EQ(callModuleExport(PAIRLOCK_MODULE_PATH, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(com::regGetString(HKEY_CLASSES_ROOT, key, "", name));
    EXPECT_EQ(listed(MERIT_DO_NOT_USE), u"");
}

TEST_F(PairlockGraph, OffersIPairlockFilterAndFourPinsByIndexAndName) {
    ComPtr<IPairlockFilter> pairing;
    ASSERT_EQ(pairlock.as(pairing), S_OK);
    // A null callback is a valid setting: the pairing step then skips the call and still delivers.
    EXPECT_EQ(pairing->SetCallback(nullptr), S_OK);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(pairlock->EnumPins(pins.put()), S_OK);
    std::vector<std::pair<std::u16string, PIN_DIRECTION>> seen;
    ComPtr<IPin> p;
    while (pins->Next(1, p.put(), nullptr) == S_OK) {
        PIN_INFO info{};
        p->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter it reports; without this release the filter
        // would outlive the test.
        if (info.pFilter) info.pFilter->Release();
        seen.push_back({info.achName, info.dir});
    }
    // The comparison covers the order too: both inputs come before both outputs, matching the pin
    // indices 0 to 3.
    EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, PIN_DIRECTION>>{{u"Input1", PINDIR_INPUT},
                                                                           {u"Input2", PINDIR_INPUT},
                                                                           {u"Output1", PINDIR_OUTPUT},
                                                                           {u"Output2", PINDIR_OUTPUT}}));
}

TEST_F(PairlockGraph, RefusesTypesOtherThanTwentyFourBitVideoInfoOnEveryPin) {
    // Only the first stream is connected, so each refused type is tried on connected and on
    // unconnected pins.
    connectStream(0);
    CMediaType noFormat = kSmall;
    // The format block stays as it was and only its declared type changes, so the refusal must
    // come from the format type.
    noFormat.SetFormatType(&FORMAT_None);
    CMediaType shortFormat = kSmall;
    // The block ends four bytes before a whole VIDEOINFOHEADER, so its length alone must be enough
    // for a refusal.
    shortFormat.SetFormat(kSmall.Format(), sizeof(VIDEOINFOHEADER) - 4);
    const struct {
        const char* name;
        CMediaType type;
    } refused[] = {
        {"Rgb32", media::makeVideoType(MEDIASUBTYPE_RGB32, 64, 48, 32)},
        {"NoVideoInfoFormat", noFormat},
        {"FormatShorterThanVideoInfo", shortFormat},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(in(i)->QueryAccept(&c.type), S_OK);
            EXPECT_NE(out(i)->QueryAccept(&c.type), S_OK);
        }
    }
    // The counter-check: this input is unconnected and still takes a good type, so the refusals
    // above were about the types.
    EXPECT_EQ(in(1)->QueryAccept(&kSmall), S_OK);

    // A source offering only 32-bit frames cannot connect.
    PushSource* rgb32 = new PushSource({media::makeVideoType(MEDIASUBTYPE_RGB32, 64, 48, 32)});
    ComPtr<IBaseFilter> keep = hold<IBaseFilter>(rgb32);
    ASSERT_EQ(graph->AddFilter(keep.get(), u"Rgb32"), S_OK);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(&rgb32->pin(), in(1).get(), nullptr)));
    EXPECT_FALSE(connectedTo(in(1)));
}

// The output has no types of its own. It passes on what lies upstream of its input, so both
// listing types and connecting fail until that input is connected, even with a type the pin would
// otherwise take.
TEST_F(PairlockGraph, OutputBeforeItsInputIsNotConnected) {
    ASSERT_EQ(graph->AddFilter(sinkFilters[0].get(), u"Sink1"), S_OK);
    ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(out(0)->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph->ConnectDirect(out(0).get(), &sinks[0]->pin(), &kSmall), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(connectedTo(out(0)));
}

TEST_F(PairlockGraph, UpstreamPinWithoutStreamConfigIsRefused) {
    // The type offered is acceptable, which leaves the absent IAMStreamConfig as the reason for
    // the failure.
    PushSource* plain = new PushSource({kSmall}, /*streamConfig=*/false);
    ComPtr<IBaseFilter> keep = hold<IBaseFilter>(plain);
    ASSERT_EQ(graph->AddFilter(keep.get(), u"Plain"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(&plain->pin(), in(0).get(), &kSmall), E_UNEXPECTED);
    // The requirement is checked in CompleteConnect, after the type has been agreed, so both ends
    // are tested for having been disconnected again.
    EXPECT_FALSE(connectedTo(in(0)));
    EXPECT_FALSE(connectedTo(&plain->pin()));
}

TEST_F(PairlockGraph, OutputOffersWhatItsUpstreamOffersAndFollowsAnInputReconnection) {
    connectStream(0, &kSmall);
    // The output's proposals are the source's.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out(0)->EnumMediaTypes(types.put()), S_OK);
    std::vector<CMediaType> offered;
    AM_MEDIA_TYPE* amt = nullptr;
    while (types->Next(1, &amt, nullptr) == S_OK) {
        // The vector entry holds its own copy, so DeleteMediaType may free the structure and its
        // format block.
        offered.emplace_back(*amt);
        DeleteMediaType(amt);
    }
    // The order counts as well: the source's preferred type has to stay first.
    EXPECT_EQ(offered, (std::vector<CMediaType>{kSmall, kLarge}));
    EXPECT_EQ(connectionType(&sinks[0]->pin()), kSmall);

    // The input comes back with another type: the output is reconnected with it.
    ASSERT_EQ(graph->Disconnect(in(0).get()), S_OK);
    // Disconnect breaks one end only, so it is called for each of the two pins. Pairlock's output
    // stays connected to the sink, which is what makes the next connection a reconnection.
    ASSERT_EQ(graph->Disconnect(&sources[0]->pin()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(&sources[0]->pin(), in(0).get(), &kLarge), S_OK);
    // Both ends are checked, since the output and the sink each keep a type of their own and must
    // change together.
    EXPECT_EQ(connectionType(out(0).get()), kLarge);
    EXPECT_EQ(connectionType(&sinks[0]->pin()), kLarge);
    // And the downstream pin has the new upstream allocator.
    EXPECT_EQ(sinks[0]->pin().notified, sources[0]->pin().Allocator());
}

TEST_F(PairlockGraph, PairsLeaveUncopiedWithTheUpstreamAllocatorAndOneMediaTime) {
    connectStream(0);
    connectStream(1);
    for (int i = 0; i < 2; ++i) {
        // Checked first because two null pointers would pass the comparison that follows.
        ASSERT_NE(sources[i]->pin().Allocator(), nullptr);
        EXPECT_EQ(sinks[i]->pin().notified, sources[i]->pin().Allocator()) << "stream " << i;
    }
    ASSERT_EQ(control->Run(), S_OK);
    // Times are in units of 100 ns, so these three samples lie about 33 ms apart. The first fills
    // the slot of Input1; the other two find it full and are dropped, so the oldest sample is the
    // one that waits.
    const auto first = sources[0]->push(0);
    sources[0]->push(333333);  // dropped: Input1 already holds one
    sources[0]->push(666666);
    EXPECT_TRUE(sinks[0]->snapshot().empty());
    // This sample completes the pair although its start time, 100000, differs from the held
    // sample's 0. The snapshots are taken without waiting, so delivery has to happen inside this
    // push.
    const auto partner = sources[1]->push(100000);
    const auto got1 = sinks[0]->snapshot(), got2 = sinks[1]->snapshot();
    ASSERT_EQ(got1.size(), 1u);
    ASSERT_EQ(got2.size(), 1u);
    // The same sample object must arrive, not an equal one; this is how the test sees that nothing
    // was copied.
    EXPECT_EQ(got1[0].sample, first.sample);
    EXPECT_EQ(got2[0].sample, partner.sample);
    EXPECT_EQ(got1[0].start, 0);  // own start times kept
    EXPECT_EQ(got2[0].start, 100000);
    // The count belongs to the whole module and is not reset, so the test relies on relations and
    // not on a fixed number: both streams carry the same start, and stop is one higher.
    EXPECT_EQ(got1[0].mediaStart, got2[0].mediaStart);
    EXPECT_EQ(got1[0].mediaStop, got1[0].mediaStart + 1);

    // The next pair continues the module's count; a Stop and Run do not restart it.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The arrival order is reversed here, so this time the sample on Input1 completes the pair. If
    // the first pair carried 5 and 6, this one must carry 6 and 7.
    sources[1]->push(0);
    sources[0]->push(0);
    const auto next = sinks[0]->snapshot();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].mediaStart, got1[0].mediaStart + 1);
    EXPECT_EQ(sinks[1]->snapshot()[1].mediaStart, got1[0].mediaStart + 1);
}

TEST_F(PairlockGraph, OnlyInput1ConnectedEndsItsStreamOnPauseAndNeverPairs) {
    connectStream(0);
    // With Input2 unconnected no pair can ever form, so Pause itself sends end of stream to keep
    // the sink from waiting for data.
    ASSERT_EQ(control->Pause(), S_OK);
    {
        std::lock_guard l(sinks[0]->lock);
        // A lower bound suffices, since the test is about the stream having ended and not about
        // how often that was announced.
        EXPECT_GE(sinks[0]->endOfStream, 1);
    }
    ASSERT_EQ(control->Run(), S_OK);
    // The source gets S_OK whether its sample is held, as the first one is, or dropped, as the
    // next two are; a missing partner is no error for upstream.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sources[0]->push(k * 333333).delivered, S_OK);
    EXPECT_TRUE(sinks[0]->snapshot().empty());
}

TEST_F(PairlockGraph, SampleRefusedForItsTypeIsNotKeptForAPair) {
    connectStream(0);
    connectStream(1);
    ASSERT_EQ(control->Run(), S_OK);
    const CMediaType rgb32 = media::makeVideoType(MEDIASUBTYPE_RGB32, 64, 48, 32);
    // The sample carries a 32-bit type of the same picture size. It has to be refused before it
    // reaches the hold slot, or the push on the other input would complete a pair with it.
    EXPECT_EQ(sources[0]->push(0, {.typeChange = &rgb32}).delivered, VFW_E_INVALIDMEDIATYPE);
    sources[1]->push(0);
    EXPECT_TRUE(sinks[0]->snapshot().empty());
    EXPECT_TRUE(sinks[1]->snapshot().empty());
}

TEST_F(PairlockGraph, HeldSampleSurvivesAFlushAndIsReleasedByPause) {
    connectStream(0);
    connectStream(1);
    ASSERT_EQ(control->Run(), S_OK);
    // Only Input1 has a sample, so it stays in its slot when the flush begins.
    const auto held = sources[0]->push(0);
    ASSERT_EQ(in(0)->BeginFlush(), S_OK);
    EXPECT_EQ(sources[0]->push(333333).delivered, S_FALSE);  // refused while flushing
    ASSERT_EQ(in(0)->EndFlush(), S_OK);
    {
        std::lock_guard l(sinks[0]->lock);
        // Exactly one of each: the input passes a flush on to its own output once.
        EXPECT_EQ(sinks[0]->beginFlush, 1);
        EXPECT_EQ(sinks[0]->endFlush, 1);
    }
    // Ending the flush does not send the held sample; it goes on waiting for a partner.
    EXPECT_TRUE(sinks[0]->snapshot().empty());
    sources[1]->push(0);
    auto got = sinks[0]->snapshot();
    ASSERT_EQ(got.size(), 1u);
    // The sample from before the flush is the one delivered; the one refused during the flush, at
    // 333333, left no trace in the slot.
    EXPECT_EQ(got[0].sample, held.sample);

    // Pausing a running graph empties the slots: a lone arrival afterwards finds no partner.
    sources[0]->push(666666);
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    sources[1]->push(999999);
    // Each sink still has just the one sample from the earlier pair. Had the slot survived Pause,
    // the push on Input2 would have made it two.
    EXPECT_EQ(sinks[0]->snapshot().size(), 1u);
    EXPECT_EQ(sinks[1]->snapshot().size(), 1u);
}

}  // namespace
}  // namespace pairlock::test
