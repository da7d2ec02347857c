// IStream over growable memory and over files.
#include "com/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "com/comptr.h"
#include "com/cunknown.h"
#include "com/mutex.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "stream_internal.h"

namespace com {

namespace detail {

// Provides IStream over two backings, a byte buffer in memory and an open file, plus helpers that
// move UTF-16 text or whole contents through an IStream. Both kinds inherit reference counting,
// interface lookup and CopyTo from one base and add their own reading, writing, seeking and
// cloning. Clones share the backing through a shared_ptr, while each stream keeps its own
// position. A new stream starts with no references; the factory functions hand it out through
// GetInterface, which takes the first one. Failed system calls come back as storage error codes,
// with a caller-chosen fallback for errno values outside the table.
HRESULT hresultFromErrno(int err, HRESULT fallback) {
    switch (err) {
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return STG_E_MEDIUMFULL;
        case EEXIST:
            return STG_E_FILEALREADYEXISTS;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EWOULDBLOCK:
            return STG_E_SHAREVIOLATION;
        default:
            return fallback;
    }
}

}  // namespace detail

namespace {

// Fills st for both stream kinds. The name is a task-memory copy that the caller must free with
// CoTaskMemFree; pwcsName stays null when STATFLAG_NONAME is set, when the stream has no name, or
// when the allocation fails.
HRESULT fillStat(STATSTG* st, DWORD flag, const std::u16string& name, std::uint64_t size, DWORD mode) {
    if (!st) return STG_E_INVALIDPOINTER;
    // Clearing first means that the fields not set below, pwcsName among them, read as zero or
    // null on every return after this one.
    std::memset(st, 0, sizeof(*st));
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = size;
    st->grfMode = mode;
    if (!(flag & STATFLAG_NONAME) && !name.empty()) {
        auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::copy(name.begin(), name.end(), p);
        p[name.size()] = 0;
        st->pwcsName = p;
    }
    return S_OK;
}

// Resolves a seek request against the current position and size; false if it would go before 0.
bool seekTarget(std::int64_t move, DWORD origin, std::uint64_t pos, std::uint64_t size, std::uint64_t* out) {
    std::int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = std::int64_t(pos);
            break;
        case STREAM_SEEK_END:
            base = std::int64_t(size);
            break;
        default:
            return false;
    }
    // Both limits are tested before the addition, because signed overflow is undefined. With size
    // 100 and STREAM_SEEK_END, a move of -30 gives 70, while -101 is refused since 100 < 101. A
    // target beyond the size is accepted.
    if (move < 0 && base < -move) return false;
    if (move > 0 && base > std::numeric_limits<std::int64_t>::max() - move) return false;
    *out = std::uint64_t(base + move);
    return true;
}

// Shared by both stream kinds: the reference count and the interface table.
class StreamBase : public IStream {
  public:
    // The three interfaces form one inheritance chain, so the same pointer serves for each of
    // them. On an unknown id the output is nulled before the error is returned.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)
            return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --m_cRef;
        // The count starts at 0 and GetInterface raises it to 1, so this runs when the last holder
        // lets go. The destructor is protected, which keeps other code from deleting a stream that
        // still has references.
        if (r == 0) delete this;
        return ULONG(r);
    }
    // Copies from this stream's current position through a stack buffer, using the virtual Read,
    // so it works for both kinds. A cb of 40000 goes as 16384, 16384 and 7232 bytes. Each Read has
    // released its lock before Write is called, so the target may be a clone sharing the same
    // buffer mutex.
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        if (!pstm) return STG_E_INVALIDPOINTER;
        std::uint64_t left = cb.QuadPart, read = 0, written = 0;
        HRESULT hr = S_OK;
        std::uint8_t chunk[16384];
        while (left > 0) {
            ULONG want = ULONG(std::min<std::uint64_t>(left, sizeof(chunk)));
            ULONG got = 0;
            hr = Read(chunk, want, &got);
            if (FAILED(hr) || got == 0) break;
            read += got;
            ULONG put = 0;
            hr = pstm->Write(chunk, got, &put);
            written += put;
            if (FAILED(hr)) break;
            left -= got;
            // A short read means the source has ended, which saves another Read that would return
            // nothing.
            if (got < want) break;
        }
        // The counts are reported on failure too, so the caller can tell how far the copy got.
        // Reaching the end of the source before cb bytes is still S_OK.
        if (pcbRead) pcbRead->QuadPart = read;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return FAILED(hr) ? hr : S_OK;
    }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

  protected:
    virtual ~StreamBase() = default;

  private:
    std::atomic<long> m_cRef{0};
};

