// quensa-calibrate without its window: command line, frame sources, view collection, the intrinsics
// file and the report. The program (main.cc) and its tests share it.
#pragma once

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "intrinsics_file/intrinsics_file.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"
#include "tarsel/intrinsics.h"

namespace calibrate {

struct Options {
    std::string source;               // device:N, device:sim:NAME or a video file; empty for images
    std::vector<std::string> images;  // image files, when no source
    TsSize squares{6, 4};             // of the board (inner corners one less)
    double squareSize = 1;
    std::string output = "intrinsics.txt";
    int views = 20;       // enough views: a camera stops collecting there (once they cover enough)
    long maxFrames = -1;  // read at most this many frames (-1: no limit)
    // Refuse boards covering less of the picture (0..1, from --min-coverage); -1: 40 % for a camera,
    // which can still show the board elsewhere, and none for files, whose views are what they are.
    double minCoverage = -1;
    bool headless = false;
    bool help = false;
};

// Parses the command line (argv[0] is the program). False with *error set on a bad option or value.
bool parseArgs(int argc, const char* const* argv, Options* options, std::string* error);
std::string usage();

// A source of frames: a camera, a simulated camera, a video file or a list of images.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // The next frame (B,G,R, owned by the source, valid until the next call), or null at the end. On a
    // failure (an image that does not read) returns null and sets *error.
    virtual const PxlImage* next(std::string* error) = 0;
    // True for cameras: frames keep coming, so collection stops at enough views.
    virtual bool live() const = 0;
    // Frames per second at which a live source delivers (0: as fast as they are read).
    virtual double fps() const { return 0; }
    virtual std::string name() const = 0;
};

// Opens the source the options name. Null with *error set when it does not open. paced: a simulated
// camera keeps its frame rate (for the window); otherwise it renders as fast as it can.
std::unique_ptr<FrameSource> openSource(const Options& options, bool paced, std::string* error);

// Collects the views that add something: the board's outline must differ from every kept view's.
class ViewCollector {
  public:
    ViewCollector(TsSize innerCorners, int enoughViews);

    struct Offer {
        bool found = false;  // the board was found
        bool kept = false;   // ... and its view was kept
        tarsel::BoardView corners;
    };
    Offer offer(const PxlImage* frame);

    const std::vector<tarsel::BoardView>& views() const { return m_views; }
    // The frame (from 0) each kept view came from.
    const std::vector<long>& viewFrames() const { return m_viewFrames; }
    TsSize imageSize() const { return m_imageSize; }
    TsSize innerCorners() const { return m_inner; }
    long frames() const { return m_frames; }
    long framesWithBoard() const { return m_found; }
    // Towards enough: the lesser of kept views against enough views and coverage against the
    // coverage the calibration needs, 0..1.
    double progress() const;
    // Enough views kept, covering enough of the picture: a camera stops collecting.
    bool enough() const { return progress() >= 1.0; }
    // Share of the picture the kept views' boards cover.
    double coverageShare() const { return m_coverage; }
    // Coverage map of the kept views (tarsel::coverageMap's grid).
    std::vector<unsigned char> coverage(int gridWidth, int gridHeight) const;

    // Smallest mean distance between the outer corners of the view and of a kept one, relative to the
    // picture's diagonal (either corner order, as a half-turn-symmetric board can come either way).
    double novelty(const tarsel::BoardView& view) const;
    static constexpr double kMinNovelty = 0.05;

  private:
    TsSize m_inner;
    int m_enough;
    TsSize m_imageSize{0, 0};
    std::vector<tarsel::BoardView> m_views;
    std::vector<long> m_viewFrames;
    long m_frames = 0;
    long m_found = 0;
    double m_coverage = 0;
};

// What the intrinsics file of a fit holds (intrinsics_file::text and write take it): the lens, the
// source and image size as a comment before the entries, the fit's figures as comments after them.
struct IntrinsicsFileContents {
    intrinsics_file::Lens lens;
    std::vector<std::string> before;
    std::vector<std::string> after;
};
IntrinsicsFileContents intrinsicsFileContents(const tarsel::IntrinsicsResult& result,
                                              const std::string& sourceName, TsSize imageSize,
                                              TsSize squares);
// The human-readable report of a fit (figures, uncertainties, coverage).
std::string reportText(const tarsel::IntrinsicsResult& result, const ViewCollector& collector);

// Calibrates from the collected views, prints the report on out (or the refusal on err) and writes
// the file. Views that do not fit the camera of the others are left out and named on err; when they
// fit another camera of their own the set is refused. Coverage below options.minCoverage is a
// refusal; otherwise coverage below 40 % is a warning on err. Returns the exit status: 0 written,
// 1 refused or not written.
int calibrateAndWrite(const Options& options, const ViewCollector& collector, const std::string& sourceName,
                      std::FILE* out, std::FILE* err);

// The whole headless run: collect, calibrate, report on out, errors on err, write the file. Returns
// the exit status (0 written, 1 refused or failed). stop, when set by another thread or a signal
// handler, ends the collection early.
int runHeadless(const Options& options, std::FILE* out, std::FILE* err,
                const volatile std::sig_atomic_t* stop = nullptr);

// text with lines longer than columns broken at spaces (the report boxes of the calibration windows).
std::string wrapped(const std::string& text, size_t columns);

}  // namespace calibrate
