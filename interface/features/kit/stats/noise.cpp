/*
 * Computes smooth pseudo-random heights by hashing integer lattice points and blending the four
 * corners around a position. Three octaves of rising frequency and halving weight are summed. The
 * hash depends on nothing but the coordinates, so the cached corners and rows in Fractal save work
 * without changing the values.
 */
#include "interface/features/kit/stats/noise.h"

#include <cmath>

namespace tavrin::features::stats::noise {

namespace {

double lattice(std::int64_t i, std::int64_t j) {
  // Unsigned arithmetic wraps by definition, so negative coordinates hash as well as positive
  // ones.
  const std::uint64_t z = (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                          (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
  const std::uint64_t m = (z ^ (z >> 29)) * 0xBF58476D1CE4E5B9ull;
  // Under 2^53: exact as a signed integer, which converts in one step.
  return static_cast<double>(static_cast<std::int64_t>((m >> 11) ^ (m >> 43))) * 0x1p-53;
}

double smooth(double u) { return (3 - 2 * u) * u * u; }

// std::floor without a call: below 2^52 in magnitude a double's
// truncation to an integer is exact.
double floor_of(double v) {
  if (!(std::abs(v) < 0x1p52)) return std::floor(v);
  const auto t = static_cast<double>(static_cast<std::int64_t>(v));
  // Truncation goes towards zero, so negatives need a step down: -1.5 truncates to -1, which is
  // above v, and becomes -2.
  return t > v ? t - 1 : t;
}

Fractal::Axis axis(double v) {
  const double v0 = floor_of(v);
  // The limit keeps the conversion to int64_t, and the i + 1 of the corners, well in range. NaN
  // and infinity end here too.
  if (!std::isfinite(v0) || std::abs(v0) >= 1e15) return {};
  return {static_cast<std::int64_t>(v0), smooth(v - v0), true};
}

// The corners of the cell (i, j), from `cell` where it already holds them.
const std::array<double, 4>& corners(Fractal::Cell& cell, std::int64_t i, std::int64_t j) {
  auto& v = cell.corners;
  if (cell.known && cell.j == j) {
    if (cell.i == i) return v;
    if (cell.i + 1 == i) {
      // One cell to the right, the old right corners are the new left ones. They must be copied
      // before v[1] and v[3] are overwritten, and only two hashes are computed.
      v[0] = v[1];
      v[2] = v[3];
      v[1] = lattice(i + 1, j);
      v[3] = lattice(i + 1, j + 1);
      cell.i = i;
      return v;
    }
  }
  v[0] = lattice(i, j);
  v[1] = lattice(i + 1, j);
  v[2] = lattice(i, j + 1);
  v[3] = lattice(i + 1, j + 1);
  cell.i = i;
  cell.j = j;
  cell.known = true;
  return v;
}

double octave(const Fractal::Axis& x, const Fractal::Axis& y, Fractal::Cell& cell) {
  if (!x.reached || !y.reached) return 0.5;
  const auto& v = corners(cell, x.line, y.line);
  const double a = v[0] + (v[1] - v[0]) * x.smoothed;
  const double b = v[2] + (v[3] - v[2]) * x.smoothed;
  return a + (b - a) * y.smoothed;
}

}  // namespace

Fractal::Fractal(double y) {
  for (auto& row : rows_) {
    row = axis(y);
    // The scale and offset must match those for y in the two-argument call, or the two forms would
    // give different values.
    y = 2.03 * y + 9;
  }
}

double Fractal::operator()(double x, double y) {
  double sum = 0, weight = 0.5;
  for (auto& cell : cells_) {
    sum += weight * octave(axis(x), axis(y), cell);
    weight /= 2;
    x = 2.03 * x + 17;
    y = 2.03 * y + 9;
  }
  // The weights 0.5, 0.25 and 0.125 add up to 0.875, so dividing restores the full range.
  return sum / 0.875;
}

double Fractal::operator()(double x) {
  double sum = 0, weight = 0.5;
  for (std::size_t k = 0; k < cells_.size(); ++k) {
    // Relies on rows_ filled by the constructor that takes y; after default construction each
    // octave would be a flat 0.5.
    sum += weight * octave(axis(x), rows_[k], cells_[k]);
    weight /= 2;
    x = 2.03 * x + 17;
  }
  return sum / 0.875;
}

double fractal(double x, double y) { return Fractal()(x, y); }

}  // namespace tavrin::features::stats::noise
