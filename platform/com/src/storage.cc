// IStorage: named streams held in memory and written to the container file as a whole, atomically
// (temporary file, fdatasync, rename), on Commit and on the final Release of a storage open for writing.
#include "com/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/cunknown.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "storage_format.h"
#include "stream_internal.h"

namespace com {

namespace {

bool readFile(const std::string& path, std::string& out, int& err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        err = EISDIR;
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return true;
}

// Writes bytes to path through a synced temporary file renamed over it.
HRESULT writeFileAtomically(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return detail::hresultFromErrno(errno, STG_E_WRITEFAULT);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += std::size_t(n);
    }
    ok = ok && ::fdatasync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return detail::hresultFromErrno(err, STG_E_WRITEFAULT);
    }
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (dir.empty()) dir = path.find('/') == 0 ? "/" : ".";
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return S_OK;
}

// The share mode as an advisory lock on the file: exclusive and deny-read take it exclusively,
// deny-write shared, deny-none not at all. -1 with *hr set when another opener holds a conflicting one.
int lockFor(const std::string& path, DWORD mode, HRESULT* hr) {
    *hr = S_OK;
    const DWORD share = mode & 0x70;
    int op = 0;
    if (share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ)
        op = LOCK_EX;
    else if (share == STGM_SHARE_DENY_WRITE)
        op = LOCK_SH;
    else
        return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *hr = detail::hresultFromErrno(errno, STG_E_FILENOTFOUND);
        return -1;
    }
    if (::flock(fd, op | LOCK_NB) != 0) {
        ::close(fd);
        *hr = STG_E_SHAREVIOLATION;
        return -1;
    }
    return fd;
}

struct StreamEntry {
    std::u16string name;
    std::shared_ptr<detail::SharedBuffer> buffer;
};

class Storage final : public IStorage {
public:
    Storage(std::string path, DWORD mode) : m_path(std::move(path)), m_mode(mode) {}

    // Fills the streams from an image (at open or revert).
    void load(detail::StorageImage&& image) {
        std::lock_guard lock(m_mutex);
        m_clsid = image.clsid;
        m_streams.clear();
        for (auto& [name, data] : image.streams) {
            auto buffer = std::make_shared<detail::SharedBuffer>();
            buffer->data.assign(data.begin(), data.end());
            m_streams.push_back({name, std::move(buffer)});
        }
    }
    void setLock(int fd) { m_lockFd = fd; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStorage) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --m_cRef;
        if (r == 0) {
            if (writable()) {
                HRESULT hr = Commit(STGC_DEFAULT);
                if (FAILED(hr))
                    std::fprintf(stderr, "quensa_com: storage \"%s\" could not be written on release (0x%08X)\n",
                                 m_path.c_str(), unsigned(hr));
            }
            delete this;
        }
        return ULONG(r);
    }

    STDMETHODIMP CreateStream(LPCOLESTR pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (!pwcsName) return STG_E_INVALIDPOINTER;
        const std::u16string name(pwcsName);
        if (!detail::validStreamName(name)) return STG_E_INVALIDNAME;
        if (!writable() || (grfMode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_mutex);
        StreamEntry* e = find(name);
        if (e && !(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        auto buffer = std::make_shared<detail::SharedBuffer>();
        if (e)
            e->buffer = buffer;  // streams still open on the old content keep it, detached
        else
            m_streams.push_back({name, buffer});
        return detail::createBufferStream(std::move(buffer), true, this, name, ppstm);
    }

    STDMETHODIMP OpenStream(LPCOLESTR pwcsName, void*, DWORD grfMode, DWORD, IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (!pwcsName) return STG_E_INVALIDPOINTER;
        const std::u16string name(pwcsName);
        const bool wantWrite = (grfMode & 3) != STGM_READ;
        if (wantWrite && !writable()) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_mutex);
        StreamEntry* e = find(name);
        if (!e) return STG_E_FILENOTFOUND;
        return detail::createBufferStream(e->buffer, wantWrite, this, e->name, ppstm);
    }

    STDMETHODIMP DestroyElement(LPCOLESTR pwcsName) override {
        if (!pwcsName) return STG_E_INVALIDPOINTER;
        if (!writable()) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_mutex);
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if (detail::streamNameEqual(it->name, pwcsName)) {
                m_streams.erase(it);
                return S_OK;
            }
        }
        return STG_E_FILENOTFOUND;
    }

    STDMETHODIMP Commit(DWORD) override {
        if (!writable()) return S_OK;  // nothing can have changed
        detail::StorageImage image;
        {
            std::lock_guard lock(m_mutex);
            image.clsid = m_clsid;
            for (const StreamEntry& e : m_streams) {
                std::lock_guard bl(e.buffer->mutex);
                image.streams.emplace_back(e.name, std::string(e.buffer->data.begin(), e.buffer->data.end()));
            }
        }
        HRESULT hr = writeFileAtomically(m_path, detail::serializeStorage(image));
        if (FAILED(hr)) return hr;
        // The lock was on the file just replaced: take it again on the new one.
        if (m_lockFd >= 0) {
            ::close(m_lockFd);
            HRESULT lhr;
            m_lockFd = lockFor(m_path, m_mode, &lhr);
        }
        return S_OK;
    }

    STDMETHODIMP Revert() override {
        if (!writable()) return S_OK;
        std::string bytes;
        int err = 0;
        if (!readFile(m_path, bytes, err)) return detail::hresultFromErrno(err, STG_E_READFAULT);
        detail::StorageImage image;
        HRESULT hr = detail::parseStorage(bytes, image);
        if (FAILED(hr)) return hr;
        load(std::move(image));
        return S_OK;
    }

    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof(*st));
        st->type = STGTY_STORAGE;
        st->grfMode = m_mode;
        {
            std::lock_guard lock(m_mutex);
            st->clsid = m_clsid;
        }
        if (!(flag & STATFLAG_NONAME)) {
            const std::u16string w = utf8ToUtf16(m_path);
            auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
            if (!p) return E_OUTOFMEMORY;
            std::copy(w.begin(), w.end(), p);
            p[w.size()] = 0;
            st->pwcsName = p;
        }
        return S_OK;
    }

    STDMETHODIMP SetClass(REFCLSID clsid) override {
        if (!writable()) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_mutex);
        m_clsid = clsid;
        return S_OK;
    }

