#include "interface/features/kit/stats/noise.h"

#include <cmath>
#include <cstdint>

namespace tavrin::features::stats::noise {

namespace {

double lattice(std::int64_t i, std::int64_t j) {
  const std::uint64_t z = (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                          (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
  const std::uint64_t m = (z ^ (z >> 29)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<double>((m >> 11) ^ (m >> 43)) * 0x1p-53;
}

double smooth(double u) { return (3 - 2 * u) * u * u; }

double octave(double x, double y) {
  const double x0 = std::floor(x), y0 = std::floor(y);
  if (!std::isfinite(x0) || !std::isfinite(y0) || std::abs(x0) >= 1e15 || std::abs(y0) >= 1e15) return 0.5;
  const auto i = static_cast<std::int64_t>(x0), j = static_cast<std::int64_t>(y0);
  const double sx = smooth(x - x0), sy = smooth(y - y0);
  const double a = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
  const double b = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
  return a + (b - a) * sy;
}

}  // namespace

double fractal(double x, double y) {
  double sum = 0, weight = 0.5;
  for (int k = 0; k < 3; ++k) {
    sum += weight * octave(x, y);
    weight /= 2;
    x = 2.03 * x + 17;
    y = 2.03 * y + 9;
  }
  return sum / 0.875;
}

}  // namespace tavrin::features::stats::noise
