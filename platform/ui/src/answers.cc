// The answer script, the key-state simulation, and the person-like helpers.
#include "ui/answers.h"

#include <FL/Fl.H>

#include "control.h"
#include "internal.h"

namespace ui {
namespace {
// Lets a script stand in for the person at the screen. Rules queued per caption or title answer
// message boxes, file dialogs and dialogs; each answer uses up its rule, and what was shown is
// logged whether or not a rule matched. The free helpers act on a dialog's controls and send the
// notifications a person's action would cause, while the simulated keys override FLTK's modifier
// state. The installed script and the key state are plain globals without locking.
AnswerScript* g_script = nullptr;
int g_simulatedKeys = -1;  // -1: none; bit 0 Ctrl, bit 1 Shift

Control* controlAt(HWND dialog, int id) {
    // The cast gives null both for a dead handle and for a window that is not a dialog, so the
    // helpers below quietly do nothing.
    auto* d = dynamic_cast<Dialog*>(detail::lookup(dialog));
    return d ? d->control(id) : nullptr;
}
}  // namespace

void AnswerScript::answerMessageBox(std::string caption, std::string textPart, int result) {
    m_boxRules.push_back(BoxRule{std::move(caption), std::move(textPart), result});
}

void AnswerScript::answerFileDialog(std::string title, std::optional<std::string> path) {
    m_fileRules.push_back(FileRule{std::move(title), std::move(path)});
}

void AnswerScript::answerDialog(std::string caption, std::function<void(HWND)> act) {
    m_dialogRules.push_back(DialogRule{std::move(caption), std::move(act)});
}

std::size_t AnswerScript::pendingAnswers() const {
    return m_boxRules.size() + m_fileRules.size() + m_dialogRules.size();
}

int AnswerScript::onMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    std::string t = text ? text : "", c = caption ? caption : "";
    // Rules are tried in the order added and the first match wins, so two rules for the same box
    // answer its first and second showing.
    for (auto it = m_boxRules.begin(); it != m_boxRules.end(); ++it) {
        if (it->caption == c && t.find(it->textPart) != std::string::npos) {
            // Copied out first, because erase invalidates the iterator.
            int r = it->result;
            m_boxRules.erase(it);
            m_boxes.push_back(ShownMessageBox{owner, t, c, type, r, true});
            return r;
        }
    }
    // The low four bits select the buttons, the icon sits above them: MB_OKCANCEL with
    // MB_ICONWARNING is 0x31, masked to 1, giving IDCANCEL.
    int r = (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
    m_boxes.push_back(ShownMessageBox{owner, t, c, type, r, false});
    return r;
}

std::optional<std::string> AnswerScript::onFileDialog(HWND owner, const std::string& title,
                                                      const std::string& initialName) {
    for (auto it = m_fileRules.begin(); it != m_fileRules.end(); ++it) {
        if (it->title == title) {
            // May itself be nullopt; the caller then sees the same result as with no rule, and
            // only the logged flag differs.
            auto path = it->path;
            m_fileRules.erase(it);
            m_files.push_back(ShownFileDialog{owner, title, initialName, true});
            return path;
        }
    }
    m_files.push_back(ShownFileDialog{owner, title, initialName, false});
    return std::nullopt;
}

std::function<void(HWND)> AnswerScript::onDialog(const std::string& caption) {
    m_dialogs.push_back(caption);
    for (auto it = m_dialogRules.begin(); it != m_dialogRules.end(); ++it) {
        if (it->caption == caption) {
            auto act = std::move(it->act);
            m_dialogRules.erase(it);
            return act;
        }
    }
    return nullptr;
}

AnswerScript* setAnswerScript(AnswerScript* script) {
    AnswerScript* old = g_script;
    g_script = script;
    return old;
}

AnswerScript* answerScript() { return g_script; }

void click(HWND dialog, int id) {
    Control* c = controlAt(dialog, id);
    if (!c) return;
    if (c->kind() == ControlKind::CheckBox || c->kind() == ControlKind::RadioButton ||
        c->kind() == ControlKind::PushButton) {
        c->userClick();
    } else if (c->widget() && c->widget()->active_r()) {
        c->notify(BN_CLICKED);
    }
}

void pickItem(HWND dialog, int id, int index) {
    Control* c = controlAt(dialog, id);
    if (!c || c->kind() != ControlKind::DropDownList || !c->widget()->active_r()) return;
    c->selectItem(index);
    c->notify(CBN_SELCHANGE);
}

void typeText(HWND dialog, int id, const std::string& text) {
    Control* c = controlAt(dialog, id);
    if (!c || c->kind() != ControlKind::Entry || !c->widget()->active_r()) return;
    std::string t;
    // For a Digits entry other characters are dropped: "1a-2" becomes "12".
    for (char ch : text)
        if (!(c->style() & cs::Digits) || (ch >= '0' && ch <= '9')) t += ch;
    c->setText(t);
}

void dragSlider(HWND dialog, int id, int position) {
    Control* c = controlAt(dialog, id);
    if (!c || c->kind() != ControlKind::Slider || !c->widget()->active_r()) return;
    // A scroll handler may destroy the dialog and its controls. Handles are never reused, so
    // testing this one tells whether c may still be used.
    HWND self = c->hwnd();
    int target = std::clamp(position, c->rangeMin(), c->rangeMax());
    int pos = c->sliderPos();
    int step = target > pos ? 1 : -1;
    // From 3 to 6 this reports 4, 5 and 6, then the end of tracking; with no distance only the end
    // is sent.
    while (pos != target && IsWindow(self)) {
        pos += step;
        c->setSliderPos(pos);
        c->notifyScroll(TB_THUMBTRACK);
    }
    if (IsWindow(self)) c->notifyScroll(TB_ENDTRACK);
}

// Both false stores 0, which still hides the real keyboard; only -1 hands control back to it.
void simulateKeyState(bool ctrl, bool shift) { g_simulatedKeys = (ctrl ? 1 : 0) | (shift ? 2 : 0); }
void clearSimulatedKeyState() { g_simulatedKeys = -1; }

namespace detail {
bool ctrlDown() { return g_simulatedKeys >= 0 ? (g_simulatedKeys & 1) != 0 : Fl::event_ctrl() != 0; }
bool shiftDown() { return g_simulatedKeys >= 0 ? (g_simulatedKeys & 2) != 0 : Fl::event_shift() != 0; }
}  // namespace detail

}  // namespace ui
