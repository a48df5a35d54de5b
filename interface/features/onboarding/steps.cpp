// The pages of the onboarding steps.

#include <fmt/format.h>

#include <memory>

#include "core/app/permissions.h"
#include "core/support/unicode.h"
#include "interface/features/kit/key_naming.h"
#include "interface/features/onboarding/composer.h"
#include "interface/features/onboarding/onboarding_view.h"
#include "interface/features/onboarding/permissions.h"
#include "interface/features/onboarding/try_it_out.h"
#include "interface/features/onboarding/welcome.h"
#include "interface/features/onboarding/welcome_recorder_panel.h"
#include "interface/theme/theme.h"
#include "interface/ui/blurred_glyphs.h"
#include "interface/ui/scale.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/soft_shape.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"

namespace tavrin::features::onboarding {

namespace fw = framework;
using fw::App;
using fw::px;
using fw::Window;
using settings::shortcuts::keys::KeyNaming;
using tavrin_core::models::PermissionKind;
using ui::soft_shape::Linear;
using ui::soft_shape::Radial;
using ui::soft_shape::SoftShape;
using ui::soft_shape::SoftShapeKind;

namespace {

// Text in the face, size, weight and colour given.
fw::Div styled(ui::Face face, float size, float weight, fw::Hsla color) {
  return ui::Typography::typeface(fw::div(), face, size, weight).text_color(color);
}

fw::AnyElement blurred_line(const char* id, std::string text, float blur) {
  return fw::AnyElement(ui::blurred_glyphs::text(id, std::move(text), blur));
}

// A page's large letter-spaced title.
ui::TrackedText page_title(fw::ElementId id, std::string text, fw::Hsla color) {
  // The role is left at its default; a page that wants the title read as a heading sets it.
  ui::TrackedText title;
  title.id = std::move(id);
  title.text = std::move(text);
  title.face = ui::Face::InstrumentSerif;
  title.size = 54;
  title.tracking = -0.8f;
  title.color = color;
  return title;
}

// A paragraph of the pages: wrapped at most `width` wide, its lines centred.
fw::Div centred_paragraph(ui::Face face, float size, float weight, fw::Hsla color, float width) {
  // In a narrow window max_w(relative(1)) wins over the width, so the paragraph shrinks with its
  // parent instead of running past it.
  return styled(face, size, weight, color).w(px(width)).max_w(fw::relative(1)).text_center();
}

// The column of the permission and practice pages.
fw::Div page_column() { return fw::div().size_full().flex_col().items_center().p_x(px(56)).pt(px(12)); }

}  // namespace

fw::AnyElement OnboardingView::render_step(OnboardingStep s, Window& window, Cx& cx) {
  // There is no default case, so a compiler can warn when a step is added without a page; a value
  // outside the enumerators falls through to the empty div.
  switch (s) {
    case OnboardingStep::Welcome: return render_welcome(window, cx);
    case OnboardingStep::Permissions: return render_permissions(window, cx);
    case OnboardingStep::TryItOut: return render_try_it_out(window, cx);
    case OnboardingStep::TryPrompt: return render_try_prompt(window, cx);
  }
  return fw::div();
}

// Draws the welcome page as one frame of the intro. The movement is worked out from
// IntroFrame::at(t) and nothing is stored here, so the same t gives the same places, blurs and
// opacities. render asks for the further frames while the intro runs.
fw::AnyElement OnboardingView::render_welcome(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& c = theme::ActiveTheme::theme(app).colors;
  std::optional<float> t;
  // Before the clock starts, the page is held at the frame for 0. With a clock that gives no
  // elapsed time, t stays empty.
  if (intro.kind == IntroClock::Kind::NotStarted) t = 0.0f;
  if (auto e = intro.elapsed(app.now())) t = static_cast<float>(*e);
  const auto f = welcome::IntroFrame::at(t);
  // Worked out from the present shortcut and keyboard layout on each render, so the hint follows a
  // changed setting.
  const std::string spoken =
      KeyNaming::spoken(app_state.read(app).settings.shortcuts.dictation, fw::keyboard_layout(app));
  const float g = f.glow;

  // The size equals the decor box, and (340, 186) is the middle of that box. As g goes from 0 to 1
  // the centre drifts from (334.8, 196.08) to (346.8, 198.96).
  SoftShape ambient;
  ambient.paint = Radial{60, 500, {c.accent.opacity(0.08f), c.accent.opacity(0)}};
  ambient.size = {680, 372};
  ambient.feather = 88;
  ambient.center = {340 + 0.2f * (60 * g - 26), 186 + 0.18f * (16 * g + 56)};
  ambient.opacity = 0.16f * g;
  ambient.kind = SoftShapeKind::Rectangle;
  // The beam turns from -12 to 5 while its centre goes from (316, -72) to (386, 36). The rotation
  // is rounded to whole numbers: g = 0.5 gives -3.5, which becomes -4.
  SoftShape beam;
  beam.paint = Linear{
      {0.5f, 0}, {0.5f, 1}, {fw::white().opacity(0.12f), fw::white().opacity(0.05f), fw::white().opacity(0)}};
  beam.size = {360, 760};
  beam.feather = 80;
  beam.rotation = std::round(17 * g - 12);
  beam.center = {316 + 70 * g, 108 * g - 72};
  beam.opacity = 0.22f * g;
  beam.scale = 0.9f + 0.1f * g;
  // Its place follows the glow but its opacity follows the panel, so this light appears together
  // with the recorder panel.
  SoftShape pool;
  pool.paint = Radial{22, 300, {fw::white().opacity(0.16f), c.accent.opacity(0.1f), c.accent.opacity(0)}};
  pool.size = {640, 290};
  pool.feather = 52;
  pool.center = {314 + 60 * g, 242 + 16 * g};
  pool.opacity = f.panel;
  // Absolute, so the lights take no room in the column; added to the page first, they lie behind
  // the text.
  auto decor = fw::div()
                   .absolute()
                   .top(px(0))
                   .w(px(680))
                   .h(px(372))
                   .child(ambient.render())
                   .child(beam.render())
                   .child(pool.render());

  // Placed against the 580 px title block: x = 290 is half the block's width and y = 82 is half
  // the halo's own height, so the halo begins at the block's top edge.
  SoftShape halo;
  halo.paint =
      Radial{10, 250, {fw::white().opacity(0.12f), fw::white().opacity(0.04f), fw::white().opacity(0)}};
  halo.size = {560, 164};
  halo.feather = 38;
  halo.center = {290, 82};
  halo.opacity = f.title;
  // The paired margins move the title without changing the room it takes: at f.title = 0.4 they
  // are 6 and -6 and add up to 0. The blur falls from 16 towards 0 as the title appears; at
  // f.title = 0 the title is invisible, so no blur is asked for.
  auto title = fw::div()
                   .id("welcome-title-block")
                   .relative_pos()
                   .w(px(580))
                   .max_w(fw::relative(1))
                   .h(px(180))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .child(halo.render())
                   .child(fw::div()
                              .mt(px(10 * (1 - f.title)))
                              .mb(px(-10 * (1 - f.title)))
                              .opacity(f.title)
                              .child(ui::blurred_glyphs::tracked_text(
                                  "welcome-title-blur",
                                  page_title("welcome-title", heading_of(OnboardingStep::Welcome),
                                             c.text_primary.opacity(0.98f)),
                                  f.title > 0 ? 16 * (1 - f.title) : 0)));
  // Here the pair adds up to the 40 px gap that has to remain below the title's block: at
  // f.subtitle = 0.5 the margins are 4 and 36.
  auto subtitle =
      styled(ui::Face::Inter, 17, 400, c.text_secondary.opacity(0.9f))
          .max_w(px(470))
          .mt(px(8 * (1 - f.subtitle)))
          .mb(px(40 - 8 * (1 - f.subtitle)))
          .opacity(f.subtitle)
          .text_center()
          .child(blurred_line("welcome-subtitle",
                              "Capture your ideas in your own voice and turn them into polished text.",
                              f.subtitle > 0 ? 12 * (1 - f.subtitle) : 0));
  // The panel grows from a scale of 0.985 to 1 with the same value that lifts it by 4 px and
  // clears its blur.
  auto panel = fw::div()
                   .mt(px(4 * (1 - f.panel)))
                   .mb(px(-4 * (1 - f.panel)))
                   .opacity(f.panel)
                   .child(welcome_recorder_panel::WelcomeRecorderPanel{f.panel > 0 ? 8 * (1 - f.panel) : 0,
                                                                       0.985f + 0.015f * f.panel}
                              .render(window, app));
  auto hint = styled(ui::Face::Inter, 12.5f, 500, c.text_faint.opacity(0.78f))
                  .mt(px(12))
                  .opacity(f.hint)
                  .child(blurred_line("welcome-hint", fmt::format("Hold {} to dictate", spoken),
                                      f.hint > 0 ? 8 * (1 - f.hint) : 0));
  return fw::div()
      .id("welcome-page")
      .relative_pos()
      .size_full()
      .flex_col()
      .items_center()
      .child(std::move(decor))
      .child(fw::div()
                 .relative_pos()
                 .w(px(628))
                 .max_w(fw::relative(1))
                 .p_x(px(24))
                 .pt(px(84))
                 .flex_col()
                 .items_center()
                 .child(std::move(title))
                 .child(std::move(subtitle))
                 .child(std::move(panel))
                 .child(std::move(hint)));
}

// Draws one card per permission from the view's stored readings. A card shows a button only if it
// has an action_label, so the microphone is the one permission the user can act on here.
fw::AnyElement OnboardingView::render_permissions(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& c = theme::ActiveTheme::theme(app).colors;
  ui::TrackedText title =
      page_title("permissions-title", heading_of(OnboardingStep::Permissions), c.text_primary.opacity(0.98f));
  title.role = fw::Role::Heading;

  const auto weak = cx.weak_entity();
  // Reads the microphone state at the click, not at the draw, so a state that changed in between
  // picks the right branch.
  auto microphone_action =
      std::make_shared<permissions::ActionHandler>([weak](const fw::ClickEvent&, Window&, App& a) {
        weak.update(a, [](OnboardingView& v, Cx& cx) {
          const auto platform = v.app_state.read(cx.app()).platform;
          // A permission not yet asked for can still be requested; after that, the settings page
          // is the way to change it.
          if (v.microphone == MicrophoneAccess::NotRequested)
            platform->request(PermissionKind::Microphone);
          else
            platform->open_settings(PermissionKind::Microphone);
          // Shows a result that is known at once; an answer the user gives later is picked up by
          // the poll.
          v.revalidate_permissions(cx);
        });
      });
  permissions::PermissionItem mic{"microphone",
                                  microphone_action,
                                  std::nullopt,
                                  std::nullopt,
                                  "Microphone",
                                  "Capture audio for transcription.",
                                  ui::icon::IconName::Mic,
                                  microphone == MicrophoneAccess::Granted};
  // The labels must agree with the branches of microphone_action: Allow goes with the request,
  // Open Settings with the settings page. Granted needs no label, as the card then shows Enabled.
  if (microphone == MicrophoneAccess::NotRequested) mic.action_label = "Allow";
  if (microphone == MicrophoneAccess::Denied) {
    mic.action_label = "Open Settings";
    mic.note =
        "Access denied. In Settings \u2192 Privacy & security \u2192 Microphone, turn on \u201cLet desktop "
        "apps "
        "access your microphone\u201d.";
  }
  // With no handler and no label, the status stays blank until this permission is granted.
  permissions::PermissionItem accessibility{"accessibility",
                                            nullptr,
                                            std::nullopt,
                                            std::nullopt,
                                            "Accessibility",
                                            "Type transcriptions into apps where you are writing.",
                                            ui::icon::IconName::PersonStanding,
                                            text_insertion_granted};
  // flex_1 with min_h(0) gives the list the height that the headings leave over and lets it scroll
  // within that.
  auto list = fw::div()
                  .id("permissions-scroll")
                  .w_full()
                  .flex_1()
                  .min_h(px(0))
                  .overflow_y_scroll()
                  .track_scroll(ui::scrollbar::keyed_scroll_handle("permissions-scroll", window, app));
  // The smaller gap makes up for the third card: counting the footer, three gaps of 8 take 24 px,
  // the same as two gaps of 12 without that card.
  auto items = fw::div().w_full().flex_col().items_center().gap(px(is_wayland ? 8 : 12));
  std::move(items).child(mic.render(window, app)).child(accessibility.render(window, app));
  if (is_wayland)
    std::move(items).child(permissions::PermissionItem{
        "shortcuts", nullptr, std::nullopt, std::nullopt, "Shortcuts",
        "Start dictating with your shortcuts from any app.", ui::icon::IconName::Command, shortcuts_granted}
                               .render(window, app));
  const char* footer = "Both permissions are required to continue.";
  // On Wayland the desktop's own limits come first: if text insertion or shortcuts are missing,
  // the footer says so even when the microphone is missing as well.
  if (is_wayland)
    footer = text_insertion_granted && shortcuts_granted
                 ? "All permissions are required to continue."
                 : "Tavrin cannot type or hear shortcuts on this desktop yet. Use X11 or Hyprland.";
  std::move(items).child(
      styled(ui::Face::Inter, 13, 400, c.text_secondary).id("permissions-footer").child(fw::text(footer)));
  // Uses the same key as the list above, so the scrollbar and the list share one scroll position.
  auto scroll = ui::scrollbar::keyed_scroll_handle("permissions-scroll", window, app);
  return page_column()
      .id("permissions-page")
      .child(fw::div().pb(px(12)).child(std::move(title)))
      .child(centred_paragraph(ui::Face::Inter, 17, 400, c.text_secondary.opacity(0.9f), 470)
                 .mb(px(10))
                 .child(fw::text("The microphone activates for recording and briefly during setup.")))
      .child(centred_paragraph(ui::Face::Inter, 13, 500, c.text_faint.opacity(0.85f), 788)
                 .mb(px(is_wayland ? 28 : 40))
                 .child(fw::text("Accessibility lets Tavrin insert transcriptions into apps. Tavrin also "
                                 "checks permission status in the background.")))
      .child(ui::scrollbar::vertical_scrollbar(std::move(list).child(std::move(items)), scroll));
}

// has_practiced_dictation comes from the app_state snapshot, and the view's observer asks for a
// redraw when app_state changes, so the hint keeps up with the practice.
fw::AnyElement OnboardingView::render_try_it_out(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  const auto keys = KeyNaming::components(s.settings.shortcuts.dictation, fw::keyboard_layout(app));
  return page_column()
      .id("try-it-out-page")
      .justify_center()
      .child(try_it_out::step_title("try-it-out-title", heading_of(OnboardingStep::TryItOut), app))
      .child(try_it_out::step_subtitle(fw::text("Use Dictation to capture your voice anywhere."), app))
      .child(composer::Composer{
          composer::ShortcutHint::make("Hold", keys, "to dictate, then release to transcribe.",
                                       s.snapshot.has_practiced_dictation),
          practice_input, std::nullopt}
                 .render(window, app));
}

// Shows the keys of anchoredDictation, which are pressed once to start and once to finish, unlike
// the held keys of the dictation practice.
fw::AnyElement OnboardingView::render_try_prompt(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  const auto keys = KeyNaming::components(s.settings.shortcuts.anchoredDictation, fw::keyboard_layout(app));
  std::vector<std::pair<std::string, std::string>> options;
  std::string selected;
  // selected takes the id as the choice spells it, not as the snapshot does, so the picker gets
  // one of its own option ids: a stored "abc" selects the choice "ABC". It stays empty with no
  // prompt or no match.
  for (const auto& choice : s.snapshot.onboarding_choices) {
    options.emplace_back(choice.option.id, choice.option.name);
    // Identifiers match without ASCII case.
    if (s.snapshot.practice_prompt_id && tavrin_core::support::unicode::equals_ignoring_ascii_case(
                                             choice.option.id, *s.snapshot.practice_prompt_id))
      selected = choice.option.id;
  }
  const auto weak = cx.weak_entity();
  // A click goes to select_trial_prompt, and the selection drawn here is read back from the
  // snapshot on the next render.
  auto picker = ui::SegmentedControl<std::string>(
      "onboarding-prompt-picker", std::move(options), selected,
      [weak](const std::string& id, Window& w, App& a) {
        weak.update(a, [&](OnboardingView& v, Cx& cx) { v.select_trial_prompt(id, w, cx); });
      });
  return page_column()
      .id("try-prompt-page")
      .justify_center()
      .child(try_it_out::step_title("try-prompt-title", heading_of(OnboardingStep::TryPrompt), app))
      .child(try_it_out::step_subtitle(fw::text("Pick a prompt, then dictate to see it rewrite your words."),
                                       app))
      .child(composer::Composer{
          composer::ShortcutHint::make("Press", keys, "to start, speak, then press again to finish.",
                                       s.snapshot.has_practiced_prompt),
          prompt_input, fw::AnyElement(std::move(picker))}
                 .render(window, app));
}

}  // namespace tavrin::features::onboarding
