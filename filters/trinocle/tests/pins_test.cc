// The filter's pins in a real graph: numbering, media types, allocators and uncopied frames.
#include <gtest/gtest.h>

#include "media/kit/allocator.h"
#include "media_types.h"
#include "trinocle/testing/filter_graph.h"

namespace trinocle::test {
namespace {

// Adds one shorthand to the shared graph fixture, so that a test can ask a pin about a media type
// without having to take its address.
class PinsTest : public TrinocleGraphTest {
  protected:
    PinsTest() : TrinocleGraphTest("trinocle_pins") {}
    HRESULT accepts(IPin* p, const CMediaType& mt) { return p->QueryAccept(&mt); }
};

// Pins come in pairs: pin n belongs to camera n / 2, even numbers are inputs and odd ones outputs,
// so pin 3 is the output of camera 1. Without trackers set there are no cameras and no pins.
TEST_F(PinsTest, PinsAreNumberedInputThenOutputPerCamera) {
    EXPECT_EQ(object->GetPinCount(), 0);
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    ASSERT_EQ(object->GetPinCount(), 4);
    // Two cameras own pins 0 to 3, so 4 is the first number past the end; out-of-range numbers
    // give null, not an error code.
    EXPECT_EQ(object->GetPin(4), nullptr);
    EXPECT_EQ(object->GetPin(-1), nullptr);
    const char16_t* names[] = {u"Input 0", u"Output 0", u"Input 1", u"Output 1"};
    for (int n = 0; n < 4; ++n) {
        PIN_INFO info{};
        ASSERT_EQ(pin(n)->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.achName), names[n]);
        EXPECT_EQ(info.dir, n % 2 == 0 ? PINDIR_INPUT : PINDIR_OUTPUT);
        EXPECT_EQ(info.pFilter, base.get());
        // QueryPinInfo returns the filter with a reference added for the caller; without this
        // Release every round would leave one behind.
        info.pFilter->Release();
    }

