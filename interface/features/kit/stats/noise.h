#pragma once
// Deterministic value noise for the hero plates' dot terrain.

#include <array>
#include <cstdint>
#include <optional>

namespace tavrin::features::stats::noise {

// Three octaves of hashed value noise in [0, 1); a lattice coordinate that is
// not finite or reaches 1e15 in magnitude makes its octave 0.5.
double fractal(double x, double y);

// fractal(x, y) at points that come one near another (along a row): the
// same values, each octave's lattice corners kept from the last point while
// it stays in their cell or moves to the next one to the right. Given a
// `y`, every point is on that line and its octaves' rows are found once.
class Fractal {
 public:
  Fractal() = default;
  explicit Fractal(double y);
  double operator()(double x, double y);
  double operator()(double x);

  // One octave's place along an axis: its lattice line and the smoothed
  // rest; no line when the coordinate is out of reach.
  struct Axis {
    std::int64_t line = 0;
    double smoothed = 0;
    bool reached = false;
  };
  struct Cell {
    std::int64_t i = 0, j = 0;
    std::array<double, 4> corners{};  // (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1)
    bool known = false;
  };

 private:
  std::array<Cell, 3> cells_{};
  std::array<Axis, 3> rows_{};
};

}  // namespace tavrin::features::stats::noise
