#pragma once
// The view the recording window shows while a dictation runs: the glow
// along a screen edge with its panel of level bars, the error card, the
// Continue pill of a paused dictation and, for an anchored dictation, the
// microphone button and the panel as a handle that can be tossed to another
// edge. It reports the window layout and its click regions to the core.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/models.h"
#include "interface/app/state.h"
#include "interface/features/recording/anchored/toss_gesture.h"
#include "interface/features/recording/dictation_state.h"
#include "interface/features/recording/edge_glow/edge_glow.h"
#include "interface/features/recording/edge_glow/error_layer.h"
#include "interface/features/recording/edge_glow/renderer.h"
#include "interface/features/recording/measured_bounds.h"
#include "interface/features/recording/placement.h"
#include "interface/features/recording/window_contract.h"
#include "interface/framework/window.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/popover.h"

namespace tavrin::features::recording::edge_glow::overlay {

using anchored::toss::Edge;
using anchored::toss_gesture::TossGesture;
using tavrin_core::models::ClickRegion;

// The screen the recording window covers, as the window manager tells it.
struct ScreenDescription {
  Rect screen;
  Rect work_area;
  // Layer-shell surfaces (or their X11 equivalent): the window covers the
  // whole screen and lets clicks through outside its regions.
  bool layer_shell = false;
  bool operator==(const ScreenDescription&) const = default;
};
ScreenDescription screen_of(const RecordingPlacement& placement);

struct Geometry {
  double w = 0, h = 0, top_inset = 0, side_y = 0;
  double bar_length = 0, collapsed = 0, expanded = 0;  // L, A, B
  bool full_screen = false;                            // screen known with layer shell
};
Geometry geometry_of(const std::optional<ScreenDescription>& screen, framework::Size window);

struct DockPlacement {
  renderer::GlowLayout layout;
  geometry::Point panel_centre;
  double panel_width = 0, panel_height = 0;
  geometry::Point mic_top_left;
  ui::menu::Side menu_side = ui::menu::Side::Above;
  // The panel rectangle grown by 6 px on each side.
  ClickRegion grab_region() const;
};
// Where the strip, the panel and the microphone go for a dock; `mic` is the
// microphone's visibility (it slides 6 px towards the edge as it fades).
DockPlacement dock_placement(Edge dock, const Geometry& g, double mic);
renderer::GlowEdge glow_edge(Edge dock);

GlowInputs glow_inputs(const Snapshot& s, float level_db, bool error, bool reduced_motion);
// An anchored single dictation that is recording.
bool microphone_wanted(const Snapshot& s);
// The strip's opacity from the glow's presence.
double strip_opacity(double presence, bool active, bool reduced_motion);
// The expanded error panel's thickness for a card height.
double expanded_thickness(double card_height);

struct RegionInputs {
  bool menu_open = false;
  std::optional<anchored::toss::TossPhase> gesture_phase;
  Edge gesture_target = Edge::bottom;
  bool idle = false;
  bool grab_wanted = false;
  bool error = false;
  bool paused_single = false;
  bool microphone = false;
  double card_height = 0;
};
window_contract::Regions click_regions(const RegionInputs& in, const Geometry& g, Edge dock);

class EdgeGlowOverlay {
 public:
  static framework::Entity<EdgeGlowOverlay> create(const framework::Entity<state::AppState>& app_state,
                                                   std::optional<ScreenDescription> screen,
                                                   MeasuredBounds menu_bounds, framework::Window& window,
                                                   framework::App& app);

  void sync(framework::Context<EdgeGlowOverlay>& cx);
  void set_screen(std::optional<ScreenDescription> screen, framework::Context<EdgeGlowOverlay>& cx);
  void drag(double x, double y, framework::Context<EdgeGlowOverlay>& cx);
  void release(framework::Context<EdgeGlowOverlay>& cx);
  void on_frame(framework::Context<EdgeGlowOverlay>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<EdgeGlowOverlay>& cx);

  // The edge the strip lies along now.
  Edge dock(const state::AppState& state) const;
  const std::optional<TossGesture>& gesture() const { return gesture_; }
  std::uint8_t docked_edge() const { return docked_edge_; }
  const std::optional<std::string>& error() const { return error_; }
  const error_layer::ErrorLayer& error_layer() const { return error_layer_; }
  const EdgeGlow& glow() const { return *glow_; }

 private:
  GlowInputs inputs(const Snapshot& s, framework::App& app) const;
  bool grab_wanted(const Snapshot& s) const;
  // A single dictation paused, with no error shown.
  bool paused_single(const Snapshot& s) const;
  // Keeps a tossed-to edge as the dock setting, for the next recordings.
  void grab(double x, double y, framework::Context<EdgeGlowOverlay>& cx);
  void report(framework::Window& window, framework::App& app, const Snapshot& s, const Geometry& g, Edge dock,
              bool grab);
  void schedule_frame(framework::App& app, framework::Instant now);

  std::optional<EdgeGlow> glow_;
  std::optional<ScreenDescription> screen_;
  std::optional<TossGesture> gesture_;
  error_layer::ErrorLayer error_layer_;
  ui::tween::Tween paused_tween_, mic_tween_, toss_tween_;
  WindowContract contract_;
  std::optional<std::pair<tavrin_core::events::PanelLayout::Kind, double>> last_layout_;
  std::optional<std::string> error_;
  framework::Instant last_render_;
  framework::Entity<state::AppState> app_state_;
  ui::popover::AnchorBounds mic_anchor_;
  MeasuredBounds menu_bounds_;
  framework::Subscription observation_;
  bool frame_scheduled_ = false;
  framework::Timer frame_timer_;
  std::uint8_t docked_edge_ = 255;
  framework::WeakEntity<EdgeGlowOverlay> self_;
};

}  // namespace tavrin::features::recording::edge_glow::overlay
