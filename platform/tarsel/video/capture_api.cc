// The ts* capture and writer functions over the readers of video_reader.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "sim/scene.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

// Serves the C-style capture and writer functions: a caller holds a TsCapture whose query, get and
// set are answered by a video file, a V4L2 camera or a simulated camera. tsCaptureFromCAM and
// tsCaptureFromAVI pick and open the source and hand out the object once that has worked. The
// three sources fill one image kept in the base class, so a picture lasts until the next query or
// the release. Writing goes the other way: tsWriteToAVI describes an image by its top row, signed
// step and pixel layout for tarsel::VideoWriter, and tsCloseAVIWriter reports whether the file was
// finished.
struct TsCapture {
    virtual ~TsCapture() { tsReleaseImage(&frame); }
    virtual PxlImage* query() = 0;
    virtual double get(int property) = 0;
    virtual bool set(int property, double value) = 0;

    // The frame image, remade when the size changes.
    PxlImage* frameOfSize(int width, int height) {
        // While the size holds, the same image is filled again, so a pointer from an earlier query
        // shows the new picture; a size change frees that image. A null from tsCreateImage is
        // passed on, and each query tests for it before writing pixels.
        if (!frame || frame->width != width || frame->height != height) {
            tsReleaseImage(&frame);
            frame = tsCreateImage(tsSize(width, height), TS_DEPTH_8U, 3);
        }
        return frame;
    }

    PxlImage* frame = nullptr;  // owned; handed out by query until the next query
};

// A caller gets one from tsCreateAVIWriter after the file has opened, and tsCloseAVIWriter deletes
// it.
struct TsVideoWriter {
    tarsel::VideoWriter writer;
    int width = 0;
    int height = 0;
};

namespace {

class FileCapture final : public TsCapture {
  public:
    bool open(const char* path, std::string* error) { return m_reader.open(path, error); }

    PxlImage* query() override {
        PxlImage* image = frameOfSize(m_reader.width(), m_reader.height());
        if (!image || !m_reader.readFrame(image->imageData, image->widthStep)) return nullptr;
        return image;
    }
    double get(int property) override {
        const double count = static_cast<double>(m_reader.frameCount());
        switch (property) {
            case TS_CAP_PROP_POS_FRAMES:
                return static_cast<double>(m_reader.nextFrameIndex());
            case TS_CAP_PROP_POS_AVI_RATIO:
                // Frame 50 of 200 gives 0.25. A count of 0 gives 0 rather than a division by zero.
                return count > 0 ? m_reader.nextFrameIndex() / count : 0.0;
            case TS_CAP_PROP_FRAME_WIDTH:
                return m_reader.width();
            case TS_CAP_PROP_FRAME_HEIGHT:
                return m_reader.height();
            case TS_CAP_PROP_FPS:
                return m_reader.fps();
            case TS_CAP_PROP_FRAME_COUNT:
                return count;
            default:
                return 0.0;
        }
    }
    bool set(int property, double value) override {
        // A NaN would pass through the clamp below and make the cast to an integer undefined.
        if (!std::isfinite(value)) return false;
        const double count = static_cast<double>(m_reader.frameCount());
        double index;
        if (property == TS_CAP_PROP_POS_FRAMES)
            index = value;
        else if (property == TS_CAP_PROP_POS_AVI_RATIO)
            index = value * count;
        else
            return false;
        // A ratio of 0.5 in 25 frames gives 12.5, which rounds to 13; frame -3 becomes 0. The
        // upper bound is count itself, one past the last index, so a ratio of 1.0 asks for the end
        // position.
        index = std::clamp(std::round(index), 0.0, count);
        return m_reader.seekToFrame(static_cast<std::int64_t>(index));
    }

  private:
    tarsel::FileReader m_reader;
};

class CameraCapture final : public TsCapture {
  public:
    CameraCapture() : m_camera(tarsel::captureDeviceLayer()) {}

    bool open(const std::string& path) {
        if (!m_camera.open(path)) return false;
        const tarsel::V4l2FrameSize size = m_camera.defaultSize();
        return m_camera.start(size.width, size.height, 4);
    }
    PxlImage* query() override {
        PxlImage* image = frameOfSize(m_camera.width(), m_camera.height());
        // A camera that stalls gives no frame after a second rather than freezing the caller longer.
        if (!image || !m_camera.readFrame(image->imageData, image->widthStep, nullptr, 1000)) return nullptr;
        // Counts pictures handed out, so a timeout does not move TS_CAP_PROP_POS_FRAMES.
        ++m_frames;
        return image;
    }
    double get(int property) override {
        switch (property) {
            case TS_CAP_PROP_POS_FRAMES:
                return static_cast<double>(m_frames);
            case TS_CAP_PROP_FRAME_WIDTH:
                return m_camera.width();
            case TS_CAP_PROP_FRAME_HEIGHT:
                return m_camera.height();
            default:
                return 0.0;
        }
    }
    bool set(int, double) override { return false; }

