// The registry: hives in memory, refreshed from and written to their files under the root folder.
//
// Reads never lock the file: every writer replaces the hive by renaming a complete, synced temporary
// file over it, so a reader sees the old or the new hive, never a mix. A reader re-reads the file when
// its identity (inode, size, change time) differs from the one it loaded. Writers serialise on an
// advisory lock (flock on "<hive>.lock"), re-read the latest hive under it, apply their change and
// write the result, so changes of two processes merge instead of overwriting each other.
//
// A stat per read costs more than the rest of a read, so writers also count their changes in the first
// 8 bytes of the lock file, which readers map: a reader whose count matches the one it loaded at trusts
// its tree without a system call, and checks the file itself at least once a second anyway (for hives
// edited by hand).
#include "com/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "com/files.h"
#include "com/mutex.h"
#include "hive.h"
#include "registry_internal.h"

using com::detail::RegNode;
using com::detail::RegValue;

namespace com {

namespace {

std::atomic<void (*)()> g_beforeRename{nullptr};

LONG errorFromErrno(int err, LONG fallback) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        case ENOMEM:
            return ERROR_OUTOFMEMORY;
        default:
            return fallback;
    }
}

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long ctimeSec = 0, ctimeNsec = 0, mtimeSec = 0, mtimeNsec = 0;

    static FileStamp of(const struct stat& st) {
        FileStamp s;
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.ctimeSec = st.st_ctim.tv_sec;
        s.ctimeNsec = st.st_ctim.tv_nsec;
        s.mtimeSec = st.st_mtim.tv_sec;
        s.mtimeNsec = st.st_mtim.tv_nsec;
        return s;
    }
    bool operator==(const FileStamp&) const = default;
};

bool readWholeFile(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, std::size_t(n));
    }
}

// One hive file and the tree last read from it.
class Hive {
  public:
    Hive(std::string folder, std::string fileName)
        : m_folder(std::move(folder)), m_file(m_folder + "/" + fileName), m_lockFile(m_file + ".lock") {}

    std::mutex mutex;  // guards everything below, and the tree handed to callers while it is held

    ~Hive() { unmapGeneration(); }

    // Brings the tree up to date with the file. Called with mutex held.
    LONG refreshLocked(bool haveFileLock = false) {
        const auto now = std::chrono::steady_clock::now();
        const bool recent = now - m_lastCheck < std::chrono::seconds(1);
        if (!haveFileLock && m_loaded && m_gen && recent && generation() == m_loadedGen) return ERROR_SUCCESS;
        if (!m_gen || !recent) {
            if (LONG e = checkFolder(); e != ERROR_SUCCESS) return e;
            mapGeneration();
        }
        m_loadedGen = generation();  // read before the file, so a change after this is seen next time
        m_lastCheck = now;
        return reloadLocked(haveFileLock);
    }

