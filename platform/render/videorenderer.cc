// Video renderer (module videorenderer.so): shows RGB24 or RGB32 frames upright in an FLTK window,
// sized to the video, and offers IVideoWindow (owner, style, message drain, position, visibility)
// and IRenderedSamples.
//
// Threads: the streaming thread only hands each sample over (it keeps a reference to the newest one
// and posts one redraw to the UI thread) and never waits for drawing; the UI thread copies the pixels
// out, releases the sample and draws. Every window operation runs on the UI thread: called there
// directly, from other threads posted and waited for. A program without a UI thread of its own (a
// headless tool) gets one started by the first renderer that needs it.
//
// Without a display the renderer fails to start (Pause from stopped) with a message on standard error.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "com/mutex.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/stock.h"
#include "media/streams.h"
#include "ui/app.h"
#include "ui/win.h"
#include "ui/window.h"

namespace {

constexpr UINT kWmKeyDown = 0x0100;
constexpr UINT kWmKeyUp = 0x0101;

// Runs fn on the UI thread and waits for it; starts a UI thread of our own when the program has none
// (unless startOne is false). False when no UI thread can be had.
bool onUiThread(const std::function<void()>& fn, bool startOne = true) {
    if (ui::isUiThread()) {
        fn();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto post = [&] {
        return ui::postToUiThread([fn, done] {
            fn();
            done->set_value();
        });
    };
    if (!post()) {
        if (!startOne) return false;
        static std::once_flag started;
        std::call_once(started, [] {
            std::promise<bool> ready;
            std::future<bool> ok = ready.get_future();
            std::thread([&ready] {
                bool mine = ui::initialize();
                ready.set_value(mine);
                if (mine) ui::runMessageLoop();
            }).detach();
            ok.wait();
        });
        if (!post()) return false;
    }
    finished.wait();
    return true;
}

class VideoRenderer;

// The window: draws the last frame it was given, scaled to its size; mouse and keys go to the drain.
class VideoView final : public Fl_Double_Window {
  public:
    VideoView(int w, int h) : Fl_Double_Window(w, h) {
        end();
        callback(onClose, this);
    }

    void setChild(ui::ChildWindow* child) { m_child = child; }
    // UI thread: takes the picture (top-down R,G,B rows).
    void setFrame(std::vector<std::uint8_t>&& rgb, int width, int height) {
        m_rgb = std::move(rgb);
        m_width = width;
        m_height = height;
        redraw();
    }

    void draw() override {
        if (m_rgb.empty() || m_width <= 0 || m_height <= 0) {
            fl_rectf(0, 0, w(), h(), FL_BLACK);
            return;
        }
        if (w() == m_width && h() == m_height) {
            fl_draw_image(m_rgb.data(), 0, 0, m_width, m_height, 3, m_width * 3);
            return;
        }
        fl_draw_image(&VideoView::scaledLine, this, 0, 0, w(), h(), 3);
    }

    int handle(int event) override {
        switch (event) {
            case FL_ENTER:
            case FL_FOCUS:
            case FL_UNFOCUS:
                return m_child && m_child->messageDrain() ? 1 : Fl_Double_Window::handle(event);
            case FL_PUSH:
                if (m_child && m_child->messageDrain()) take_focus();
                return forward(Fl::event_button() == FL_RIGHT_MOUSE ? WM_RBUTTONDOWN : WM_LBUTTONDOWN)
                           ? 1
                           : Fl_Double_Window::handle(event);
            case FL_RELEASE:
                return forward(Fl::event_button() == FL_RIGHT_MOUSE ? 0x0205 : WM_LBUTTONUP)
                           ? 1
                           : Fl_Double_Window::handle(event);
            case FL_DRAG:
            case FL_MOVE:
                return forward(WM_MOUSEMOVE) ? 1 : Fl_Double_Window::handle(event);
            case FL_KEYDOWN:
            case FL_KEYUP:
                if (m_child && m_child->messageDrain() && IsWindow(m_child->messageDrain())) {
                    SendMessage(m_child->messageDrain(), event == FL_KEYDOWN ? kWmKeyDown : kWmKeyUp,
                                WPARAM(Fl::event_key()), 0);
                    return 1;
                }
                return Fl_Double_Window::handle(event);
            default:
                return Fl_Double_Window::handle(event);
        }
    }

  private:
    // The close button hides the window through the window system, so that IVideoWindow's
    // get_Visible (which a program may watch to end when its windows are closed) says so.
    static void onClose(Fl_Widget*, void* data) {
        // Escape is not a close request (docs/ui.md): only the window manager's close button is.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        auto* v = static_cast<VideoView*>(data);
        if (v->m_child)
            ShowWindow(v->m_child->hwnd(), SW_HIDE);
        else
            v->hide();
    }

    bool forward(UINT msg) {
        if (!m_child) return false;
        WPARAM flags = 0;
        const int state = Fl::event_state();
        if (state & FL_BUTTON1) flags |= MK_LBUTTON;
        if (state & FL_BUTTON3) flags |= MK_RBUTTON;
        if (state & FL_SHIFT) flags |= MK_SHIFT;
        if (state & FL_CTRL) flags |= MK_CONTROL;
        return m_child->forwardMouse(msg, flags, POINT{Fl::event_x(), Fl::event_y()});
    }
    static void scaledLine(void* data, int x, int y, int w, uchar* buf) {
        auto* v = static_cast<VideoView*>(data);
        const int sy = int(std::int64_t(y) * v->m_height / v->h());
        const std::uint8_t* row = &v->m_rgb[std::size_t(sy) * v->m_width * 3];
        for (int i = 0; i < w; i++) {
            const int sx = int(std::int64_t(x + i) * v->m_width / v->w());
            std::memcpy(buf + i * 3, row + sx * 3, 3);
        }
    }

    ui::ChildWindow* m_child = nullptr;
    std::vector<std::uint8_t> m_rgb;
    int m_width = 0, m_height = 0;
};

class VideoRenderer final : public CBaseRenderer, public IVideoWindow, public IRenderedSamples {
  public:
    VideoRenderer(IUnknown* pUnk, HRESULT* phr)
        : CBaseRenderer(CLSID_VideoRenderer, "VideoRenderer", pUnk, phr) {}

    ~VideoRenderer() override {
        // The window belongs to the UI thread. When the window system has been shut down already, the
        // window went with it and is left alone here: the pointer is dropped, not deleted.
        if (m_child && !onUiThread([this] { m_child.reset(); }, false)) (void)m_child.release();
    }

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) VideoRenderer(pUnk, phr);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
        if (riid == IID_IRenderedSamples) return GetInterface(static_cast<IRenderedSamples*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // --- renderer ---
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        const VIDEOINFOHEADER* vih = pmt ? pmt->VideoInfo() : nullptr;
        if (!vih || pmt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& bi = vih->bmiHeader;
        const bool rgb24 = pmt->subtype == MEDIASUBTYPE_RGB24 && bi.biBitCount == 24;
        const bool rgb32 = pmt->subtype == MEDIASUBTYPE_RGB32 && bi.biBitCount == 32;
        if ((!rgb24 && !rgb32) || bi.biCompression != BI_RGB || bi.biWidth <= 0 || bi.biHeight == 0 ||
            bi.biWidth > 16384 || bi.biHeight > 16384 || bi.biHeight < -16384)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override {
        com::MutexLock lock(m_frameMutex);
        const BITMAPINFOHEADER& bi = pmt->VideoInfo()->bmiHeader;
        m_videoWidth = bi.biWidth;
        m_videoHeight = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
        m_topDown = bi.biHeight < 0;
        m_bytesPerPixel = bi.biBitCount / 8;
        m_stride = LONG(DIBWIDTHBYTES(bi));
        return S_OK;
    }
    HRESULT OnStartStreaming() override {
        if (!ui::displayAvailable()) {
            std::fprintf(stderr,
                         "video renderer: no display ($DISPLAY is not set or its X server does not answer); "
                         "headless graphs need a null renderer (quensa-graph --null-renderer)\n");
            return E_FAIL;
        }
        bool made = false;
        if (!onUiThread([&] { made = makeWindow(); }) || !made) {
            std::fprintf(stderr, "video renderer: cannot open its window\n");
            return E_FAIL;
        }
        m_stats.reset();
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        com::MutexLock lock(m_frameMutex);
        m_pending = nullptr;  // the upstream allocator gets its buffer back
        return S_OK;
    }
    HRESULT EndOfStream() override {
        HRESULT hr = CBaseRenderer::EndOfStream();
        m_stats.ended();
        return hr;
    }
    HRESULT DoRenderSample(IMediaSample* pSample) override {
        bool post = false;
        {
            com::MutexLock lock(m_frameMutex);
            m_pending = pSample;  // replaces (and releases) a frame the UI thread has not shown yet
            if (!m_redrawPosted) post = m_redrawPosted = true;
        }
        m_stats.rendered(pSample);
        if (post) {
            // Holds the filter until the UI thread has run the closure.
            ComPtr<IBaseFilter> self(static_cast<IBaseFilter*>(this));
            if (!ui::postToUiThread([self, this] { showPending(); })) {
                com::MutexLock lock(m_frameMutex);
                m_redrawPosted = false;
                m_pending = nullptr;
            }
        }
        return S_OK;
    }

    // --- IRenderedSamples ---
    STDMETHODIMP GetRenderedCount(LONG* pCount) override { return m_stats.count(pCount); }
    STDMETHODIMP GetSampleTimes(std::vector<REFERENCE_TIME>* pStarts) override {
        return m_stats.times(pStarts);
    }
    STDMETHODIMP WaitForRendered(LONG count, LONG msTimeout) override {
        return m_stats.wait(count, msTimeout);
    }

    // --- IVideoWindow: settings are kept until the window exists and applied at once afterwards ---
    STDMETHODIMP put_Caption(BSTR strCaption) override {
        std::string caption = strCaption ? com::utf16ToUtf8(strCaption) : "";
        return ui([&] {
            m_caption = caption;
            if (m_view) m_view->copy_label(m_caption.c_str());
        });
    }
    STDMETHODIMP get_Caption(BSTR* strCaption) override {
        if (!strCaption) return E_POINTER;
        std::u16string caption;
        HRESULT hr = ui([&] { caption = com::utf8ToUtf16(m_caption); });
        *strCaption = SysAllocString(caption.c_str());
        return FAILED(hr) ? hr : *strCaption ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP put_WindowStyle(LONG WindowStyle) override {
        return ui([&] { m_style = WindowStyle; });
    }
    STDMETHODIMP get_WindowStyle(LONG* WindowStyle) override {
        if (!WindowStyle) return E_POINTER;
        return ui([&] { *WindowStyle = m_style; });
    }
    STDMETHODIMP put_WindowStyleEx(LONG) override { return S_OK; }
    STDMETHODIMP get_WindowStyleEx(LONG* v) override { return v ? (*v = 0, S_OK) : E_POINTER; }
    STDMETHODIMP put_AutoShow(LONG AutoShow) override {
        return ui([&] { m_autoShow = AutoShow != OAFALSE; });
    }
    STDMETHODIMP get_AutoShow(LONG* AutoShow) override {
        if (!AutoShow) return E_POINTER;
        return ui([&] { *AutoShow = m_autoShow ? OATRUE : OAFALSE; });
    }
    STDMETHODIMP put_WindowState(LONG state) override {
        return put_Visible(state == SW_HIDE ? OAFALSE : OATRUE);
    }
    STDMETHODIMP get_WindowState(LONG* state) override {
        if (!state) return E_POINTER;
        LONG v = 0;
        HRESULT hr = get_Visible(&v);
        *state = v ? SW_SHOW : SW_HIDE;
        return hr;
    }
    STDMETHODIMP put_Visible(LONG Visible) override {
        return ui([&] {
            m_visible = Visible != OAFALSE;
            m_visibleSet = true;
            if (m_child) ShowWindow(m_child->hwnd(), m_visible ? SW_SHOW : SW_HIDE);
        });
    }
    STDMETHODIMP get_Visible(LONG* pVisible) override {
        if (!pVisible) return E_POINTER;
        return ui([&] { *pVisible = m_child && IsWindowVisible(m_child->hwnd()) ? OATRUE : OAFALSE; });
    }
    STDMETHODIMP put_Left(LONG v) override {
        return move([&](RECT& r) { r.right += v - r.left, r.left = v; });
    }
    STDMETHODIMP get_Left(LONG* v) override {
        return rectPart(v, [](const RECT& r) { return r.left; });
    }
    STDMETHODIMP put_Width(LONG v) override {
        return move([&](RECT& r) { r.right = r.left + v; });
    }
    STDMETHODIMP get_Width(LONG* v) override {
        return rectPart(v, [](const RECT& r) { return r.right - r.left; });
    }
    STDMETHODIMP put_Top(LONG v) override {
        return move([&](RECT& r) { r.bottom += v - r.top, r.top = v; });
    }
    STDMETHODIMP get_Top(LONG* v) override {
        return rectPart(v, [](const RECT& r) { return r.top; });
    }
    STDMETHODIMP put_Height(LONG v) override {
        return move([&](RECT& r) { r.bottom = r.top + v; });
    }
    STDMETHODIMP get_Height(LONG* v) override {
        return rectPart(v, [](const RECT& r) { return r.bottom - r.top; });
    }
    // The video window becomes a child of owner (0: a top-level window again).
    STDMETHODIMP put_Owner(OAHWND Owner) override {
        HWND owner = reinterpret_cast<HWND>(Owner);
        bool ok = true;
        HRESULT hr = ui([&] {
            if (owner && !IsWindow(owner)) {
                ok = false;
                return;
            }
            m_owner = owner;
            if (m_child) m_child->reparent(owner);
        });
        return FAILED(hr) ? hr : ok ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP get_Owner(OAHWND* Owner) override {
        if (!Owner) return E_POINTER;
        return ui([&] { *Owner = reinterpret_cast<OAHWND>(m_owner); });
    }
    // Mouse and key messages over the video go to drain instead (0: handled by the window itself).
    STDMETHODIMP put_MessageDrain(OAHWND Drain) override {
        HWND drain = reinterpret_cast<HWND>(Drain);
        return ui([&] {
            m_drain = drain;
            if (m_child) m_child->setMessageDrain(drain);
        });
    }
    STDMETHODIMP get_MessageDrain(OAHWND* Drain) override {
        if (!Drain) return E_POINTER;
        return ui([&] { *Drain = reinterpret_cast<OAHWND>(m_drain); });
    }
    STDMETHODIMP get_BorderColor(LONG* Color) override { return Color ? (*Color = 0, S_OK) : E_POINTER; }
    STDMETHODIMP put_BorderColor(LONG) override { return S_OK; }
    STDMETHODIMP get_FullScreenMode(LONG* v) override { return v ? (*v = OAFALSE, S_OK) : E_POINTER; }
    STDMETHODIMP put_FullScreenMode(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetWindowForeground(LONG) override {
        return ui([&] {
            if (m_child) SetForegroundWindow(m_child->hwnd());
        });
    }
    STDMETHODIMP NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    // In the owner's client coordinates (the screen's for a top-level window).
    STDMETHODIMP SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) override {
        if (Width <= 0 || Height <= 0) return E_INVALIDARG;
        return move([&](RECT& r) { r = RECT{Left, Top, Left + Width, Top + Height}; });
    }
    STDMETHODIMP GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override {
        if (!pLeft || !pTop || !pWidth || !pHeight) return E_POINTER;
        RECT r{};
        HRESULT hr = ui([&] { r = currentRect(); });
        *pLeft = r.left, *pTop = r.top, *pWidth = r.right - r.left, *pHeight = r.bottom - r.top;
        return hr;
    }
    STDMETHODIMP GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) override {
        return videoSize(pWidth, pHeight);
    }
    STDMETHODIMP GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) override {
        return videoSize(pWidth, pHeight);
    }
    STDMETHODIMP GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override {
        return GetWindowPosition(pLeft, pTop, pWidth, pHeight);
    }
    STDMETHODIMP HideCursor(LONG) override { return S_OK; }
    STDMETHODIMP IsCursorHidden(LONG* v) override { return v ? (*v = OAFALSE, S_OK) : E_POINTER; }

  private:
    // The window settings below are touched only inside these closures, on the UI thread.
    HRESULT ui(const std::function<void()>& fn) { return onUiThread(fn) ? S_OK : E_UNEXPECTED; }

    RECT currentRect() {
        if (m_rectSet) return m_rect;
        com::MutexLock lock(m_frameMutex);
        return RECT{0, 0, m_videoWidth > 0 ? m_videoWidth : 320, m_videoHeight > 0 ? m_videoHeight : 240};
    }
    template <class F>
    HRESULT move(F change) {
        return ui([&] {
            RECT r = currentRect();
            change(r);
            if (r.right <= r.left || r.bottom <= r.top) return;
            m_rect = r;
            m_rectSet = true;
            if (m_child) MoveWindow(m_child->hwnd(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        });
    }
    template <class F>
    HRESULT rectPart(LONG* v, F part) {
        if (!v) return E_POINTER;
        return ui([&] { *v = part(currentRect()); });
    }
    HRESULT videoSize(LONG* w, LONG* h) {
        if (!w || !h) return E_POINTER;
        com::MutexLock lock(m_frameMutex);
        if (m_videoWidth <= 0) return VFW_E_NOT_CONNECTED;
        *w = m_videoWidth, *h = m_videoHeight;
        return S_OK;
    }

    // UI thread: creates the window with the settings given so far.
    bool makeWindow() {
        if (m_child) {
            if (m_autoShow && !m_visibleSet) ShowWindow(m_child->hwnd(), SW_SHOW);
            return true;
        }
        RECT r = currentRect();
        auto* view = new VideoView(r.right - r.left, r.bottom - r.top);
        view->copy_label(m_caption.c_str());
        auto child = std::make_unique<ui::ChildWindow>();
        bool visible = m_visibleSet ? m_visible : m_autoShow;
        if (!child->create(view, m_owner, r, visible)) return false;  // create deletes the view then
        child->setMessageDrain(m_drain);
        view->setChild(child.get());
        m_view = view;
        m_child = std::move(child);
        return true;
    }

    // UI thread: shows the newest frame handed over.
    void showPending() {
        ComPtr<IMediaSample> sample;
        int w, h, bpp;
        LONG stride;
        bool topDown;
        {
            com::MutexLock lock(m_frameMutex);
            sample = std::move(m_pending);
            m_pending = nullptr;
            m_redrawPosted = false;
            w = m_videoWidth, h = m_videoHeight, bpp = m_bytesPerPixel, stride = m_stride,
            topDown = m_topDown;
        }
        if (!sample || !m_view || w <= 0 || h <= 0) return;
        BYTE* p = nullptr;
        if (FAILED(sample->GetPointer(&p)) || sample->GetActualDataLength() < stride * h) return;
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
        for (int y = 0; y < h; y++) {
            const BYTE* src = p + std::ptrdiff_t(stride) * (topDown ? y : h - 1 - y);  // upright
            std::uint8_t* dst = &rgb[std::size_t(y) * w * 3];
            for (int x = 0; x < w; x++, src += bpp, dst += 3)
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
        }
        sample = nullptr;
        m_view->setFrame(std::move(rgb), w, h);
    }

    // UI thread only.
    std::unique_ptr<ui::ChildWindow> m_child;
    VideoView* m_view = nullptr;  // owned by m_child
    HWND m_owner = nullptr;
    HWND m_drain = nullptr;
    LONG m_style = WS_OVERLAPPEDWINDOW;
    std::string m_caption = "Video Renderer";
    bool m_autoShow = true;
    bool m_visible = false, m_visibleSet = false;
    RECT m_rect{};
    bool m_rectSet = false;

    com::Mutex m_frameMutex;  // the streaming thread and the UI thread
    ComPtr<IMediaSample> m_pending QUENSA_GUARDED_BY(m_frameMutex);
    bool m_redrawPosted QUENSA_GUARDED_BY(m_frameMutex) = false;
    int m_videoWidth QUENSA_GUARDED_BY(m_frameMutex) = 0;
    int m_videoHeight QUENSA_GUARDED_BY(m_frameMutex) = 0;
    int m_bytesPerPixel QUENSA_GUARDED_BY(m_frameMutex) = 3;
    LONG m_stride QUENSA_GUARDED_BY(m_frameMutex) = 0;
    bool m_topDown QUENSA_GUARDED_BY(m_frameMutex) = false;

    media::RenderStats m_stats;  // locks itself
};

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN sudPins[] = {{u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudTypes}};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED, 1, sudPins};

CFactoryTemplate g_Templates[] = {
    {u"Video Renderer", &CLSID_VideoRenderer, VideoRenderer::CreateInstance, nullptr, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT registerFilters(bool reg) { return AMovieSetupRegisterServer(g_Templates, g_cTemplates, reg); }

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilters)
