/*
 * Plain value types for layout arithmetic, with no checks on their input: sizes may come out
 * negative, and is_empty() is how callers tell. The edges of Bounds are half-open, which
 * contains() and intersects() both follow.
 */
#pragma once

// Points, sizes, rectangles, edges and corners in logical pixels.

#include <algorithm>
#include <cmath>

namespace tavrin::framework {

// Logical pixels unless a name says otherwise.
struct Point {
  float x = 0;
  float y = 0;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend bool operator==(Point, Point) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(Size, Size) = default;
};

struct Bounds {
  Point origin;
  Size size;

  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  // The left and top edges belong to the rectangle, the right and bottom ones do not, so a point
  // on the line between two neighbours hits just one of them.
  bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
  bool is_empty() const { return size.width <= 0 || size.height <= 0; }
  // Spans 0 to 10 and 6 to 20 give 6 to 10. Apart from each other, the size is clamped to 0 while
  // the origin is still the larger left and top.
  Bounds intersect(const Bounds& o) const {
    float l = std::max(left(), o.left()), t = std::max(top(), o.top());
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
  }
  // True when the two share some area.
  bool intersects(const Bounds& o) const {
    return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
  }
  Bounds offset(Point d) const { return {origin + d, size}; }
  // Not clamped: a width of 10 inset by 6 becomes -2, which is_empty() reports. A negative value
  // grows the rectangle.
  Bounds inset(float by) const {
    return {{origin.x + by, origin.y + by}, {size.width - 2 * by, size.height - 2 * by}};
  }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  static Edges all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  static Corners all(float v) { return {v, v, v, v}; }
  bool is_zero() const { return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

}  // namespace tavrin::framework