    LONG reloadLocked(bool haveFileLock) {
        struct stat st;
        if (::stat(m_file.c_str(), &st) != 0) {
            if (errno != ENOENT) return errorFromErrno(errno, ERROR_CANTREAD);
            if (!m_loaded || m_stamp.exists) {
                m_root = std::make_unique<RegNode>();
                m_stamp = FileStamp{};
                m_loaded = true;
                m_broken = false;
            }
            return ERROR_SUCCESS;
        }
        if (m_loaded && m_stamp == FileStamp::of(st)) return ERROR_SUCCESS;
        int fd = ::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return reloadLocked(haveFileLock);  // replaced between stat and open
            return errorFromErrno(errno, ERROR_CANTREAD);
        }
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return ERROR_CANTREAD;
        }
        // A hive names the modules programs load: one that another user may have written is not read.
        if (const std::string reason = com::unsafeFileReason(st); !reason.empty()) {
            ::close(fd);
            reportOnce(m_file, "quensa registry: not using the hive \"" + m_file + "\": " + reason);
            return ERROR_ACCESS_DENIED;
        }
        std::string text;
        const bool ok = readWholeFile(fd, text);
        ::close(fd);
        if (!ok) return ERROR_CANTREAD;
        auto root = std::make_unique<RegNode>();
        detail::HiveParseError err;
        m_stamp = FileStamp::of(st);
        m_loaded = true;
        if (detail::parseHive(text, *root, err)) {
            m_root = std::move(root);
            m_broken = false;
            return ERROR_SUCCESS;
        }
        // Never overwrite a hive that does not parse: move it aside, or refuse writes if that fails.
        m_root = std::make_unique<RegNode>();
        m_broken = !setAside(err, haveFileLock);
        if (!m_broken) {
            m_stamp = FileStamp{};
        }
        return ERROR_SUCCESS;
    }

    RegNode& root() { return *m_root; }
    bool broken() const { return m_broken; }

    // Runs change on the latest tree under the file lock and writes the result. change returns its
    // error and sets *changed when it modified the tree. Called with mutex held.
    LONG mutateLocked(const std::function<LONG(RegNode&, bool*)>& change) {
        if (LONG e = checkFolder(); e != ERROR_SUCCESS) return e;
        int lockFd = openLock();
        if (lockFd < 0) return errorFromErrno(errno, ERROR_CANTWRITE);
        while (::flock(lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int e = errno;
                ::close(lockFd);
                return errorFromErrno(e, ERROR_CANTWRITE);
            }
        }
        LONG result = refreshLocked(true);
        if (result == ERROR_SUCCESS && m_broken) result = ERROR_BADDB;
        if (result == ERROR_SUCCESS) {
            bool changed = false;
            result = change(*m_root, &changed);
            if (changed) {
                LONG w = writeLocked();
                if (w != ERROR_SUCCESS) {
                    m_loaded = false;  // drop the unsaved change: the next access re-reads the file
                    m_root = std::make_unique<RegNode>();
                    result = w;
                } else {
                    bumpGeneration(lockFd);
                }
            }
        }
        ::close(lockFd);  // releases the lock
        return result;
    }

    const std::string& file() const { return m_file; }

  private:
    // A hive names the modules that programs load, so its folder must be the user's own: a folder that
    // another user owns or may write into is refused (reported once per folder).
    LONG checkFolder() const {
        const std::string reason = m_folder.empty() ? "no home folder is known; set QUENSA_REGISTRY"
                                                    : com::unsafeFolderReason(m_folder);
        if (reason.empty()) return ERROR_SUCCESS;
        reportOnce(m_folder, "quensa registry: not using the folder \"" + m_folder + "\": " + reason);
        return ERROR_ACCESS_DENIED;
    }

    // Writes message to standard error the first time it is given for path.
    static void reportOnce(const std::string& path, const std::string& message) {
        static std::mutex reportedMutex;
        static std::unordered_set<std::string> reported;  // guarded by reportedMutex
        std::lock_guard lock(reportedMutex);
        if (reported.insert(path).second) std::fprintf(stderr, "%s\n", message.c_str());
    }

    std::uint64_t generation() const { return m_gen ? __atomic_load_n(m_gen, __ATOMIC_ACQUIRE) : 0; }

    void unmapGeneration() {
        if (m_gen) ::munmap(const_cast<std::uint64_t*>(m_gen), sizeof(std::uint64_t));
        m_gen = nullptr;
    }

    // Maps the change count of the lock file at its path (again, when the file was replaced).
    void mapGeneration() {
        struct stat st;
        int fd = ::open(m_lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < off_t(sizeof(std::uint64_t))) {
            if (fd >= 0) ::close(fd);
            if (fd < 0) unmapGeneration();
            return;
        }
        if (!m_gen || st.st_ino != m_genIno || st.st_dev != m_genDev) {
            void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
            unmapGeneration();
            if (p != MAP_FAILED) {
                m_gen = static_cast<const std::uint64_t*>(p);
                m_genIno = st.st_ino;
                m_genDev = st.st_dev;
            }
        }
        ::close(fd);
    }

    // Counts one change in the lock file; called holding the file lock, after the rename.
    void bumpGeneration(int lockFd) {
        std::uint64_t v = 0;
        if (::pread(lockFd, &v, sizeof(v), 0) != ssize_t(sizeof(v))) v = 0;
        ++v;
        if (::pwrite(lockFd, &v, sizeof(v), 0) != ssize_t(sizeof(v))) return;
        // Mapped through a descriptor of its own: a mapping keeps its open file alive, and with it
        // any flock taken through that file, so the locked descriptor must not be mapped.
        mapGeneration();
        m_loadedGen = v;
        m_lastCheck = std::chrono::steady_clock::now();
    }

    int openLock() {
        constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::open(m_lockFile.c_str(), flags, 0600);
        if (fd < 0 && errno == ENOENT && com::makeFolders(m_folder))
            fd = ::open(m_lockFile.c_str(), flags, 0600);
        return fd;
    }

    LONG writeLocked() {
        com::removeStaleTemporaries(m_file);
        const int err =
            com::writeFileAtomically(m_file, detail::serializeHive(*m_root), 0644, g_beforeRename.load());
        if (err != 0) return errorFromErrno(err, ERROR_CANTWRITE);
        struct stat st;
        if (::stat(m_file.c_str(), &st) == 0) {
            m_stamp = FileStamp::of(st);
        } else {
            m_loaded = false;
        }
        return ERROR_SUCCESS;
    }

    // Renames the unreadable hive to "<hive>.corrupt-<time>-<pid>[-n]" and reports it. False when the
    // file had to stay in place.
    bool setAside(const detail::HiveParseError& err, bool haveFileLock) {
        char when[32];
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        std::strftime(when, sizeof(when), "%Y%m%dT%H%M%SZ", &tm);
        const std::string base = m_file + ".corrupt-" + when + "-" + std::to_string(::getpid());
        std::string aside = base;
        int lockFd = haveFileLock ? -1 : openLock();
        bool moved = false;
        if (haveFileLock || (lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0)) {
            struct stat st;
            // Only move the very file that failed to parse; another process may have replaced it.
            if (::stat(m_file.c_str(), &st) == 0 && FileStamp::of(st) == m_stamp) {
                for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n)
                    aside = base + "-" + std::to_string(n);
                moved = ::rename(m_file.c_str(), aside.c_str()) == 0;
            } else {
                moved = true;  // already handled by someone else
                aside.clear();
            }
        }
        if (lockFd >= 0) ::close(lockFd);
        if (err.line > 0)
            std::fprintf(stderr, "quensa registry: hive \"%s\" is not valid (line %d: %s)", m_file.c_str(),
                         err.line, err.message.c_str());
        else
            std::fprintf(stderr, "quensa registry: hive \"%s\" is not valid (%s)", m_file.c_str(),
                         err.message.c_str());
        if (moved && !aside.empty())
            std::fprintf(stderr, "; set aside as \"%s\", starting empty\n", aside.c_str());
        else if (moved)
            std::fprintf(stderr, "; already set aside by another process\n");
        else
            std::fprintf(
                stderr,
                "; it cannot be moved aside, so the hive stays read-only and empty until it is repaired\n");
        return moved;
    }

    const std::string m_folder;
    const std::string m_file;
    const std::string m_lockFile;
    std::unique_ptr<RegNode> m_root = std::make_unique<RegNode>();
    FileStamp m_stamp;
    bool m_loaded = false;
    bool m_broken = false;                 // the file at m_stamp does not parse and could not be moved aside
    const std::uint64_t* m_gen = nullptr;  // the lock file's change count, mapped read-only
    ino_t m_genIno = 0;
    dev_t m_genDev = 0;
    std::uint64_t m_loadedGen = 0;  // the change count when the tree was last checked against the file
    std::chrono::steady_clock::time_point m_lastCheck{};
};

