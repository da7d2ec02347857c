// Everything that crosses deliverables: the tracker, filter, callback and Hueward interfaces, their
// identifiers, and the shared records (TrackedObject2d, TrackedObject3d, CameraInfo, CameraIntrinsics).
#pragma once

#include "quensa/hueward.h"
#include "quensa/subpixeltracker.h"
#include "quensa/tracker.h"
#include "quensa/trackervalidity.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"
#include "tarsel/tracker3d.h"
