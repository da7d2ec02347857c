// GUID text, initialisation, task memory, built-in classes with aggregation, memory and file streams,
// message posting.
#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "com/cunknown.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/stream.h"
#include "com/utf.h"
#include "com/window.h"
#include "test_util.h"

namespace {

// Contains hex letters, so parsing the lower-case text below exercises case handling.
QUENSA_GUID(kSample, 0xE08D9471, 0x8C14, 0x4547, 0x9B, 0x61, 0x0D, 0x8A, 0x89, 0xE7, 0xC4, 0x2B);

TEST(ComGuid, FormatsAndParsesBracedForm) {
    EXPECT_EQ(com::guidToString(kSample), "{E08D9471-8C14-4547-9B61-0D8A89E7C42B}");
    EXPECT_EQ(com::guidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(com::guidToWideString(kSample), u"{E08D9471-8C14-4547-9B61-0D8A89E7C42B}");
    EXPECT_EQ(com::guidFromString("{e08d9471-8c14-4547-9b61-0d8a89e7c42b}"), kSample);
    EXPECT_EQ(com::guidFromString(u"{E08D9471-8C14-4547-9B61-0D8A89E7C42B}"), kSample);
}

// Each text breaks one part of the braced form: missing braces, an extra digit, a moved dash, a
// non-hex letter, a space for a dash, a sign. The moved dash and the plus sign keep the length at
// 38, so checking the length alone would let them through.
TEST(ComGuid, RejectsMalformedText) {
    for (const char* bad :
         {"", "E08D9471-8C14-4547-9B61-0D8A89E7C42B", "{E08D9471-8C14-4547-9B61-0D8A89E7C42B",
          "{E08D9471-8C14-4547-9B61-0D8A89E7C42BA}", "{E08D9471-8C14-4547-9B610D8A89E7C42B-}",
          "{G08D9471-8C14-4547-9B61-0D8A89E7C42B}", "{E08D9471 8C14-4547-9B61-0D8A89E7C42B}",
          "{+08D9471-8C14-4547-9B61-0D8A89E7C42B}"})
        EXPECT_FALSE(com::guidFromString(std::string_view(bad))) << bad;
    CLSID c;
    EXPECT_EQ(CLSIDFromString(u"{nope}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{E08D9471-8C14-4547-9B61-0D8A89E7C42B}", &c), S_OK);
    EXPECT_EQ(c, kSample);
}

TEST(ComGuid, StringFromGuid2NeedsRoomForTheNul) {
    // Two braces, 32 hex digits and four dashes make 38 characters, and the NUL makes 39. The
    // return value counts the NUL, and 0 means the buffer was too small.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{E08D9471-8C14-4547-9B61-0D8A89E7C42B}");
    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &s), S_OK);
    EXPECT_EQ(std::u16string(s), u"{E08D9471-8C14-4547-9B61-0D8A89E7C42B}");
    // StringFromCLSID allocates the text as task memory, which the caller owns and frees.
    CoTaskMemFree(s);
}

TEST(ComGuid, OrdersAndHashesByValue) {
    GUID a = kSample, b = kSample;
    // Changes the last byte from 0x2B to 0x2A, so equality and ordering must look at all 16 bytes
    // to tell the two apart.
    b.Data4[7] ^= 1;
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b || b < a);
    // Three values go in but a and kSample are equal, so two remain.
    std::unordered_set<GUID> set{a, b, kSample};
    EXPECT_EQ(set.size(), 2u);
}

