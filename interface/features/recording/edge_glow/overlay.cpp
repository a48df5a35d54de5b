/*
 * Places and draws the recording overlay's layers, tells the panel which areas take clicks, and
 * lets the user toss the panel to another edge. A change of the app state runs sync, which
 * retargets the tweens and asks for a redraw. render then advances the gesture, settles the edge
 * and the geometry, reports regions and layout, schedules a frame while something moves, and
 * builds the layers. Mouse input arrives through grab, drag and release, which share gesture_; it
 * is empty when no toss is under way. click_regions and render place the same rectangles
 * separately, so their numbers must change together.
 */
#include "interface/features/recording/edge_glow/overlay.h"

#include <algorithm>
#include <cmath>

#include "core/app/recording_controls.h"
#include "core/app/recording_panel.h"
#include "core/support/log.h"
#include "interface/features/recording/anchored/mic_button.h"
#include "interface/features/recording/anchored/toss_renderer.h"
#include "interface/features/recording/continue_button.h"
#include "interface/features/recording/panel/panel.h"
#include "interface/features/recording/validation_error.h"

namespace tavrin::features::recording::edge_glow::overlay {

using namespace framework;
using anchored::toss::TossArea;
using anchored::toss::TossPhase;
using anchored::toss_gesture::TossProgress;
using tavrin_core::events::PanelLayout;
using ui::tween::Easing;

namespace {

// About 120 frames a second.
constexpr auto kFrameInterval = std::chrono::microseconds(8334);

Edge edge_from(std::uint8_t v) { return static_cast<Edge>(v); }
// Adds 6 pixels on each side, so a 59 pixel thick panel gets a 71 pixel thick region.
ClickRegion grown(geometry::Point centre, double width, double height) {
  return {centre.x - width / 2 - 6, centre.y - height / 2 - 6, width + 12, height + 12};
}
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
bool heading_to(const ui::tween::Tween& t, double v) { return t.to == v; }
// A tween shown while heading to 1 or still moving.
bool showing(const ui::tween::Tween& t, Instant now) { return heading_to(t, 1) || has_time_left(t, now); }

}  // namespace

ScreenDescription screen_of(const RecordingPlacement& p) {
  return {p.screen_bounds, p.visible_bounds, p.overlay_capable};
}

// Coordinates are relative to the window. In full screen that is the whole screen, so the work
// area's position has the screen's origin subtracted; without a screen there is no inset and the
// side panels sit at half the height.
Geometry geometry_of(const std::optional<ScreenDescription>& screen, Size window) {
  Geometry g;
  g.full_screen = screen && screen->layer_shell;
  if (g.full_screen) {
    g.w = screen->screen.width;
    g.h = screen->screen.height;
  } else {
    g.w = window.width;
    g.h = window.height;
  }
  if (screen) {
    g.top_inset = std::max(screen->work_area.y - screen->screen.y, 0.0);
    g.side_y = screen->work_area.y + screen->work_area.height / 2 - screen->screen.y;
  } else {
    g.top_inset = 0;
    g.side_y = g.h / 2;
  }
  // A width of 1000 gives a bar of 240, a collapsed panel of 284 and an expanded one of 420. From
  // 1250 on the bar stays at 300 and the collapsed panel at 344. The outer clamps keep a very
  // narrow window from giving negative sizes.
  g.bar_length = std::min(std::max(g.w, 0.0) * 0.24, 300.0);
  g.collapsed = g.bar_length + 44;
  g.expanded = std::min(std::max(g.w - 32, 0.0), std::max(g.collapsed, 420.0));
  return g;
}

renderer::GlowEdge glow_edge(Edge dock) {
  switch (dock) {
    case Edge::bottom: return renderer::GlowEdge::Bottom;
    case Edge::left: return renderer::GlowEdge::Left;
    case Edge::right: return renderer::GlowEdge::Right;
    case Edge::top: return renderer::GlowEdge::Top;
  }
  return renderer::GlowEdge::Bottom;
}

ClickRegion DockPlacement::grab_region() const { return grown(panel_centre, panel_width, panel_height); }

// `a` is how far the microphone button has appeared, 0 to 1. At 0 it sits 6 pixels nearer the
// screen edge than at 1, whichever edge that is; nothing else in the placement depends on it.
DockPlacement dock_placement(Edge dock, const Geometry& g, double a) {
  DockPlacement p;
  const double w = g.w, h = g.h, slide = 6 * (1 - a);
  p.layout.length = w;
  p.layout.edge = glow_edge(dock);
  switch (dock) {
    case Edge::bottom:
      p.layout.x = w / 2, p.layout.y = h - 100;
      p.panel_centre = {w / 2, h - 40};
      p.panel_width = g.collapsed, p.panel_height = 59;
      // The panel spans h - 69.5 to h - 10.5. The 28 pixel button ends at h - 79.5 once it has
      // slid in, which leaves a gap of 10; the other edges mirror this.
      p.mic_top_left = {w / 2 - 14, h - 107.5 + slide};
      p.menu_side = ui::menu::Side::Above;
      break;
    case Edge::left:
      p.layout.x = 100, p.layout.y = g.side_y;
      p.panel_centre = {40, g.side_y};
      p.panel_width = 59, p.panel_height = g.collapsed;
      p.mic_top_left = {79.5 - slide, g.side_y - 14};
      p.menu_side = ui::menu::Side::Right;
      break;
    case Edge::right:
      p.layout.x = w - 100, p.layout.y = g.side_y;
      p.panel_centre = {w - 40, g.side_y};
      p.panel_width = 59, p.panel_height = g.collapsed;
      p.mic_top_left = {w - 107.5 + slide, g.side_y - 14};
      p.menu_side = ui::menu::Side::Left;
      break;
    case Edge::top:
      p.layout.x = w / 2, p.layout.y = 100 + g.top_inset;
      p.panel_centre = {w / 2, 40 + g.top_inset};
      p.panel_width = g.collapsed, p.panel_height = 59;
      p.mic_top_left = {w / 2 - 14, g.top_inset + 79.5 - slide};
      p.menu_side = ui::menu::Side::Below;
      break;
  }
  return p;
}

GlowInputs glow_inputs(const Snapshot& s, float level_db, bool error, bool reduced_motion) {
  const bool session = session_active(s);
  const bool recording = s.recording_phase.kind == Phase::Recording;
  GlowInputs in;
  in.level_db = level_db;
  // A session that is waiting or listening also counts as processing while earlier utterances are
  // still being saved. Once it is speaking or paused, pending saves no longer matter.
  in.processing = is_processing(s) || (session && session_phase(s) < 2 && s.pending_utterance_saves != 0);
  // A session tells its pause by its own phase, a single dictation by is_paused.
  in.paused = recording && (session ? session_phase(s) >= 3 : s.is_paused);
  in.active = !is_idle(s);
  in.error = error;
  in.reduced_motion = reduced_motion;
  return in;
}

bool microphone_wanted(const Snapshot& s) {
  return s.recording_phase.kind == Phase::Recording && !session_active(s) && s.is_anchored;
}

// Opening is a cubic ease-out that is complete at presence 0.7: at 0.35 it gives 1 - 0.5³ = 0.875.
// Closing stays at 1 until presence has fallen to 0.7, then follows a smoothstep down: at 0.35, s
// is 0.5 and so is the opacity. Reduced motion uses the presence as it is.
double strip_opacity(double presence, bool active, bool reduced_motion) {
  const double p = clamp01(presence);
  if (reduced_motion) return p;
  if (active) return 1 - std::pow(1 - std::min(p / 0.7, 1.0), 3);
  const double s = clamp01((1 - p - 0.3) / 0.7);
  return 1 - s * s * (3 - 2 * s);
}

// The card gets 10 pixels above and below it, but the panel never becomes thinner than its normal
// 59. A card not measured yet, with height 0, therefore gives 59.
double expanded_thickness(double card_height) { return std::max(std::max(card_height, 0.0) + 20, 59.0); }

// An open menu or a held panel returns nullopt, which is not the same as the empty list returned
// when idle. The menu is checked first and a gesture second, so neither the error card nor the
// buttons add regions during a toss.
window_contract::Regions click_regions(const RegionInputs& in, const Geometry& g, Edge dock) {
  if (in.menu_open) return std::nullopt;
  std::vector<ClickRegion> list;
  if (in.gesture_phase) {
    if (*in.gesture_phase == TossPhase::Held) return std::nullopt;
    // While the panel is still on its way to docking, its target can already be clicked, and it
    // stays so until the toss is done. Other phases after the release leave the list empty.
    if (*in.gesture_phase == TossPhase::Docking || *in.gesture_phase == TossPhase::Docked)
      list.push_back(dock_placement(in.gesture_target, g, 1).grab_region());
    return list;
  }
  if (in.idle) return list;
  // Passing 1 gives the button's final position, so its region does not follow the 6 pixel slide.
  const DockPlacement here = dock_placement(dock, g, 1);
  if (in.grab_wanted) list.push_back(here.grab_region());
  if (in.error) {
    const double th = expanded_thickness(in.card_height);
    list.push_back({(g.w - g.expanded) / 2, g.h - 10.5 - th, g.expanded, th});
  }
  // This lies 4 pixels inside the collapsed bottom panel on all sides: from h - 65.5 to h - 14.5.
  if (in.paused_single) list.push_back({(g.w - g.collapsed) / 2 + 4, g.h - 65.5, g.collapsed - 8, 51});
  if (in.microphone) list.push_back({here.mic_top_left.x, here.mic_top_left.y, 28, 28});
  return list;
}

// Everything starts at rest in the state the snapshot already has, so an overlay created during a
// recording does not play the entrance of the pill or the button. The glow must exist and
// app_state_ must be set before the closing sync, which uses both. The observer holds only a weak
// handle, so it does not keep the overlay alive.
Entity<EdgeGlowOverlay> EdgeGlowOverlay::create(const Entity<state::AppState>& app_state,
                                                std::optional<ScreenDescription> screen,
                                                MeasuredBounds menu_bounds, Window& window, App& app) {
  auto overlay = app.new_entity<EdgeGlowOverlay>();
  auto weak = overlay.downgrade();
  overlay.update(app, [&](EdgeGlowOverlay& o, Context<EdgeGlowOverlay>& cx) {
    const Instant now = app.now();
    o.self_ = weak;
    o.app_state_ = app_state;
    o.screen_ = std::move(screen);
    o.menu_bounds_ = std::move(menu_bounds);
    const Snapshot& s = app_state.read(app).snapshot;
    o.observation_ = app.observe(app_state, [weak](App& a) {
      weak.update(a, [](EdgeGlowOverlay& self, Context<EdgeGlowOverlay>& ocx) { self.sync(ocx); });
    });
    o.glow_.emplace(o.inputs(s, app), now);
    o.error_layer_.visible = resting(0, now);
    o.error_layer_.shown = resting(1, now);
    const bool paused = s.is_paused && s.recording_phase.kind == Phase::Recording;
    o.paused_tween_ = resting(paused ? 1 : 0, now);
    const bool mic = microphone_wanted(s);
    o.mic_tween_ = resting(mic ? 1 : 0, now);
    o.toss_tween_ = resting(1, now);
    o.last_render_ = now;
    // sync skips its own refresh here, because it finds the button's tween already heading to 1.
    if (mic)
      app_state.update(
          app, [](state::AppState& st, Context<state::AppState>& scx) { st.refresh_audio_devices(scx); });
    o.sync(cx);
  });
  (void)window;
  return overlay;
}

GlowInputs EdgeGlowOverlay::inputs(const Snapshot& s, App& app) const {
  return glow_inputs(s, app_state_.read(app).input_level_db, error_.has_value(), app.reduced_motion());
}

// Brings the overlay in line with the current snapshot. error_ is settled first because the glow's
// inputs, the card and the pill all depend on it. It works on a copy of the snapshot, since the
// app state is itself updated further down.
void EdgeGlowOverlay::sync(Context<EdgeGlowOverlay>& cx) {
  App& app = cx.app();
  const Instant now = app.now();
  const Snapshot s = app_state_.read(app).snapshot;
  const auto kind = s.recording_phase.kind;
  // Idle leaves error_ as it is, so a dismissed error keeps its card, which fades through `shown`,
  // until the next recording clears it.
  if (kind == Phase::Recording || kind == Phase::Processing) error_.reset();
  if (kind == Phase::Error) error_ = s.recording_phase.message;
  // An edge chosen by a toss lasts for one recording; 255 means none. This has to run before the
  // glow's update, which would already mark the glow active and hide that a new recording has
  // begun.
  if (kind != Phase::Idle && !glow_->inputs().active) docked_edge_ = 255;
  glow_->update(inputs(s, app), now);

  auto& layer = error_layer_;
  if (error_) {
    // The tween starts 160 ms ahead and ends 360 ms from now. has_time_left counts the wait as
    // time left, so frames keep coming until the fade begins. Checking the goal first keeps
    // repeated syncs from pushing the start back.
    if (heading_to(layer.visible, 0))
      retarget(layer.visible, 1, 0.2, Easing::ease_out(), now + std::chrono::milliseconds(160));
    // The card follows the error it shows, also from one error to the next.
    layer.message = error_;
  } else if (heading_to(layer.visible, 1)) {
    // The message stays in place, because the card still shows it while fading.
    retarget(layer.visible, 0, 0.2, Easing::ease_out(), now + std::chrono::milliseconds(160));
  }
  const double shown = kind == Phase::Idle ? 0 : 1;
  if (layer.shown.to != shown) retarget(layer.shown, shown, 0.2, Easing::ease_out(), now);

  const double paused = kind == Phase::Recording && s.is_paused && !error_ ? 1 : 0;
  if (paused_tween_.to != paused) retarget(paused_tween_, paused, 0.18, Easing::ease_out(), now);

  if (microphone_wanted(s)) {
    // The goal serves as the memory of the last sync, so the device list is refreshed once each
    // time the button appears and not on every change of the state.
    if (mic_tween_.to != 1) {
      retarget(mic_tween_, 1, 0.6, Easing::spring(0.3), now);
      app_state_.update(
          app, [](state::AppState& st, Context<state::AppState>& scx) { st.refresh_audio_devices(scx); });
    }
  } else {
    if (mic_tween_.to != 0) retarget(mic_tween_, 0, 0.6, Easing::spring(0.3), now);
    // Only idle ends a toss early. When the button is unwanted for another reason, the gesture
    // runs on and render finishes it.
    if (kind == Phase::Idle) {
      gesture_.reset();
      toss_tween_ = resting(1, now);
    }
  }
  cx.notify();
}

void EdgeGlowOverlay::set_screen(std::optional<ScreenDescription> screen, Context<EdgeGlowOverlay>& cx) {
  screen_ = std::move(screen);
  cx.notify();
}

void EdgeGlowOverlay::drag(double x, double y, Context<EdgeGlowOverlay>& cx) {
  if (!gesture_) return;
  gesture_->drag(cx.app().now(), x, y);
  cx.notify();
}

void EdgeGlowOverlay::release(Context<EdgeGlowOverlay>& cx) {
  if (!gesture_) return;
  // The toss continues with the pointer's velocity at this moment; from here on render's calls to
  // advance carry it to an edge.
  gesture_->toss.release(gesture_->velocity(cx.app().now()));
  cx.notify();
}

void EdgeGlowOverlay::grab(double x, double y, Context<EdgeGlowOverlay>& cx) {
  if (gesture_) return;
  App& app = cx.app();
  const Instant now = app.now();
  // The size is the screen's whenever a grab is offered.
  const Geometry g = geometry_of(
      screen_, {float(screen_ ? screen_->screen.width : 0), float(screen_ ? screen_->screen.height : 0)});
  // dock is evaluated while gesture_ is still empty, so it gives the edge the panel is sitting at
  // and not the target of a toss.
  gesture_ =
      TossGesture::grab(dock(app_state_.read(app)), TossArea{g.w, g.h, g.top_inset, g.side_y}, now, x, y);
  // Hides the docked microphone button at once; the toss draws its own while in flight.
  toss_tween_ = resting(0, now);
  cx.notify();
}

// Clearing the flag lets the coming render schedule the next frame. If another render happened in
// the meantime, the interval counts from that one, so the timer is set again for the remainder and
// the flag stays set.
void EdgeGlowOverlay::on_frame(Context<EdgeGlowOverlay>& cx) {
  const Instant now = cx.app().now();
  if (gesture_ || now - last_render_ >= kFrameInterval) {
    frame_scheduled_ = false;
    cx.notify();
    return;
  }
  schedule_frame(cx.app(), now);
}

void EdgeGlowOverlay::schedule_frame(App& app, Instant now) {
  const auto since = now - last_render_;
  // With 3 ms gone since the last render the wait is 5.334 ms. A toss does not wait at all, to
  // stay close to the pointer.
  const Duration wait = gesture_ || since >= kFrameInterval
                            ? Duration::zero()
                            : std::chrono::duration_cast<Duration>(kFrameInterval - since);
  frame_timer_ = app.schedule(wait, [weak = self_, &app] {
    weak.update(app, [](EdgeGlowOverlay& o, Context<EdgeGlowOverlay>& cx) { o.on_frame(cx); });
  });
}

bool EdgeGlowOverlay::paused_single(const Snapshot& s) const {
  return s.recording_phase.kind == Phase::Recording && !error_ && s.is_paused;
}

// The panel can be grabbed only in full screen, where there are other edges to reach, and not
// while the error card or the Continue pill takes its place.
bool EdgeGlowOverlay::grab_wanted(const Snapshot& s) const {
  return screen_ && screen_->layer_shell && !is_idle(s) && !error_ && !paused_single(s) && !gesture_;
}

// Outside full screen, and with an error or a paused dictation, the edge is the bottom, since the
// card and the pill are laid out only there. Otherwise a running toss decides, then the edge it
// docked at during this recording, then the saved setting.
Edge EdgeGlowOverlay::dock(const state::AppState& st) const {
  const Snapshot& s = st.snapshot;
  if (!screen_ || !screen_->layer_shell || error_ || paused_single(s)) return Edge::bottom;
  if (gesture_) return gesture_->toss.target_edge;
  if (docked_edge_ != 255) return edge_from(docked_edge_);
  return st.settings.anchoredDictationDock;
}

// Runs on every render. The click regions are passed on each time, the layout only when its kind
// or height differs from the last one sent. The card's height is the one measured so far, so a
// card that has just appeared gets its proper region on a later render.
void EdgeGlowOverlay::report(Window& window, App& app, const Snapshot& s, const Geometry& g, Edge dock_edge,
                             bool grab) {
  auto& panel = *app_state_.read(app).panel;
  RegionInputs in;
  in.menu_open = ui::menu_list::layer(window, app).has_value();
  if (gesture_) {
    in.gesture_phase = gesture_->toss.phase;
    in.gesture_target = gesture_->toss.target_edge;
  }
  in.idle = is_idle(s);
  in.grab_wanted = grab;
  in.error = error_.has_value();
  in.paused_single = paused_single(s);
  in.microphone = microphone_wanted(s);
  in.card_height = error_layer_.card_bounds.get().size.height;
  auto regions = click_regions(in, g, dock_edge);
  if (screen_) {
    const auto kind = screen_->layer_shell ? PanelLayout::Kind::FullScreen : PanelLayout::Kind::EdgeGlow;
    // Outside full screen the height leaves room for the menu: a 300 pixel menu asks for 500.
    const double height =
        kind == PanelLayout::Kind::EdgeGlow ? double(menu_bounds_.get().size.height) + 200 : 0;
    const std::pair layout{kind, height};
    if (layout != last_layout_) {
      panel.set_layout({kind, height, 0});
      last_layout_ = layout;
    }
  }
  contract_.set_click_regions(panel, std::move(regions));
}

AnyElement EdgeGlowOverlay::render(Window& window, Context<EdgeGlowOverlay>& cx) {
  App& app = cx.app();
  const Instant now = app.now();
  last_render_ = now;
  const bool reduced = app.reduced_motion();

  // The gesture moves first, because the edge, the grab area and the click regions below are all
  // derived from it.
  if (gesture_) {
    switch (gesture_->advance(now, reduced)) {
      case TossProgress::Docked:
        toss_tween_ = resting(1, now);
        // Stored so that the panel stays at this edge after the gesture is gone; the microphone
        // button fades in no further, it is shown at once.
        docked_edge_ = static_cast<std::uint8_t>(gesture_->toss.target_edge);
        break;
      case TossProgress::Finished:
        gesture_.reset();
        toss_tween_ = resting(1, now);
        break;
      case TossProgress::Running: break;
    }
  }

  const auto& st = app_state_.read(app);
  const Snapshot& s = st.snapshot;
  const std::string action_label = panel::error_action_label(s, st.settings.isTranscriptionsEnabled);
  const Geometry g = geometry_of(screen_, window.viewport_size());
  const Edge dock_edge = dock(st);
  const double mic = clamp01(mic_tween_.value(now));
  const DockPlacement place = dock_placement(dock_edge, g, mic);
  const bool grab = grab_wanted(s);
  report(window, app, s, g, dock_edge, grab);

  if (gesture_ || glow_->is_animating(now) || has_time_left(error_layer_.visible, now) ||
      has_time_left(error_layer_.shown, now) || has_time_left(paused_tween_, now) ||
      has_time_left(mic_tween_, now) || has_time_left(toss_tween_, now)) {
    // The flag keeps one frame pending at a time. Without it, every render caused by something
    // else would set a further timer.
    if (!frame_scheduled_) {
      frame_scheduled_ = true;
      schedule_frame(app, now);
    }
  }

  const double card_height = error_layer_.card_bounds.get().size.height;
  const bool active = glow_->inputs().active;
  // The strip is drawn; a screen reader hears what the dictation does.
  const auto state = panel::panel_state(s);
  auto root = div()
                  .id("edge-glow")
                  .when_some(state,
                             [](StatefulDiv&& d, panel::PanelState p) {
                               return std::move(d).accessibility(
                                   {.role = Role::Group, .label = panel::state_name(p)});
                             })
                  .relative_pos()
                  .size_full();

  // The strip.
  renderer::GlowPaintOptions options;
  // Relies on the order of the phases: Docking and those after it bring the strip back, earlier
  // ones leave it dark. At a lift of 0.2 the intensity is 1 - 2.5 × 0.2 = 0.5, and from 0.4 up it
  // is 0. The fade is smoothed so that it starts and ends gently.
  if (gesture_) {
    const auto& t = gesture_->toss;
    options.intensity = t.phase >= TossPhase::Docking ? std::clamp(1 - 2.5 * t.lift, 0.0, 1.0) : 0;
    const double f = t.fade;
    options.tip_fade = f * f * (3 - 2 * f);
    options.show_panel = t.phase == TossPhase::Docked || t.phase == TossPhase::Done;
  }
  const GlowFrame frame = glow_->frame(now, card_height);
  const renderer::GlowLayout layout = place.layout;
  // The paint callback runs after render, so the frame, layout and options are captured by value.
  root.add_child(div()
                     .absolute()
                     .inset(px(0))
                     .opacity(float(strip_opacity(glow_->presence().value(now), active, reduced)))
                     .child(canvas([](Bounds, Window&, App&) {},
                                   [frame, layout, options](Bounds, Window& w, App&) {
                                     renderer::paint(frame, layout, options, w);
                                   })
                                .style([](Style& st) {
                                  st.position = Position::Absolute;
                                  st.inset = Edges<Length>::all(px(0));
                                })));

  // The error card over the expanded bottom panel.
  auto& layer = error_layer_;
  if (layer.message && showing(layer.visible, now)) {
    const double cw = std::max(g.expanded - 28, 0.0);
    const double th = expanded_thickness(card_height);
    // The centre of the same rectangle click_regions reports: its lower side is 10.5 pixels above
    // the bottom, and it grows upwards with the card. With a card of 80 the thickness is 100 and
    // the centre lies at g.h - 60.5.
    const double centre_y = g.h - 10.5 - th / 2;
    auto panel = st.panel;
    // The two opacities are multiplied, so the card goes away when either the error is cleared or
    // the recording becomes idle. It is 14 pixels narrower than the expanded panel on each side.
    root.add_child(div()
                       .id("edge-glow-error")
                       .absolute()
                       .left(px(float(g.w / 2 - cw / 2)))
                       .top(px(float(centre_y - card_height / 2)))
                       .w(px(float(cw)))
                       .opacity(float(clamp01(layer.visible.value(now)) * clamp01(layer.shown.value(now))))
                       .child(ValidationError(*layer.message, action_label,
                                              [panel](Window&, App&) { panel->handle_error_action(); })
                                  .render(window, app))
                       .child(layer.card_bounds.tracker()));
  }

  // The Continue pill.
  if (showing(paused_tween_, now)) {
    auto controls = st.controls;
    // Takes the same rectangle as the paused region in click_regions. The pill is still built
    // while its tween runs back to 0, so it fades out instead of vanishing.
    root.add_child(
        div()
            .id("edge-glow-continue")
            .absolute()
            .left(px(float((g.w - g.collapsed) / 2 + 4)))
            .top(px(float(g.h - 65.5)))
            .w(px(float(g.collapsed - 8)))
            .h(px(51))
            .opacity(float(clamp01(paused_tween_.value(now))))
            .child(ContinueButton{std::make_shared<std::function<void(Window&, App&)>>(
                                      [controls](Window&, App&) { controls->toggle_recording_pause(); }),
                                  rgb(0x0C0C09), 14}
                       .render(window, app)));
  }

  // The grab area.
  auto weak = self_;
  // An invisible area over the docked panel that only starts the toss. It is gone from the next
  // render on, since grab_wanted is false during a gesture.
  if (grab) {
    const ClickRegion r = place.grab_region();
    root.add_child(div()
                       .id("edge-glow-grab")
                       .absolute()
                       .left(px(float(r.x)))
                       .top(px(float(r.y)))
                       .w(px(float(r.width)))
                       .h(px(float(r.height)))
                       .on_mouse_down(MouseButton::Left, [weak](const MouseDownEvent& e, Window&, App& a) {
                         weak.update(a, [&](EdgeGlowOverlay& o, Context<EdgeGlowOverlay>& ocx) {
                           o.grab(e.position.x, e.position.y, ocx);
                         });
                       }));
  }

  // The microphone button.
  if (mic > 0) {
    // The spring may swing past its goal, so the opacity uses the clamped value. The second factor
    // hides the button during a toss.
    root.add_child(
        div()
            .absolute()
            .left(px(float(place.mic_top_left.x)))
            .top(px(float(place.mic_top_left.y)))
            .size(px(28))
            .opacity(float(mic * clamp01(toss_tween_.value(now))))
            .child(anchored::mic_button::MicrophoneButton{st.microphones, st.settings.selectedMicrophoneId,
                                                          mic_anchor_, st.settings_commands, place.menu_side}
                       .render(window, app)));
  }

  // The toss in flight.
  if (gesture_ && gesture_->toss.phase <= TossPhase::Docking) {
    // Copied, because painting happens after render, when gesture_ may have moved on or been
    // cleared.
    const auto tossed = gesture_->toss;
    const GlowFrame second = glow_->frame(now, card_height);
    const bool held = tossed.phase == TossPhase::Held;
    root.add_child(canvas([](Bounds, Window&, App&) {},
                          [tossed, second, held, weak](Bounds, Window& w, App&) {
                            anchored::toss_renderer::paint_panel(tossed, second, w);
                            anchored::toss_renderer::paint_microphone(tossed, w);
                            // The listeners are on the window and not on an element, so the panel
                            // follows the pointer anywhere, although the grab area no longer
                            // exists. They are registered with each paint while the panel is held;
                            // once released, later paints leave them out.
                            if (!held) return;
                            w.on_mouse_move([weak, &w](const MouseMoveEvent& e, DispatchPhase phase) {
                              if (phase != DispatchPhase::Bubble) return;
                              weak.update(w.app(), [&](EdgeGlowOverlay& o, Context<EdgeGlowOverlay>& ocx) {
                                o.drag(e.position.x, e.position.y, ocx);
                              });
                            });
                            w.on_mouse_up([weak, &w](const MouseUpEvent& e, DispatchPhase phase) {
                              // Letting go of another button does not drop the panel.
                              if (phase != DispatchPhase::Bubble || e.button != MouseButton::Left) return;
                              weak.update(w.app(), [](EdgeGlowOverlay& o, Context<EdgeGlowOverlay>& ocx) {
                                o.release(ocx);
                              });
                            });
                          })
                       .style([](Style& st) {
                         st.position = Position::Absolute;
                         st.inset = Edges<Length>::all(px(0));
                       }));
  }
  return root;
}

}  // namespace tavrin::features::recording::edge_glow::overlay
