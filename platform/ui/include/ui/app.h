// Start-up and the event loop of the window system.
#pragma once

#include <functional>

#include "ui/win.h"

namespace ui {

// Makes the calling thread the UI thread, enables FLTK's thread support and installs the PostMessage
// hook of platform/com. Idempotent; creating the first window calls it too. Returns false when called
// again from a thread other than the UI thread.
bool initialize();
// Removes the PostMessage hook; queued messages are released. Windows must be gone by then.
void shutdown();
// True on the UI thread.
bool isUiThread();
// True when an X display can be opened ($DISPLAY set and reachable). Without one, windows are
// created and work logically but are never mapped, and message boxes and modal dialogs need an
// answer script (ui/answers.h).
bool displayAvailable();

// Runs the event loop until PostQuitMessage; returns its exit code.
int runMessageLoop();
// Handles every event and posted message that is waiting, without blocking. For tests and for code
// that runs its own loop.
void processPendingMessages();
// Runs the event loop until done() is true or timeoutSeconds pass; returns done().
bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

// Posted-message payload release: called with the payload of every message posted to hwnd that is
// dropped because the window is destroyed first. One function per window; null removes it.
using PostedMessageRelease = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;
void setPostedMessageRelease(HWND hwnd, PostedMessageRelease release);

// Runs fn on the UI thread, after the messages posted before it. Any thread. False when the window
// system is not initialised.
bool postToUiThread(std::function<void()> fn);

}  // namespace ui