struct HiveSet {
    explicit HiveSet(const std::string& root)
        : folder(root),
          machine(std::make_shared<Hive>(root, "machine.hive")),
          user(std::make_shared<Hive>(root, "user.hive")) {}
    std::string folder;
    std::shared_ptr<Hive> machine;
    std::shared_ptr<Hive> user;
};

struct RootState {
    Mutex mutex;
    std::shared_ptr<HiveSet> current QUENSA_GUARDED_BY(mutex);
};

RootState& rootState() {
    static RootState* s = new RootState;
    return *s;
}

std::string rootFromEnvironment() {
    if (const char* r = std::getenv("QUENSA_REGISTRY"); r && *r) return r;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/quensa/registry";
    // No fallback into a shared folder: whoever made it first would own the registry.
    const std::string home = com::homeFolder();
    return home.empty() ? std::string() : home + "/.config/quensa/registry";
}

std::shared_ptr<HiveSet> currentHives() {
    RootState& s = rootState();
    MutexLock lock(s.mutex);
    if (!s.current) s.current = std::make_shared<HiveSet>(rootFromEnvironment());
    return s.current;
}

}  // namespace

}  // namespace com

// A handle: a path from its hive's root. Keys are found again by path on every call, since the tree
// may be re-read from disk between calls.
struct RegistryKey {
    int predefined = -1;  // 0 HKCR, 1 HKCU, 2 HKLM: resolved against the current root on every call
    std::shared_ptr<com::Hive> hive;
    std::vector<std::string> path;
    REGSAM access = KEY_ALL_ACCESS;
};

