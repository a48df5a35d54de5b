#pragma once
// The physics of throwing the anchored panel to another screen edge: it
// follows the pointer while held, flies along a curve, lands with a squash,
// settles with a spring and turns to face its new edge. A plain value; the
// gesture feeds it pointer positions and frame times.

#include <cstdint>
#include <optional>

#include "core/settings/settings.h"
#include "interface/features/recording/geometry.h"

namespace tavrin::features::recording::anchored::toss {

using Edge = tavrin_core::settings::AnchoredDictationDock;
using geometry::Point;

struct TossArea {
  double width = 0;
  double height = 0;
  double top = 0;     // nothing rests above top + 40
  double side_y = 0;  // y of the rest points on the side edges
  double usable_height() const;
};

Point rest_point(Edge edge, const TossArea& area);
double edge_angle(Edge edge);
// The unit vector pointing towards the edge.
Point edge_normal(Edge edge);

enum class TossPhase : std::uint8_t { Held = 0, Flying = 1, Docking = 2, Docked = 3, Done = 4 };

struct TossFlight {
  Point start, control, end;
  double elapsed = 0;
  double duration = 0;
};

// 1 − e^(−7p) cos(10p) between 0 and 1.
double pop(double p);
// The critically-damped-ish settle spring between 0 and 1.
double settle(double r);

struct Toss {
  std::optional<Point> held;
  std::optional<TossFlight> flight;
  TossArea area;
  double progress = 0;
  double lift = 0;
  Point position;
  Point velocity;
  double highlight = 0;
  double impact = 0;
  Point impact_direction{0, 1};
  double fade = 0;
  double angle = 0;
  double angle_start = 0;
  Edge dock_edge = Edge::bottom;
  Edge target_edge = Edge::bottom;
  TossPhase phase = TossPhase::Held;
  std::optional<Edge> predicted_edge;
  std::optional<Edge> last_predicted_edge;

  // The edge within 20 % of the point, else the edge it was grabbed from.
  Edge nearest_edge(Point p) const;
  void predict(Point velocity);
  void step(double dt);
  void release(Point velocity);
};

}  // namespace tavrin::features::recording::anchored::toss
