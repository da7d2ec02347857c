// Test doubles for driving the engine without a graph: samples over test-owned buffers, trackers that
// report set objects, recording outputs and callbacks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "com/comptr.h"
#include "com/refcounted.h"
#include "engine.h"
#include "quensa/trackervalidity.h"

namespace trinocle::test {

constexpr REFERENCE_TIME kMs = 10000;  // 100 ns units per millisecond

// A media sample over its own buffer. Reference counted; starts with one reference for its creator.
class TestSample final : public com::RefCounted<IMediaSample, IID_IMediaSample> {
  public:
    // The constructor and destructor are private, so samples exist only on the heap and end
    // through their reference count. adopt takes over the creator's reference instead of adding
    // another.
    static ComPtr<IMediaSample> make(REFERENCE_TIME start, long size = 64) {
        auto* sample = new TestSample(start, size);
        return ComPtr<IMediaSample>::adopt(sample);
    }
    // Release returns the count that remains, so the added reference cancels out and the result is
    // the count before the call. While other threads hold the sample it is only a momentary value.
    static long refs(IMediaSample* sample) {
        sample->AddRef();
        return static_cast<long>(sample->Release());
    }

    // The buffer is never resized after construction, so the pointer stays valid as long as the
    // sample lives.
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        *ppBuffer = m_buffer.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_buffer.size()); }
    // Each sample lasts a fixed 333333 units, a thirtieth of a second. Both pointers are written
    // without a check, so callers must pass both.
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        *pStart = m_start;
        *pEnd = m_start + 333333;
        return S_OK;
    }
    // Only the start is kept; a stop time given here is dropped, and GetTime derives its own from
    // the start.
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME*) override {
        if (pStart) m_start = *pStart;
        return S_OK;
    }
    // The flags are constant: each sample is a sync point, not preroll and not a discontinuity.
    // The setters report success but store nothing, so a test cannot change what the getters
    // return.
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    // The whole buffer counts as data, whatever length was set.
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(m_buffer.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
    // S_FALSE with a null type is the usual way for a sample to say that its format has not
    // changed.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    // Media times fail here, while stream times from GetTime work; code under test has to manage
    // without them.
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  private:
    TestSample(REFERENCE_TIME start, long size) : m_start(start), m_buffer(size) {}
    ~TestSample() override = default;
    REFERENCE_TIME m_start;
    std::vector<BYTE> m_buffer;
};

// The result of GetTime is not checked: a sample that fails without writing a time yields 0.
inline REFERENCE_TIME startOf(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    return start;
}

// Records what the engine delivers, per camera.
class RecordingOutputs final : public FrameOutputs {
  public:
    // One lock covers both lists, so entry i of frames and entry i of samples describe the same
    // delivery even when cameras deliver from different threads. Tests read the public lists
    // without the lock and should do so once deliveries have stopped.
    void deliverFrame(int camera, IMediaSample* sample) override {
        std::lock_guard lock(m_lock);
        frames.push_back({camera, startOf(sample)});
        samples.push_back(sample);
    }
    void deliverEndOfStream(int camera) override {
        std::lock_guard lock(m_lock);
        endOfStream.push_back(camera);
    }
    std::vector<std::pair<int, REFERENCE_TIME>> frames;  // (camera, start)
    std::vector<IMediaSample*> samples;                  // borrowed: identity only
    std::vector<int> endOfStream;

  private:
    std::mutex m_lock;
};

// Discards what the engine delivers (benchmarks).
class NullOutputs final : public FrameOutputs {
  public:
    void deliverFrame(int, IMediaSample*) override {}
    void deliverEndOfStream(int) override {}
};

// Reference-counted object base for test trackers and callbacks; starts with one reference.
template <class I>
class TestObject : public com::RefCounted<I, InterfaceId<I>::value> {
  public:
    // Same method as TestSample::refs. The base class depends on the template parameter, so its
    // members are found only through this->.
    ULONG refs() {
        this->AddRef();
        return this->Release();
    }
};