// The mutex lives in the shared buffer rather than in the stream, so one lock covers the bytes and
// the positions of all streams over them. Without it, a resize through one clone could move the
// vector's storage while another clone is copying from it.
class MemoryStream final : public StreamBase {
  public:
    MemoryStream(std::shared_ptr<detail::SharedBuffer> buffer, bool writable, IUnknown* keepAlive,
                 std::u16string name, std::uint64_t pos = 0)
        : m_buffer(std::move(buffer)),
          m_writable(writable),
          m_keepAlive(keepAlive),
          m_name(std::move(name)),
          m_pos(pos) {}

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        MutexLock lock(m_buffer->mutex);
        ULONG n = 0;
        // The position may lie beyond the end after a Seek or after a clone shrank the buffer. The
        // test keeps the unsigned subtraction from wrapping, and such a read returns S_OK with 0
        // bytes.
        if (m_pos < m_buffer->data.size())
            n = ULONG(std::min<std::uint64_t>(cb, m_buffer->data.size() - m_pos));
        if (n) std::memcpy(pv, m_buffer->data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        // Zeroed first, so that each error return below reports nothing written.
        if (pcbWritten) *pcbWritten = 0;
        if (!m_writable) return STG_E_ACCESSDENIED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        MutexLock lock(m_buffer->mutex);
        const std::uint64_t end = m_pos + cb;
        if (end > m_buffer->data.max_size()) return STG_E_MEDIUMFULL;
        try {
            // Writing past the end grows the buffer and zero-fills the gap: with 4 bytes held and
            // the position at 10, writing 2 bytes resizes to 12 and leaves bytes 4 to 9 zero. A
            // failed allocation leaves both the data and m_pos as they were.
            if (end > m_buffer->data.size()) m_buffer->data.resize(end);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (cb) std::memcpy(m_buffer->data.data() + m_pos, pv, cb);
        m_pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        MutexLock lock(m_buffer->mutex);
        std::uint64_t target;
        if (!seekTarget(move.QuadPart, origin, m_pos, m_buffer->data.size(), &target))
            return STG_E_INVALIDFUNCTION;
        m_pos = target;
        if (newPos) newPos->QuadPart = target;
        return S_OK;
    }
    // Affects every stream over this buffer. Positions are left alone, so a stream now beyond the
    // end reads 0 bytes, and growth is zero-filled.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        if (!m_writable) return STG_E_ACCESSDENIED;
        MutexLock lock(m_buffer->mutex);
        if (size.QuadPart > m_buffer->data.max_size()) return STG_E_MEDIUMFULL;
        try {
            m_buffer->data.resize(size.QuadPart);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    // The lock is held just for reading the size; the name and the access mode are const and need
    // none.
    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        std::uint64_t size;
        {
            MutexLock lock(m_buffer->mutex);
            size = m_buffer->data.size();
        }
        return fillStat(st, flag, m_name, size, m_writable ? STGM_READWRITE : STGM_READ);
    }
    // The clone starts at this stream's position and then moves independently. It shares the bytes
    // and takes its own reference to m_keepAlive, so it stays usable after this stream is
    // released.
    STDMETHODIMP Clone(IStream** pp) override {
        if (!pp) return STG_E_INVALIDPOINTER;
        std::uint64_t pos = 0;
        {
            MutexLock lock(m_buffer->mutex);
            pos = m_pos;
        }
        auto* c = new (std::nothrow) MemoryStream(m_buffer, m_writable, m_keepAlive.get(), m_name, pos);
        if (!c) return E_OUTOFMEMORY;
        return GetInterface(c, reinterpret_cast<void**>(pp));
    }

    // Copies the whole buffer under one lock and leaves m_pos alone, so streamContents needs no
    // seeking back for memory streams.
    void copyAll(std::string& bytes) {
        MutexLock lock(m_buffer->mutex);
        bytes.assign(m_buffer->data.begin(), m_buffer->data.end());
    }

  private:
    std::shared_ptr<detail::SharedBuffer> m_buffer;
    const bool m_writable;
    ComPtr<IUnknown> m_keepAlive;
    const std::u16string m_name;
    std::uint64_t m_pos QUENSA_GUARDED_BY(m_buffer->mutex) = 0;
};

// Owns the descriptor. Clones hold it through a shared_ptr, so the file is closed when the last of
// them goes, and the early returns in createFileStream close it too. The -1 left by a failed open
// is not passed to close.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Clones share one descriptor and with it one kernel file offset, so reads and writes use pread
// and pwrite at m_pos and leave that offset alone. The mutex is per stream and guards just this
// stream's position; it does not order the file accesses of different clones.
class FileStream final : public StreamBase {
  public:
    FileStream(std::shared_ptr<FileHandle> file, DWORD mode, std::u16string name, std::uint64_t pos = 0)
        : m_file(std::move(file)), m_mode(mode), m_name(std::move(name)), m_pos(pos) {}