  private:
    tarsel::V4l2Camera m_camera;
    std::int64_t m_frames = 0;
};

// A simulated camera paced like a real one: frame k is ready at start + k / fps; a caller that falls
// behind gets the newest frame, as from a camera that drops frames.
class SimCapture final : public TsCapture {
  public:
    // The clock starts at construction, not at the first query: a caller that waits two seconds at
    // 30 fps before asking gets about frame 60, not frame 0.
    SimCapture(std::shared_ptr<const sim::Simulator> simulator, int camera)
        : m_sim(std::move(simulator)), m_camera(camera), m_start(std::chrono::steady_clock::now()) {}

    PxlImage* query() override {
        const sim::CameraDesc& desc = m_sim->camera(m_camera);
        PxlImage* image = frameOfSize(desc.width, desc.height);
        if (!image) return nullptr;
        // A scene camera without a positive rate is paced at 30 fps, which keeps k / fps finite;
        // get still reports the scene's own value.
        const double fps = desc.fps > 0 ? desc.fps : 30.0;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // The newest frame whose time has come: 0.51 s at 30 fps gives floor(15.3) = 15. With
        // m_next at 3 the query jumps to 15 and frames 3 to 14 are dropped; with m_next at 16 it
        // sleeps until 0.533 s after the start.
        const auto due = static_cast<std::int64_t>(std::floor(elapsed * fps));
        std::int64_t k = m_next;
        if (due > k)
            k = due;
        else
            std::this_thread::sleep_until(m_start +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(k / fps)));
        // Rendered for the nominal time of frame k, not for the clock, so waking late does not
        // change the picture.
        if (!m_sim->render(m_camera, m_sim->frameTime(m_camera, k), image->imageData, image->widthStep, false,
                           3))
            return nullptr;
        // Stepping past k keeps two quick queries from giving the same frame. A failed render
        // returns before this, so the position stays.
        m_next = k + 1;
        return image;
    }
    double get(int property) override {
        const sim::CameraDesc& desc = m_sim->camera(m_camera);
        switch (property) {
            case TS_CAP_PROP_POS_FRAMES:
                return static_cast<double>(m_next);
            case TS_CAP_PROP_FRAME_WIDTH:
                return desc.width;
            case TS_CAP_PROP_FRAME_HEIGHT:
                return desc.height;
            case TS_CAP_PROP_FPS:
                return desc.fps;
            default:
                return 0.0;
        }
    }
    bool set(int, double) override { return false; }

  private:
    std::shared_ptr<const sim::Simulator> m_sim;
    int m_camera;
    std::chrono::steady_clock::time_point m_start;
    std::int64_t m_next = 0;
};

// The scene of $QUENSA_SIM_SCENE, loaded once per process (null without one).
std::shared_ptr<const sim::Simulator> simScene() {
    // The initialiser of a local static runs once, and other threads wait for it. A failed load is
    // kept as null too, so its message appears once and a later change of the variable has no
    // effect.
    static std::shared_ptr<const sim::Simulator> scene = [] {
        std::shared_ptr<const sim::Simulator> loaded;
        const char* path = std::getenv("QUENSA_SIM_SCENE");
        if (path && *path) {
            std::string error;
            loaded = sim::Simulator::load(path, &error);
            if (!loaded) std::fprintf(stderr, "tsCaptureFromCAM: %s\n", error.c_str());
        }
        return loaded;
    }();
    return scene;
}

}  // namespace

