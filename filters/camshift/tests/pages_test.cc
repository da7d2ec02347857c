// The property pages of the CamShift filter and the Bouncing Ball in the property frame, driven by an
// answer script: what they show, what they apply, and what they refuse.
#include <gtest/gtest.h>

#include "ball_filter.h"
#include "ball_page.h"
#include "camshift_filter.h"
#include "camshift_page.h"
#include "probe.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"

namespace {

// The property frame creates its pages by class id, so a test gets no pointer back. createPage
// leaves the page here, and show reads it once the frame's dialog is up. It holds no reference, so
// it may be used only while the frame keeps the page alive.
CBasePropertyPage* g_page = nullptr;  // the page the last frame created (UI thread)

// Taking Create as a template argument makes each instantiation a plain function, which can be
// registered as the creator of one class.
template <CUnknown* (*Create)(IUnknown*, HRESULT*)>
HRESULT createPage(IUnknown* outer, REFIID riid, void** ppv) {
    HRESULT hr = S_OK;
    CUnknown* page = Create(outer, &hr);
    if (!page) return hr;
    g_page = dynamic_cast<CBasePropertyPage*>(page);
    // The temporary reference spans the query: if the query fails, the release below lets the page
    // go, and if it succeeds, the caller's reference is the one that remains.
    page->NonDelegatingAddRef();
    hr = page->NonDelegatingQueryInterface(riid, ppv);
    page->NonDelegatingRelease();
    return hr;
}

// Builds a filter straight from its CreateInstance, without registration; the reference taken by
// the query goes into p, which then owns the object.
template <class I>
ComPtr<I> make(CUnknown* (*create)(IUnknown*, HRESULT*)) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    ComPtr<I> p;
    object->NonDelegatingQueryInterface(InterfaceId<I>::value, p.putVoid());
    return p;
}

std::string text(HWND dialog, int id) {
    char buffer[512] = {};
    GetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

class FilterPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::initialize());
        // OleCreatePropertyFrame knows pages only by class id, so both pages need a registered
        // creator before a frame is opened.
        com::registerBuiltinClass(CLSID_CamShiftPropertyPage,
                                  createPage<camshift::CamShiftPage::CreateInstance>);
        com::registerBuiltinClass(CLSID_BouncingBallPropertyPage,
                                  createPage<bouncingball::BallPage::CreateInstance>);
        ui::setAnswerScript(&m_script);
    }
    void TearDown() override {
        // The script is a member of this fixture, so it is taken out before the fixture is
        // destroyed; the messages still queued are then handled here and not in the next test.
        ui::setAnswerScript(nullptr);
        ui::processPendingMessages();
    }
    // The object's own pages in a frame; act gets the frame and the page's dialog.
    void show(IUnknown* object, std::function<void(HWND, HWND)> act) {
        // The page list comes from the object itself, so a filter that named the wrong page would
        // fail here too.
        auto specify = ComPtr<IUnknown>(object).as<ISpecifyPropertyPages>();
        ASSERT_TRUE(specify);
        CAUUID pages{};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);
        // The answer has to be in place before the frame opens, because the frame is modal and the
        // call below returns only after the dialog closes. For that reason act ends by clicking OK
        // or Cancel.
        m_script.answerDialog("Properties",
                              [&](HWND frame) { act(frame, g_page ? g_page->dialogWindow() : nullptr); });
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Properties", 1, &object, pages.cElems, pages.pElems,
                                         0, 0, nullptr),
                  S_OK);
        // GetPages allocates the array for its caller, who frees it once the frame no longer needs
        // it.
        CoTaskMemFree(pages.pElems);
    }
    ui::AnswerScript m_script;
};

