// Internals shared by the window system's sources.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/window.h"

class Fl_Window;

namespace ui::detail {

// Handle table (any thread).
HWND allocateHandle(Window* window);
void retireHandle(HWND hwnd);
bool handleAlive(HWND hwnd);
// Every live handle, oldest first (handles grow with age).
std::vector<HWND> liveHandles();
// Dialog items by id, any thread.
void registerItem(HWND dialog, int id, HWND item);
HWND findItem(HWND dialog, int id);
// UI thread: the live object of a handle.
Window* lookup(HWND hwnd);

// Makes the event loop return from its wait (after EndDialog, PostQuitMessage, ...).
void wakeLoop();
// Delivers the messages queued so far.
void drainPosted();
bool quitRequested();

// Runs a nested loop until done() (modal dialogs, message boxes, file dialog, rubber band).
void runModalLoop(const std::function<bool()>& done);

// Shows a top-level window when a display exists; logically visible either way.
void showTopLevel(Fl_Window* window);

// Case-insensitive compare for sorted lists.
bool lessNoCase(const std::string& a, const std::string& b);
// Escapes '&', '@' and '/' so FLTK menus and labels show text literally.
std::string menuLabelText(const std::string& text);

// Key state of the event being handled, or the simulated one.
bool ctrlDown();
bool shiftDown();

}  // namespace ui::detail