namespace com {

namespace {

RegistryKey g_predefined[3] = {
    {0, nullptr, {}, KEY_ALL_ACCESS}, {1, nullptr, {}, KEY_ALL_ACCESS}, {2, nullptr, {}, KEY_ALL_ACCESS}};

struct HandleTable {
    Mutex mutex;
    std::unordered_set<RegistryKey*> live QUENSA_GUARDED_BY(mutex);
};

HandleTable& handles() {
    static HandleTable* t = new HandleTable;
    return *t;
}

// What a handle stands for at the moment of a call.
struct Resolved {
    std::shared_ptr<Hive> hive;
    std::vector<std::string> path;
    REGSAM access = 0;
    bool predefined = false;
};

LONG resolve(HKEY key, Resolved& r) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (key >= &g_predefined[0] && key <= &g_predefined[2]) {
        auto set = currentHives();
        r.predefined = true;
        r.access = KEY_ALL_ACCESS;
        r.path.clear();
        if (key->predefined == 1) {
            r.hive = set->user;
        } else {
            r.hive = set->machine;
            if (key->predefined == 0) r.path = {"Software", "Classes"};
        }
        return ERROR_SUCCESS;
    }
    HandleTable& t = handles();
    MutexLock lock(t.mutex);
    if (!t.live.count(key)) return ERROR_INVALID_HANDLE;
    r.hive = key->hive;
    r.path = key->path;
    r.access = key->access;
    r.predefined = false;
    return ERROR_SUCCESS;
}

// Splits a subkey path: "\" separated, a trailing "\" allowed, empty components refused.
LONG splitPath(const char* sub, std::vector<std::string>& out) {
    out.clear();
    if (!sub) return ERROR_SUCCESS;
    std::string_view s(sub);
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    if (s.empty()) return ERROR_SUCCESS;
    while (true) {
        std::size_t sep = s.find('\\');
        std::string_view name = s.substr(0, sep);
        if (!detail::validKeyName(name)) return ERROR_INVALID_PARAMETER;
        out.emplace_back(name);
        if (sep == std::string_view::npos) break;
        s.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

RegNode* walk(RegNode& root, const std::vector<std::string>& path, std::size_t count) {
    RegNode* n = &root;
    for (std::size_t i = 0; i < count && n; ++i) n = n->child(path[i]);
    return n;
}
RegNode* walk(RegNode& root, const std::vector<std::string>& path) { return walk(root, path, path.size()); }

// The key a resolved handle names, or null; for a predefined key a missing base counts as absent.
LONG baseNode(Resolved& r, RegNode*& node) {
    node = walk(r.hive->root(), r.path);
    if (!node) return r.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

RegNode* createPath(RegNode& root, const std::vector<std::string>& path, bool* created) {
    RegNode* n = &root;
    for (const std::string& name : path) {
        RegNode* next = n->child(name);
        if (!next) {
            auto node = std::make_unique<RegNode>();
            node->name = name;
            next = node.get();
            n->children.emplace(name, std::move(node));
            *created = true;
        }
        n = next;
    }
    return n;
}

HKEY newHandle(const Resolved& base, std::vector<std::string> path, REGSAM access) {
    auto* h = new RegistryKey;
    h->hive = base.hive;
    h->path = std::move(path);
    h->access = access;
    HandleTable& t = handles();
    MutexLock lock(t.mutex);
    t.live.insert(h);
    return h;
}

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Copies data into a caller's buffer with the usual size contract.
LONG copyOut(const std::string& data, BYTE* lpData, DWORD* lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (!lpcbData) return ERROR_SUCCESS;
    const DWORD need = DWORD(data.size());
    if (lpData && *lpcbData < need) {
        *lpcbData = need;
        return ERROR_MORE_DATA;
    }
    if (lpData && need) std::memcpy(lpData, data.data(), need);
    *lpcbData = need;
    return ERROR_SUCCESS;
}

// Copies a name with its NUL into a character buffer; on success *cch is the length without the NUL.
LONG copyName(const std::string& name, char* buf, DWORD* cch) {
    if (!buf || !cch) return ERROR_INVALID_PARAMETER;
    if (*cch < name.size() + 1) {
        *cch = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buf, name.c_str(), name.size() + 1);
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

bool validValueName(const char* name) { return !name || std::strlen(name) <= detail::kMaxValueNameLength; }

}  // namespace

std::string registryRoot() { return currentHives()->folder; }

void setRegistryRoot(const std::string& root) {
    RootState& s = rootState();
    MutexLock lock(s.mutex);
    s.current = std::make_shared<HiveSet>(root.empty() ? rootFromEnvironment() : root);
}

namespace detail {
void setBeforeRenameHook(void (*hook)()) { g_beforeRename.store(hook); }
}  // namespace detail

bool regGetString(HKEY root, const std::string& key, const std::string& value, std::string& out) {
    std::string data;
    DWORD type = 0;
    if (regGetValue(root, key, value, &type, data) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    if (!data.empty() && data.back() == '\0') data.pop_back();
    out = std::move(data);
    return true;
}

LONG regGetValue(HKEY root, const std::string& key, const std::string& value, DWORD* type,
                 std::string& data) {
    Resolved r;
    if (LONG e = resolve(root, r); e != ERROR_SUCCESS) return e;
    std::vector<std::string> sub;
    if (LONG e = splitPath(key.c_str(), sub); e != ERROR_SUCCESS) return e;
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* node = nullptr;
    if (LONG e = baseNode(r, node); e != ERROR_SUCCESS) return e;
    node = walk(*node, sub);
    if (!node) return ERROR_FILE_NOT_FOUND;
    RegValue* v = node->findValue(value);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    data = v->data;
    return ERROR_SUCCESS;
}

LONG regSetString(HKEY root, const std::string& key, const std::string& value, const std::string& data) {
    HKEY h = nullptr;
    LONG e = RegCreateKeyEx(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h,
                            nullptr);
    if (e != ERROR_SUCCESS) return e;
    e = RegSetValueEx(h, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      DWORD(data.size() + 1));
    RegCloseKey(h);
    return e;
}

}  // namespace com

using com::Resolved;

HKEY regPredefinedKey(int which) {
    if (which < 0 || which > 2) return nullptr;
    return &com::g_predefined[which];
}

LONG RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM samDesired, void*,
                    PHKEY phkResult, DWORD* lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    std::vector<std::string> sub;
    if (LONG e = com::splitPath(lpSubKey, sub); e != ERROR_SUCCESS) return e;
    const std::vector<std::string> full = com::joined(r.path, sub);
    if (full.size() > com::detail::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    if (!r.predefined && !com::walk(r.hive->root(), r.path)) return ERROR_KEY_DELETED;
    if (com::walk(r.hive->root(), full)) {
        if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        *phkResult = com::newHandle(r, full, samDesired);
        return ERROR_SUCCESS;
    }
    if (!(r.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool created = false;
    LONG e = r.hive->mutateLocked([&](RegNode& root, bool* changed) -> LONG {
        // A handle's own key may have gone while the lock was awaited.
        if (!r.predefined && !com::walk(root, r.path)) return ERROR_KEY_DELETED;
        com::createPath(root, full, &created);
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS) return e;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = com::newHandle(r, full, samDesired);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    std::vector<std::string> sub;
    if (LONG e = com::splitPath(lpSubKey, sub); e != ERROR_SUCCESS) return e;
    std::vector<std::string> full = com::joined(r.path, sub);
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* base = nullptr;
    if (LONG e = com::baseNode(r, base); e != ERROR_SUCCESS) {
        // A predefined key always opens, even before anything is stored under it.
        if (!(r.predefined && sub.empty())) return e == ERROR_KEY_DELETED ? e : ERROR_FILE_NOT_FOUND;
    } else if (!com::walk(*base, sub)) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = com::newHandle(r, std::move(full), samDesired);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    if (!(r.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* node = nullptr;
    if (LONG e = com::baseNode(r, node); e != ERROR_SUCCESS) return e;
    RegValue* v = node->findValue(lpValueName ? lpValueName : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->type;
    return com::copyOut(v->data, lpData, lpcbData);
}

LONG RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                   DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    if (!com::validValueName(lpValueName)) return ERROR_INVALID_PARAMETER;
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    if (!(r.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    const std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    std::lock_guard lock(r.hive->mutex);
    return r.hive->mutateLocked([&](RegNode& root, bool* changed) -> LONG {
        RegNode* node = com::walk(root, r.path);
        if (!node) {
            if (!r.predefined) return ERROR_KEY_DELETED;
            bool created = false;
            node = com::createPath(root, r.path, &created);
        }
        if (RegValue* v = node->findValue(name)) {
            if (v->type == dwType && v->data == data) return ERROR_SUCCESS;
            v->type = dwType;
            v->data = data;
        } else {
            node->values.push_back(RegValue{name, dwType, data});
        }
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY hKey, const char* lpValueName) {
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    if (!(r.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* node = nullptr;
    if (LONG e = com::baseNode(r, node); e != ERROR_SUCCESS) return e;
    if (!node->findValue(name)) return ERROR_FILE_NOT_FOUND;
    return r.hive->mutateLocked([&](RegNode& root, bool* changed) -> LONG {
        RegNode* n = com::walk(root, r.path);
        if (!n) return r.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        for (auto it = n->values.begin(); it != n->values.end(); ++it) {
            if (com::detail::caseEqual(it->name, name)) {
                n->values.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

namespace {

// Deletes path (relative to the handle) from its parent; with tree, everything below goes too.
LONG deleteKey(HKEY hKey, const char* lpSubKey, bool tree) {
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    std::vector<std::string> sub;
    if (LONG e = com::splitPath(lpSubKey, sub); e != ERROR_SUCCESS) return e;
    const std::vector<std::string> full = com::joined(r.path, sub);
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    if (!r.predefined && !com::walk(r.hive->root(), r.path)) return ERROR_KEY_DELETED;
    RegNode* target = com::walk(r.hive->root(), full);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
    if (!tree && !target->children.empty()) return ERROR_ACCESS_DENIED;
    return r.hive->mutateLocked([&](RegNode& root, bool* changed) -> LONG {
        RegNode* parent = com::walk(root, full, full.size() - 1);
        RegNode* node = parent ? parent->child(full.back()) : nullptr;
        if (!node) return ERROR_FILE_NOT_FOUND;
        if (!tree && !node->children.empty()) return ERROR_ACCESS_DENIED;
        parent->children.erase(parent->children.find(full.back()));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LONG RegDeleteKey(HKEY hKey, const char* lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return deleteKey(hKey, lpSubKey, false);
}

LONG RegDeleteTree(HKEY hKey, const char* lpSubKey) {
    if (lpSubKey && *lpSubKey) return deleteKey(hKey, lpSubKey, true);
    // No subkey: empty the handle's key of its values and subkeys, keeping the key.
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* node = nullptr;
    if (LONG e = com::baseNode(r, node); e != ERROR_SUCCESS) return e;
    if (node->values.empty() && node->children.empty()) return ERROR_SUCCESS;
    return r.hive->mutateLocked([&](RegNode& root, bool* changed) -> LONG {
        RegNode* n = com::walk(root, r.path);
        if (!n) return r.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        *changed = !n->values.empty() || !n->children.empty();
        n->values.clear();
        n->children.clear();
        return ERROR_SUCCESS;
    });
}

namespace {

// The enumerations' common start: the key opened with the access they need, its hive locked and up to
// date, and its node; a key that no longer exists enumerates as empty. fn(node) runs under the lock.
template <class Fn>
LONG withEnumeratedNode(HKEY hKey, REGSAM need, Fn fn) {
    Resolved r;
    if (LONG e = com::resolve(hKey, r); e != ERROR_SUCCESS) return e;
    if (!(r.access & need)) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(r.hive->mutex);
    if (LONG e = r.hive->refreshLocked(); e != ERROR_SUCCESS) return e;
    RegNode* node = nullptr;
    if (LONG e = com::baseNode(r, node); e != ERROR_SUCCESS)
        return e == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : e;
    return fn(*node);
}

}  // namespace

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char* lpClass,
                  DWORD* lpcchClass, void*) {
    return withEnumeratedNode(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const RegNode& node) -> LONG {
        if (dwIndex >= node.children.size()) return ERROR_NO_MORE_ITEMS;
        auto it = std::next(node.children.begin(), dwIndex);
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = '\0';
        if (lpcchClass) *lpcchClass = 0;
        return com::copyName(it->second->name, lpName, lpcchName);
    });
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                  BYTE* lpData, DWORD* lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    return withEnumeratedNode(hKey, KEY_QUERY_VALUE, [&](const RegNode& node) -> LONG {
        if (dwIndex >= node.values.size()) return ERROR_NO_MORE_ITEMS;
        const RegValue& v = node.values[dwIndex];
        LONG e = com::copyName(v.name, lpValueName, lpcchValueName);
        if (lpType) *lpType = v.type;
        LONG d = com::copyOut(v.data, lpData, lpcbData);
        return e != ERROR_SUCCESS ? e : d;
    });
}

LONG RegCloseKey(HKEY hKey) {
    if (!hKey) return ERROR_INVALID_HANDLE;
    if (hKey >= &com::g_predefined[0] && hKey <= &com::g_predefined[2]) return ERROR_SUCCESS;
    com::HandleTable& t = com::handles();
    {
        com::MutexLock lock(t.mutex);
        if (!t.live.erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}