TEST_F(FilterPages, CamShiftPageShowsTheParametersAndWhatIsTracked) {
    ComPtr<IBaseFilter> camShift = make<IBaseFilter>(camshift::CamShiftFilter::CreateInstance);
    ComPtr<IBaseFilter> ball = make<IBaseFilter>(bouncingball::BouncingBallFilter::CreateInstance);
    auto control = camShift.as<ICamShift>();
    CamShiftParams p{};
    // The current parameters are read first, so that SetParams changes just the fields assigned
    // here.
    control->GetParams(&p);
    p.bins = 33;
    p.view = 1;
    control->SetParams(&p);
    show(camShift.get(), [&](HWND frame, HWND page) {
        ASSERT_TRUE(IsWindow(page));
        const std::string params = text(page, camshift::CamShiftPage::kParams);
        EXPECT_NE(params.find("Bins 33"), std::string::npos) << params;
        EXPECT_NE(params.find("View: back projection"), std::string::npos) << params;
        EXPECT_EQ(text(page, camshift::CamShiftPage::kTracked), "Not tracking");
        ui::click(frame, IDOK);
    });

    // Tracking the ball: Refresh shows the centre and the window.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    HRESULT hr = S_OK;
    // The raw pointer is kept for waitFor, which is not on a COM interface; probeFilter holds the
    // reference that keeps the object alive.
    auto* probe = new ProbeRenderer(&hr);
    ComPtr<IBaseFilter> probeFilter(probe);
    graph->AddFilter(ball.get(), u"Ball");
    graph->AddFilter(camShift.get(), u"CamShift");
    graph->AddFilter(probeFilter.get(), u"Probe");
    ComPtr<IPin> out, in, out2, in2;
    ball->FindPin(u"Out", out.put());
    camShift->FindPin(u"Input", in.put());
    camShift->FindPin(u"Output", out2.put());
    probeFilter->FindPin(u"In", in2.put());
    ASSERT_EQ(graph->Connect(out.get(), in.get()), S_OK);
    ASSERT_EQ(graph->Connect(out2.get(), in2.get()), S_OK);
    graph.as<IMediaFilter>()->SetSyncSource(nullptr);
    float x = 0, y = 0;
    ball.as<IBouncingBall>()->GetBallPosition(0, &x, &y);
    // The start window is a 40 pixel square around the ball's centre, given in fractions of the
    // 320 x 240 image. The ball's y runs the other way from the window's, hence 239 - y: a centre
    // at x 160, y 100 gives a left edge of 140 / 320 = 0.4375 and a top edge of 119 / 240, about
    // 0.496.
    p.view = 0;
    p.x = (x - 20) / 320;
    p.y = (239 - y - 20) / 240;
    p.width = 40 / 320.0f;
    p.height = 40 / 240.0f;
    control->SetParams(&p);
    // Tracking starts after SetParams, so that it begins from the window just set.
    control->StartTracking();
    graph.as<IMediaControl>()->Run();
    ASSERT_TRUE(probe->waitFor(5));
    graph.as<IMediaControl>()->Stop();
    // The graph has already stopped, so the page must still be able to show the last result of the
    // run.
    show(camShift.get(), [&](HWND frame, HWND page) {
        ui::click(page, camshift::CamShiftPage::kRefresh);
        const std::string tracked = text(page, camshift::CamShiftPage::kTracked);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(tracked.rfind("Centre (", 0), 0u) << tracked;
        EXPECT_NE(tracked.find("of 320 x 240"), std::string::npos) << tracked;
        ui::click(frame, IDCANCEL);
    });
}

TEST_F(FilterPages, BallPageAppliesItsSettingsAndRefusesBadOnes) {
    ComPtr<IBaseFilter> ball = make<IBaseFilter>(bouncingball::BouncingBallFilter::CreateInstance);
    auto settings = ball.as<IBouncingBall>();
    using bouncingball::BallPage;
    show(ball.get(), [&](HWND frame, HWND page) {
        ASSERT_TRUE(IsWindow(page));
        EXPECT_EQ(text(page, BallPage::kColour), "E02020");
        EXPECT_EQ(text(page, BallPage::kRadius), "20");
        EXPECT_EQ(SendDlgItemMessage(page, BallPage::kSize, CB_GETCURSEL, 0, 0), 2);  // 320 x 240
        // The digits are typed in lower case although the page shows upper case; both must be read
        // as the same colour.
        ui::typeText(page, BallPage::kColour, "2040e0");
        ui::typeText(page, BallPage::kRadius, "35");
        // Zero is the lowest speed the page takes, so this checks that the bound itself is
        // allowed.
        ui::typeText(page, BallPage::kSpeed, "0");
        // Item 4 is 640 x 480, as the settings read back below confirm.
        ui::pickItem(page, BallPage::kSize, 4);
        ui::click(frame, IDOK);
    });
    BouncingBallSettings s{};
    settings->GetSettings(&s);
    EXPECT_EQ(s.ballColour, 0x2040E0u);
    EXPECT_EQ(s.radius, 35);
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.imageWidth, 640);
    EXPECT_EQ(s.imageHeight, 480);

    struct Bad {
        int id;
        const char* value;
        const char* says;
    };
    // The radius lies just below its lower bound of 2 and the speed well above its upper bound of
    // 2000. A new frame is opened for each value, so one error text cannot be taken for another's.
    for (const Bad& b : {Bad{BallPage::kColour, "red", "six hexadecimal digits"},
                         Bad{BallPage::kRadius, "1", "between 2 and 200"},
                         Bad{BallPage::kSpeed, "5000", "between 0 and 2000"}}) {
        show(ball.get(), [&](HWND frame, HWND page) {
            ui::typeText(page, b.id, b.value);
            // Apply leaves the frame open, so the error can still be read from the page; Cancel
            // then closes it without another attempt to apply.
            ui::click(frame, ui::ID_APPLY_NOW);
            const std::string error = text(page, BallPage::kError);
            EXPECT_NE(error.find(b.says), std::string::npos) << b.value << ": " << error;
            ui::click(frame, IDCANCEL);
        });
    }
    BouncingBallSettings after{};
    settings->GetSettings(&after);
    // The whole structure is compared with the copy taken after the accepted changes, so a refused
    // value that altered another field would show as well.
    EXPECT_EQ(std::memcmp(&after, &s, sizeof s), 0);
}

}  // namespace
