// The file-open dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/win.h"

namespace ui {

struct FileFilter {
    std::string name;     // "All files"
    std::string pattern;  // "*.*"; several patterns separated by ';'
};

struct OpenFileRequest {
    HWND owner = nullptr;
    std::string title;
    std::vector<FileFilter> filters;  // empty: every file
    int filterIndex = 0;              // the filter selected first
    std::string initialName;          // a path or a name in the current directory
    bool fileMustExist = false;
    bool pathMustExist = false;
    std::size_t maxLength = 0;  // 0: no limit; otherwise longer picks are refused (nullopt)
};

// Shows the dialog modally; the chosen file as an absolute path, nullopt when cancelled. Never changes
// the process's current directory. Under an answer script the script chooses (ui/answers.h).
std::optional<std::string> getOpenFileName(const OpenFileRequest& request);

}  // namespace ui