    // A count change advances the pin version: older enumerators go out of sync.
    ComPtr<IEnumPins> pins;
    // This enumerator belongs to the pin version with four pins; the count change below makes it
    // stale.
    ASSERT_EQ(base->EnumPins(pins.put()), S_OK);
    ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
    ComPtr<IPin> first;
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(1, first.put(), &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(object->GetPinCount(), 6);
}

// Lowering the camera count must not pull a pin away from someone who still holds a reference to
// it. The pin keeps its name, but it no longer speaks for a camera and refuses all types offered
// here.
TEST_F(PinsTest, RemovedPinStaysValidWhileHeldButIsDetached) {
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    ComPtr<IPin> held(pin(3));  // output 1
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    EXPECT_EQ(object->GetPinCount(), 2);
    PIN_INFO info{};
    ASSERT_EQ(held->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Output 1");
    info.pFilter->Release();
    const CMediaType mt = rgb(320, 240);
    // QueryAccept turns a failed type check into S_FALSE, so the tests compare with S_FALSE and
    // not with an error code.
    EXPECT_EQ(held->QueryAccept(&mt), S_FALSE);
    // Camera 1 comes back with new pins: the old one stays detached rather than serving it.
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    // The new pin 3 accepts the type that the old one, also named Output 1, still refuses below.
    EXPECT_EQ(accepts(pin(3), mt), S_OK);
    EXPECT_EQ(held->QueryAccept(&mt), S_FALSE);
}

// Code 0 allows any size, 1 only 320x240 and 2 only 640x480. The code limits just the size; the
// pixel format is judged separately, which is why YUY2 is refused even under code 0.
TEST_F(PinsTest, ImageSizeCodeDecidesWhatAnUnconnectedCameraAccepts) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    struct Case {
        int sizeCode;
        CMediaType type;
        HRESULT expected;
    } cases[] = {
        {0, rgb(640, 480), S_OK},
        {0, rgb(320, 240), S_OK},
        {0, rgb(352, 288), S_OK},
        {1, rgb(640, 480), S_FALSE},
        {1, rgb(320, 240), S_OK},
        {2, rgb(640, 480), S_OK},
        {2, rgb(320, 240), S_FALSE},
        {0, rgb(320, 240, 32), S_OK},
        {0, media::makeVideoType(MEDIASUBTYPE_YUY2, 320, 240, 16), S_FALSE},
        {0, media::makeVideoType(MEDIASUBTYPE_IYUV, 320, 240, 12), S_OK},
        {0, media::makeVideoType(MEDIASUBTYPE_YVU9, 320, 240, 9), S_OK},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(trinocle->SetImageSize(c.sizeCode), S_OK);
        // No connection is made in the loop, so no type gets fixed and one camera can serve every
        // case. Both pins must agree, as they share the camera's type.
        EXPECT_EQ(accepts(pin(0), c.type), c.expected) << "code " << c.sizeCode;
        EXPECT_EQ(accepts(pin(1), c.type), c.expected) << "code " << c.sizeCode;
    }
    EXPECT_EQ(trinocle->SetImageSize(3), E_INVALIDARG);
    // RGB24 with a 32-bit count describes no real frame.
    CMediaType odd = rgb(320, 240);
    // The subtype still says RGB24 while the header now claims 32 bits, so the two contradict each
    // other.
    HEADER(odd.Format())->biBitCount = 32;
    EXPECT_EQ(accepts(pin(0), odd), S_FALSE);
}

// Proposals run through four formats at 640x480, then the same four at 320x240, and the order is
// part of what is tested. Position 4 is therefore IYUV again, at the smaller size.
TEST_F(PinsTest, UnconnectedCameraProposesEightTypes) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    struct Row {
        GUID subtype;
        DWORD compression;
        LONG width, height;
        WORD bits;
    } rows[] = {
        {MEDIASUBTYPE_IYUV, MAKEFOURCC('I', 'Y', 'U', 'V'), 640, 480, 12},
        {MEDIASUBTYPE_RGB24, BI_RGB, 640, 480, 24},
        {MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 640, 480, 12},
        {MEDIASUBTYPE_RGB32, BI_RGB, 640, 480, 32},
        {MEDIASUBTYPE_IYUV, MAKEFOURCC('I', 'Y', 'U', 'V'), 320, 240, 12},
        {MEDIASUBTYPE_RGB24, BI_RGB, 320, 240, 24},
        {MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 320, 240, 12},
        {MEDIASUBTYPE_RGB32, BI_RGB, 320, 240, 32},
    };
    auto* input = static_cast<CBasePin*>(object->GetPin(0));
    auto* output = static_cast<CBasePin*>(object->GetPin(1));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        CMediaType mt;
        ASSERT_EQ(input->GetMediaType(i, &mt), S_OK);
        CMediaType fromOutput;
        ASSERT_EQ(output->GetMediaType(i, &fromOutput), S_OK);
        // Either pin may be asked first during a connection, so both have to offer the same list
        // in the same order.
        EXPECT_TRUE(mt == fromOutput);
        const Row& r = rows[i];
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, r.subtype);
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        // Multiplied out before the division: 640 * 480 * 12 / 8 gives 460800 bytes for IYUV,
        // where the 12 bits are an average over the planes and not a whole number of bytes per
        // pixel.
        const DWORD imageSize = DWORD(r.width) * r.height * r.bits / 8;
        EXPECT_EQ(mt.lSampleSize, imageSize);
        const VIDEOINFOHEADER* vih = mt.VideoInfo();
        ASSERT_NE(vih, nullptr);
        // Empty source and target rectangles stand for the whole picture.
        EXPECT_EQ(vih->rcSource.right - vih->rcSource.left, 0);
        EXPECT_EQ(vih->rcTarget.bottom, 0);
        // Bits per second at 30 frames: 640x480 in RGB24 gives 221184000.
        EXPECT_EQ(vih->dwBitRate, DWORD(r.width) * r.height * r.bits * 30);
        // Counted in units of 100 ns, so 333333 is one thirtieth of a second.
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
        EXPECT_EQ(vih->bmiHeader.biSize, 40u);
        EXPECT_EQ(vih->bmiHeader.biWidth, r.width);
        EXPECT_EQ(vih->bmiHeader.biHeight, r.height);
        EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
        EXPECT_EQ(vih->bmiHeader.biBitCount, r.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, r.compression);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, imageSize);
        EXPECT_EQ(accepts(pin(0), mt), S_OK);  // every proposal passes the filter's own check
    }
    CMediaType mt;
    EXPECT_EQ(input->GetMediaType(-1, &mt), E_INVALIDARG);
    // The end of the list is a success code, so a caller has to compare with it; FAILED would not
    // notice it.
    EXPECT_EQ(input->GetMediaType(8, &mt), VFW_S_NO_MORE_ITEMS);
}