// The new object already has one reference, which the ComPtr takes over; building the ComPtr in a
// way that adds a reference would leak the object.
template <class T, class... Args>
ComPtr<T> makeObject(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// Reports a fixed list of objects for every frame, or throws when told to.
class FixedTracker final : public TestObject<ITracker> {
  public:
    explicit FixedTracker(std::vector<TrackedObject2d> objects = {}) : m_objects(std::move(objects)) {}
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage* format) override {
        ++formats;
        // Copies the header only, so lastFormat.imageData is the caller's pointer and not a copy
        // of the pixels.
        lastFormat = *format;
        return S_OK;
    }
    STDMETHODIMP Process(PxlImage* image) override {
        // The exception comes before the failure code, and both come before any recording, so
        // processed and lastImageData reflect successful calls only.
        if (throwInProcess) throw std::runtime_error("tracker failed");
        if (FAILED(processResult)) return processResult;
        lastImageData = image->imageData;
        ++processed;
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        // Independent of Process: the same list is returned whether or not a frame was handled,
        // which lets a test fail either step alone.
        if (throwInGetObjects) throw std::runtime_error("tracker failed");
        *objects = m_objects;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }

    bool throwInProcess = false;
    bool throwInGetObjects = false;
    HRESULT processResult = S_OK;
    // Atomic, so a test can poll it while another thread is processing; the neighbouring members
    // are plain.
    std::atomic<int> processed{0};
    int formats = 0;
    PxlImage lastFormat{};
    unsigned char* lastImageData = nullptr;

  private:
    std::vector<TrackedObject2d> m_objects;
};

// Reports a fixed list of objects with what it says of each (ITrackerValidity).
class JudgingTracker final : public ITracker, public ITrackerValidity {
  public:
    explicit JudgingTracker(std::vector<TrackedObject2d> objects, std::vector<TrackingState> states)
        : m_objects(std::move(objects)), m_states(std::move(states)) {}
    // IUnknown is answered through the ITracker base, since COM identity requires the same pointer
    // for each such query. The casts matter because the two bases sit at different addresses
    // within the object. An unknown interface sets the output to null and takes no reference.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITracker)
            *ppv = static_cast<ITracker*>(this);
        else if (riid == IID_ITrackerValidity)
            *ppv = static_cast<ITrackerValidity*>(this);
        else
            return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const long r = --m_refs;
        if (r == 0) delete this;
        return ULONG(r);
    }
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override { return S_OK; }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        *objects = m_objects;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTrackedValidity(std::vector<TrackedValidity2d>* validity) override {
        validity->clear();
        // States are matched to objects by position and labelled with the object's id. The shorter
        // list ends the loop: with three objects and two states, the third object gets no entry.
        for (std::size_t i = 0; i < m_objects.size() && i < m_states.size(); ++i)
            validity->push_back({m_objects[i].id, m_states[i]});
        return S_OK;
    }

  private:
    // Private, so the object cannot be placed on the stack or deleted directly; only Release ends
    // it.
    ~JudgingTracker() = default;
    std::atomic<long> m_refs{1};
    std::vector<TrackedObject2d> m_objects;
    std::vector<TrackingState> m_states;
};

// Runs a function on every call.
class FunctionCallback final : public TestObject<ITrinocleCallback> {
  public:
    using Fn = std::function<void(const std::vector<TrackedObject3d>&, BYTE*, IMediaSample*)>;
    explicit FunctionCallback(Fn fn) : m_fn(std::move(fn)) {}
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>* objects, BYTE* data,
                          IMediaSample* sample) override {
        // The list is passed by reference and must not be null; data and sample go through as
        // given. An empty function would throw std::bad_function_call here.
        m_fn(*objects, data, sample);
        return result;
    }
    // Read after the function has run, so the function itself can change what this same call
    // returns.
    HRESULT result = S_OK;

  private:
    Fn m_fn;
};

// The ITracker side of a test tracker, with a new reference.
template <class T>
ComPtr<ITracker> asTracker(const ComPtr<T>& tracker) {
    return ComPtr<ITracker>(tracker.get());
}

// A camera at the world origin looking along z, with that principal point.
inline CameraInfo identityInfo(float px, float py) {
    // Members not assigned below keep their initial values, valid among them, so a test that
    // depends on those has to set them itself.
    CameraInfo info{};
    for (int i = 0; i < 4; ++i) info.matrix[i][i] = 1;
    info.principalPoint[0] = px;
    info.principalPoint[1] = py;
    return info;
}

// Describes three 8-bit channels. As in media_types.h, origin 1 means rows run bottom-up and 0
// top-down.
inline PxlImage rgbHeader(int width, int height, int origin) {
    PxlImage header{};
    tsInitImageHeader(&header, tsSize(width, height), TS_DEPTH_8U, 3, origin);
    return header;
}

}  // namespace trinocle::test