// S_FALSE still counts as an initialisation and needs its own CoUninitialize, while the refused
// RPC_E_CHANGED_MODE call does not. That is why two calls balance the three attempts on this
// thread.
TEST(ComRuntime, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    HRESULT other = E_FAIL;
    // A new thread has no mode yet, so it may pick the apartment model while this one stays
    // multithreaded. The join orders the write to other before the check.
    std::thread([&] {
        other = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
    CoUninitialize();
    // S_OK rather than S_FALSE shows that the count had returned to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

// A built-in aggregatable class with one interface, to check the aggregation rules.
QUENSA_GUID(CLSID_Inner, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01);
QUENSA_GUID(IID_IInnerThing, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02);
struct IInnerThing : IUnknown {
    STDMETHOD_(int, Answer)() PURE;

  protected:
    // Protected and non-virtual, so nobody can delete through the interface; lifetime is governed
    // by Release.
    ~IInnerThing() = default;
};

// Constructed minus destroyed Inner objects; the tests expect it back at 0 when they finish.
int g_innerAlive = 0;

class Inner final : public CUnknown, public IInnerThing {
  public:
    // With a null outer, CUnknown makes the object its own controlling unknown. Otherwise it
    // stores outer without taking a reference.
    explicit Inner(IUnknown* outer) : CUnknown("Inner", outer) { ++g_innerAlive; }
    ~Inner() override { --g_innerAlive; }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast selects the IInnerThing base, whose address must be what lands in the void
        // pointer. GetInterface then calls AddRef through that interface, so an aggregated object
        // charges the reference to its outer object.
        if (riid == IID_IInnerThing) return GetInterface(static_cast<IInnerThing*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(int) Answer() override { return 42; }

    // Creator registered for CLSID_Inner. The count starts at 0 and the temporary reference makes
    // it 1. A successful IID_IUnknown query makes it 2 and the release leaves 1 for the caller; a
    // failed query leaves 0 after the release, which deletes the object.
    static HRESULT create(IUnknown* outer, REFIID riid, void** ppv) {
        auto* p = new Inner(outer);
        p->NonDelegatingAddRef();
        HRESULT hr = p->NonDelegatingQueryInterface(riid, ppv);
        p->NonDelegatingRelease();
        return hr;
    }
};

// An outer object that aggregates Inner and exposes IInnerThing through it.
class Outer final : public CUnknown {
  public:
    Outer() : CUnknown("Outer", nullptr) {}
    HRESULT init() {
        // An aggregated object must be requested as IID_IUnknown: that pointer is the
        // non-delegating one, which counts on the inner object itself. Holding it therefore adds
        // nothing to this object's count and creates no reference cycle. Run init before querying
        // IInnerThing, which goes through m_inner.
        return CoCreateInstance(CLSID_Inner, GetNonDelegatingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                m_inner.putVoid());
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Reaches Inner's own query, since m_inner is non-delegating, yet the interface returned
        // counts its reference on this object.
        if (riid == IID_IInnerThing) return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    long refs() const { return m_cRef.load(); }
    ComPtr<IUnknown> m_inner;  // the inner object's non-delegating unknown
};

TEST(ComAggregation, InnerDelegatesToTheOuterObject) {
    com::registerBuiltinClass(CLSID_Inner, Inner::create);
    auto* outer = new Outer;
    outer->NonDelegatingAddRef();
    ASSERT_EQ(outer->init(), S_OK);
    EXPECT_EQ(g_innerAlive, 1);

    IInnerThing* thing = nullptr;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IInnerThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(thing->Answer(), 42);
    // The inner interface counts references on the outer object and answers for it.
    EXPECT_EQ(outer->refs(), 2);
    // COM identity rule: asking any interface of the aggregate for IUnknown must give the same
    // pointer, here the outer object's. This adds a third reference, and the two releases below
    // bring the count back to 1.
    IUnknown* viaInner = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)), S_OK);
    EXPECT_EQ(viaInner, outer->GetNonDelegatingUnknown());
    viaInner->Release();
    thing->Release();
    EXPECT_EQ(outer->refs(), 1);

    // Drops the last reference, so Outer is deleted and its m_inner member releases Inner in turn.
    outer->NonDelegatingRelease();
    EXPECT_EQ(g_innerAlive, 0);
    com::registerBuiltinClass(CLSID_Inner, nullptr);
}

TEST(ComAggregation, OuterWithAnInterfaceOtherThanIUnknownIsRefused) {
    com::registerBuiltinClass(CLSID_Inner, Inner::create);
    // Lives on the stack with a count of zero. An AddRef and Release pair on it would reach zero
    // and run delete this, so the refusal must come without touching its count.
    Outer outer;
    // A non-null start value proves that the failed call clears the output pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Inner, outer.GetNonDelegatingUnknown(), CLSCTX_INPROC_SERVER,
                               IID_IInnerThing, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_innerAlive, 0);
    com::registerBuiltinClass(CLSID_Inner, nullptr);
}

TEST(ComRuntime, BuiltinClassesAnswerEveryInProcessContext) {
    com::registerBuiltinClass(CLSID_Inner, Inner::create);
    for (DWORD ctx : {CLSCTX_INPROC_SERVER, CLSCTX_INPROC_HANDLER, CLSCTX_LOCAL_SERVER, CLSCTX_ALL}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(CoCreateInstance(CLSID_Inner, nullptr, ctx, IID_IUnknown, p.putVoid()), S_OK) << ctx;
    }
    void* p = nullptr;
    // A context with no bits set names no place to run the class, so it is refused even though the
    // class is registered.
    EXPECT_EQ(CoCreateInstance(CLSID_Inner, nullptr, 0, IID_IUnknown, &p), E_INVALIDARG);
    ComPtr<IClassFactory> f;
    ASSERT_EQ(CoGetClassObject(CLSID_Inner, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.putVoid()),
              S_OK);
    ComPtr<IUnknown> obj;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, obj.putVoid()), S_OK);
    com::registerBuiltinClass(CLSID_Inner, nullptr);
    // The object outlives its registration. A count of exactly 1 also shows that the objects made
    // in the loop are gone.
    EXPECT_EQ(g_innerAlive, 1);
    obj.reset();
    EXPECT_EQ(g_innerAlive, 0);
}

