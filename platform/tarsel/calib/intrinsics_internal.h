// What the intrinsics estimator and its checks share inside tarsel_aux.
#pragma once

#include <vector>

#include "tarsel/intrinsics.h"

namespace tarsel::detail {

// Fills fit->formalSigma from fit->sigma, then leaveOneOutSigma from fits that leave out each used view
// in turn, and widens fit->sigma to the larger of the two.
void addLeaveOneOutSpread(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                          TsSize imageSize, const IntrinsicsOptions& options, IntrinsicsResult* fit);

}  // namespace tarsel::detail
