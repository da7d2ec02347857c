/*
 * Drives playback as a chain of single timer steps: each step reads one frame, copies it upright
 * into a reused work image, marks faces, optionally records it, shows it, and schedules the next
 * step. The button handlers only change shared state, chiefly the capture, the playing flag and
 * the position last seen on the slider, which the next step then acts on. A source must be open
 * before playing starts, and a frame must have been processed before recording can, since the
 * recording takes its size from the work image. The command line helpers at the top run without
 * any of this state.
 */
#include "glimmet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com/files.h"

namespace glimmet {

namespace {
// The fixed step serves cameras, unpaced files, files of unknown rate, and the first step after
// play is pressed.
constexpr double kTickSeconds = 0.005;
constexpr double kRecordFps = 15.0;
constexpr char kFacebaseOption[] = "--facebase=";
constexpr std::size_t kFacebaseLength = sizeof kFacebaseOption - 1;  // 11
}  // namespace

// Works backwards from the end by shrinking a local argc, so argv keeps its contents and the
// returned strings point into it. With "glimmet -iconic --facebase=c.xml clip.avi" argc goes from
// 4 to 3 for the file, then to 2 for the cascade, leaving "glimmet -iconic" for FLTK. The file has
// to be taken first, because the cascade option is looked for only in the last remaining place.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) line.help = true;
        if (std::strcmp(argv[i], "--version") == 0) line.version = true;
        if (std::strcmp(argv[i], "--fast") == 0) line.fast = true;
    }
    // Requiring two arguments keeps the program name from being taken as a video.
    if (argc >= 2 && argv[argc - 1][0] != '-') {
        line.fileName = argv[argc - 1];
        --argc;
    }
    if (argc >= 2 && std::strncmp(argv[argc - 1], kFacebaseOption, kFacebaseLength) == 0) {
        line.facebase = argv[argc - 1] + kFacebaseLength;
        --argc;
    }
    line.argc = argc;
    return line;
}

std::string usageText(const char* program) {
    // A null or empty program name falls back to "glimmet".
    std::string name = program && *program ? program : "glimmet";
    return "Usage: " + name +
           " [FLTK options] [--fast] [--facebase=CASCADE] [VIDEO[:START[:COUNT[:]]]]\n"
           "Plays a video file or a camera and marks the faces it finds with red rectangles.\n"
           "  --fast              play files as fast as frames are processed, not at their own rate\n"
           "  --facebase=CASCADE  cascade file to detect with (default: the built-in face detector)\n"
           "  VIDEO               file to play at start-up (any format FFmpeg reads)\n"
           "  :START              start at frame START\n"
           "  :COUNT              exit after COUNT frame steps; with a final ':' seek back to START instead\n"
           "Buttons: play/pause, stop, open file, camera, record.\n"
           "The record button writes Motion-JPEG AVI to " +
           (recordingPath().empty() ? std::string("~/test.avi") : recordingPath()) +
           " (test.avi in your home directory), replacing any file of that name, at the frame rate\n"
           "shown, so that it plays back at the speed it was seen.\n"
           "FLTK options: -display, -geometry, -title, -name, -iconic, -scheme, -bg, -fg, -bg2, ...\n";
}

namespace {

// An unsigned decimal number as strtoul reads it, refused when it has a sign or does not fit an int.
bool readSuffixNumber(char*& p, int& value, std::string& error) {
    const char* start = p;
    // A missing number counts as 0, so "clip.avi::50" means start 0, count 50. A sign is refused
    // here rather than read as that 0.
    if (*p < '0' || *p > '9') {
        if (*p == '-' || *p == '+') {
            error = std::string("the number \"") + start + "\" has a sign";
            return false;
        }
        value = 0;  // strtoul reads nothing: 0
        return true;
    }
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + unsigned(*p - '0');
        // Testing after each digit keeps v at or below INT_MAX before the next multiplication, so
        // v cannot overflow however many digits follow.
        if (v > unsigned(INT_MAX)) {
            error = std::string("the number \"") + start + "\" is larger than 2147483647";
            return false;
        }
        ++p;
    }
    value = int(v);
    return true;
}

}  // namespace