private:
    ~Storage() {
        if (m_lockFd >= 0) ::close(m_lockFd);
    }
    bool writable() const { return (m_mode & 3) != STGM_READ; }
    StreamEntry* find(std::u16string_view name) {
        for (StreamEntry& e : m_streams)
            if (detail::streamNameEqual(e.name, name)) return &e;
        return nullptr;
    }

    std::atomic<long> m_cRef{0};
    const std::string m_path;
    const DWORD m_mode;
    int m_lockFd = -1;
    std::mutex m_mutex;  // guards m_clsid and m_streams (not the buffers, which lock themselves)
    CLSID m_clsid = GUID_NULL;
    std::vector<StreamEntry> m_streams;  // in creation order, as written to the file
};

}  // namespace

}  // namespace com

HRESULT StgCreateDocfile(LPCOLESTR pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
    if ((grfMode & 3) != STGM_WRITE && (grfMode & 3) != STGM_READWRITE) return STG_E_INVALIDFLAG;
    const std::string path = com::utf16ToUtf8(pwcsName);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
        if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        // Replacing a storage that another opener holds under a share lock would pull it from under them.
        HRESULT busy;
        int fd = com::lockFor(path, STGM_SHARE_EXCLUSIVE, &busy);
        if (fd >= 0) ::close(fd);
        if (busy == STG_E_SHAREVIOLATION) return busy;
    }
    // Write the empty storage at once, so that a path that cannot be written fails here.
    HRESULT hr = com::writeFileAtomically(path, com::detail::serializeStorage({}));
    if (FAILED(hr)) return hr;
    int lockFd = com::lockFor(path, grfMode, &hr);
    if (FAILED(hr)) return hr;
    auto* s = new (std::nothrow) com::Storage(path, grfMode);
    if (!s) {
        if (lockFd >= 0) ::close(lockFd);
        return E_OUTOFMEMORY;
    }
    s->setLock(lockFd);
    return GetInterface(s, reinterpret_cast<void**>(ppstgOpen));
}

HRESULT StgOpenStorage(LPCOLESTR pwcsName, IStorage* pstgPriority, DWORD grfMode, void*, DWORD,
                       IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (pstgPriority) return STG_E_INVALIDPARAMETER;
    if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
    if ((grfMode & 3) == 3) return STG_E_INVALIDFLAG;
    const std::string path = com::utf16ToUtf8(pwcsName);
    HRESULT hr;
    int lockFd = com::lockFor(path, grfMode, &hr);
    if (FAILED(hr)) return hr;
    std::string bytes;
    int err = 0;
    if (!com::readFile(path, bytes, err)) {
        if (lockFd >= 0) ::close(lockFd);
        return err == EISDIR ? STG_E_ACCESSDENIED : com::detail::hresultFromErrno(err, STG_E_READFAULT);
    }
    com::detail::StorageImage image;
    hr = com::detail::parseStorage(bytes, image);
    if (FAILED(hr)) {
        if (lockFd >= 0) ::close(lockFd);
        return hr;
    }
    auto* s = new (std::nothrow) com::Storage(path, grfMode);
    if (!s) {
        if (lockFd >= 0) ::close(lockFd);
        return E_OUTOFMEMORY;
    }
    s->setLock(lockFd);
    s->load(std::move(image));
    return GetInterface(s, reinterpret_cast<void**>(ppstgOpen));
}
