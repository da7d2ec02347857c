// Message boxes and the file-open dialog.
#include "ui/commondlg.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_draw.H>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal.h"
#include "ui/answers.h"

namespace ui {
namespace {

// Shows modal message boxes and a file chooser with FLTK, and lets an answer script stand in for
// the user. Both public functions run initialize(), then try the script, then test for a display,
// and build widgets only after that. In a message box the buttons, the keys and the close callback
// meet in answer(), which stores the non-zero result that the modal loop waits for.
// getOpenFileName shows its chooser again after a rejected choice, giving the reason through
// MessageBox, until a path passes or the user cancels.
class MessageBoxWindow : public Fl_Double_Window {
  public:
    MessageBoxWindow(int w, int h, bool okCancel) : Fl_Double_Window(w, h), m_okCancel(okCancel) {}
    // Zero means unanswered and keeps the modal loop waiting, so an answer code must be non-zero.
    int result = 0;
    // The loop waits for this; a wait in progress returns so the loop sees it at once.
    void answer(int r) {
        result = r;
        Fl::awake();
    }
    int handle(int event) override {
        if (event == FL_SHORTCUT || event == FL_KEYBOARD) {
            int k = Fl::event_key();
            if (k == FL_Enter || k == FL_KP_Enter) {
                answer(IDOK);
                return 1;
            }
            if (k == FL_Escape) {
                // With OK alone there is no cancel to report, so Escape gives IDOK; the close
                // callback follows the same rule.
                answer(m_okCancel ? IDCANCEL : IDOK);
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }

  private:
    bool m_okCancel;
};

void onButton(Fl_Widget* b, void* value) {
    static_cast<MessageBoxWindow*>(b->window())
        ->answer(static_cast<int>(reinterpret_cast<std::intptr_t>(value)));
}

void onBoxClose(Fl_Widget* w, void* value) {
    static_cast<MessageBoxWindow*>(w)->answer(static_cast<int>(reinterpret_cast<std::intptr_t>(value)));
}

int showMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    bool okCancel = (type & 0xF) == MB_OKCANCEL;
    // fl_measure works with the current font, so the font has to be set first.
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int tw = 360, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    tw = std::clamp(tw + 8, 200, 600);  // slack: drawing rounds up where measuring does not
    int bw = 90, bh = 28, pad = 16;
    // The minimum of 200 for tw already gives 232, exactly what two buttons need: 2 * 100 + 32.
    int w = std::max(tw + 2 * pad, (okCancel ? 2 : 1) * (bw + 10) + 2 * pad);
    int h = pad + std::max(th, 20) + pad + bh + pad;
    // Without this the new window would become a child of a group that is still open.
    Fl_Group::current(nullptr);
    auto* win = new MessageBoxWindow(w, h, okCancel);
    // The window can outlive this function, see the deletion below, so it keeps its own copies of
    // caption and text.
    win->copy_label(caption.c_str());
    auto* label = new Fl_Box(pad, pad, w - 2 * pad, std::max(th, 20));
    label->copy_label(text.c_str());
    label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
    int by = h - pad - bh;
    int total = okCancel ? 2 * bw + 10 : bw;
    int bx = (w - total) / 2;
    auto* ok = new Fl_Button(bx, by, bw, bh, "OK");
    ok->callback(onButton, reinterpret_cast<void*>(static_cast<std::intptr_t>(IDOK)));
    if (okCancel) {
        auto* cancel = new Fl_Button(bx + bw + 10, by, bw, bh, "Cancel");
        cancel->callback(onButton, reinterpret_cast<void*>(static_cast<std::intptr_t>(IDCANCEL)));
    }
    win->end();
    win->callback(onBoxClose,
                  reinterpret_cast<void*>(static_cast<std::intptr_t>(okCancel ? IDCANCEL : IDOK)));
    win->set_modal();
    RECT r;
    if (owner && GetWindowRect(owner, &r))
        win->position(r.left + ((r.right - r.left) - w) / 2, r.top + ((r.bottom - r.top) - h) / 2);
    else
        win->position((GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    win->show();
    ok->take_focus();
    detail::runModalLoop([&] { return win->result != 0; });
    int result = win->result ? win->result : IDCANCEL;
    win->hide();
    // FLTK puts the deletion off until its event loop runs again; the label and buttons go with
    // the window.
    Fl::delete_widget(win);
    return result;
}

// "Text (*.txt)" entries for FLTK's chooser; "*.*" means every file.
std::string chooserFilter(const std::vector<FileFilter>& filters) {
    // Filters {"Text", "*.txt;*.log"} and {"All", "*.*"} become "Text ({*.txt,*.log})", a tab,
    // then "All (*)". Empty pieces, as after a trailing semicolon, are dropped.
    std::string out;
    for (const FileFilter& f : filters) {
        std::string pattern = f.pattern == "*.*" ? "*" : f.pattern;
        std::string list;
        std::size_t start = 0;
        std::vector<std::string> parts;
        while (start <= pattern.size()) {
            std::size_t semi = pattern.find(';', start);
            std::string p =
                pattern.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            if (p == "*.*") p = "*";
            if (!p.empty()) parts.push_back(p);
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
        if (parts.size() == 1)
            list = parts[0];
        else {
            list = "{";
            for (std::size_t i = 0; i < parts.size(); ++i) list += (i ? "," : "") + parts[i];
            list += "}";
        }
        if (!out.empty()) out += '\t';
        out += f.name + " (" + list + ")";
    }
    return out;
}

// In /srv/data, "a.txt" becomes "/srv/data/a.txt". Parts such as ".." are not resolved, and the
// path comes back unchanged if getcwd fails.
std::string absolutePath(const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return p;
    return std::string(cwd) + "/" + p;
}

}  // namespace

std::optional<std::string> getOpenFileName(const OpenFileRequest& request) {
    initialize();
    // A scripted path is checked for length only, not for existence. One that is too long ends the
    // call with nullopt, since there is no user to ask again.
    if (AnswerScript* script = answerScript()) {
        auto path = script->onFileDialog(request.owner, request.title, request.initialName);
        if (path && request.maxLength && path->size() > request.maxLength) return std::nullopt;
        return path;
    }
    if (!displayAvailable()) {
        std::fprintf(stderr, "ui: cannot show file dialog \"%s\": no display\n", request.title.c_str());
        return std::nullopt;
    }
    std::string filter = chooserFilter(request.filters);
    std::string start = request.initialName;
    Fl_Group::current(nullptr);
    Fl_File_Chooser chooser(start.empty() ? "." : start.c_str(), filter.empty() ? nullptr : filter.c_str(),
                            Fl_File_Chooser::SINGLE, request.title.c_str());
    // With three filters, index 7 becomes 2 and -1 becomes 0. An empty list is skipped because
    // clamp needs an upper bound that is not below the lower one.
    if (!request.filters.empty())
        chooser.filter_value(
            std::clamp(request.filterIndex, 0, static_cast<int>(request.filters.size()) - 1));
    for (;;) {
        chooser.show();
        detail::runModalLoop([&] { return !chooser.shown(); });
        if (chooser.count() < 1 || !chooser.value()) return std::nullopt;
        std::string path = absolutePath(chooser.value());
        struct stat st {};
        bool exists = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        // The slash stays: "/a/b.txt" gives "/a/". Without a slash, npos + 1 wraps to 0 and dir is
        // empty, which counts as existing.
        std::string dir = path.substr(0, path.find_last_of('/') + 1);
        struct stat dst {};
        bool dirExists = dir.empty() || ::stat(dir.c_str(), &dst) == 0;
        if (request.fileMustExist && !exists) {
            MessageBox(request.owner,
                       (path + "\nFile not found.\nCheck the file name and try again.").c_str(),
                       request.title.c_str(), MB_OK | MB_ICONWARNING);
            continue;
        }
        if (request.pathMustExist && !dirExists) {
            MessageBox(request.owner,
                       (path + "\nPath does not exist.\nCheck the path and try again.").c_str(),
                       request.title.c_str(), MB_OK | MB_ICONWARNING);
            continue;
        }
        // The limit counts the bytes of the path without a terminating null; zero means no limit.
        if (request.maxLength && path.size() > request.maxLength) {
            MessageBox(request.owner, (path + "\nThe path is too long.").c_str(), request.title.c_str(),
                       MB_OK | MB_ICONWARNING);
            continue;
        }
        return path;
    }
}

}  // namespace ui

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    ui::initialize();
    std::string t = text ? text : "", c = caption ? caption : "Error";
    if (ui::AnswerScript* script = ui::answerScript())
        return script->onMessageBox(owner, t.c_str(), c.c_str(), type);
    // The 0 returned here differs from both button codes, so a caller can tell that nobody
    // answered.
    if (!ui::displayAvailable()) {
        std::fprintf(stderr, "ui: message box \"%s\": %s (no display)\n", c.c_str(), t.c_str());
        return 0;
    }
    return ui::showMessageBox(owner, t, c, type);
}