// For "clip.avi:100:50:" name becomes "clip.avi", with start 100, count 50 and loop set. Searching
// for the colon only after the last dot leaves colons earlier in the path alone.
PlaySuffix parsePlaySuffix(char* name) {
    PlaySuffix suffix;
    if (!name) return suffix;
    char* dot = std::strrchr(name, '.');
    if (!dot) return suffix;
    char* colon = std::strchr(dot, ':');
    if (!colon) return suffix;
    *colon = '\0';
    char* p = colon + 1;
    // Numbers are gathered in a second object, so a refused count does not let an already parsed
    // start through: the error return hands back suffix, whose numbers are still 0. The name has
    // been cut by then in either case.
    PlaySuffix read;
    if (!readSuffixNumber(p, read.startFrame, suffix.error)) return suffix;
    if (*p == ':') {
        ++p;
        if (!readSuffixNumber(p, read.frameCount, suffix.error)) return suffix;
        if (*p == ':') read.loop = true;
    }
    return read;
}

// A first interval of 50 ms gives 20 fps; a following one of 40 ms is a rate of 25, which moves
// the estimate to 0.1 * 25 + 0.9 * 20 = 20.5. The caller sets lastTickMs when playing starts, so
// that the first interval has a beginning.
double FrameRateEstimate::update(double nowMs) {
    const double interval = nowMs - lastTickMs;
    const double rate = 1000.0 / interval;
    fps = fps < 0 ? rate : kSmoothing * rate + (1 - kSmoothing) * fps;
    lastTickMs = nowMs;
    return fps;
}

std::string recordingPath() {
    std::string path = com::homeFolder();
    if (path.empty()) return {};
    if (path.back() != '/') path += '/';
    return path + "test.avi";
}

// The view is held by reference and must outlive this object.
Glimmet::Glimmet(GlimmetView& view)
    : m_view(view), m_storage(tsCreateMemStorage(0)), m_recordingPath(recordingPath()) {
    m_tickFrequency = tsGetTickFrequency();
}

Glimmet::~Glimmet() {
    tsReleaseCapture(&m_capture);
    tsReleaseAVIWriter(&m_writer);
    tsReleaseImage(&m_workImage);
    tsReleaseHidHaarClassifierCascade(&m_cascade);
    tsReleaseMemStorage(&m_storage);
}

// The new cascade is loaded before the old one is released, so a path that fails to load leaves
// detection as it was. If the second stage fails, no cascade is left and detectFaces does nothing.
bool Glimmet::loadCascade(const char* path) {
    const char* name = path && *path ? path : TS_DEFAULT_FACE_CASCADE;
    TsHaarClassifierCascade* loaded = tsLoadHaarClassifierCascade(name, tsSize(24, 24));
    if (!loaded) return false;
    tsReleaseHidHaarClassifierCascade(&m_cascade);
    m_cascade = tsCreateHidHaarClassifierCascade(loaded, nullptr, 1.0);
    tsReleaseHaarClassifierCascade(&loaded);
    return m_cascade != nullptr;
}

// Detection runs on a half-size copy to cut the work, and the results are doubled on the way back.
// A face at (10, 20) of 30 by 30 in the copy is drawn from (20, 40) to (80, 100) in the image.
void Glimmet::detectFaces(PxlImage* image) {
    if (!m_cascade || !image) return;
    const TsSize size = tsGetSize(image);
    PxlImage* half = tsCreateImage(tsSize(size.width / 2, size.height / 2), TS_DEPTH_8U, 3);
    if (!half) return;
    tsPyrDown(image, half, TS_GAUSSIAN_5x5);
    // The previous frame's results are dropped here; without this the storage would grow with each
    // frame.
    tsClearMemStorage(m_storage);
    TsSeq* faces = tsHaarDetectObjects(half, m_cascade, m_storage, 1.2, 2, TS_HAAR_DO_CANNY_PRUNING);
    for (int i = 0; i < (faces ? faces->total : 0); ++i) {
        const auto* r = static_cast<const TsRect*>(tsGetSeqElem(faces, i));
        tsRectangle(image, tsPoint(2 * r->x, 2 * r->y),
                    tsPoint(2 * (r->x + r->width), 2 * (r->y + r->height)), 16711680.0, 3);
    }
    tsReleaseImage(&half);
}

