// Files and folders the programs create: the user's home folder, private folders, and whole files
// replaced atomically. Every file is created with O_NOFOLLOW, so a planted symbolic link is never
// followed, and with explicit modes (folders 0700), whatever more the umask would allow. These need
// nothing but the C library (library quensa_files), so layers that do not link component services use
// them too. Any thread may call them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace com {

// $HOME, else the home folder of the real user id in the password database; empty when neither is known.
std::string homeFolder();

// Creates path and any missing parent folders with mode 0700. False with errno set when a part cannot be
// made or path is not a folder afterwards.
bool makeFolders(const std::string& path);

// Why folder must not hold data that code is loaded from: owned by a user other than the effective one
// and root, or writable by group or others. Empty when it is safe or does not exist.
std::string unsafeFolderReason(const std::string& folder);

// The same rule for a file that code is loaded from, given its status (fstat of the descriptor read):
// owned by a user other than the effective one and root, or writable by group or others. Empty when safe.
std::string unsafeFileReason(const struct stat& st);

// What the writers below return when path exists and is not a regular file (a device node, a FIFO, a
// socket, a folder). They never replace such a thing, nor write through it: a save must either leave
// a whole new file or the old one, which a device or a FIFO cannot promise, and opening a FIFO
// without a reader would block. A symbolic link is replaced as a link, never followed.
constexpr int kNotRegularFile = ENOTSUP;

// A user's sentence for an errno returned by the writers below (kNotRegularFile included).
std::string fileErrorText(int err);

// Replaces path with bytes: writes a new temporary "<path>.tmp.<pid>.<n>" (O_EXCL | O_NOFOLLOW, mode),
// fdatasyncs it, renames it over path and fsyncs the folder. Returns 0, or the errno of the step that
// failed (the temporary is removed then, and path is left as it was); kNotRegularFile, writing
// nothing, when path is not a regular file. beforeRename, when given, runs between the sync and the
// rename (tests use it to kill a writer there).
int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                        void (*beforeRename)() = nullptr);

// For a writer that fills the new file itself: creates the next temporary "<path>.tmp.<pid>.<n>"
// (O_EXCL | O_NOFOLLOW, mode) and returns its open descriptor, which the caller closes, with its name
// in *temporary; -1 with errno set when it cannot be made (kNotRegularFile: path is not a regular file).
int createTemporaryFor(const std::string& path, mode_t mode, std::string* temporary);

// Finishes a temporary made by createTemporaryFor once it is complete and closed: fdatasyncs it,
// renames it over path and fsyncs the folder. Returns 0, or the errno of the step that failed (the
// temporary is removed then, and path is left as it was; kNotRegularFile when path has become
// something other than a regular file).
int replaceWithTemporary(const std::string& temporary, const std::string& path);

// The name writeFileAtomically and createTemporaryFor give their next temporary for path.
std::string temporaryNameFor(const std::string& path);

// Removes the temporaries of path that writers killed before their rename left behind: those whose
// process no longer runs.
void removeStaleTemporaries(const std::string& path);

}  // namespace com
