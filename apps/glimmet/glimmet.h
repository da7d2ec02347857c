// Glimmet: plays a camera or a video file, marks the faces a cascade finds in each frame, shows the
// frame rate and records the marked frames. This is the program's logic without a window: the FLTK
// side (main.cc) implements GlimmetView and forwards its callbacks and timeouts to one Glimmet.
// Everything runs on the one thread of the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tarsel/core.h"
#include "tarsel/detect.h"
#include "tarsel/video.h"

namespace glimmet {

// ---- Command line ---------------------------------------------------------------------------------
struct CommandLine {
    int argc = 0;                    // what is left for FLTK's options (argv itself is unchanged)
    const char* facebase = nullptr;  // text after "--facebase=", null when there is no such argument
    char* fileName = nullptr;        // video file name (with its optional suffix), null when none
    bool help = false;               // "--help" was given
    bool version = false;            // "--version" was given
    bool fast = false;               // "--fast" was given: files play as fast as frames are processed
};
// The last argument is the file name unless it begins with "-"; then a "--facebase=" argument may
// come last among the rest. Only the first argc arguments of argv are looked at.
CommandLine parseCommandLine(int argc, char** argv);

// Usage text for --help.
std::string usageText(const char* program);

// ---- Start-and-count suffix ----------------------------------------------------------------------
struct PlaySuffix {
    int startFrame = 0;
    int frameCount = 0;  // 0: no count
    bool loop = false;   // seek back to startFrame when the count runs out, instead of exiting
    std::string error;   // why the suffix was refused (a sign, or a number beyond 2147483647); empty if not
};
// Parses ":start[:count[:]]" after the last "." of name and cuts it off in place. A name without a
// dot, or without a colon after its last dot, has no suffix and stays as it is. A number that does not
// start with a digit or does not fit a 32-bit int refuses the suffix: error says so, the numbers stay 0.
PlaySuffix parsePlaySuffix(char* name);

// ---- Frame rate ----------------------------------------------------------------------------------------
// Smoothed frame rate: the first value is 1000 / interval, later ones weigh the newest rate 0.1.
struct FrameRateEstimate {
    static constexpr double kSmoothing = 0.1;
    double lastTickMs = 0;
    double fps = -1.0;  // negative: no value yet
    double update(double nowMs);
};

// Where recordings go: test.avi in the user's home directory (com::homeFolder: $HOME, else the
// password database). Empty when neither gives a directory.
std::string recordingPath();

// ---- Window side ------------------------------------------------------------------------------------------
enum class Control { PlayPause, Stop, OpenFile, Camera, Record, Display, FrameRate };

// What the logic asks of the window. Implemented with FLTK widgets by the program and with a
// recording fake by the tests.
class GlimmetView {
  public:
    virtual ~GlimmetView() = default;
    virtual void setActive(Control control, bool active) = 0;
    virtual void setPlayLabel(const char* label) = 0;  // "@>" or "@||"
    virtual void setRecordPressed(bool pressed) = 0;   // down box while recording
    virtual void redraw(Control control) = 0;
    virtual double sliderValue() = 0;
    virtual void setSliderValue(double value) = 0;
    virtual void setFrameRateLabel(const char* text) = 0;  // the view keeps the pointer
    // The message line beside the frame rate: a failure the user should see; "" clears it. The view
    // keeps the pointer.
    virtual void showMessage(const char* text) = 0;
    virtual void displaySize(int* width, int* height) = 0;
    virtual void resizeWindow(int width, int height) = 0;  // keeping the window's position
    // Paints RGB pixels (3 bytes a pixel, rows step bytes apart) at the display's top-left corner.
    virtual void showFrame(const std::uint8_t* rgb, int step, int width, int height) = 0;
    // Runs Glimmet::frameTick once after `seconds`; a tick already pending is replaced.
    virtual void scheduleTick(double seconds) = 0;
    // The file chooser; null when cancelled.
    virtual const char* chooseFile() = 0;
    virtual void sleepMs(int ms) = 0;
    // Ends the program with this status (the program's view never returns).
    virtual void exitProgram(int status) = 0;
};

// How long a notice stays on the message line while the video plays.
constexpr double kNoticeMs = 6000;

// ---- The program's state and operations ----------------------------------------------------------------
class Glimmet {
  public:
    explicit Glimmet(GlimmetView& view);
    ~Glimmet();
    Glimmet(const Glimmet&) = delete;
    Glimmet& operator=(const Glimmet&) = delete;