double Glimmet::nowMs() const {
    if (m_clock) return m_clock();
    // The frequency is in ticks per microsecond, so the factor 0.001 turns the quotient into
    // milliseconds: 5,000,000 ticks at 1000 per microsecond are 5 ms. The tiny addend avoids a
    // division by zero.
    return static_cast<double>(tsGetTickCount()) * 0.001 / (m_tickFrequency + 1e-10);
}

// The order matters: faces are marked before recording so that the file shows them, and recording
// comes before the colour conversion because that rewrites the same image from BGR to RGB.
void Glimmet::processFrame(const PxlImage* frame, bool record) {
    int displayWidth = 0, displayHeight = 0;
    m_view.displaySize(&displayWidth, &displayHeight);
    if (displayWidth < frame->width || displayHeight < frame->height)
        m_view.resizeWindow(static_cast<std::uint16_t>(frame->width + 40),
                            static_cast<std::uint16_t>(frame->height + 150));
    // If either dimension is too small, the buffer is replaced by one of exactly this frame's
    // size; otherwise it is reused.
    if (!m_workImage || m_workImage->width < frame->width || m_workImage->height < frame->height) {
        tsReleaseImage(&m_workImage);
        m_workImage = tsCreateImage(tsSize(frame->width, frame->height), TS_DEPTH_8U, 3);
    }
    // The buffer may be larger than the frame, so the region limits the following steps to the
    // part this frame fills.
    tsSetImageROI(m_workImage, tsRect(0, 0, frame->width, frame->height));
    if (frame->origin == TS_ORIGIN_BL)
        tsFlip(frame, m_workImage, 0);
    else
        tsCopy(frame, m_workImage);
    detectFaces(m_workImage);
    if (record && m_writer && m_recording) {
        if (tsWriteToAVI(m_writer, m_workImage)) {
            ++m_framesRecorded;
        } else {
            // This clears m_recording, so later frames do not try to write again. With true it
            // reports nothing itself, which leaves the message to the next line.
            finishRecording(true);
            notify("Recording stopped: " + m_recordingPath +
                   " cannot be written (disk full?); the earlier recording is kept");
        }
    }
    tsCvtColor(m_workImage, m_workImage, TS_BGR2RGB);
    unsigned char* pixels = nullptr;
    int step = 0;
    TsSize size{};
    tsGetRawData(m_workImage, &pixels, &step, &size);
    m_view.redraw(Control::Display);
    m_view.showFrame(pixels, step, size.width, size.height);
}

// Reading a frame advances the source, so the position is saved first and put back afterwards. The
// frame goes through processFrame with recording off, so a still is not added to a recording.
void Glimmet::showStill() {
    if (!m_capture || !m_sourceIsFile) return;
    const double position = tsGetCaptureProperty(m_capture, TS_CAP_PROP_POS_FRAMES);
    if (const PxlImage* frame = tsQueryFrame(m_capture)) processFrame(frame, false);
    tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_FRAMES, position);
}

// At 25 fps the interval is 40 ms. With a frame due at 1040 and the step ending at 1045, the next
// is due at 1080 and the wait is 35 ms, so small delays do not add up. If the step ends at 1200
// instead, 1080 is more than one interval late, and the schedule restarts at 1200 with no wait.
double Glimmet::nextTickSeconds(double nowMs) {
    if (!m_paced || !m_sourceIsFile || m_sourceFps <= 0) return kTickSeconds;
    const double intervalMs = 1000.0 / m_sourceFps;
    // Frames are due one interval apart; a step that fell more than an interval behind starts the
    // count again from now instead of hurrying to catch up.
    m_nextFrameMs = m_nextFrameMs < 0 ? nowMs + intervalMs : m_nextFrameMs + intervalMs;
    if (m_nextFrameMs < nowMs - intervalMs) m_nextFrameMs = nowMs;
    return std::max(0.0, (m_nextFrameMs - nowMs) / 1000.0);
}

