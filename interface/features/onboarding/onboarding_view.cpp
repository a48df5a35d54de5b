/*
 * Runs the onboarding flow: keeps the user's step, watches the permission readings and draws the
 * shown step with its slide. A press, a poll or a window activation changes step, locked,
 * finishing or the readings; then step_did_change tells the core, complete_when_finished starts or
 * drops the final wait, and cx.notify asks for a redraw. shown_step() is worked out from those
 * fields, so they must be set before these calls. Timers and observers hold the view weakly, so
 * they do not keep it alive.
 */
#include "interface/features/onboarding/onboarding_view.h"

#include "core/app/core.h"
#include "interface/features/kit/keystroke.h"
#include "interface/features/onboarding/background.h"
#include "interface/features/onboarding/progress_dots.h"
#include "interface/features/onboarding/welcome.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/scrollbar.h"

namespace tavrin::features::onboarding {

namespace fw = framework;
using fw::App;
using fw::px;
using fw::Window;
using ui::text_input::TextInput;
using Cx = OnboardingView::Cx;

namespace {

constexpr const char* kPracticePlaceholder =
    "Try saying: \u201cRemind me to send the team the invoice on Friday, and book a table for four at "
    "seven\u2026\u201d";

fw::Entity<TextInput> practice_text_area(std::string placeholder, App& app) {
  auto input = app.new_entity<TextInput>(
      TextInput(app)
          .multi_line()
          .placeholder(std::move(placeholder))
          .placeholder_color([](const theme::Theme& t) { return t.colors.text_faint.opacity(0.5f); }));
  return input;
}

}  // namespace

// Fills the view in an order that matters: the readings and the step come first because locked is
// worked out from both. A user who left in a practice step and has since lost a permission starts
// locked, with the step itself kept.
fw::Entity<OnboardingView> OnboardingView::create(const fw::Entity<state::AppState>& app_state,
                                                  Window& window, App& app) {
  auto entity = app.new_entity<OnboardingView>();
  entity.update(app, [&](OnboardingView& v, Cx& cx) {
    v.app_state = app_state;
    const auto& s = app_state.read(app);
    v.store_readings(reduce(s.platform->refresh()));
    v.is_wayland = s.platform->platform_info().display_server == "wayland";
    v.step = step_from_byte(s.core->get_app_state().onboarding_last_step);
    v.locked = is_practice(v.step) && !v.readings().all();
    v.practice_input = practice_text_area(kPracticePlaceholder, app);
    // Recorded together with the first placeholder, so sync_prompt_placeholder leaves the input
    // alone until the prompt id changes.
    v.applied_practice_prompt = s.snapshot.practice_prompt_id;
    v.prompt_input = practice_text_area(s.onboarding_prompt_placeholder(), app);
    const auto weak = cx.weak_entity();
    v.observers.push_back(app.observe(app_state, [weak](App& a) {
      weak.update(a, [](OnboardingView& v, Cx& cx) {
        v.sync_prompt_placeholder(cx);
        v.complete_when_finished(cx);
        cx.notify();
      });
    }));
    // A global shortcut pressed in a practice step dictates; it types nothing
    // into the practice text (Alt+Space would be a space).
    v.observers.push_back(app.intercept_keystrokes(
        [weak, window_id = window.id()](const fw::InterceptedKey& key, Window& w, App& a) {
          if (key.kind != fw::InterceptedKey::Kind::Down || w.id() != window_id) return;
          const auto view = weak.upgrade();
          if (!view || !is_practice(view.read(a).shown_step())) return;
          const auto pressed = settings::shortcuts::shortcut_for_keystroke(key.keystroke);
          if (!pressed) return;
          const auto& shortcuts = view.read(a).app_state.read(a).settings.shortcuts;
          // The press is compared with the shortcut of each kind, and the first match stops it
          // from reaching the text input; other keys pass on.
          for (int k = 0; k < tavrin_core::shortcut::shortcut_kind_count; ++k)
            if (shortcuts.get(static_cast<tavrin_core::shortcut::ShortcutKind>(k)) == *pressed)
              return w.stop_propagation();
        }));
    // Runs on gaining and on losing focus alike, so a permission changed in the system settings
    // shows on return without waiting for the next poll.
    v.observers.push_back(window.on_active_changed([weak](bool, Window&, App& a) {
      weak.update(a, [](OnboardingView& v, Cx& cx) { v.revalidate_permissions(cx); });
    }));
    v.monitor_permissions(cx);
    v.intro.kind =
        v.step == OnboardingStep::Welcome ? IntroClock::Kind::NotStarted : IntroClock::Kind::Skipped;
    v.step_did_change(cx);
    v.complete_when_finished(cx);
  });
  return entity;
}

void OnboardingView::store_readings(const PermissionReadings& r) {
  text_insertion_granted = r.text_insertion_granted;
  shortcuts_granted = r.shortcuts_granted;
  microphone = r.microphone;
}

// Brings the core in line with the fields as they now stand. Practice mode is compared with the
// core's own state first, so repeated calls neither enter it twice nor notify the observers again.
// While finishing is set the view counts as not practising, even in a practice step; press_back
// clears finishing and calls this to enter practice again.
void OnboardingView::step_did_change(Cx& cx) {
  App& app = cx.app();
  const OnboardingStep shown = shown_step();
  const bool practising = is_practice(shown) && !finishing;
  const auto kept = static_cast<std::uint8_t>(step);
  app_state.update(app, [&](state::AppState& s, fw::Context<state::AppState>& scx) {
    const auto core = s.core;
    core->set_onboarding_step(kept, static_cast<std::uint8_t>(shown));
    if (core->get_app_state().is_practicing != practising) {
      if (practising)
        core->enter_onboarding_trial();
      else
        core->exit_onboarding_trial();
      scx.notify();
    }
    // The prompt step needs a prompt to try: with none picked, the first choice is taken, and with
    // no choices nothing is selected.
    if (shown == OnboardingStep::TryPrompt) {
      const auto snapshot = core->get_app_state();
      if (!snapshot.practice_prompt_id && !snapshot.onboarding_choices.empty())
        core->select_onboarding_trial_prompt(snapshot.onboarding_choices.front().option.id);
    }
  });
}

// Call it after the fields hold the new step, and pass the step that was shown before. If the
// shown step is still the same there is nothing to slide, and it returns at once. A new slide
// replaces a running one.
void OnboardingView::begin_transition(OnboardingStep outgoing, TransitionDirection direction, Cx& cx) {
  if (shown_step() == outgoing) return;
  ++transition_count;
  transition = StepTransition{transition_count, outgoing, direction};
  App& app = cx.app();
  // Each timer ends only the slide whose id it carries. With presses at 0 and 200 ms, the first
  // timer fires at 280 ms, finds id 2 in place of 1 and leaves it; the second ends it at 480 ms.
  // The timer is detached because no field keeps it.
  app.schedule(kTransitionLength,
               [weak = cx.weak_entity(), id = transition_count, &app] {
                 weak.update(app, [id](OnboardingView& v, Cx& cx) {
                   if (!v.transition || v.transition->id != id) return;
                   v.transition.reset();
                   cx.notify();
                 });
               })
      .detach();
  step_did_change(cx);
  complete_when_finished(cx);
  cx.notify();
}

// Can set the lock but never clears it: regaining the permissions leaves it in place until a press
// of Continue or Back gives a new state.
void OnboardingView::revalidate_permissions(Cx& cx) {
  const auto before_shown = shown_step();
  const auto r = reduce(app_state.read(cx.app()).platform->refresh());
  if (is_practice(step) && !r.all()) locked = true;
  // The shown step is compared too, because the lock set above can change it while the readings
  // equal the stored ones. With no change the poll causes no redraw.
  if (r == readings() && shown_step() == before_shown) return;
  store_readings(r);
  step_did_change(cx);
  complete_when_finished(cx);
  cx.notify();
}

// Arms a single timer that checks and then arms the next, so checks never overlap. poll_ owns it,
// so the polling ends with the view.
void OnboardingView::monitor_permissions(Cx& cx) {
  App& app = cx.app();
  poll_ = app.schedule(kPermissionPoll, [weak = cx.weak_entity(), &app] {
    weak.update(app, [](OnboardingView& v, Cx& cx) {
      v.revalidate_permissions(cx);
      v.monitor_permissions(cx);
    });
  });
}

void OnboardingView::complete_when_finished(Cx& cx) {
  if (!(finishing && !locked)) {
    completion.reset();
    return;
  }
  // A wait already running is never started a second time.
  if (completion) return;
  App& app = cx.app();
  completion = app.schedule(kCompletionWait, [weak = cx.weak_entity(), &app] {
    weak.update(app, [&app](OnboardingView& v, Cx& cx) {
      // The stored readings can be one poll old, so they are taken afresh before onboarding is
      // completed.
      v.revalidate_permissions(cx);
      if (!v.readings().all()) return;
      v.app_state.update(
          app, [](state::AppState& s, fw::Context<state::AppState>& scx) { s.complete_onboarding(scx); });
    });
  });
}

void OnboardingView::sync_prompt_placeholder(Cx& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  if (s.snapshot.practice_prompt_id == applied_practice_prompt) return;
  applied_practice_prompt = s.snapshot.practice_prompt_id;
  const std::string placeholder = s.onboarding_prompt_placeholder();
  prompt_input.update(
      app, [&](TextInput& t, fw::Context<TextInput>& tcx) { t.set_placeholder(placeholder, tcx); });
}

void OnboardingView::select_trial_prompt(const std::string& prompt_id, Window& window, Cx& cx) {
  app_state.read(cx.app()).onboarding->select_trial_prompt(prompt_id);
  prompt_input.read(cx.app()).focus_handle().focus(window);
  cx.notify();
}

void OnboardingView::apply_continue(const ContinueOutcome& outcome, Cx& cx) {
  step = outcome.next.step;
  locked = outcome.next.locked;
  finishing = outcome.next.finishing;
  if (outcome.stays) {
    step_did_change(cx);
    complete_when_finished(cx);
    cx.notify();
    return;
  }
  begin_transition(outcome.outgoing, TransitionDirection::Forward, cx);
}

void OnboardingView::press_continue(Cx& cx) {
  const auto r = reduce(app_state.read(cx.app()).platform->refresh());
  store_readings(r);
  apply_continue(on_continue(nav(), r.all()), cx);
}

void OnboardingView::press_back(Cx& cx) {
  // Back during the final wait only calls it off: the step stays, and complete_when_finished drops
  // the timer.
  if (finishing) {
    finishing = false;
    step_did_change(cx);
    complete_when_finished(cx);
    cx.notify();
    return;
  }
  const auto outcome = on_back(nav());
  step = outcome.next.step;
  locked = outcome.next.locked;
  begin_transition(outcome.outgoing, TransitionDirection::Back, cx);
}

namespace {

// How far below the dots the cut edge of a scrolled page stays.
constexpr float kScrolledClearance = 12;

}  // namespace

fw::AnyElement OnboardingView::render_steps(Window& window, Cx& cx) {
  // In a window too low for the whole column the area gives up height to
  // the navigation and its page scrolls inside it. A scrolled page is cut
  // a little below the area's top, clear of the dots above it.
  auto scroll = ui::scrollbar::keyed_scroll_handle("onboarding-steps", window, cx.app());
  const float clearance = scroll.offset().y > 0 ? kScrolledClearance : 0;
  auto area = [scroll, clearance](fw::AnyElement pages) {
    // The clip box moves down by the clearance and the scroller up by the same amount, so only the
    // cut edge moves: 12 - 12 = 0 leaves the page where it was. The page keeps its 440 px, so an
    // area squeezed to 300 px has 140 px to scroll.
    return fw::div().w_full().h(px(440)).flex_shrink().min_h(px(0)).relative_pos().child(
        fw::div()
            .absolute()
            .top(px(clearance))
            .left(px(0))
            .right(px(0))
            .bottom(px(0))
            .overflow_hidden()
            .child(fw::div()
                       .id("onboarding-steps")
                       .absolute()
                       .top(px(-clearance))
                       .left(px(0))
                       .right(px(0))
                       .bottom(px(0))
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .child(fw::div().relative_pos().w_full().h(px(440)).flex_shrink_0().child(
                           std::move(pages)))));
  };
  if (!transition) return area(fw::div().size_full().child(render_step(shown_step(), window, cx)));
  const float width = std::max(window.viewport_size().width, 1.0f);
  // The sign gives the side the new page comes from. Going forward in a 1000 px window, at p =
  // 0.25 the old page is at -250 px with opacity 0.75 and the new one at 750 px with opacity 0.25.
  const float d = transition->direction == TransitionDirection::Back ? -width : width;
  auto animation =
      fw::Animation::with_duration(kTransitionLength, [](float t) { return theme::motion::ease_in_out(t); });
  auto page = [](fw::AnyElement content, float dx, float opacity) -> fw::AnyElement {
    return fw::div().absolute().top(px(0)).left(px(dx)).w_full().h_full().opacity(opacity).child(
        std::move(content));
  };
  auto outgoing = std::make_shared<fw::AnyElement>(render_step(transition->outgoing, window, cx));
  auto incoming = std::make_shared<fw::AnyElement>(render_step(shown_step(), window, cx));
  return area(fw::div()
                  .size_full()
                  .child(fw::with_animation(
                      fw::ElementId("outgoing", transition->id), animation,
                      [outgoing, d, page](float p) { return page(std::move(*outgoing), -d * p, 1 - p); }))
                  .child(fw::with_animation(
                      fw::ElementId("incoming", transition->id), animation,
                      [incoming, d, page](float p) { return page(std::move(*incoming), d * (1 - p), p); })));
}

fw::AnyElement OnboardingView::render(Window& window, Cx& cx) {
  App& app = cx.app();
  // The clock starts at the first render in a visible window, so the intro is not spent while the
  // window is hidden.
  if (intro.kind == IntroClock::Kind::NotStarted && window.is_visible()) {
    intro.kind = IntroClock::Kind::Started;
    intro.started = app.now();
  }
  const auto elapsed = intro.elapsed(app.now());
  // Frames are asked for while the clock waits or the intro runs, and no longer once kIntroLength
  // has passed.
  if (intro.kind == IntroClock::Kind::NotStarted || (elapsed && *elapsed < welcome::kIntroLength))
    window.request_animation_frame();
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return fw::div()
      .id("onboarding")
      .size_full()
      .relative_pos()
      .overflow_hidden()
      .text_color(c.text_primary)
      .child(background::OnboardingBackground{}.render(window, app))
      .child(fw::div()
                 .absolute()
                 .top(px(40))
                 .left(px(0))
                 .right(px(0))
                 .bottom(px(0))
                 .flex_col()
                 .items_center()
                 .child(progress_dots::ProgressDots{shown_step()}.render(window, app))
                 .child(render_steps(window, cx))
                 .child(fw::div().flex_1().min_h(px(8)))
                 .child(render_navigation(window, cx))
                 .child(fw::div().h(px(56)).flex_shrink_0()));
}

}  // namespace tavrin::features::onboarding
