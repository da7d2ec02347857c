// The headless answer hook: a script answers message boxes, file dialogs and modal dialogs in place of
// a person, and every message box shown is recorded. For tests; UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/win.h"

namespace ui {

struct ShownMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int answer;     // what the box returned
    bool answered;  // false when no rule matched (the box then gave its default)
};

struct ShownFileDialog {
    HWND owner;
    std::string title;
    std::string initialName;
    bool answered;
};

class AnswerScript {
  public:
    // A message box whose caption equals caption and whose text contains textPart ("" matches any)
    // returns result. Each rule answers once, first matching rule first.
    void answerMessageBox(std::string caption, std::string textPart, int result);
    // A file dialog whose title equals title returns path (nullopt: cancelled).
    void answerFileDialog(std::string title, std::optional<std::string> path);
    // A modal dialog whose caption equals caption: after WM_INITDIALOG, act runs with the dialog's
    // handle and may set controls and click buttons (ui::click); the dialog then ends with the code it
    // was ended with, or with IDCANCEL when act did not end it.
    void answerDialog(std::string caption, std::function<void(HWND dialog)> act);

    // Unmatched boxes give IDOK for MB_OK and IDCANCEL for MB_OKCANCEL; unmatched file dialogs cancel;
    // unmatched modal dialogs end with IDCANCEL at once. All are recorded.
    const std::vector<ShownMessageBox>& messageBoxes() const { return m_boxes; }
    const std::vector<ShownFileDialog>& fileDialogs() const { return m_files; }
    const std::vector<std::string>& dialogs() const { return m_dialogs; }  // captions
    // Rules that have not been used.
    std::size_t pendingAnswers() const;

    // Internal, called by the window system.
    int onMessageBox(HWND owner, const char* text, const char* caption, UINT type);
    std::optional<std::string> onFileDialog(HWND owner, const std::string& title,
                                            const std::string& initialName);
    // The action for a dialog caption, or null (recorded either way).
    std::function<void(HWND)> onDialog(const std::string& caption);

  private:
    struct BoxRule {
        std::string caption, textPart;
        int result;
    };
    struct FileRule {
        std::string title;
        std::optional<std::string> path;
    };
    struct DialogRule {
        std::string caption;
        std::function<void(HWND)> act;
    };
    std::vector<BoxRule> m_boxRules;
    std::vector<FileRule> m_fileRules;
    std::vector<DialogRule> m_dialogRules;
    std::vector<ShownMessageBox> m_boxes;
    std::vector<ShownFileDialog> m_files;
    std::vector<std::string> m_dialogs;
};

// Installs a script (borrowed until removed); null removes it. Returns the previous one.
AnswerScript* setAnswerScript(AnswerScript* script);
AnswerScript* answerScript();

// Acts like the person: clicks a button (toggling automatic check boxes and radio buttons) and
// notifies its dialog; for a control of another kind it only sends the click notification.
void click(HWND dialog, int id);
// Selects item index of a drop-down list and notifies CBN_SELCHANGE, as a person's pick does.
void pickItem(HWND dialog, int id, int index);
// Types text into an entry (replacing its text; digits-only entries drop other characters) with the
// change notification.
void typeText(HWND dialog, int id, const std::string& text);
// Moves a slider as a drag does: TB_THUMBTRACK at every position on the way, then TB_ENDTRACK.
void dragSlider(HWND dialog, int id, int position);
// Key state seen by GetKeyState until cleared: as if Ctrl and Shift were held.
void simulateKeyState(bool ctrl, bool shift);
void clearSimulatedKeyState();

}  // namespace ui
