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
#include "com/errortext.h"
#include "com/files.h"
#include "com/mutex.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "storage_format.h"
#include "stream_internal.h"

namespace com {

namespace {

// Reads a storage file: the signature first, so that a file of another kind (or an endless device) is
// refused before anything else is read, then the rest, at most kMaxStorageFileBytes.
HRESULT readStorageFile(const std::string& path, std::string& out) {
    // The caller gets the raw bytes only; parseStorage judges whether they form a complete
    // storage.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return detail::hresultFromErrno(errno, STG_E_READFAULT);
    struct stat st;
    // A directory can be opened read-only, so it is caught here. Left to read, it would fail with
    // EISDIR and come back as the general STG_E_READFAULT.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    out.clear();
    char buf[65536];
    HRESULT hr = S_OK;
    // The first round asks for the 8 signature bytes alone. If only 3 of them arrive, want becomes
    // 5, so nothing past the signature is read until all of it has matched; after that each round
    // asks for a full buffer.
    for (std::size_t want = detail::kStorageSignatureSize;;) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof(buf), want));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            hr = detail::hresultFromErrno(errno, STG_E_READFAULT);
            break;
        }
        // End of file is not an error here, even in the middle of the signature; parseStorage
        // decides what a short image means.
        if (n == 0) break;
        out.append(buf, std::size_t(n));
        if (!detail::startsLikeStorage(out.substr(0, detail::kStorageSignatureSize))) {
            hr = STG_E_INVALIDHEADER;
            break;
        }
        // Tested after the append, so out can pass the limit by at most one buffer before reading
        // stops.
        if (out.size() > detail::kMaxStorageFileBytes) {
            hr = STG_E_DOCFILETOOLARGE;
            break;
        }
        want = out.size() < detail::kStorageSignatureSize ? detail::kStorageSignatureSize - out.size()
                                                          : sizeof(buf);
    }
    ::close(fd);
    return hr;
}

HRESULT writeStorageFile(const std::string& path, const std::string& bytes) {
    const int err = writeFileAtomically(path, bytes, 0644);
    if (err == ENOENT) return STG_E_PATHNOTFOUND;          // the file's folder is missing
    if (err == kNotRegularFile) return STG_E_INVALIDNAME;  // a device, FIFO or folder is never replaced
    return err ? detail::hresultFromErrno(err, STG_E_WRITEFAULT) : S_OK;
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
    // Without blocking: a FIFO at the path would hold the open until some writer came.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *hr = detail::hresultFromErrno(errno, STG_E_FILENOTFOUND);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *hr = S_ISDIR(st.st_mode) ? STG_E_ACCESSDENIED : STG_E_INVALIDNAME;  // not a file we replace
        return -1;
    }
    if (::flock(fd, op | LOCK_NB) != 0) {
        ::close(fd);
        *hr = STG_E_SHAREVIOLATION;
        return -1;
    }
    return fd;
}

// One named stream. The buffer is shared with the IStream objects opened on it, so what they write
// is what the next Commit saves. It outlives the entry if the entry is erased or given another
// buffer while streams are open.
struct StreamEntry {
    std::u16string name;
    std::shared_ptr<detail::SharedBuffer> buffer;
};

class Storage final : public IStorage {
  public:
    Storage(std::string path, DWORD mode) : m_path(std::move(path)), m_mode(mode) {}

    // Fills the streams from an image (at open or revert).
    void load(detail::StorageImage&& image) {
        MutexLock lock(m_mutex);
        m_clsid = image.clsid;
        m_streams.clear();
        for (auto& [name, data] : image.streams) {
            auto buffer = std::make_shared<detail::SharedBuffer>();
            MutexLock bufferLock(buffer->mutex);  // not shared yet; the lock is for the analysis
            buffer->data.assign(data.begin(), data.end());
            m_streams.push_back({name, std::move(buffer)});
        }
    }
    void setLock(int fd) { m_lockFd = fd; }
    // Created over an existing file, which stays until the first commit: reverting gives the empty storage.
    void setReplacing() { m_replacing = true; }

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
                    std::fprintf(stderr, "quensa_com: storage \"%s\" could not be written on release (%s)\n",
                                 m_path.c_str(), errorText(hr).c_str());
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
        MutexLock lock(m_mutex);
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
        MutexLock lock(m_mutex);
        StreamEntry* e = find(name);
        if (!e) return STG_E_FILENOTFOUND;
        return detail::createBufferStream(e->buffer, wantWrite, this, e->name, ppstm);
    }

    STDMETHODIMP DestroyElement(LPCOLESTR pwcsName) override {
        if (!pwcsName) return STG_E_INVALIDPOINTER;
        if (!writable()) return STG_E_ACCESSDENIED;
        MutexLock lock(m_mutex);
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
            MutexLock lock(m_mutex);
            image.clsid = m_clsid;
            for (const StreamEntry& e : m_streams) {
                MutexLock bl(e.buffer->mutex);
                image.streams.emplace_back(e.name, std::string(e.buffer->data.begin(), e.buffer->data.end()));
            }
        }
        HRESULT hr = writeStorageFile(m_path, detail::serializeStorage(image));
        if (SUCCEEDED(hr)) m_replacing = false;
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
        // The default image has no streams and a null class id, which is exactly what load gets
        // when nothing has been committed over the old file yet.
        detail::StorageImage image;
        if (!m_replacing) {
            std::string bytes;
            HRESULT hr = readStorageFile(m_path, bytes);
            if (SUCCEEDED(hr)) hr = detail::parseStorage(bytes, image);
            // Leaving before load keeps the streams in memory as they were when the file cannot be
            // read or parsed.
            if (FAILED(hr)) return hr;
        }
        load(std::move(image));
        return S_OK;
    }

    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof(*st));
        st->type = STGTY_STORAGE;
        st->grfMode = m_mode;
        {
            MutexLock lock(m_mutex);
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
        MutexLock lock(m_mutex);
        m_clsid = clsid;
        return S_OK;
    }

  private:
    ~Storage() {
        if (m_lockFd >= 0) ::close(m_lockFd);
    }
    bool writable() const { return (m_mode & 3) != STGM_READ; }
    StreamEntry* find(std::u16string_view name) QUENSA_REQUIRES(m_mutex) {
        for (StreamEntry& e : m_streams)
            if (detail::streamNameEqual(e.name, name)) return &e;
        return nullptr;
    }

    std::atomic<long> m_cRef{0};
    const std::string m_path;
    const DWORD m_mode;
    int m_lockFd = -1;
    bool m_replacing = false;  // see setReplacing
    Mutex m_mutex;             // not the buffers, which lock themselves
    CLSID m_clsid QUENSA_GUARDED_BY(m_mutex) = GUID_NULL;
    std::vector<StreamEntry> m_streams
        QUENSA_GUARDED_BY(m_mutex);  // in creation order, as written to the file
};

}  // namespace

}  // namespace com

