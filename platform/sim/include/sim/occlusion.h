// How much of a ball the ground truth counts as seen when a nearer ball passes in front of it.
#pragma once

namespace sim {

// Area of the intersection of two discs of radii r1 and r2 whose centres are d apart.
double discOverlap(double r1, double r2, double d);

}  // namespace sim
