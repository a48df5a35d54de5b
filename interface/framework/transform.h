#pragma once

// Affine transforms of the painting plane (logical pixels): rotation,
// scaling (a squash when the two factors differ) and translation.

#include <cmath>

#include "interface/framework/geometry.h"

namespace tavrin::framework {

// x' = a x + c y + tx, y' = b x + d y + ty.
struct TransformationMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static TransformationMatrix translation(Point by) { return {1, 0, 0, 1, by.x, by.y}; }
  static TransformationMatrix scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Counter-clockwise on screen is negative: positive angles turn clockwise
  // (y points down).
  static TransformationMatrix rotation(float radians) {
    const float cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
  // This transform applied about `center` instead of the origin.
  TransformationMatrix about(Point center) const {
    return translation(center).then_after(*this).then_after(translation({-center.x, -center.y}));
  }
  // The transform that applies `first`, then this one.
  TransformationMatrix then_after(const TransformationMatrix& first) const {
    return {a * first.a + c * first.b, b * first.a + d * first.b,        a * first.c + c * first.d,
            b * first.c + d * first.d, a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
  friend bool operator==(const TransformationMatrix&, const TransformationMatrix&) = default;
};

}  // namespace tavrin::framework
