// Window handles and message posting, served by the window system that platform/ui installs.
// Layers below the window system (media, plug-ins) notify windows through PostMessage without
// linking it.
#pragma once

#include "com/types.h"

struct WindowHandle;
using HWND = WindowHandle*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNORMAL = 1;

namespace com {
// The window system's delivery function: queue (hwnd, msg, wParam, lParam) for the UI thread.
// Returns FALSE when the window does not exist.
using PostMessageHook = BOOL (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Installed once by the window system at start-up; null removes it.
void setPostMessageHook(PostMessageHook hook);
}  // namespace com

// Posts a message from any thread; FALSE when no window system is installed or the window is gone.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