// Connecting one pin settles the type for the whole camera: the output then has a single proposal,
// the input's type, and refuses another size or bit count even though the size code allows them.
TEST_F(PinsTest, FirstConnectionFixesTheCameraTypeForBothPins) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    PushSource* source = addSource({rgb(320, 240)});
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), pin(0), nullptr), S_OK);

    auto* output = static_cast<CBasePin*>(object->GetPin(1));
    CMediaType proposed;
    ASSERT_EQ(output->GetMediaType(0, &proposed), S_OK);
    EXPECT_TRUE(proposed == rgb(320, 240));
    EXPECT_EQ(output->GetMediaType(1, &proposed), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(accepts(pin(1), rgb(320, 240)), S_OK);
    EXPECT_EQ(accepts(pin(1), rgb(640, 480)), S_FALSE);
    EXPECT_EQ(accepts(pin(1), rgb(320, 240, 32)), S_FALSE);

    // Reconnecting accepts only the same type, whatever the size code says.
    ASSERT_EQ(pin(0)->Disconnect(), S_OK);
    // Disconnect acts on one pin only, so each end of the connection has to be told.
    ASSERT_EQ(source->pin().Disconnect(), S_OK);
    // Code 2 would refuse 320x240 for a camera without a type. The fixed type is compared first,
    // so the old source still connects and the 640x480 one does not.
    ASSERT_EQ(trinocle->SetImageSize(2), S_OK);
    PushSource* other = addSource({rgb(640, 480)});
    EXPECT_TRUE(FAILED(graph->ConnectDirect(&other->pin(), pin(0), nullptr)));
    EXPECT_EQ(graph->ConnectDirect(&source->pin(), pin(0), nullptr), S_OK);
}

// Frames pass through uncopied, so source, filter and sink have to share one allocator: the input
// takes the source's, and the output offers that same one downstream.
TEST_F(PinsTest, InputKeepsTheSourceAllocatorWithFiveBuffersAndOutputPassesItOn) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin(0)->QueryInterface(IID_IMemInputPin, input.putVoid()), S_OK);
    ComPtr<IMemAllocator> none;
    // Before a connection there is no allocator, and the input makes none of its own when asked.
    EXPECT_EQ(input->GetAllocator(none.put()), VFW_E_NO_ALLOCATOR);
    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(input->GetAllocatorRequirements(&props), E_NOTIMPL);

    PushSource* source = addSource({rgb(320, 240)});
    RecordingSink* sink = addSink();
    // The output has nothing to pass on before its input is connected.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(pin(1), &sink->pin(), nullptr)));

    ASSERT_EQ(graph->ConnectDirect(&source->pin(), pin(0), nullptr), S_OK);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.put()), S_OK);
    // Compared as pointers: it must be the source's very object, not another one with equal
    // properties.
    EXPECT_EQ(allocator.get(), source->pin().Allocator());
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 5);

    // In order: 7 buffers, 1000 bytes each, alignment 16, no prefix. The buffer size is
    // deliberately below one frame, which needs 320 * 240 * 3 = 230400 bytes.
    const ALLOCATOR_PROPERTIES wanted{7, 1000, 16, 0};
    sink->pin().requirements = &wanted;
    ASSERT_EQ(graph->ConnectDirect(pin(1), &sink->pin(), nullptr), S_OK);
    EXPECT_EQ(sink->pin().notified, allocator.get());
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    // The sink's wish raises the count from 5 to 7 on the shared allocator, while the buffer size
    // must not shrink to the 1000 it asked for.
    EXPECT_EQ(props.cBuffers, 7);
    EXPECT_EQ(props.cbAlign, 16);
    EXPECT_GE(props.cbBuffer, LONG(320 * 240 * 3));
}

TEST_F(PinsTest, FramesReachDownstreamInTheSourcesOwnBuffers) {
    ASSERT_EQ(trinocle->SetTrackers(1, nullptr), S_OK);
    PushSource* source = addSource({rgb(320, 240)});
    RecordingSink* sink = addSink();
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), pin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pin(1), &sink->pin(), nullptr), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);

    std::vector<PushSource::Pushed> pushed;
    // Each frame carries its own number as its first byte and as a multiple of the frame time, so
    // a swapped or repeated frame would show.
    for (int i = 0; i < 8; ++i) pushed.push_back(source->push(i * 333333, BYTE(i)));
    // Checked right after the last push without waiting: a push has to return only after its frame
    // has gone downstream.
    ASSERT_EQ(sink->received.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pushed[i].delivered, S_OK);
        // Equal sample and buffer pointers prove that nothing was copied; equal contents alone
        // would not.
        EXPECT_EQ(sink->received[i].sample, pushed[i].sample);
        EXPECT_EQ(sink->received[i].buffer, pushed[i].buffer);
        EXPECT_EQ(sink->received[i].first, BYTE(i));
        EXPECT_EQ(sink->received[i].start, i * 333333);
    }
    ASSERT_EQ(control->Stop(), S_OK);
    // Stopped: the input refuses frames, nothing more goes downstream.
    EXPECT_NE(source->push(9 * 333333).delivered, S_OK);
    EXPECT_EQ(sink->received.size(), 8u);
}

}  // namespace
}  // namespace trinocle::test