double Glimmet::recordingFrameRate() const {
    // A paced file is shown at its own rate (the estimate only approaches it); anything else at the
    // rate the steps reach.
    if (m_paced && m_sourceIsFile && m_sourceFps > 0 && m_sourceFps <= 1000) return m_sourceFps;
    // The upper limit also turns away an infinite estimate, which a zero interval would produce.
    if (m_frameRate.fps > 0 && m_frameRate.fps <= 1000) return m_frameRate.fps;
    if (m_sourceFps > 0 && m_sourceFps <= 1000) return m_sourceFps;
    return kRecordFps;
}

void Glimmet::frameTick() {
    // Position: follow the source unless the user moved the slider since the last tick.
    double p = m_view.sliderValue();
    // A slider that still holds the value stored last time was not moved by the user. The step
    // after a seek follows the source regardless: the position read back may differ slightly from
    // the one asked for, and that difference would otherwise look like another move.
    if ((p - m_lastPosition > -1e-10 && p - m_lastPosition < 1e-10) || m_repositioned) {
        p = tsGetCaptureProperty(m_capture, TS_CAP_PROP_POS_AVI_RATIO);
        m_view.setSliderValue(p);
        m_repositioned = false;
    } else {
        m_view.redraw(Control::Display);
        tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_AVI_RATIO, p);
        p = tsGetCaptureProperty(m_capture, TS_CAP_PROP_POS_AVI_RATIO);
        std::printf("Repositioning\n");
        std::fflush(stdout);
        m_repositioned = true;
    }
    m_lastPosition = p;

    PxlImage* frame = tsQueryFrame(m_capture);
    if (!frame && m_sourceIsFile && m_framesLeft > 0 && m_playing) {
        // The file ended before the count ran out: the run ends, or a loop starts again.
        if (!m_suffix.loop) {
            releaseAndExit();
            return;
        }
        // The loop starts with a full count. If the start frame yields nothing either, the check
        // below stops playback.
        m_framesLeft = m_suffix.frameCount;
        tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_FRAMES, m_suffix.startFrame);
        frame = tsQueryFrame(m_capture);
    }
    // A file without a frame has ended, so it is stopped and rewound. A camera without one is just
    // asked again at the next step.
    if (!frame && m_sourceIsFile) {
        onStop();
        return;
    }
    if (frame) processFrame(frame, true);
    // A step that was still pending when playback paused ends here and schedules no successor,
    // which is how the chain of steps stops.
    if (!m_playing) return;

    const double now = nowMs();
    const double fps = m_frameRate.update(now);
    std::snprintf(m_fpsText, sizeof m_fpsText, "FPS: %5.1f", fps);
    m_view.setFrameRateLabel(m_fpsText);
    // Expiry is checked only in this step, so a notice stays up while playback is paused.
    if (!m_notice.empty() && now >= m_noticeUntilMs) {
        m_notice.clear();
        m_view.showMessage("");
    }
    m_view.redraw(Control::FrameRate);

    // A count of 3 goes 2, 1, 0 and ends after the third step. Zero means no count and is left
    // untouched by the first test.
    if (m_framesLeft > 0 && --m_framesLeft == 0) {
        if (!m_suffix.loop) {
            releaseAndExit();
            return;
        }
        m_framesLeft = m_suffix.frameCount;
        tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_FRAMES, m_suffix.startFrame);
    }
    m_view.scheduleTick(nextTickSeconds(now));
}

