// PostMessage, served by the hook the window system installs.
#include "com/window.h"

#include <atomic>

namespace com {
namespace {
std::atomic<PostMessageHook> g_postMessageHook{nullptr};
}
void setPostMessageHook(PostMessageHook hook) { g_postMessageHook.store(hook); }
}  // namespace com

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    com::PostMessageHook hook = com::g_postMessageHook.load();
    return hook ? hook(hwnd, msg, wParam, lParam) : FALSE;
}