    // The loop is needed because pread may return fewer bytes than asked for. End of file ends it
    // with S_OK and a short count. An error leaves m_pos unmoved and the reported count at 0, even
    // if earlier rounds got data.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // The low two bits of the mode hold the access kind, and STGM_READ is 0 there, so the
        // modes are compared as values and not tested as flags.
        if ((m_mode & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
        MutexLock lock(m_mutex);
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::pread(m_file->fd, static_cast<char*>(pv) + done, cb - done, off_t(m_pos + done));
            // A signal interrupted the call before it moved any data, so the same request is
            // simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return detail::hresultFromErrno(errno, STG_E_READFAULT);
            if (n == 0) break;
            done += ULONG(n);
        }
        m_pos += done;
        if (pcbRead) *pcbRead = done;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if ((m_mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        MutexLock lock(m_mutex);
        ULONG done = 0;
        while (done < cb) {
            ssize_t n =
                ::pwrite(m_file->fd, static_cast<const char*>(pv) + done, cb - done, off_t(m_pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Bytes already written stay in the file, so they are counted: if 4096 of 10000
                // went out before the disk filled, the position advances by 4096 and the caller
                // gets that count along with the error.
                m_pos += done;
                if (pcbWritten) *pcbWritten = done;
                return detail::hresultFromErrno(errno, STG_E_WRITEFAULT);
            }
            done += ULONG(n);
        }
        m_pos += done;
        if (pcbWritten) *pcbWritten = done;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        MutexLock lock(m_mutex);
        struct stat st;
        // The size is asked for on each call, because a clone or another process may have changed
        // the file since.
        if (::fstat(m_file->fd, &st) != 0) return detail::hresultFromErrno(errno, STG_E_READFAULT);
        std::uint64_t target;
        if (!seekTarget(move.QuadPart, origin, m_pos, std::uint64_t(st.st_size), &target))
            return STG_E_INVALIDFUNCTION;
        m_pos = target;
        if (newPos) newPos->QuadPart = target;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        if ((m_mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        // Checked before the cast, since a larger value would not fit in the signed off_t that
        // ftruncate takes.
        if (size.QuadPart > std::uint64_t(std::numeric_limits<off_t>::max())) return STG_E_MEDIUMFULL;
        if (::ftruncate(m_file->fd, off_t(size.QuadPart)) != 0)
            return detail::hresultFromErrno(errno, STG_E_WRITEFAULT);
        return S_OK;
    }
    // A read-only stream has nothing to flush. Otherwise fsync covers the whole file, including
    // what clones wrote through the shared descriptor.
    STDMETHODIMP Commit(DWORD) override {
        if ((m_mode & 3) == STGM_READ) return S_OK;
        return ::fsync(m_file->fd) == 0 ? S_OK : detail::hresultFromErrno(errno, STG_E_WRITEFAULT);
    }
    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        struct stat s;
        if (::fstat(m_file->fd, &s) != 0) return detail::hresultFromErrno(errno, STG_E_READFAULT);
        return fillStat(st, flag, m_name, std::uint64_t(s.st_size), m_mode);
    }
    STDMETHODIMP Clone(IStream** pp) override {
        if (!pp) return STG_E_INVALIDPOINTER;
        std::uint64_t pos = 0;
        {
            MutexLock lock(m_mutex);
            pos = m_pos;
        }
        auto* c = new (std::nothrow) FileStream(m_file, m_mode, m_name, pos);
        if (!c) return E_OUTOFMEMORY;
        return GetInterface(c, reinterpret_cast<void**>(pp));
    }

  private:
    std::shared_ptr<FileHandle> m_file;
    const DWORD m_mode;
    const std::u16string m_name;
    Mutex m_mutex;
    std::uint64_t m_pos QUENSA_GUARDED_BY(m_mutex) = 0;
};

}  // namespace

namespace detail {

// The stream is built with no references, and GetInterface gives the caller the first one. On
// failure *ppstm is null.
HRESULT createBufferStream(std::shared_ptr<SharedBuffer> buffer, bool writable, IUnknown* keepAlive,
                           std::u16string name, IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    auto* s = new (std::nothrow) MemoryStream(std::move(buffer), writable, keepAlive, std::move(name));
    if (!s) return E_OUTOFMEMORY;
    return GetInterface(s, reinterpret_cast<void**>(ppstm));
}

}  // namespace detail

// Writes each unit low byte first whatever the host's byte order, then a zero unit: u"A" becomes
// the bytes 41 00 00 00. A Write that succeeds but takes fewer bytes is reported as
// STG_E_MEDIUMFULL.
HRESULT writeUtf16z(IStream* stream, std::u16string_view text) {
    std::vector<BYTE> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(BYTE(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), ULONG(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// Reads one unit at a time, so the stream is left just after the terminator and data that follows
// can still be read. S_FALSE means the text ended without a zero or was longer than maxUnits; out
// then holds the units read so far.
HRESULT readUtf16z(IStream* stream, std::u16string& out, std::size_t maxUnits) {
    out.clear();
    for (;;) {
        BYTE b[2];
        ULONG got = 0;
        const HRESULT hr = stream->Read(b, 2, &got);
        if (FAILED(hr)) return hr;
        if (got != 2) return S_FALSE;  // no terminating zero
        const char16_t c = char16_t(b[0] | b[1] << 8);
        if (c == 0) return S_OK;
        // Tested after the zero check, so a text of exactly maxUnits units followed by its
        // terminator is accepted.
        if (out.size() >= maxUnits) return S_FALSE;
        out.push_back(c);
    }
}

HRESULT createMemoryStream(IStream** ppstm) {
    auto buffer = std::make_shared<detail::SharedBuffer>();
    return detail::createBufferStream(std::move(buffer), true, nullptr, {}, ppstm);
}

// Returns everything in the stream, wherever its position is. Memory streams, including those from
// createBufferStream, are copied in one step; others are read from the start and then put back at
// the saved position.
HRESULT streamContents(IStream* pstm, std::string& bytes) {
    if (!pstm) return E_POINTER;
    if (auto* mem = dynamic_cast<MemoryStream*>(pstm)) {
        mem->copyAll(bytes);
        return S_OK;
    }
    ULARGE_INTEGER saved{};
    HRESULT hr = pstm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &saved);
    if (FAILED(hr)) return hr;
    hr = pstm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    bytes.clear();
    char chunk[16384];
    for (;;) {
        ULONG got = 0;
        hr = pstm->Read(chunk, sizeof(chunk), &got);
        if (FAILED(hr)) break;
        bytes.append(chunk, got);
        // A read shorter than the chunk is taken as the end of the stream.
        if (got < sizeof(chunk)) break;
    }
    LARGE_INTEGER back;
    back.QuadPart = LONGLONG(saved.QuadPart);
    // The position is restored even when a read failed. The read error takes precedence over an
    // error from this seek.
    HRESULT hr2 = pstm->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : hr2;
}

// Opens an existing file, or with STGM_CREATE makes or empties one. STGM_CREATE needs write
// access, and an access value of 3 is refused.
HRESULT createFileStream(const char* path, DWORD grfMode, IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    if (!path || !*path) return STG_E_INVALIDNAME;
    int flags = O_CLOEXEC;
    switch (grfMode & 3) {
        case STGM_READ:
            flags |= O_RDONLY;
            break;
        case STGM_WRITE:
            flags |= O_WRONLY;
            break;
        case STGM_READWRITE:
            flags |= O_RDWR;
            break;
        default:
            return STG_E_INVALIDPARAMETER;
    }
    if (grfMode & STGM_CREATE) {
        if ((grfMode & 3) == STGM_READ) return STG_E_INVALIDPARAMETER;
        flags |= O_CREAT | O_TRUNC;
    }
    auto file = std::make_shared<FileHandle>();
    file->fd = ::open(path, flags, 0666);
    if (file->fd < 0) return detail::hresultFromErrno(errno, STG_E_FILENOTFOUND);
    struct stat st;
    // Opening a folder read-only succeeds on POSIX systems, so folders have to be turned away
    // here.
    if (::fstat(file->fd, &st) == 0 && S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    // Just the access bits are kept, so a later Stat reports the access kind without STGM_CREATE.
    auto* s = new (std::nothrow) FileStream(std::move(file), grfMode & 3, utf8ToUtf16(path));
    if (!s) return E_OUTOFMEMORY;
    return GetInterface(s, reinterpret_cast<void**>(ppstm));
}

}  // namespace com

HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL, IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    // There are no global memory handles here: only a fresh growable buffer.
    if (hGlobal) return E_INVALIDARG;
    return com::createMemoryStream(ppstm);
}