// Playing is started through the onPlayPause toggle, so callers must have paused first. With a
// null path and resume set, as after a cancelled file chooser, the current source simply
// continues.
void Glimmet::openVideoFile(const char* path, int startFrame, bool resume) {
    if (path) {
        // A file that does not open leaves the source as it was, and says why.
        TsCapture* opened = tsCaptureFromAVI(path);
        if (opened) {
            releaseCapture();
            m_capture = opened;
            resume = true;
            if (startFrame != 0) tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_FRAMES, startFrame);
            m_sourceIsFile = true;
            m_sourceFps = tsGetCaptureProperty(m_capture, TS_CAP_PROP_FPS);
        } else {
            struct stat st;
            notify(std::string(path) + (::stat(path, &st) != 0 ? ": no such file"
                                        : S_ISDIR(st.st_mode)  ? ": is a folder, not a video file"
                                                               : ": not a video file that can be read"));
        }
    }
    if (resume && m_capture) onPlayPause();
}

void Glimmet::openFromCommandLine(char* name) {
    m_suffix = parsePlaySuffix(name);
    if (!m_suffix.error.empty()) {
        notify(std::string(name) + ": start and count refused: " + m_suffix.error);
        // Clears the error along with the rest, so the refused suffix has no effect later.
        m_suffix = PlaySuffix{};
        return;
    }
    m_framesLeft = m_suffix.frameCount;
    openVideoFile(name, m_suffix.startFrame, false);
}

void Glimmet::releaseCapture() {
    m_playing = false;
    tsReleaseCapture(&m_capture);
}

// A running recording is completed and kept, not discarded. Callers return right after this,
// because a view's exitProgram may come back, as a test's can.
void Glimmet::releaseAndExit() {
    tsReleaseCapture(&m_capture);
    if (m_writer) finishRecording(false);
    m_playing = false;
    m_view.exitProgram(0);
}

void Glimmet::onPlayPause() {
    m_view.setActive(Control::OpenFile, false);
    m_view.setActive(Control::Camera, false);
    m_view.setActive(Control::Stop, true);
    if (m_playing) {
        // The pending step is not cancelled; it still runs once and then finds m_playing false.
        m_playing = false;
        m_view.setPlayLabel("@>");
        m_view.redraw(Control::PlayPause);
        return;
    }
    m_playing = true;
    m_view.setPlayLabel("@||");
    m_view.setActive(Control::PlayPause, true);
    m_view.redraw(Control::PlayPause);
    m_view.setActive(Control::Stop, true);
    m_view.redraw(Control::Stop);
    m_view.setActive(Control::Record, true);
    m_view.redraw(Control::Display);
    // Restarting the clock here keeps the paused time out of the frame rate, and the negative due
    // time below makes pacing begin anew instead of treating the pause as delay.
    m_frameRate.lastTickMs = nowMs();
    m_nextFrameMs = -1;
    m_view.scheduleTick(kTickSeconds);
}

// Pausing comes first because onPlayPause disables the open and camera buttons and enables stop;
// the settings at the end have to override that.
void Glimmet::onStop() {
    if (m_playing) onPlayPause();
    if (m_recording) onRecord();
    tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_AVI_RATIO, 0.0);
    m_view.setSliderValue(0.0);
    m_lastPosition = 0.0;
    showStill();  // the picture goes back to the start with the position
    m_view.setActive(Control::OpenFile, true);
    m_view.setActive(Control::Camera, true);
    m_view.setActive(Control::Stop, false);
    m_view.setActive(Control::Record, false);
}

void Glimmet::onOpenFile() {
    const bool wasPlaying = m_playing;
    // Playback pauses while the chooser is open, and wasPlaying lets it go on if the user cancels
    // or the file does not open.
    if (wasPlaying) onPlayPause();
    const char* answer = m_view.chooseFile();
    openVideoFile(answer, 0, wasPlaying);
}