    // Loads the cascade at path, or the built-in face cascade when path is null or empty.
    bool loadCascade(const char* path);
    // Finds faces in image (its region of interest) and draws a red rectangle around each.
    void detectFaces(PxlImage* image);
    double nowMs() const;

    // One frame step (the timer's handler).
    void frameTick();
    // Opens a file source; a null path opens nothing. Starts playing when it opened or resume is set.
    void openVideoFile(const char* path, int startFrame, bool resume);
    // Parses the start-and-count suffix of name in place, then opens the file.
    void openFromCommandLine(char* name);
    void releaseCapture();
    // Releases the capture and the writer, then exits with status 0.
    void releaseAndExit();
    // Ends the recording: a complete file replaces the earlier recording, anything else is discarded.
    void finishRecording(bool failed);

    // Button handlers.
    void onPlayPause();
    void onStop();
    void onOpenFile();
    void onCamera();
    void onRecord();
    // The position slider moved: while paused, the frame there is shown at once (while playing, the
    // next frame step seeks).
    void onSeek();

    // Files play at their own frame rate (the default), or as fast as frames are processed.
    void setPaceToSource(bool paced) { m_paced = paced; }
    // The frame rate a recording started now is written at, so that it plays back at the speed it was
    // seen: a paced file's own rate, else the rate shown, else the source's own, else 15.
    double recordingFrameRate() const;

    // State, for the window side and tests.
    bool playing() const { return m_playing; }
    bool recording() const { return m_recording; }
    bool sourceIsFile() const { return m_sourceIsFile; }
    TsCapture* capture() const { return m_capture; }
    const PxlImage* workImage() const { return m_workImage; }
    const FrameRateEstimate& frameRate() const { return m_frameRate; }
    const PlaySuffix& suffix() const { return m_suffix; }
    int framesLeft() const { return m_framesLeft; }
    bool hasCascade() const { return m_cascade != nullptr; }
    const std::string& recordingFile() const { return m_recordingPath; }

    // Shows text on the message line (for kNoticeMs of playing) and on standard error.
    void notify(const std::string& text);
    // Shows text on the message line until the next notice (and on standard output): what the
    // program is doing, such as recording.
    void showStatus(const std::string& text);
    const std::string& notice() const { return m_notice; }

    // Test seams: the clock, and where recordings go (default: recordingPath()).
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }
    void setRecordingFile(std::string path) { m_recordingPath = std::move(path); }

  private:
    // Copies the frame upright into workImage, marks the faces, records it when recording is set,
    // and shows it.
    void processFrame(const PxlImage* frame, bool record);
    // The frame at the file's current position, shown without moving the position (stop, seek).
    void showStill();
    // Seconds until the next frame step: a file's next frame time when paced, else the fixed tick.
    double nextTickSeconds(double nowMs);

    GlimmetView& m_view;
    TsMemStorage* m_storage = nullptr;  // detection results; cleared each frame
    TsHidHaarClassifierCascade* m_cascade = nullptr;
    TsCapture* m_capture = nullptr;
    TsVideoWriter* m_writer = nullptr;
    PxlImage* m_workImage = nullptr;  // grows, never shrinks
    bool m_playing = false;
    bool m_recording = false;
    bool m_sourceIsFile = false;
    double m_tickFrequency = 1.0;  // library ticks per microsecond
    FrameRateEstimate m_frameRate;
    double m_lastPosition = 0;
    bool m_repositioned = false;
    PlaySuffix m_suffix;
    int m_framesLeft = 0;
    char m_fpsText[100] = {};  // the frame-rate label's text; outlives the label
    std::string m_notice;      // the message line's text; outlives the label
    double m_noticeUntilMs = 0;
    std::string m_recordingPath;
    std::string m_recordingTemporary;  // what the writer writes; renamed to m_recordingPath when finished
    std::function<double()> m_clock;
    bool m_paced = true;
    double m_sourceFps = 0;     // a file's own frame rate; 0 when unknown or a camera plays
    double m_nextFrameMs = -1;  // when the paced file's next frame is due; negative: not yet known
    int m_framesRecorded = 0;
};

}  // namespace glimmet