TsCapture* tsCaptureFromCAM(int index) {
    // -1 asks for the first source that opens.
    if (index < -1) return nullptr;
    const std::vector<tarsel::V4l2DeviceInfo> devices =
        tarsel::V4l2Camera::enumerate(tarsel::captureDeviceLayer());
    const int deviceCount = static_cast<int>(devices.size());
    for (int i = 0; i < deviceCount; ++i) {
        if (index != -1 && index != i) continue;
        auto capture = std::make_unique<CameraCapture>();
        if (capture->open(devices[static_cast<std::size_t>(i)].path)) return capture.release();
        // A device asked for by number that does not open ends the search, so the caller is not
        // given a simulated camera in its place.
        if (index != -1) return nullptr;
    }
    if (auto scene = simScene()) {
        // Scene cameras are numbered after the devices found: with 2 devices, index 3 is scene
        // camera 1. A request for -1 comes here when no device opened and takes scene camera 0.
        const int simIndex = index == -1 ? 0 : index - deviceCount;
        if (simIndex >= 0 && simIndex < scene->cameraCount()) return new SimCapture(scene, simIndex);
    }
    return nullptr;
}

TsCapture* tsCaptureFromAVI(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "tsCaptureFromAVI: no file name\n");
        return nullptr;
    }
    auto capture = std::make_unique<FileCapture>();
    std::string error;
    if (!capture->open(path, &error)) {
        std::fprintf(stderr, "tsCaptureFromAVI: %s\n", error.c_str());
        return nullptr;
    }
    return capture.release();
}

PxlImage* tsQueryFrame(TsCapture* capture) { return capture ? capture->query() : nullptr; }

double tsGetCaptureProperty(TsCapture* capture, int property) {
    return capture ? capture->get(property) : 0.0;
}

int tsSetCaptureProperty(TsCapture* capture, int property, double value) {
    return capture && capture->set(property, value) ? 1 : 0;
}

void tsReleaseCapture(TsCapture** capture) {
    if (!capture) return;
    // The virtual destructor also frees the frame image, so the last queried picture goes with the
    // capture.
    delete *capture;
    *capture = nullptr;
}

TsVideoWriter* tsCreateAVIWriter(const char* path, int fourcc, double fps, TsSize frameSize) {
    if (!path || !*path) {
        std::fprintf(stderr, "tsCreateAVIWriter: no file name\n");
        return nullptr;
    }
    auto writer = std::make_unique<TsVideoWriter>();
    std::string error;
    if (!writer->writer.open(path, fourcc, fps, frameSize.width, frameSize.height, &error)) {
        std::fprintf(stderr, "tsCreateAVIWriter: %s\n", error.c_str());
        return nullptr;
    }
    writer->width = frameSize.width;
    writer->height = frameSize.height;
    return writer.release();
}

int tsWriteToAVI(TsVideoWriter* writer, const PxlImage* image) {
    if (!writer) return 0;
    // The layout choice below falls through to Bgr24, so a 2-channel image has to be turned away
    // here.
    if (!image || image->depth != TS_DEPTH_8U || !image->imageData ||
        (image->nChannels != 1 && image->nChannels != 3 && image->nChannels != 4)) {
        std::fprintf(stderr, "tsWriteToAVI: not an 8-bit image of 1, 3 or 4 channels\n");
        tsSetErrStatus(TS_ERR_FORMAT);
        return 0;
    }
    unsigned char* data = nullptr;
    int step = 0;
    TsSize size{};
    tsGetRawData(image, &data, &step, &size);
    std::ptrdiff_t rowStep = step;
    const unsigned char* top = data;
    // A bottom-left image stores its lowest row first, so the writer starts at the last stored row
    // and walks back. With 480 rows of 1920 bytes, top is data + 919680 and the step is -1920.
    if (image->origin == TS_ORIGIN_BL) {
        top = data + static_cast<std::ptrdiff_t>(size.height - 1) * step;
        rowStep = -step;
    }
    const tarsel::PixelLayout layout = image->nChannels == 1   ? tarsel::PixelLayout::Gray8
                                       : image->nChannels == 4 ? tarsel::PixelLayout::Bgra32
                                                               : tarsel::PixelLayout::Bgr24;
    return writer->writer.write(top, rowStep, size.width, size.height, layout) ? 1 : 0;
}

int tsCloseAVIWriter(TsVideoWriter** writer) {
    if (!writer || !*writer) return 0;
    // Closed explicitly to learn the result. The writer is deleted either way, so a failed close
    // cannot be tried again; a second call finds null and returns 0.
    const bool finished = (*writer)->writer.close();
    if (!finished) std::fprintf(stderr, "tsReleaseAVIWriter: the file could not be finished\n");
    delete *writer;
    *writer = nullptr;
    return finished ? 1 : 0;
}

// For callers that do not need the result; a failure is still printed.
void tsReleaseAVIWriter(TsVideoWriter** writer) { tsCloseAVIWriter(writer); }