void Glimmet::onCamera() {
    // With a file (or nothing) playing, the camera is tried first: without one, nothing changes. A
    // camera that plays already is released first, since a device opens only once.
    TsCapture* camera = nullptr;
    if (m_sourceIsFile || !m_capture) {
        camera = tsCaptureFromCAM(TS_CAP_ANY);
        if (!camera) {
            notify("No camera found: no video capture device, and $QUENSA_SIM_SCENE names no scene");
            return;
        }
    }
    if (m_playing) onPlayPause();
    releaseCapture();
    m_view.sleepMs(10);
    m_sourceIsFile = false;
    // A rate of 0 selects the fixed tick and keeps a previous file's rate out of a camera
    // recording.
    m_sourceFps = 0;
    m_capture = camera ? camera : tsCaptureFromCAM(TS_CAP_ANY);
    if (!m_capture) {
        notify("The camera cannot be opened again");
        return;
    }
    onPlayPause();
}

void Glimmet::onSeek() {
    if (m_playing || !m_capture || !m_sourceIsFile) return;
    const double p = m_view.sliderValue();
    tsSetCaptureProperty(m_capture, TS_CAP_PROP_POS_AVI_RATIO, p);
    // Storing the slider's value keeps the next frame step from seeing this move as new and
    // seeking a second time.
    m_lastPosition = p;
    showStill();
}

void Glimmet::showStatus(const std::string& text) {
    std::printf("glimmet: %s\n", text.c_str());
    std::fflush(stdout);
    m_notice = text;
    // An infinite deadline is never reached by the clock, so the status stays until other text
    // replaces it.
    m_noticeUntilMs = HUGE_VAL;
    m_view.showMessage(m_notice.c_str());
}

void Glimmet::notify(const std::string& text) {
    std::fprintf(stderr, "glimmet: %s\n", text.c_str());
    // The view keeps the pointer it is given, so the text must live in the member rather than in
    // the caller's string.
    m_notice = text;
    m_noticeUntilMs = nowMs() + kNoticeMs;
    m_view.showMessage(m_notice.c_str());
}

void Glimmet::finishRecording(bool failed) {
    m_view.setRecordPressed(false);
    m_recording = false;
    // The close stands before the test of failed so that the writer is closed in both cases.
    const bool complete = tsCloseAVIWriter(&m_writer) && !failed;
    if (complete && com::replaceWithTemporary(m_recordingTemporary, m_recordingPath) == 0) {
        showStatus("Recorded " + std::to_string(m_framesRecorded) + " frames to " + m_recordingPath);
        // Replaces the endless deadline set by showStatus, since a finished recording is news and
        // not a lasting state.
        m_noticeUntilMs = nowMs() + kNoticeMs;
        return;
    }
    std::remove(m_recordingTemporary.c_str());  // gone already when the hand-over failed
    if (!failed)
        notify("Recording failed: " + m_recordingPath +
               " could not be finished; the earlier recording is kept");
}

void Glimmet::onRecord() {
    if (m_recording) {
        finishRecording(false);
        return;
    }
    // Until a frame has been processed there is no size to record at.
    if (!m_workImage) return;
    if (m_recordingPath.empty()) {
        notify("Recording failed: no home folder is known (set HOME)");
        return;
    }
    // The recording is written into a new temporary beside the earlier one, created here so that a
    // planted link is never followed, and replaces it only once it is complete. What killed runs
    // left there goes first.
    com::removeStaleTemporaries(m_recordingPath);
    const int fd = com::createTemporaryFor(m_recordingPath, 0644, &m_recordingTemporary);
    if (fd >= 0) {
        ::close(fd);
        m_writer = tsCreateAVIWriter(m_recordingTemporary.c_str(), TS_FOURCC_DEFAULT, recordingFrameRate(),
                                     tsGetSize(m_workImage));
        if (!m_writer) std::remove(m_recordingTemporary.c_str());
    }
    // Covers both a temporary that could not be created and a writer that could not be opened.
    if (!m_writer) {
        notify("Recording failed: " + m_recordingPath + " cannot be written");
        return;
    }
    m_view.setRecordPressed(true);
    m_recording = true;
    m_framesRecorded = 0;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", recordingFrameRate());
    showStatus("Recording to " + m_recordingPath + " at " + rate + " frames per second");
}

}  // namespace glimmet
