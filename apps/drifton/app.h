// The application object and the (empty) document.
#pragma once

#include <memory>

#include "mainframe.h"

namespace drifton {

// Holds no data: a new document runs nothing, storing reads and writes nothing.
class CDriftonDoc {
  public:
    bool OnNewDocument() { return true; }
};

class CDriftonApp {
  public:
    // Creates the document and the main window and shows it; false when the frame refuses to start
    // (the CamShift filter cannot be created).
    bool InitInstance(int width = 1040, int height = 720);
    // The About box (modal).
    static void OnAppAbout(HWND owner);
    CMainFrame* mainFrame() const { return m_frame.get(); }
    // Destroys the window (shut-down of the frame included).
    void ExitInstance();

  private:
    CDriftonDoc m_doc;
    std::unique_ptr<CMainFrame> m_frame;
};

}  // namespace drifton
