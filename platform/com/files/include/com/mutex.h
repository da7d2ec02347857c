// A mutex that clang's thread-safety analysis (-Wthread-safety) understands, so that "guarded by"
// becomes a checked declaration: QUENSA_GUARDED_BY(m_lock) on a member makes every access without the
// lock a compile error in clang builds. Under g++ the annotations are empty. Header only, in
// quensa_files' include folder, so the layers without component services lock the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QUENSA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUENSA_THREAD_ANNOTATION(x)
#endif

#define QUENSA_CAPABILITY(name) QUENSA_THREAD_ANNOTATION(capability(name))
#define QUENSA_SCOPED_CAPABILITY QUENSA_THREAD_ANNOTATION(scoped_lockable)
#define QUENSA_GUARDED_BY(lock) QUENSA_THREAD_ANNOTATION(guarded_by(lock))
#define QUENSA_PT_GUARDED_BY(lock) QUENSA_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QUENSA_REQUIRES(...) QUENSA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUENSA_EXCLUDES(...) QUENSA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUENSA_ACQUIRE(...) QUENSA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUENSA_RELEASE(...) QUENSA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace com {

// std::mutex with the capability annotations. Use MutexLock for a scope.
class QUENSA_CAPABILITY("mutex") Mutex {
  public:
    void lock() QUENSA_ACQUIRE() { m_mutex.lock(); }
    void unlock() QUENSA_RELEASE() { m_mutex.unlock(); }

  private:
    std::mutex m_mutex;
};

// std::recursive_mutex with the capability annotations, for a lock a thread may take again while it
// holds it (the analysis checks the first acquisition in a scope). Use RecursiveMutexLock for a scope.
class QUENSA_CAPABILITY("mutex") RecursiveMutex {
  public:
    void lock() QUENSA_ACQUIRE() { m_mutex.lock(); }
    void unlock() QUENSA_RELEASE() { m_mutex.unlock(); }

  private:
    std::recursive_mutex m_mutex;
};

// A condition variable over a Mutex the caller holds; waiting releases it and takes it again. Wait in a
// loop over a condition read under the lock, so the analysis checks the reads:
//     while (!m_ready) m_changed.wait(m_lock);
class CondVar {
  public:
    void wait(Mutex& mutex) QUENSA_REQUIRES(mutex) { m_cv.wait(mutex); }
    // False when the deadline passed first.
    template <typename Clock, typename Duration>
    bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
        QUENSA_REQUIRES(mutex) {
        return m_cv.wait_until(mutex, deadline) == std::cv_status::no_timeout;
    }
    template <typename Rep, typename Period>
    bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout) QUENSA_REQUIRES(mutex) {
        return m_cv.wait_for(mutex, timeout) == std::cv_status::no_timeout;
    }
    void notifyOne() { m_cv.notify_one(); }
    void notifyAll() { m_cv.notify_all(); }

  private:
    std::condition_variable_any m_cv;
};

// Holds a Mutex for its scope.
class QUENSA_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) QUENSA_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLock() QUENSA_RELEASE() { m_mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_mutex;
};

// Holds a RecursiveMutex for its scope.
class QUENSA_SCOPED_CAPABILITY RecursiveMutexLock {
  public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) QUENSA_ACQUIRE(mutex) : m_mutex(mutex) {
        m_mutex.lock();
    }
    ~RecursiveMutexLock() QUENSA_RELEASE() { m_mutex.unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  private:
    RecursiveMutex& m_mutex;
};

}  // namespace com
