/*
 * Turns dictation snapshots into the recording panel's box and animates it from one state to the
 * next. follow_app_state records a change and its starting size; render then advances the
 * transition by the clock, drawing the old content from its saved snapshot along with the new.
 * Sizes travel the other way: trackers in the element tree store laid-out bounds during prepaint,
 * and the next render reports them as layout and click regions. Measured sizes are thus one frame
 * behind, and the trackers ask for another frame when one changes.
 */
#include "interface/features/recording/panel/panel.h"

#include <chrono>
#include <cmath>

#include "core/app/recording_controls.h"
#include "core/app/recording_panel.h"
#include "interface/features/recording/continue_button.h"
#include "interface/features/recording/gradient_ring.h"
#include "interface/features/recording/panel/dismiss_button.h"
#include "interface/features/recording/panel/session_content.h"
#include "interface/features/recording/validation_error.h"
#include "interface/features/recording/waveform_loading.h"
#include "interface/theme/motion.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/scale.h"
#include "interface/ui/units.h"
#include "interface/ui/waveform.h"

namespace tavrin::features::recording::panel {

using namespace framework;
using ui::rpx;

std::optional<PanelState> panel_state(const Snapshot& s) {
  // The first match wins, so processing hides an error and an error hides a pending paste.
  if (is_processing(s)) return s.is_session ? PanelState::SessionProcessing : PanelState::Transcribing;
  if (is_error(s)) return PanelState::Error;
  // Tested before idle, so that text waiting to be pasted keeps the panel up even when nothing is
  // being recorded.
  if (s.pending_paste_text) return PanelState::PasteReady;
  if (is_idle(s)) return std::nullopt;
  if (s.is_session) return PanelState::Session;
  return s.is_paused ? PanelState::Paused : PanelState::Listening;
}

bool expanded(const Snapshot& s, bool hover_latch) {
  // The hover latch counts only during an active session; the conditions below expand the content
  // without any hover.
  if (session_active(s) && hover_latch) return true;
  const unsigned phase = session_phase(s);
  return phase == 2 || phase == 4 || s.pending_utterance_saves != 0 || is_processing(s);
}

std::string error_action_label(const Snapshot& s, bool transcriptions_enabled) {
  if (s.failed_transcription_id && transcriptions_enabled)
    return s.is_onboarding ? "Back to setup" : "Go to transcription";
  return "Dismiss";
}

BoxLook box_look(std::optional<PanelState> state, const Snapshot& s) {
  const bool session = session_active(s);
  BoxLook look;
  look.padding_x = session ? 16 : 12;
  look.padding_y = state == PanelState::Error || state == PanelState::PasteReady ? 10 : 8;
  // Replaces both paddings chosen above, so it has to come after them.
  if (state == PanelState::Paused) look.padding_x = look.padding_y = 4;
  look.radius = session ? 22 : 24;
  look.background = black().opacity(session ? 0.84f : 0.86f);
  look.error_tint = is_error(s);
  look.ring_top = look.error_tint ? error_red().opacity(0.62f) : white().opacity(0.22f);
  look.ring_bottom = look.error_tint ? error_red().opacity(0.32f) : white().opacity(0.12f);
  return look;
}

std::optional<std::pair<double, double>> layout_size(Bounds stage, Bounds menu,
                                                     std::optional<PanelState> state) {
  // The negated test also refuses a NaN width. A stage not yet laid out has no width, and nothing
  // is reported for it.
  if (!(stage.size.width > 0) || !state) return std::nullopt;
  // The menu widens the window but its height is added: a 320 by 264 stage with a 300 by 120 menu
  // gives 348 by 384. fmax ignores a NaN menu width.
  double width = std::fmax(double(stage.size.width), double(menu.size.width) + 48);
  if (std::isnan(width)) width = stage.size.width;
  const double height = double(stage.size.height) + double(menu.size.height);
  return std::pair{std::ceil(width), std::ceil(height)};
}

float transition_progress(double seconds) {
  const double t = std::min(std::max(seconds, 0.0) / kTransitionSeconds, 1.0);
  // Returns exactly 1 at the end instead of trusting the curve's rounding, because render ends the
  // transition on p >= 1.
  return t >= 1 ? 1.f : theme::motion::cubic_bezier(0, 0, 0.58f, 1, static_cast<float>(t));
}

Entity<RecordingPanel> RecordingPanel::create(const Entity<state::AppState>& app_state,
                                              MeasuredBounds menu_bounds, Window& window, App& app) {
  auto panel = app.new_entity<RecordingPanel>();
  // The observer is stored inside the panel, so a strong handle in it would keep the panel alive
  // for ever.
  auto weak = panel.downgrade();
  const WindowHandle handle(window);
  panel.update(app, [&](RecordingPanel& p, Context<RecordingPanel>& cx) {
    p.app_state = app_state;
    p.menu_bounds = std::move(menu_bounds);
    p.observations.push_back(app.observe(app_state, [weak, handle](App& a) {
      handle.update([&](Window& w) {
        weak.update(
            a, [&](RecordingPanel& self, Context<RecordingPanel>& pcx) { self.follow_app_state(w, pcx); });
      });
    }));
    // Seeds the state directly, so the first snapshot appears without a transition.
    // update_paste_ready reads `state` and must come last.
    p.followed_ = app_state.read(app).snapshot;
    p.state = panel_state(p.followed_);
    p.update_paste_ready(window, cx);
  });
  return panel;
}

void RecordingPanel::follow_app_state(Window& window, Context<RecordingPanel>& cx) {
  const Snapshot& snapshot = app_state.read(cx.app()).snapshot;
  const auto next = panel_state(snapshot);
  if (next == state) {
    // Even without a change of state the snapshot is kept up to date, since it becomes the
    // outgoing content at the next change.
    followed_ = snapshot;
    cx.notify();
    return;
  }
  if (!state) {
    // With no box before, there is nothing to grow from, and the new one appears at once. A stale
    // `outgoing` does no harm, as it is read only while transition_start is set.
    transition_start.reset();
  } else {
    transition_start = cx.app().now();
    // The last laid-out size, which during a running transition is the size in between, so a
    // second change carries on from there without a jump.
    transition_from = box_bounds.get().size;
    outgoing = state;
    // followed_ still holds the last snapshot of the old state here; it must be moved out before
    // the assignment below overwrites it.
    outgoing_snapshot = std::move(followed_);
  }
  followed_ = snapshot;
  state = next;
  // Gives the new content a fresh element id, while the old content is drawn with generation - 1,
  // the id it already had.
  ++generation;
  update_paste_ready(window, cx);
  cx.notify();
}

void RecordingPanel::update_paste_ready(Window& window, Context<RecordingPanel>& cx) {
  // During a transition the editor is also needed while its content fades out. Callers must set
  // `state`, `outgoing` and `transition_start` first.
  const bool needed = transition_start
                          ? (outgoing == PanelState::PasteReady || state == PanelState::PasteReady)
                          : state == PanelState::PasteReady;
  // An existing editor is kept, so going back to PasteReady before the fade ends does not build a
  // new one.
  if (needed && !editor) editor = paste_ready::PasteReady::create(app_state, window, cx.app());
  if (!needed) editor = {};
}

std::string state_name(PanelState state) {
  switch (state) {
    case PanelState::SessionProcessing: return "Processing dictation session";
    case PanelState::Transcribing: return "Transcribing";
    case PanelState::Error: return "Dictation failed";
    case PanelState::PasteReady: return "Ready to paste";
    case PanelState::Session: return "Dictation session";
    case PanelState::Paused: return "Paused";
    case PanelState::Listening: return "Listening";
  }
  return {};
}

AnyElement RecordingPanel::content(std::optional<PanelState> which, const Snapshot& s, bool expand,
                                   Window& window, App& app) {
  if (!which) return div();
  const auto& st = app_state.read(app);
  // Copied out so that the click handlers, which run after this call, hold no reference into the
  // app state.
  auto panel = st.panel;
  auto controls = st.controls;
  switch (*which) {
    case PanelState::SessionProcessing:
    case PanelState::Session:
      // Both session states share this content and differ by the flags taken from `s`. The input
      // level is read live, so fading content still follows the current level.
      return session_content::SessionContent{s.session_elapsed_seconds,
                                             s.paused_transcript,
                                             st.input_level_db,
                                             is_processing(s),
                                             s.pending_utterance_saves != 0,
                                             static_cast<std::uint8_t>(session_phase(s)),
                                             expand}
          .render(window, app);
    case PanelState::Transcribing:
      return div().w(rpx(140)).h(rpx(28)).p_x(rpx(16)).child(
          WaveformLoading{"dictation-transcribing", 20}.render(window, app));
    case PanelState::Error: {
      auto card = div().w(rpx(320));
      // render pairs the state last followed with a freshly read snapshot, so the message is used
      // only if this snapshot really is an error; otherwise the card stays empty.
      if (is_error(s))
        card.add_child(ValidationError(s.recording_phase.message,
                                       error_action_label(s, st.settings.isTranscriptionsEnabled),
                                       [panel](Window&, App&) { panel->handle_error_action(); })
                           .render(window, app));
      return card;
    }
    case PanelState::PasteReady: {
      auto box = div().w(rpx(236));
      if (editor) box.add_child(view(editor));
      return box;
    }
    case PanelState::Paused:
      return div().w(rpx(156)).h(rpx(36)).child(
          ContinueButton{std::make_shared<std::function<void(Window&, App&)>>(
                             [controls](Window&, App&) { controls->toggle_recording_pause(); }),
                         transparent_black(), 20}
              .render(window, app));
    case PanelState::Listening:
      return div().w(rpx(140)).h(rpx(28)).p_x(rpx(16)).child(
          ui::Waveform{20, 6.2, 0.38, st.input_level_db}.render());
  }
  return div();
}

void RecordingPanel::report(Window& window, App& app, const Snapshot& snapshot) {
  auto& panel = *app_state.read(app).panel;
  // Sent only when the size differs from the last one reported, as this runs on each render.
  if (auto size = layout_size(stage_bounds.get(), menu_bounds.get(), state); size && size != last_layout) {
    panel.set_layout({tavrin_core::events::PanelLayout::Kind::Panel, size->first, size->second});
    last_layout = size;
  }
  window_contract::Regions regions;
  // While a menu layer is open `regions` stays default-constructed; otherwise a list is assigned,
  // even an empty one.
  if (!ui::menu_list::layer(window, app)) {
    std::vector<tavrin_core::models::ClickRegion> list;
    auto region = [](Bounds b) {
      return tavrin_core::models::ClickRegion{b.origin.x, b.origin.y, b.size.width, b.size.height};
    };
    // The cells keep their last bounds after an element is gone, so each region is added only
    // while its element is shown.
    if (state) list.push_back(region(box_bounds.get()));
    if (snapshot.pending_paste_text) list.push_back(region(dismiss_bounds.get()));
    regions = std::move(list);
  }
  contract.set_click_regions(panel, std::move(regions));
}

AnyElement RecordingPanel::render(Window& window, Context<RecordingPanel>& cx) {
  App& app = cx.app();
  const Snapshot& snapshot = app_state.read(app).snapshot;
  report(window, app, snapshot);

  float p = 1;
  if (transition_start) {
    p = transition_progress(std::chrono::duration<double>(app.now() - *transition_start).count());
    if (p >= 1) {
      // Clearing the start first makes update_paste_ready ignore `outgoing`, which lets go of an
      // editor that was only fading out.
      transition_start.reset();
      update_paste_ready(window, cx);
    } else {
      // Progress depends on the clock alone, so without this request the animation would stop
      // until something else caused a render.
      window.request_animation_frame();
    }
  }
  const bool transitioning = transition_start.has_value();
  const bool session = session_active(snapshot);
  const bool pending = snapshot.pending_paste_text.has_value();
  const bool expand = expanded(snapshot, session_hover_latch);
  const BoxLook look = box_look(state, snapshot);

  // A pending paste moves 18 from the top padding to the bottom, 6 and 42 instead of 24 and 24,
  // which raises the box without changing the stage's total padding. A session adds another 18
  // below.
  const float lift = pending ? 18 : 0, session_room = session ? 18 : 0;
  auto stage = div()
                   .flex_col()
                   .relative_pos()
                   .flex_grow(0)
                   .flex_shrink(0)
                   .items_center()
                   .justify_end()
                   .min_w(rpx(session ? 392 : 320))
                   .min_h(rpx(session ? 186 : 264))
                   .p_x(rpx(24))
                   .pt(rpx(24 - lift))
                   .pb(rpx(24 + lift + session_room));
  if (pending) {
    auto panel = app_state.read(app).panel;
    // The row keeps its height in a window smaller than the stage, so the
    // stage reports what it needs, not what the window gives it.
    stage.add_child(div().h(rpx(32)).flex_shrink(0).flex_row().justify_center().items_start().child(
        div()
            .relative_pos()
            .child(dismiss_button::DismissButton{
                std::make_shared<std::function<void(Window&, App&)>>([panel](Window&, App&) {
                  panel->dismiss_pending_paste();
                })}.render(window, app))
            .child(dismiss_bounds.tracker())));
  }
  // Without a state only the stage remains; its tracker still runs, but layout_size reports
  // nothing.
  if (state) {
    auto weak = cx.weak_entity();
    auto box = div()
                   .id("recording-panel")
                   .accessibility({.role = Role::Group, .label = state_name(*state)})
                   .relative_pos()
                   .flex_grow(0)
                   .flex_shrink(0)
                   .p_x(rpx(look.padding_x))
                   .p_y(rpx(look.padding_y))
                   .rounded(rpx(look.radius))
                   .bg(look.background)
                   .shadow({{black().opacity(0.24f), {0, 6}, 12, 0}})
                   .on_hover([weak, session](bool entered, Window&, App& a) {
                     // Leaving is ignored, so a session stays expanded once the pointer has
                     // entered. Entering outside a session clears the latch again.
                     if (!entered) return;
                     weak.update(a, [&](RecordingPanel& self, Context<RecordingPanel>& pcx) {
                       if (self.session_hover_latch == session) return;
                       self.session_hover_latch = session;
                       pcx.notify();
                     });
                   });
    if (transitioning) {
      // On the first frame of a transition this is still the old content's size; the tracker
      // corrects it for the next frame, while p is near 0.
      const Size to = content_bounds.get().size;
      // The target adds the padding on both sides, converted from 16-pixel rem units. Content 236
      // wide with padding 12 aims at 260 for a rem of 16; from 164 at p = 0.5 the box is 212 wide.
      const float w = transition_from.width +
                      p * (to.width + 2 * look.padding_x * window.rem_size() / 16 - transition_from.width);
      const float h = transition_from.height +
                      p * (to.height + 2 * look.padding_y * window.rem_size() / 16 - transition_from.height);
      // The content keeps its full size, so it has to be clipped while the box is smaller.
      std::move(box).w(px(w)).h(px(h)).overflow_hidden().flex_row().items_center().justify_center();
    }
    if (look.error_tint)
      box.add_child(div().absolute().inset(px(0)).rounded(rpx(look.radius)).bg(error_red().opacity(0.05f)));
    if (transitioning && outgoing) {
      // Placed absolutely, so the old content takes no room and only the new content is measured.
      // It fades out while shrinking from 1 to 0.58.
      box.add_child(
          div()
              .id(ElementId("recording-panel-content", generation - 1))
              .absolute()
              .inset(px(0))
              .flex()
              .items_center()
              .justify_center()
              .child(ui::scale::scaled_about_centre(
                  div().opacity(1 - p).child(content(outgoing, outgoing_snapshot, expand, window, app)),
                  0.58f + 0.42f * (1 - p))));
    }
    // Mirrors the outgoing content: at p = 0.5 both are at scale 0.79 and half opacity. Outside a
    // transition p is 1, which leaves it at full size and opaque.
    box.add_child(
        div()
            .id(ElementId("recording-panel-content", generation))
            .relative_pos()
            .flex_grow(0)
            .flex_shrink(0)
            .child(ui::scale::scaled_about_centre(
                div().opacity(p).child(content(state, snapshot, expand, window, app)), 0.58f + 0.42f * p))
            .child(content_bounds.tracker()));
    box.add_child(gradient_ring(look.ring_top, look.ring_bottom, look.radius));
    // Measures the box as animated, padding included, for the click region and for the start of
    // the next transition.
    box.add_child(box_bounds.tracker());
    stage.add_child(std::move(box));
  }
  stage.add_child(stage_bounds.tracker());
  return div().size_full().flex_col().items_center().justify_end().child(std::move(stage));
}

}  // namespace tavrin::features::recording::panel
