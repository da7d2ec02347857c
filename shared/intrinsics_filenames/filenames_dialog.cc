// The dialog "Camera Intrinsics Filenames", built at run time for n cameras.
#include <string>

#include "intrinsics/filenames.h"
#include "ui/commondlg.h"
#include "ui/dialog.h"

namespace {

// Camera i has the label 20 + i, the entry 40 + i and the button 60 + i, so the third camera uses
// 22, 42 and 62. The ranges stay apart for up to 20 cameras.
constexpr int kLabelId = 20;
constexpr int kEntryId = 40;
constexpr int kBrowseId = 60;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string cutName(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    // The text is longer than max here, so text[n] exists. Continuation bytes have the form
    // 10xxxxxx, and the cut moves back until it stands before a byte that starts a character. With
    // a limit of 2, "a" followed by a two-byte letter is cut to "a".
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

ui::DialogTemplate namesTemplate(const std::vector<std::string>& names) {
    using namespace ui;
    const int n = static_cast<int>(names.size());
    DialogTemplate t;
    t.caption = "Camera Intrinsics Filenames";
    t.pointSize = 8;
    t.x = 0;
    t.y = 0;
    t.cx = 200;
    // Each camera takes a row of 20 units, and 35 remain for the margin and buttons. Two cameras
    // give 75, with entries at 10 and 30 and the buttons at 55.
    t.cy = 20 * n + 35;
    // A caption and a modal frame but no system menu, so no close box.
    t.style = ds::Popup | ds::Caption | ds::ModalFrame | ds::SetForeground;
    for (int i = 0; i < n; ++i) {
        t.controls.push_back({kLabelId + i, ControlKind::Label, "Camera " + std::to_string(i + 1), 10,
                              20 * i + 12, 40, 13, cs::AlignLeft});
        t.controls.push_back({kEntryId + i, ControlKind::Entry, names[static_cast<std::size_t>(i)], 50,
                              20 * i + 10, 125, 13, cs::Border | cs::TabStop});
        t.controls.push_back(
            {kBrowseId + i, ControlKind::PushButton, "...", 175, 20 * i + 10, 13, 13, cs::TabStop});
    }
    t.controls.push_back(
        {IDOK, ControlKind::PushButton, "OK", 40, t.cy - 20, 50, 14, cs::Default | cs::TabStop});
    t.controls.push_back({IDCANCEL, ControlKind::PushButton, "Cancel", 110, t.cy - 20, 50, 14, cs::TabStop});
    return t;
}

// Edits the caller's list in place. The template is built from the same list, so its size must not
// change while the dialog is open.
class IntrinsicsFilenamesDialog : public ui::Dialog {
  public:
    explicit IntrinsicsFilenamesDialog(std::vector<std::string>& names)
        : Dialog(namesTemplate(names)), m_names(names) {}

  protected:
    void onCommand(int id, UINT code, HWND control) override {
        const int n = static_cast<int>(m_names.size());
        // Only clicks in the range of browse buttons are taken here. Everything else, OK and
        // Cancel included, goes to the base class.
        if (code == BN_CLICKED && id >= kBrowseId && id < kBrowseId + n) {
            browse(id - kBrowseId);
            return;
        }
        Dialog::onCommand(id, code, control);
    }
    // The entries become the list only on OK.
    void onOK() override {
        for (std::size_t i = 0; i < m_names.size(); ++i)
            m_names[i] = cutName(itemText(kEntryId + static_cast<int>(i)), kIntrinsicsNameMaxBytes);
        Dialog::onOK();
    }

  private:
    void browse(int camera) {
        ui::OpenFileRequest request;
        request.owner = hwnd();
        request.title = "Camera Intrinsics File";
        request.filters = {{"*.txt", "*.txt"}, {"All files", "*.*"}};
        request.filterIndex = 0;
        request.initialName = itemText(kEntryId + camera);
        request.fileMustExist = true;
        request.pathMustExist = true;
        request.maxLength = kIntrinsicsNameMaxBytes;
        // Without a chosen path the entry keeps its text.
        if (auto path = ui::getOpenFileName(request)) setItemText(kEntryId + camera, *path);
    }

    std::vector<std::string>& m_names;
};

}  // namespace

bool EditIntrinsicsFilenames(HWND owner, int cameraCount, std::vector<std::string>& filenames) {
    if (cameraCount > kIntrinsicsMaxCameras) return false;
    if (cameraCount < 0) cameraCount = 0;
    // The registry copy is read only when the caller brings no names.
    if (filenames.empty()) LoadIntrinsicsFilenames(filenames);
    // Must come before the dialog is built, which makes one row per element. Missing names become
    // empty entries and surplus ones are dropped.
    filenames.resize(static_cast<std::size_t>(cameraCount));
    IntrinsicsFilenamesDialog dialog(filenames);
    if (dialog.doModal(owner) != IDOK) return false;
    // Failures of the save are silent: the names are used for this calibration either way.
    SaveIntrinsicsFilenames(filenames);
    return true;
}
