#pragma once
// Deterministic value noise for the hero plates' dot terrain.

namespace tavrin::features::stats::noise {

// Three octaves of hashed value noise in [0, 1); a lattice coordinate that is
// not finite or reaches 1e15 in magnitude makes its octave 0.5.
double fractal(double x, double y);

}  // namespace tavrin::features::stats::noise
