/*
 * Gives callers a home folder, private folders, ownership checks and whole-file replacement. A
 * replacement goes through a temporary beside the target: it is created exclusively, filled,
 * synced, closed and only then renamed over the target, so a reader finds either the old content
 * or the new. writeFileAtomically runs all of these steps, while createTemporaryFor and
 * replaceWithTemporary split them around a caller that does its own writing. The process id in the
 * temporary's name later lets removeStaleTemporaries tell abandoned files from those still being
 * written.
 */
#include "com/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace com {

// An empty HOME counts as unset and falls through to the password database.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const passwd* user = ::getpwuid(::getuid());
    if (user && user->pw_dir && *user->pw_dir) return user->pw_dir;
    return {};
}

// Each pass takes a longer prefix ending before the next slash: "/a/b" gives "", which is skipped,
// then "/a", then "/a/b". EEXIST is accepted, so another process creating the same folder
// meanwhile does no harm.
bool makeFolders(const std::string& path) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(0, next);
        pos = next + 1;
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file, so only this check proves that path is a folder.
    // stat follows links, so a link to a folder passes.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

namespace {

std::string ownerOrModeReason(const struct stat& st, const char* what) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "it belongs to user id " + std::to_string(st.st_uid) + ", neither to you (" +
               std::to_string(::geteuid()) + ") nor to root";
    // Mode 0775 leaves 020 under this mask and is reported; 0755 leaves 0 and passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::string("other users may ") + what + " (chmod go-w fixes that)";
    return {};
}

}  // namespace

std::string unsafeFolderReason(const std::string& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return {};
    // For a link, st is overwritten with the target's status, which the checks below then judge. A
    // dangling link counts as a folder that does not exist.
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    return ownerOrModeReason(st, "write into it");
}

std::string unsafeFileReason(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    return ownerOrModeReason(st, "change it");
}

std::string temporaryNameFor(const std::string& path) {
    // One counter serves every path and thread in the process; the pid keeps processes apart.
    // removeStaleTemporaries parses this format, so change both together.
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop resumes at done; an interrupted call
        // is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Whether path may be replaced: it does not exist, or is a regular file or a symbolic link (replaced as
// a link). 0, or kNotRegularFile.
int checkReplaceable(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : kNotRegularFile;
}

// The last steps of every replacement: the temporary, synced and closed, goes over path, then the
// folder is synced so that the rename itself survives a crash.
int renameIntoPlace(const std::string& temporary, const std::string& path) {
    // Checked again because path may have changed since the temporary was made, and rename would
    // replace a FIFO or device without complaint.
    if (const int err = checkReplaceable(path); err != 0) {
        ::unlink(temporary.c_str());
        return err;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, as unlink may overwrite errno.
        const int err = errno;
        ::unlink(temporary.c_str());
        return err;
    }
    if (const int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

}  // namespace

std::string fileErrorText(int err) {
    if (err == kNotRegularFile)
        return "it is not a regular file (a device, FIFO or folder is never replaced)";
    return std::strerror(err);
}

int createTemporaryFor(const std::string& path, mode_t mode, std::string* temporary) {
    if (const int err = checkReplaceable(path); err != 0) {
        errno = err;
        return -1;
    }
    const std::string tmp = temporaryNameFor(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // open applies the umask, fchmod does not: 0666 under umask 022 opens as 0644 and becomes 0666
    // here.
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    *temporary = tmp;
    return fd;
}

int replaceWithTemporary(const std::string& temporary, const std::string& path) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && ::fdatasync(fd) == 0;
    int err = errno;
    // A close error counts only if nothing failed earlier, so the first cause is the one returned.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        // EIO stands in for a zero errno, since returning 0 would report success.
        return err ? err : EIO;
    }
    return renameIntoPlace(temporary, path);
}

int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                        void (*beforeRename)()) {
    std::string tmp;
    const int fd = createTemporaryFor(path, mode, &tmp);
    if (fd < 0) return errno;
    bool ok = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return err ? err : EIO;
    }
    // The temporary is complete here and path still untouched.
    if (beforeRename) beforeRename();
    return renameIntoPlace(tmp, path);
}

void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        // "<pid>.<n>": a temporary of a live process is still being written.
        const long pid = std::strtol(e->d_name + prefix.size(), nullptr, 10);
        // Signal 0 only tests whether the process exists, and EPERM means it does, under another
        // user. Names with this process's own pid are removed too, so call this while no writer
        // here has a temporary open for path.
        if (pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
        ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace com