TEST(ComTaskMemory, AllocatesReallocatesAndFrees) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789abcdef", 16);
    // The block may move, so the old pointer is replaced; the first 16 bytes must survive the
    // growth.
    p = static_cast<char*>(CoTaskMemRealloc(p, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

TEST(ComMemoryStream, GrowsSeeksAndSharesContentWithClones) {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    ULARGE_INTEGER pos{};
    // The end is at 11, so an offset of -5 lands on 6, the start of "world".
    ASSERT_EQ(s->Seek(LARGE_INTEGER{-5}, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    char buf[16] = {};
    ASSERT_EQ(s->Read(buf, sizeof(buf), &n), S_OK);  // a short read at the end is still S_OK
    EXPECT_EQ(std::string(buf, n), "world");
    EXPECT_EQ(s->Seek(LARGE_INTEGER{-1}, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{13}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
    std::string all;
    ASSERT_EQ(com::streamContents(s, all), S_OK);
    // Offsets 11 and 12 are the gap and the mark sits at 13, giving 14 bytes. The explicit length
    // is needed because the literal contains NULs.
    EXPECT_EQ(all, std::string("hello world\0\0!", 14));

    ComPtr<IStream> c;
    ASSERT_EQ(s->Clone(c.put()), S_OK);
    // The clone moves its own position, but its write changes the bytes s reads, turning "hello"
    // into "Jello". The SetSize on s below shows in the clone's Stat the same way.
    ASSERT_EQ(c->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(c->Write("J", 1, nullptr), S_OK);
    ASSERT_EQ(com::streamContents(s, all), S_OK);
    EXPECT_EQ(all.substr(0, 5), "Jello");
    ASSERT_EQ(s->SetSize(ULARGE_INTEGER{5}), S_OK);
    STATSTG st{};
    // STATFLAG_NONAME leaves the name out, so there is no string to free.
    ASSERT_EQ(c->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 5u);
    EXPECT_EQ(st.type, STGTY_STREAM);
}

TEST(ComMemoryStream, CopyToMovesTheRequestedBytes) {
    ComPtr<IStream> a, b;
    ASSERT_EQ(com::createMemoryStream(a.put()), S_OK);
    ASSERT_EQ(com::createMemoryStream(b.put()), S_OK);
    std::string data(40000, 'x');
    // The alphabet pattern exposes a copy from the wrong place: offset 100 holds 'w' (100 % 26 is
    // 22), while offset 0 holds 'a'.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    ASSERT_EQ(a->Write(data.data(), ULONG(data.size()), nullptr), S_OK);
    ASSERT_EQ(a->Seek(LARGE_INTEGER{100}, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read{}, written{};
    ASSERT_EQ(a->CopyTo(b, ULARGE_INTEGER{30000}, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 30000u);
    EXPECT_EQ(written.QuadPart, 30000u);
    std::string out;
    ASSERT_EQ(com::streamContents(b, out), S_OK);
    EXPECT_EQ(out, data.substr(100, 30000));
}

TEST(ComFileStream, RoundTripsAndReportsMissingFiles) {
    TempDir dir;
    const std::string path = dir / "data.bin";
    ComPtr<IStream> s;
    // Without STGM_CREATE a missing file is an error and is not created.
    EXPECT_EQ(com::createFileStream(path.c_str(), STGM_READ, s.put()), STG_E_FILENOTFOUND);
    ASSERT_EQ(com::createFileStream(path.c_str(), STGM_READWRITE | STGM_CREATE, s.put()), S_OK);
    ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
    ASSERT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    s.reset();
    EXPECT_EQ(readFileBytes(path), "abcdef");

    ASSERT_EQ(com::createFileStream(path.c_str(), STGM_READ, s.put()), S_OK);
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    // Starting at 2, streamContents must still return all six bytes and then restore the position,
    // so the read below gets the last four.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{2}, STREAM_SEEK_SET, nullptr), S_OK);
    std::string all;
    ASSERT_EQ(com::streamContents(s, all), S_OK);
    EXPECT_EQ(all, "abcdef");
    char buf[8];
    ULONG n = 0;
    ASSERT_EQ(s->Read(buf, sizeof(buf), &n), S_OK);  // streamContents kept the position
    EXPECT_EQ(std::string(buf, n), "cdef");
}

struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
};
Posted g_posted{};
// The hook receives nothing but the four message arguments, so it leaves them in a global for the
// test to inspect.
BOOL recordPost(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    g_posted = {hwnd, msg, w, l};
    return TRUE;
}

TEST(ComPostMessage, FailsWithoutAWindowSystemAndUsesTheInstalledHook) {
    auto* hwnd = reinterpret_cast<HWND>(0x1234);
    com::setPostMessageHook(nullptr);
    EXPECT_EQ(PostMessage(hwnd, WM_APP, 1, 2), FALSE);
    com::setPostMessageHook(recordPost);
    EXPECT_EQ(PostMessage(hwnd, WM_USER + 7, 3, -4), TRUE);
    EXPECT_EQ(g_posted.hwnd, hwnd);
    EXPECT_EQ(g_posted.msg, WM_USER + 7);
    EXPECT_EQ(g_posted.w, 3u);
    EXPECT_EQ(g_posted.l, -4);
    // The hook is process-wide, so it is cleared to keep later tests from posting into recordPost.
    com::setPostMessageHook(nullptr);
}

TEST(ComUtf, ConvertsBothWaysAndReplacesMalformedInput) {
    // The seven bytes encode three code points of one, two and four bytes. The last lies above
    // U+FFFF and becomes a surrogate pair, so the result has four UTF-16 units.
    EXPECT_EQ(com::utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    EXPECT_EQ(com::utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(com::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(com::utf16ToUtf8(u"\xDC00x"), "\xEF\xBF\xBDx");  // a low surrogate alone

    // Each malformed sequence yields U+FFFD for its first byte and decoding resumes at the next.
    struct Case {
        const char* name;
        std::string_view in;
        std::u16string_view out;
    };
    // In the second case E2 expects two continuation bytes but meets 'a' after 82. E2 yields one
    // U+FFFD, 82 is then a stray continuation and yields another, and 'a' survives. Literals are
    // split before 'a' because a hex escape would swallow it as a digit. The last case is valid
    // and marks the upper limit, just below the rejected F4 90 80 80.
    const Case cases[] = {
        {"truncated at the end", "\xC3", u"\uFFFD"},
        {"truncated before ASCII",
         "\xE2\x82"
         "a",
         u"\uFFFD\uFFFDa"},
        {"stray continuation",
         "\x80"
         "a",
         u"\uFFFDa"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(com::utf8ToUtf16(c.in), c.out) << c.name;
}

}  // namespace
