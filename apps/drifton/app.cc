/*
 * Brings the application up and down: InitInstance prepares the UI layer and then the main window,
 * dropping the frame again if its creation fails, and ExitInstance destroys the frame before main
 * shuts the UI down.
 */
#include "app.h"

#include "resources.h"
#include "ui/app.h"

namespace drifton {

bool CDriftonApp::InitInstance(int width, int height) {
    ui::initialize();
    if (!m_doc.OnNewDocument()) return false;
    m_frame = std::make_unique<CMainFrame>();
    CMainFrame* frame = m_frame.get();
    frame->onCommand(ui::ID_APP_ABOUT, [frame] { OnAppAbout(frame->hwnd()); });
    if (!m_frame->create(width, height)) {
        m_frame.reset();
        return false;
    }
    return true;
}

void CDriftonApp::OnAppAbout(HWND owner) {
    ui::Dialog about(aboutTemplate());
    about.doModal(owner);
}

void CDriftonApp::ExitInstance() { m_frame.reset(); }

}  // namespace drifton
