// The centre of a round object from its outline: where the CamShift centroid weighs pixels by how
// much of the learnt colour they show, so that a shaded ball's centroid leans towards its lit side
// (edge pixels on the dark side lose the hue first), this counts every pixel near the outline with
// the share of it the object covers. That share comes from the pixel's colour as a mix of the
// object's colour at any brightness (sampled just inside the outline) and the background (sampled just
// outside): pixel - background = a · object - share · background, solved for a and share. The result
// is the centre of the area the object covers, whatever the light.
#pragma once

#include "tarsel/core.h"
#include "tarsel/hueward.h"

struct TsOutline {
    float cx;  // centre of the covered area, in the image's own row order (like TsHueward's box)
    float cy;
    float radius;  // radius of a disc of the covered area, pixels
};

// Refines estimate (a TsHueward box of a round object: centre, and length and width about twice the
// radius) to the centre of the object's outline. B,G,R or B,G,R,X frames of 8 bits; the region of
// interest is not looked at. False, *outline untouched, when the image is unusable, the object's
// neighbourhood (about 1.3 radii and 4 pixels) leaves the frame, the object is too small (radius under
// 2 pixels) or its colour cannot be told from the background's. Reentrant; no state.
bool tsOutlineCentre(const PxlImage* image, const TsBox2D& estimate, TsOutline* outline);
