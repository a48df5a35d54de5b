#pragma once
// Points of the recording window's painted outlines, in f64 logical pixels
// so that thin rings land on the half pixels they are placed at.

namespace tavrin::features::recording::geometry {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(Point, Point) = default;
};

}  // namespace tavrin::features::recording::geometry
