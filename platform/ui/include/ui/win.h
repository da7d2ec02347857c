// Window-system vocabulary: message numbers, notification codes, control messages, and the
// handle-based operations on windows and controls that programs and pages call.
//
// Every function here runs on the UI thread (the thread that called ui::initialize) unless its comment
// says otherwise. Text is UTF-8 throughout.
#pragma once

#include <cstdint>

#include "com/propertypage.h"  // RECT, SIZE, POINT
#include "com/window.h"        // HWND, PostMessage, WM_APP, WM_USER, WM_COMMAND, WM_CLOSE

using INT_PTR = std::intptr_t;
using SHORT = std::int16_t;
using COLORREF = DWORD;
using LCID = DWORD;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFF; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) { return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16); }
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi) {
    return static_cast<LPARAM>(static_cast<std::int32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
// Signed coordinates packed by MAKELPARAM.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(l))); }

// Messages a window procedure receives (numbers as on the classic desktop platform).
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;  // wParam 0, lParam MAKELPARAM(client width, height)
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;  // return nonzero when the background was erased
constexpr UINT WM_NCDESTROY = 0x0082;   // the last message of a window
constexpr UINT WM_INITDIALOG = 0x0110;  // return nonzero to let the system set the focus
constexpr UINT WM_HSCROLL = 0x0114;     // wParam MAKEWPARAM(TB_ code, position), lParam the slider
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;  // wParam MK_ flags, lParam MAKELPARAM(x, y) client pixels
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_QUIT = 0x0012;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

// WM_COMMAND: wParam MAKEWPARAM(control id, notification code), lParam the control's handle.
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;

// Slider notification codes (WM_HSCROLL low word).
constexpr UINT TB_LINEUP = 0;
constexpr UINT TB_LINEDOWN = 1;
constexpr UINT TB_PAGEUP = 2;
constexpr UINT TB_PAGEDOWN = 3;
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_THUMBTRACK = 5;  // sent for every movement while the thumb is dragged
constexpr UINT TB_TOP = 6;
constexpr UINT TB_BOTTOM = 7;
constexpr UINT TB_ENDTRACK = 8;

// Standard command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Button states.
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

// Control messages for SendMessage / SendDlgItemMessage.
constexpr UINT WM_SETTEXT = 0x000C;  // lParam const char*
constexpr UINT WM_GETTEXT = 0x000D;  // wParam buffer size, lParam char*; returns length copied
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;      // as if the user clicked: toggles automatic buttons and notifies
constexpr UINT CB_ADDSTRING = 0x0143;  // lParam const char*; returns the index (sorted lists sort)
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;  // CB_ERR when nothing is selected
constexpr UINT CB_GETLBTEXT = 0x0148;  // wParam index, lParam char* (room for CB_GETLBTEXTLEN+1)
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;  // wParam start index (-1 = from the top), lParam text
constexpr UINT CB_SETCURSEL = 0x014E;        // wParam index, -1 clears; no notification
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;  // wParam index, lParam data
constexpr LRESULT CB_ERR = -1;
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;    // wParam redraw, lParam position (clamped to the range)
constexpr UINT TBM_SETRANGE = WM_USER + 6;  // wParam redraw, lParam MAKELPARAM(min, max)
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
constexpr UINT TBM_SETTICFREQ = WM_USER + 20;   // wParam frequency
constexpr UINT TBM_GETTICFREQ_ = WM_USER + 90;  // ours: the tick frequency last set

// Virtual keys for GetKeyState.
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

// GetWindow relations and system metrics.
constexpr UINT GW_OWNER = 4;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// --- Windows ---------------------------------------------------------------------------------------
// Any thread: TRUE while hwnd names a window that has not been destroyed.
BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
// The oldest dialog or frame window that is not a child of another window and whose caption equals
// lpWindowName; null when there is none. lpClassName is ignored (there are no window classes).
HWND FindWindow(const char* lpClassName, const char* lpWindowName);
BOOL ShowWindow(HWND hwnd, int nCmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetDesktopWindow();
int GetSystemMetrics(int index);
// Screen pixels; for the desktop, the screen.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0, client width, client height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Top-level windows: screen coordinates; child windows: the parent's client coordinates.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL bRepaint);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL bErase);
// Client coordinates of one window to another's (null: the screen); returns TRUE on success.
BOOL MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Moves a child window (ui::ChildWindow) into another window's client area at the same client
// position, or out to a top-level window of its own with newParent null. Returns the old parent.
HWND SetParent(HWND child, HWND newParent);
BOOL UpdateWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);

// Caption of a window or text of a control. Setting an entry's text notifies EN_CHANGE synchronously.
// Any thread for SetWindowText/SetDlgItemText: from another thread the change is queued and applied
// in order on the UI thread (TRUE when the window was alive at the call).
BOOL SetWindowText(HWND hwnd, const char* text);
// Copies at most cchMax-1 bytes and a NUL; returns the bytes copied. UI thread only (0 elsewhere).
int GetWindowText(HWND hwnd, char* buffer, int cchMax);
int GetWindowTextLength(HWND hwnd);

// Messages are dispatched synchronously: control messages (CB_, TBM_, BM_, WM_SETTEXT, ...) act on
// the control; any other message goes to the window's procedure.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Dialog items ------------------------------------------------------------------------------------
HWND GetDlgItem(HWND hDlg, int id);
int GetDlgCtrlID(HWND hwnd);
LRESULT SendDlgItemMessage(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND hDlg, int id, const char* text);  // any thread, as SetWindowText
UINT GetDlgItemText(HWND hDlg, int id, char* buffer, int cchMax);
// Writes the decimal text of value (as a signed number when bSigned).
BOOL SetDlgItemInt(HWND hDlg, int id, UINT value, BOOL bSigned);
// Reads a decimal number (leading blanks and, when bSigned, a minus sign allowed, nothing after it).
// *translated (may be null) is FALSE and the result 0 when the text is not a number or out of range.
UINT GetDlgItemInt(HWND hDlg, int id, BOOL* translated, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND hDlg, int id);
// Checks idCheck and clears every other radio button whose id lies in [idFirst, idLast].
BOOL CheckRadioButton(HWND hDlg, int idFirst, int idLast, int idCheck);
// Ends a modal dialog with a code (DoModal returns it); for a modeless dialog it hides the window.
BOOL EndDialog(HWND hDlg, INT_PTR result);

// --- Input state, message loop -----------------------------------------------------------------------
// High bit set (negative) while the key is down: the state at the event being handled.
SHORT GetKeyState(int virtualKey);
// Makes ui::runMessageLoop return exitCode once the current message is handled.
void PostQuitMessage(int exitCode);

// --- Message boxes -----------------------------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
// Modal; owner may be null. Returns IDOK or IDCANCEL (Escape and the close box give IDCANCEL for
// MB_OKCANCEL and IDOK for MB_OK); 0 when it cannot be shown (no display and no answer script).
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