// Runs in a fixed order: refuse bad arguments and busy files, prove that the path can be written,
// take the share lock, and only then build the object.
HRESULT StgCreateDocfile(LPCOLESTR pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
    // A new storage needs write access, so plain read is refused, and so is the undefined access
    // value 3.
    if ((grfMode & 3) != STGM_WRITE && (grfMode & 3) != STGM_READWRITE) return STG_E_INVALIDFLAG;
    const std::string path = com::utf16ToUtf8(pwcsName);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
        if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        // Replacing a storage that another opener holds under a share lock would pull it from under them.
        HRESULT busy;
        // This lock is only a question and is dropped at once; the lasting one is taken further
        // down with the caller's share mode. Failures other than a sharing violation are left for
        // the later steps to report.
        int fd = com::lockFor(path, STGM_SHARE_EXCLUSIVE, &busy);
        if (fd >= 0) ::close(fd);
        if (busy == STG_E_SHAREVIOLATION) return busy;
    }
    // An existing file stays as it is until the first commit replaces it whole, so a failure or a kill
    // before then loses nothing; a new file is written empty at once. Either way a path that cannot be
    // written fails here.
    com::removeStaleTemporaries(path);
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    HRESULT hr = S_OK;
    if (replacing) {
        // Making and removing an empty temporary shows that one can be created, as the commit will
        // need, without touching the existing file. O_EXCL and O_NOFOLLOW make the open fail
        // instead of reusing a file or following a link of that name.
        const std::string probe = com::temporaryNameFor(path);
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOENT ? STG_E_PATHNOTFOUND
                                   : com::detail::hresultFromErrno(errno, STG_E_WRITEFAULT);
        ::close(fd);
        ::unlink(probe.c_str());
    } else {
        // The empty image is a complete storage of 40 bytes, so the new file can be opened even if
        // nothing is ever committed.
        hr = com::writeStorageFile(path, com::detail::serializeStorage({}));
        if (FAILED(hr)) return hr;
    }
    // Must come after the write above: that write renames a new file into place, and a flock
    // belongs to the file itself, not to its name.
    int lockFd = com::lockFor(path, grfMode, &hr);
    if (FAILED(hr)) return hr;
    auto* s = new (std::nothrow) com::Storage(path, grfMode);
    // The storage does not own the descriptor until setLock, so a failure before that has to close
    // it here.
    if (!s) {
        if (lockFd >= 0) ::close(lockFd);
        return E_OUTOFMEMORY;
    }
    if (replacing) s->setReplacing();
    s->setLock(lockFd);
    return GetInterface(s, reinterpret_cast<void**>(ppstgOpen));
}

// S_OK means only that a regular file begins with the signature. Version and checksum are not
// looked at, so StgOpenStorage can still refuse the file.
HRESULT StgIsStorageFile(LPCOLESTR pwcsName) {
    if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
    const int fd = ::open(com::utf16ToUtf8(pwcsName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return com::detail::hresultFromErrno(errno, STG_E_FILENOTFOUND);
    struct stat st;
    char head[com::detail::kStorageSignatureSize];
    // Stays -1 for anything but a regular file, which is then never read and gives S_FALSE, as
    // does a file shorter than 8 bytes.
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == ssize_t(sizeof head) && com::detail::startsLikeStorage({head, sizeof head}) ? S_OK : S_FALSE;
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
    // Taken before the read, so a conflicting opener is reported without loading the file. From
    // here on each failure has to close the descriptor.
    int lockFd = com::lockFor(path, grfMode, &hr);
    if (FAILED(hr)) return hr;
    std::string bytes;
    hr = com::readStorageFile(path, bytes);
    com::detail::StorageImage image;
    // The whole image is checked before an object exists, so damage is reported here and not by a
    // later OpenStream.
    if (SUCCEEDED(hr)) hr = com::detail::parseStorage(bytes, image);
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
