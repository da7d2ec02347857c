// FrameProcessor: the CamShift filter's work on one B,G,R frame, apart from the media kit: learning
// the selection's colours with the vision library's tracker (TsHueward), following them, and drawing
// the view asked for. One thread at a time (the filter's streaming thread).
#pragma once

#include "quensa/camshift.h"
#include "tarsel/hueward.h"

namespace camshift {

class FrameProcessor {
  public:
    FrameProcessor() = default;
    ~FrameProcessor();
    FrameProcessor(const FrameProcessor&) = delete;
    FrameProcessor& operator=(const FrameProcessor&) = delete;

    // image: the frame in its buffer's row order (origin bottom-left for bottom-up buffers, so that y
    // counts upward as the parameters do). stop: stop following first; start: learn the colours inside
    // p's rectangle first and follow them from there. Then tracks and draws p.view into the frame.
    void process(PxlImage* image, const CamShiftParams& p, bool start, bool stop);
    // What the last frame showed, in frame pixels with y upward (frames is left alone).
    void fillStatus(CamShiftStatus& status) const;

  private:
    void learn(PxlImage* image, const CamShiftParams& p, bool topDown);
    void drawPicture(PxlImage* image);
    void drawBackProjection(PxlImage* image);
    void drawHistogram(PxlImage* image, bool topDown);

    TsHueward m_tracker;
    int m_bins = 0;
    bool m_tracking = false;
    bool m_found = false;
    bool m_colourless = false;  // the picture had too little colour for hue at the last look
    long m_frames = 0;          // since the filter was made, for looking at the colour now and then
    int m_width = 0, m_height = 0;
    bool m_topDown = false;
    PxlImage* m_backProject = nullptr;  // view 1: a plane of the frame's size
};

}  // namespace camshift
