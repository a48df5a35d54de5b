/*
 * Checks the toolkit's controls at two levels. The Looks tests mostly call the look and geometry
 * functions directly and compare the results with tables for the dark and light themes. The
 * Transitions and Controls tests draw in an offscreen window, send it pointer and Tab input, move
 * the injected clock, and read bounds, scene primitives, accessibility nodes and pixels. Page
 * state sits in shared pointers that the root function reads on each draw, so a test writes a
 * value, draws a frame, and only then checks. Expected values in mid-animation are computed from
 * the elapsed time.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/theme/colors.h"
#include "interface/theme/motion.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/button.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/mark.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/spinner.h"
#include "interface/ui/switch.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/transition.h"
#include "interface/ui/waveform.h"

namespace tavrin {
namespace {

using namespace framework;
using testing::ControlsHarness;
using theme::Theme;
using ui::AccessoryButton;
using ui::ClickHandler;
using ui::Interaction;

// Tolerance for plain factors such as opacity and scale; colours have a wider one in expect_color.
constexpr float kEps = 1e-4f;

// Compares as RGBA, because different HSLA values can name one colour, as with the hue of a grey.
// The tolerance of 0.002 is about half of an 8-bit step (1/255 is 0.0039). Red, green and blue
// must match even at alpha 0, so transparent white and transparent black count as different.
void expect_color(Hsla got, Hsla want, const std::string& what) {
  Rgba g = got.to_rgba(), e = want.to_rgba();
  EXPECT_NEAR(g.r, e.r, 2e-3) << what;
  EXPECT_NEAR(g.g, e.g, 2e-3) << what;
  EXPECT_NEAR(g.b, e.b, 2e-3) << what;
  EXPECT_NEAR(g.a, e.a, 2e-3) << what;
}

// Kept at namespace scope so that the tables below can hold pointers to the themes and compare
// with their colours.
const Theme kDark = Theme::for_appearance(true);
const Theme kLight = Theme::for_appearance(false);

// Looks, one table per control.

TEST(Looks, InteractionBlend) {
  // The four corners of the blend: a at rest, b hovered, c pressed, d hovered and pressed.
  const Hsla a = rgb(0x102030), b = rgb(0xA0B0C0), c = rgb(0x405060), d = rgb(0xF0E0D0);
  struct Row {
    float hover, press;
    Hsla want;
  };
  // The last row is halfway on both axes: a with b and c with d are each mixed by the hover
  // progress, then the two results by the press progress.
  for (auto r :
       {Row{0, 0, a}, Row{1, 0, b}, Row{0, 1, c}, Row{1, 1, d},
        Row{0.5f, 0, theme::colors::mixed(a, b, 0.5f)},
        Row{0.5f, 0.5f,
            theme::colors::mixed(theme::colors::mixed(a, b, 0.5f), theme::colors::mixed(c, d, 0.5f), 0.5f)}})
    expect_color(Interaction{r.hover, r.press}.blend(a, b, c, d), r.want, "blend");
  // A look with one colour gives exactly that colour, whatever the progress.
  for (float h : {0.f, 0.3f, 1.f})
    for (float p : {0.f, 0.7f, 1.f}) EXPECT_EQ((Interaction{h, p}.color([&](bool, bool) { return a; })), a);
  // A look that returns one colour whenever pressed lets the press override the hover.
  auto look = [&](bool hov, bool prs) { return prs ? c : hov ? b : a; };
  // At full press both pressed corners are c, so a hover of 0.4 mixes c with itself. The
  // comparison is exact: mixing equal colours must not drift.
  EXPECT_EQ((Interaction{0.4f, 1}.color(look)), c);
  // blend works on plain numbers as well as colours, as a press scale needs: 1 when not pressed
  // and 0.97 when pressed, whatever the hover.
  EXPECT_FLOAT_EQ((Interaction{1, 1}.blend(1.f, 1.f, 0.97f, 0.97f)), 0.97f);
}

TEST(Looks, AccessoryButton) {
  const Hsla W = white(), B = black();
  // The expected colours of one button kind. text_hover is checked with hover and press both on,
  // so it also fixes the text of a button held under the pointer.
  struct Row {
    const Theme* t;
    bool quiet, accent;
    Hsla text_rest, text_hover, bg_rest, bg_hover, bg_press, outline_rest, outline_hover;
  };
  // Dark looks tint with white and light ones mostly with black. A quiet background at rest has
  // alpha 0 but keeps its tint's colour, so fading in changes only the alpha. Several stronger
  // values are 1.6 times the weaker one: 0.05 and 0.08, 0.04 and 0.064, 0.08 and 0.128. Accent
  // colours the text of a quiet button only; without quiet it shows in the outline alone.
  const Row rows[] = {
      {&kDark, false, false, kDark.colors.text_primary, kDark.colors.text_primary, W.opacity(0.07f),
       W.opacity(0.10f), W.opacity(0.04f), W.opacity(0.10f), W.opacity(0.16f)},
      {&kLight, false, false, kLight.colors.text_primary, kLight.colors.text_primary, W,
       kLight.colors.background, kLight.colors.background, B.opacity(0.08f), B.opacity(0.128f)},
      {&kDark, true, false, kDark.colors.text_secondary, kDark.colors.text_primary, W.opacity(0),
       W.opacity(0.05f), W.opacity(0.08f), W.opacity(0.10f), W.opacity(0.16f)},
      {&kLight, true, false, kLight.colors.text_secondary, kLight.colors.text_primary, B.opacity(0),
       B.opacity(0.04f), B.opacity(0.064f), B.opacity(0.08f), B.opacity(0.128f)},
      {&kDark, true, true, kDark.colors.accent, kDark.colors.accent, W.opacity(0), W.opacity(0.05f),
       W.opacity(0.08f), kDark.colors.accent.opacity(0.5f), kDark.colors.accent.opacity(0.5f)},
      {&kLight, false, true, kLight.colors.text_primary, kLight.colors.text_primary, W,
       kLight.colors.background, kLight.colors.background, kLight.colors.accent.opacity(0.5f),
       kLight.colors.accent.opacity(0.5f)},
  };
  for (const auto& r : rows) {
    const std::string what = std::string(r.t->is_dark ? "dark" : "light") + (r.quiet ? " quiet" : "") +
                             (r.accent ? " accent" : "");
    expect_color(AccessoryButton::text_look(*r.t, r.quiet, r.accent, false, false), r.text_rest,
                 what + " text");
    expect_color(AccessoryButton::text_look(*r.t, r.quiet, r.accent, true, true), r.text_hover,
                 what + " text");
    expect_color(AccessoryButton::background_look(*r.t, r.quiet, false, false), r.bg_rest, what + " bg");
    expect_color(AccessoryButton::background_look(*r.t, r.quiet, true, false), r.bg_hover, what + " bg");
    // Pressed is one colour, hovered or not.
    expect_color(AccessoryButton::background_look(*r.t, r.quiet, false, true), r.bg_press, what + " bg");
    expect_color(AccessoryButton::background_look(*r.t, r.quiet, true, true), r.bg_press, what + " bg");
    // Both outline calls pass true last, so the hover flag alone separates the two columns.
    expect_color(AccessoryButton::outline_look(*r.t, r.accent, false, true), r.outline_rest,
                 what + " outline");
    expect_color(AccessoryButton::outline_look(*r.t, r.accent, true, true), r.outline_hover,
                 what + " outline");
  }
}

TEST(Looks, PrimaryButton) {
  using ui::PrimaryButton;
  // The dark base is the accent at 85 % alpha, so the page shows through a little; the light base
  // is the plain accent.
  const Hsla dark_base = kDark.colors.accent.opacity(0.85f), light_base = kLight.colors.accent;
  struct Row {
    const Theme* t;
    bool enabled;
    float h, p;
    Hsla bg;
    float border_alpha, opacity, scale;
  };
  // Hover brightens the background by 0.06 and raises the border alpha from 0.16 to 0.26. Press
  // takes the brightening away again but leaves the border to the hover, as the row with both at 1
  // shows. The pressed opacity differs by theme, 0.88 dark and 0.9 light, while the scale is 0.98
  // in both.
  const Row rows[] = {
      {&kDark, true, 0, 0, dark_base, 0.16f, 1, 1},
      {&kDark, true, 1, 0, theme::colors::brightened(dark_base, 0.06f), 0.26f, 1, 1},
      {&kDark, true, 1, 1, dark_base, 0.26f, 0.88f, 0.98f},
      {&kDark, true, 0, 1, dark_base, 0.16f, 0.88f, 0.98f},
      {&kLight, true, 0, 1, light_base, 0.16f, 0.9f, 0.98f},
      {&kLight, true, 1, 0, theme::colors::brightened(light_base, 0.06f), 0.26f, 1, 1},
      // Disabled: hover and press stay at rest, so the base colour at half opacity.
      {&kLight, false, 0, 0, light_base, 0.16f, 0.5f, 1},
  };
  for (const auto& r : rows) {
    // Hover and press go in as progress from 0 to 1, not as flags; the table checks the ends of
    // that range.
    auto l = PrimaryButton::look(*r.t, r.enabled, r.h, r.p);
    const std::string what = std::string(r.t->is_dark ? "dark" : "light") + " h=" + std::to_string(r.h) +
                             " p=" + std::to_string(r.p);
    expect_color(l.background, r.bg, what);
    expect_color(l.border, white().opacity(r.border_alpha), what);
    EXPECT_NEAR(l.opacity, r.opacity, kEps) << what;
    EXPECT_NEAR(l.scale, r.scale, kEps) << what;
  }
}

TEST(Looks, SmallButtonsAndKeyCap) {
  using ui::CloseButton;
  using ui::KeyCap;
  using ui::SystemButton;
  // The close button has a rest and a hover colour. The system button and the key cap have a
  // single look each, so they get one column per part.
  struct Row {
    const Theme* t;
    Hsla system_bg, system_text, close_rest, close_hover, cap_bg, cap_border, cap_shadow;
  };
  // The same alphas mostly serve both themes with white and black exchanged. The light key cap is
  // the exception: it is solid white and stands out by its border and shadow.
  const Row rows[] = {
      {&kDark, white().opacity(0.07f), white().opacity(0.85f), white().opacity(0.05f), white().opacity(0.10f),
       white().opacity(0.06f), white().opacity(0.1f), black().opacity(0.3f)},
      {&kLight, black().opacity(0.075f), black().opacity(0.85f), black().opacity(0.05f),
       black().opacity(0.10f), white(), black().opacity(0.08f), black().opacity(0.06f)},
  };
  for (const auto& r : rows) {
    const std::string what = r.t->is_dark ? "dark" : "light";
    expect_color(SystemButton::background(*r.t), r.system_bg, what);
    expect_color(SystemButton::text(*r.t), r.system_text, what);
    // The second argument is the hover progress, so 0 and 1 give the two ends of the fade. The
    // icon moves from the tertiary to the primary text colour along with it.
    expect_color(CloseButton::background(*r.t, 0), r.close_rest, what);
    expect_color(CloseButton::background(*r.t, 1), r.close_hover, what);
    expect_color(CloseButton::icon_color(*r.t, 0), r.t->colors.text_tertiary, what);
    expect_color(CloseButton::icon_color(*r.t, 1), r.t->colors.text_primary, what);
    auto cap = KeyCap::look(*r.t);
    expect_color(cap.background, r.cap_bg, what);
    expect_color(cap.border, r.cap_border, what);
    expect_color(cap.shadow, r.cap_shadow, what);
  }
}

TEST(Looks, Switch) {
  using ui::Switch;
  struct Row {
    const Theme* t;
    float h;
    Hsla on_track, off_track, off_thumb;
  };
  // A neutral grey: no saturation, and a lightness of 184/255, which is 0.7216.
  const Hsla grey{0, 0, 0.7216f, 1};
  // Hovering strengthens either track, the on track from 0.88 to full accent and the off track
  // from 0.12 to 0.16. The thumbs do not depend on hover.
  const Row rows[] = {
      {&kDark, 0, kDark.colors.accent.opacity(0.88f), white().opacity(0.12f), grey},
      {&kDark, 1, kDark.colors.accent, white().opacity(0.16f), grey},
      {&kLight, 0, kLight.colors.accent.opacity(0.88f), black().opacity(0.12f), white()},
      {&kLight, 1, kLight.colors.accent, black().opacity(0.16f), white()},
  };
  for (const auto& r : rows) {
    auto c = Switch::colors(*r.t, r.h);
    const std::string what = std::string(r.t->is_dark ? "dark" : "light") + " h=" + std::to_string(r.h);
    expect_color(c.on_track, r.on_track, what);
    expect_color(c.off_track, r.off_track, what);
    // The thumb of a switch that is on is white in both themes; only the off thumb is greyed in
    // the dark one.
    expect_color(c.on_thumb, white(), what);
    expect_color(c.off_thumb, r.off_thumb, what);
  }
  // The response is the spring's undamped period, 2 pi / sqrt(stiffness). With a stiffness of 584
  // that is 6.2832 / 24.166, or 0.26 s. The segmented control's thumb is slightly slower at 0.28
  // s.
  EXPECT_NEAR(Switch::thumb_response(), 0.26, 5e-4);
  EXPECT_NEAR(ui::segmented_thumb_response(), 0.28, 5e-4);
}

TEST(Looks, SegmentedControl) {
  struct Row {
    const Theme* t;
    // Uses the look's own struct for the expected values, so the braces below must follow its
    // member order: track, track border, thumb, thumb border, thumb shadow.
    ui::SegmentedLook want;
  };
  const Row rows[] = {
      {&kDark,
       {black().opacity(0.28f), white().opacity(0.08f), white().opacity(0.10f), white().opacity(0.12f),
        black().opacity(0.35f)}},
      {&kLight,
       {black().opacity(0.045f), black().opacity(0.064f), white(), black().opacity(0.064f),
        black().opacity(0.08f)}},
  };
  for (const auto& r : rows) {
    auto l = ui::segmented_look(*r.t);
    const std::string what = r.t->is_dark ? "dark" : "light";
    expect_color(l.track, r.want.track, what);
    expect_color(l.track_border, r.want.track_border, what);
    expect_color(l.thumb, r.want.thumb, what);
    expect_color(l.thumb_border, r.want.thumb_border, what);
    expect_color(l.thumb_shadow, r.want.thumb_shadow, what);
  }
}

TEST(Looks, SpinnerSpokes) {
  // Distances from the centre and half the spoke's width. The inner end lies at 0.225 of the size
  // and the outer end at half of it. Half the width is 0.08 of the size at 16, giving 1.28; at 6
  // that would be 0.48, but 0.6 is expected, so small spinners keep thicker spokes.
  struct Row {
    float size, inner, outer, half_thickness;
  };
  for (auto r : {Row{16, 3.6f, 8, 1.28f}, Row{6, 1.35f, 3, 0.6f}}) {
    // The box starts away from the origin, so a spoke placed without adding the box's position
    // fails.
    const Bounds b{{10, 20}, {r.size, r.size}};
    const Point c = b.center();
    for (int k = 0; k < 12; ++k) {
      // Corners 0 and 3 form the inner end and corners 1 and 2 the outer one. The midpoint of each
      // end lies on the spoke's axis, so its distance from the centre is the radius without the
      // width mixed in.
      auto q = ui::spoke_quad(b, k);
      auto dist = [&](Point p) { return std::hypot(p.x - c.x, p.y - c.y); };
      auto mid_in = Point{(q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2};
      auto mid_out = Point{(q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2};
      EXPECT_NEAR(dist(mid_in), r.inner, 1e-3) << r.size << " k=" << k;
      EXPECT_NEAR(dist(mid_out), r.outer, 1e-3) << r.size << " k=" << k;
      // The gap between the two inner corners is the full width of the spoke, hence twice the half
      // thickness.
      EXPECT_NEAR(std::hypot(q[0].x - q[3].x, q[0].y - q[3].y), 2 * r.half_thickness, 1e-3);
    }
    // Spoke 0 points up, spoke 3 to the right (clockwise on screen).
    EXPECT_LT(ui::spoke_quad(b, 0)[1].y, c.y - r.outer + 0.5f);
    // For size 16 the centre is {18, 28}, so the outer corner of spoke 3 lies near x = 26 and must
    // be past 25.5.
    EXPECT_GT(ui::spoke_quad(b, 3)[1].x, c.x + r.outer - 0.5f);
  }
  // The head is the brightest; brightness falls off behind it.
  EXPECT_FLOAT_EQ(ui::spoke_alpha(5, 5), 1);
  // Each step behind the head costs 0.85 / 12. Spoke 4 is one step behind head 5, giving 0.929.
  // Spoke 6 is eleven steps behind, not one ahead, giving 0.221.
  EXPECT_NEAR(ui::spoke_alpha(5, 4), 1 - 0.85f / 12, 1e-6);
  EXPECT_NEAR(ui::spoke_alpha(5, 6), 1 - 0.85f * 11 / 12, 1e-6);
  // The head may run past the last spoke: 17 wraps round to 5, so a growing step count needs no
  // reset by the caller.
  EXPECT_FLOAT_EQ(ui::spoke_alpha(17, 5), 1);
}

TEST(Looks, WaveformBars) {
  // Twenty bars, motion 0.38 and a level of -60 dB. The box below is 140 x 28, and the 16 passed
  // along is the rem size in pixels.
  ui::Waveform wf{20, 6.2, 0.38, -60};
  const Bounds box{{0, 0}, {140, 28}};
  // Below -50 dB every bar is at the minimum 4 + 0.1 x (H - 4) units, alpha 0.4.
  auto quiet = ui::bar_rects(wf, box, 16, 12345.6);
  // An ASSERT, because the checks further down index into the list and would read past its end if
  // it were short.
  ASSERT_EQ(quiet.size(), 20u);
  for (const auto& b : quiet) {
    // With a height of 28 the minimum is 4 + 2.4 = 6.4, the same for all bars: at this level
    // neither the taper nor the odd time passed in shows.
    EXPECT_NEAR(b.size.height, 4 + 0.1 * (28 - 4), 1e-3);
    EXPECT_FLOAT_EQ(b.size.width, 3);
    EXPECT_NEAR(b.origin.y + b.size.height / 2, 14, 1e-3);  // vertically centred
  }
  // The alpha grows with the level, from 0.4 for silence to opaque at 0 dB.
  EXPECT_NEAR(ui::bar_color(-60).a, 0.4f, 1e-6);
  EXPECT_NEAR(ui::bar_color(0).a, 1.0f, 1e-6);
  // Centred row at a pitch of 5.
  EXPECT_NEAR(quiet.front().origin.x, (140 - (5 * 20 - 2)) / 2.0, 1e-3);
  // Bars 3 wide at a pitch of 5 leave gaps of 2. Twenty pitches less the gap after the last bar
  // make 98, so in a width of 140 the first bar starts at 21.
  EXPECT_NEAR(quiet[1].origin.x - quiet[0].origin.x, 5, 1e-3);
  // Motion 0: still bars that depend on level and taper only.
  ui::Waveform still{20, 6.2, 0, 0};
  auto a = ui::bar_rects(still, box, 16, 1.0), b = ui::bar_rects(still, box, 16, 99.0);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(a[i].size.height, b[i].size.height);
  EXPECT_NEAR(a[10].size.height, 28, 1e-3);  // the middle bar at 0 dB is full height
  // The taper lowers the outer bars even at full level.
  EXPECT_LT(a[0].size.height, a[10].size.height);
  // At rem 32 every design unit is two pixels.
  auto big = ui::bar_rects(wf, {{0, 0}, {280, 56}}, 32, 0);
  // The bar width follows the rem size: 3 units x 32 / 16 = 6 pixels.
  EXPECT_FLOAT_EQ(big[0].size.width, 6);
  // No bars gives an empty list.
  EXPECT_TRUE(ui::bar_rects(ui::Waveform{0, 1, 1, 0}, box, 16, 0).empty());
  // Time as a double since 2001: today is past 7e8 seconds and keeps sub-millisecond steps.
  EXPECT_GT(ui::waveform_clock(), 7e8);
}

TEST(Looks, FocusRing) {
  // The harness is light unless told otherwise, so the ring is compared with the light accent
  // here.
  ControlsHarness c;
  auto ring = ui::focus_ring(c.app());
  expect_color(ring.color, kLight.colors.accent, "ring");
  // A shadow with a spread but no blur and no offset is a solid band of equal width on all sides.
  EXPECT_EQ(ring.spread_radius, 3);
  EXPECT_EQ(ring.blur_radius, 0);
  EXPECT_EQ(ring.offset, (Point{0, 0}));
}

// WCAG's contrast of two opaque pixels.
double contrast(const QColor& a, const QColor& b) {
  // The relative luminance: each channel is turned from sRGB into linear light, then weighted.
  // Alpha is ignored, so the result means something only for opaque pixels.
  auto luminance = [](const QColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter and the result
  // is at least 1. Black against white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ring as drawn, against the page and the raised surface it sits on:
// 3:1 in the dark appearance (WCAG's non-text contrast for a focus
// indicator); in the light one the accent fixed for it reaches no more
// than 2.76:1, and the ring is the accent itself.
TEST(Looks, TheFocusRingStandsOutOfWhatItIsDrawnOn) {
  struct Case {
    bool dark;
    bool surface;
    double least;
  };
  // The lower bounds of the light cases keep the ring from getting paler than it is; they are not
  // the 3:1 of the dark ones.
  const Case cases[] = {{true, false, 3.0}, {true, true, 3.0}, {false, false, 2.75}, {false, true, 2.6}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.dark ? "dark" : "light") + (k.surface ? " surface" : " background"));
    // A new harness per case, because the theme is chosen when the harness is built.
    ControlsHarness c(k.dark);
    const auto& colors = (k.dark ? kDark : kLight).colors;
    c.open({200, 80}, [&](Window&, App&) -> AnyElement {
      return div()
          .size_full()
          .p(px(20))
          .bg(k.surface ? colors.surface : colors.background)
          .child(ui::PrimaryButton("go", "Go"));
    });
    c.frame();
    // The ring has to be on screen before the picture is taken, and Tab is what shows it.
    c.tab();
    const Bounds b = c.bounds({"go"});
    QImage img = c.image();
    // The padding puts the button's left edge at x = 20. Two pixels out, x = 18, lies within the 3
    // px band; eight pixels out, x = 12, is past the band but still on the painted page.
    const QColor halo = img.pixelColor(int(b.origin.x) - 2, int(b.center().y));
    const QColor page = img.pixelColor(int(b.origin.x) - 8, int(b.center().y));
    EXPECT_GE(contrast(halo, page), k.least)
        << halo.name().toStdString() << " on " << page.name().toStdString();
    if (!k.dark) {
      const auto accent = colors.accent.to_rgba();
      // Allows a channel to be one 8-bit step off from rounding, but not two.
      EXPECT_NEAR(halo.redF(), accent.r, 1.5 / 255);
      EXPECT_NEAR(halo.greenF(), accent.g, 1.5 / 255);
      EXPECT_NEAR(halo.blueF(), accent.b, 1.5 / 255);
    }
  }
}

// Transitions.

TEST(Transitions, EaseAndSpringBetweenTwoStates) {
  ControlsHarness c;
  auto target = std::make_shared<bool>(true);
  // Starts outside the range a transition can return, so a root that has not run is noticed.
  auto value = std::make_shared<float>(-1);
  auto kind = std::make_shared<int>(0);  // 0 ease, 1 spring
  // Captures copies of the shared pointers, so the test changes target and kind from outside and
  // the next draw sees it.
  c.open({50, 50}, [=](Window& w, App& app) -> AnyElement {
    // The last argument is the state the transition is created in. It starts at false while the
    // target is already true, so the first draw sets it moving.
    auto t = ui::Transition::keyed("t", w, app, false);
    *value = *kind == 0 ? t.ease(*target, ui::tween::Easing::ease_out(), w, app, 0.12)
                        : t.spring(*target, w, app, 0.3);
    return div();
  });
  // Created at rest at the initial state, then eased out over 0.12 s.
  EXPECT_FLOAT_EQ(*value, 0);
  // While a transition runs it asks for another frame; that request stopping is how the test sees
  // it come to rest.
  EXPECT_TRUE(c.w->needs_draw());
  c.advance(0.06);
  const float mid = *value;
  // 0.06 s of 0.12 s is half the time, so the value is the easing curve at 0.5, not 0.5 itself.
  EXPECT_NEAR(mid, theme::motion::ease_out(0.5f), 1e-3);
  // Flipping back mid-way starts from the current value and takes the full time again.
  *target = false;
  // Draws without moving the clock, so only the new target can change the value. It must not jump
  // to the other end.
  c.frame();
  EXPECT_NEAR(*value, mid, 1e-3);
  c.advance(0.11);
  // After 0.11 s of the return the value is still above 0, so the duration has not been cut down
  // to fit the shorter way back. The next 0.01 s completes it.
  EXPECT_GT(*value, 0);
  c.advance(0.01);
  EXPECT_FLOAT_EQ(*value, 0);
  EXPECT_FALSE(c.w->needs_draw());
  // An unchanged target never restarts; no frames while at rest.
  c.advance(1);
  EXPECT_FLOAT_EQ(*value, 0);
  EXPECT_FALSE(c.w->needs_draw());
  // A spring of 0.3 s asks for frames for 0.6 s, then returns exactly the target.
  *kind = 1;
  *target = true;
  c.frame();
  c.advance(0.3);
  // A critically damped spring has covered 1 - (1 + wt) e^(-wt) of its way, with w = 2 pi /
  // response. After one response time wt is 2 pi, which gives about 0.986.
  EXPECT_NEAR(*value, 1 - (1 + 2 * M_PI) * std::exp(-2 * M_PI), 1e-3);
  // The total is now 0.59 s, just short of twice the response, so frames are still wanted. The
  // next step reaches 0.61 s and lands on exactly 1.
  c.advance(0.29);
  EXPECT_TRUE(c.w->needs_draw());
  EXPECT_LT(*value, 1);
  c.advance(0.02);
  EXPECT_FLOAT_EQ(*value, 1);
  EXPECT_FALSE(c.w->needs_draw());
}

TEST(Transitions, FirstShowAtTargetAndKeptPerParent) {
  ControlsHarness c;
  auto values = std::make_shared<std::vector<float>>();
  auto read = [values](const char* parent) {
    // Both components use the key "t" and differ only in the id of their parent, so their states
    // are kept apart by the path.
    return div().id(parent).child(ui::component([values](Window& w, App& app) {
      values->push_back(
          ui::Transition::keyed("t", w, app, true).ease(true, ui::tween::Easing::ease_out(), w, app, 1));
      return AnyElement(div());
    }));
  };
  c.open({50, 50}, [=](Window&, App&) -> AnyElement { return div().child(read("a")).child(read("b")); });
  // Created at the state it is asked for, so both read 1 at once despite the one-second duration.
  // Exactly two entries also mean that each component has run once, in a single draw.
  EXPECT_EQ(*values, (std::vector<float>{1, 1}));
  // At least one state per parent; a shared one would leave the count too low.
  EXPECT_EQ(c.w->element_state_count() >= 2, true);
}

// Hover and press.

class Controls : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so the window, the clock and the log below
  // start empty.
  ControlsHarness c;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  // The handler holds its own share of the log rather than a pointer to the fixture. Tests that
  // call it inside a root lambda capture this as well, since logger is a member.
  ClickHandler logger(std::string what) {
    return [log = log, what](const ClickEvent&, Window&, App&) { log->push_back(what); };
  }
};

// Probes the interaction of a control by id in the same window.
struct Probe {
  std::shared_ptr<Interaction> seen = std::make_shared<Interaction>();
};

TEST_F(Controls, HoverAndPressArePerIdAndFollowThePrimaryButton) {
  auto a = std::make_shared<Interaction>(), b = std::make_shared<Interaction>();
  auto enabled_b = std::make_shared<bool>(true);
  // Builds a bare control from the hover and press states and writes its progress to out on each
  // draw, so the test can read numbers that a real control turns straight into colours.
  auto control = [](const char* id, std::shared_ptr<Interaction> out, bool enabled) {
    return ui::component([=](Window& w, App& app) {
      auto hover = ui::HoverState::keyed(id, w, app);
      auto press = ui::PressState::keyed(id, w, app);
      *out = Interaction::of(hover, press, enabled, w, app, 0.18);
      // The element reports hover through the listener, and track adds the press handling. Without
      // either one, the matching progress would stay at 0.
      auto el = div().id(id).w(px(40)).h(px(40)).on_hover(hover.listener());
      return AnyElement(press.track(std::move(el), enabled));
    });
  };
  c.open({200, 60}, [=](Window&, App&) -> AnyElement {
    return div().flex_row().gap(px(20)).child(control("a", a, true)).child(control("b", b, *enabled_b));
  });
  const Point pa = c.centre({"a"}), pb = c.centre({"b"});
  // The hover fade takes 0.12 s, so 0.06 s later it is halfway in time and the eased value
  // applies.
  c.move(pa);
  c.advance(0.06);
  EXPECT_NEAR(a->hover, theme::motion::ease_out(0.5f), 1e-3);
  EXPECT_EQ(b->hover, 0);
  // The hover ends before the fade is done: it turns back from where it was.
  const float at = a->hover;
  // This point is outside both 40 px squares and still inside the window.
  c.move({190, 50});
  EXPECT_NEAR(a->hover, at, 1e-3);
  c.advance(0.12);
  EXPECT_EQ(a->hover, 0);

  // Press, drag outside, release there: back to rest.
  c.move(pa);
  c.down(pa);
  // The press is a spring with a response of 0.18 s. After that time it has covered about 98.6 %
  // of its way, hence the bound of 0.9.
  c.advance(0.18);
  EXPECT_GT(a->press, 0.9f);
  EXPECT_EQ(b->press, 0);  // separate states per id
  c.move({190, 55});
  // The release happens off the control, which must end the press all the same. The spring is at
  // rest after twice its response, 0.36 s.
  c.up({190, 55});
  c.advance(0.36);
  EXPECT_EQ(a->press, 0);
  // The right button changes nothing.
  c.move(pa);
  c.down(pa, MouseButton::Right);
  c.advance(0.1);
  EXPECT_EQ(a->press, 0);
  c.up(pa, MouseButton::Right);

  // A disabled control shows no hover even under the pointer, and a press does not move it.
  *enabled_b = false;
  // Moving also draws a frame, and that frame is the one that picks up the disabled flag.
  c.move(pb);
  c.advance(0.2);
  c.down(pb);
  c.advance(0.2);
  EXPECT_EQ(b->hover, 0);
  EXPECT_EQ(b->press, 0);
  c.up(pb);
}

TEST_F(Controls, HoverAndPressStatesOfOneIdAreApart) {
  auto hovered = std::make_shared<bool>(), pressed = std::make_shared<bool>();
  c.open({100, 100}, [=](Window& w, App& app) -> AnyElement {
    auto hover = ui::HoverState::keyed("x", w, app);
    auto press = ui::PressState::keyed("x", w, app);
    *hovered = hover.is_hovered(app);
    *pressed = press.is_pressed(app);
    // Both states are keyed "x" at the same place. If their ids matched, one would overwrite the
    // other, and likewise for the tweens behind them. The checks sit in the root, so they run on
    // each draw.
    EXPECT_NE(hover.hovered.id(), press.pressed.id());
    EXPECT_NE(hover.transition.tween().id(), press.transition.tween().id());
    return press.track(div().id("x").size(px(50)).on_hover(hover.listener()), true);
  });
  // The button goes down without a move before it. The press is seen but not the hover, so hover
  // depends on move events and not on where a click lands.
  c.down({10, 10});
  EXPECT_TRUE(*pressed);
  EXPECT_FALSE(*hovered);
  c.up({10, 10});
  EXPECT_FALSE(*pressed);
}

TEST_F(Controls, AccessoryButtonReactsAndKeepsItsPlaceWhilePressed) {
  auto quiet_disabled = std::make_shared<bool>(false);
  c.open({400, 100}, [=, this](Window&, App&) -> AnyElement {
    return div()
        .flex_row()
        .gap(px(10))
        .p(px(10))
        .child(AccessoryButton("save", "Save").on_click(logger("save")).count(12))
        .child(AccessoryButton("more", "More").quiet().enabled(!*quiet_disabled).on_click(logger("more")))
        .child(AccessoryButton("icon", "Settings").icon(ui::icon::IconName::Settings).show_label(false))
        .child(div().id("after").size(px(10)));
  });
  // The resting bounds, taken before any input; the pressed and released bounds below are measured
  // against them.
  const Bounds save = c.bounds({"save"}), after = c.bounds({"after"});
  EXPECT_GE(save.size.height, 32);
  c.click(save.center());
  EXPECT_EQ(*log, (std::vector<std::string>{"save"}));
  // ControlPress records where the button went down.
  ASSERT_TRUE(c.app().has_global<ui::ControlPress>());
  EXPECT_EQ(c.app().global<ui::ControlPress>().position, save.center());

  // Held down, the face lays out at 97 % centred in its place; the layout
  // around it does not move.
  c.down(save.center());
  // Well past the 0.36 s the spring needs, so the face has reached its full 97 %.
  c.advance(0.5);
  const Bounds pressed = c.bounds({"save"});
  EXPECT_NEAR(pressed.size.width, save.size.width * 0.97f, 1.0f);
  EXPECT_NEAR(pressed.size.height, save.size.height * 0.97f, 1.0f);
  EXPECT_NEAR(pressed.center().x, save.center().x, 0.5f);
  EXPECT_NEAR(pressed.center().y, save.center().y, 0.5f);
  // The neighbour to the right would shift if the row were laid out with the smaller button.
  EXPECT_EQ(c.bounds({"after"}), after);
  c.up({390, 90});  // released anywhere: grows back with the 0.18-s spring
  c.advance(0.36);
  // Exact equality works because a finished spring returns its target and not a value close to it.
  EXPECT_EQ(c.bounds({"save"}), save);

  // The icon-only button still reports its label; every button is a Tab stop.
  bool labelled = false;
  // Looks through the accessibility nodes, since a hidden label is not to be found among the drawn
  // texts.
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::Button && n.props.label == "Settings") labelled = true;
  EXPECT_TRUE(labelled);

  // A disabled quiet button: 45 %, no pointing hand, no Tab stop, no clicks.
  *quiet_disabled = true;
  c.frame();
  const Point more = c.centre({"more"});
  c.click(more);
  // Still the one click from the start: neither the release away from Save nor the click on the
  // disabled button has added an entry.
  EXPECT_EQ(log->size(), 1u);
  c.move(more);
  EXPECT_EQ(c.w->cursor_style(), CursorStyle::Arrow);
  bool faded = false;
  // A faded control is drawn inside an opacity group, so the scene holds a PushOpacity with the
  // factor itself.
  for (const auto& p : c.w->scene().primitives())
    if (auto* o = std::get_if<PushOpacity>(&p); o && std::abs(o->opacity - 0.45f) < 1e-4) faded = true;
  EXPECT_TRUE(faded);
  c.move(save.center());
  EXPECT_EQ(c.w->cursor_style(), CursorStyle::PointingHand);
  std::vector<std::string> focused;
  // Three Tabs for two stops, so the list also shows the order wrapping round. More would appear
  // between Save and Settings if it could still take focus.
  for (int i = 0; i < 3; ++i) {
    c.tab();
    for (const auto& n : c.w->accessibility_nodes())
      if (n.focused) focused.push_back(n.props.label);
  }
  EXPECT_EQ(focused, (std::vector<std::string>{"Save", "Settings", "Save"}));
}

TEST_F(Controls, BadgeOnlyWithACount) {
  auto count = std::make_shared<std::size_t>(0);
  c.open({300, 60}, [=](Window&, App&) -> AnyElement {
    return div().p(px(10)).child(AccessoryButton("b", "Inbox").count(*count));
  });
  // Searches the texts of the last drawn scene, so a frame has to be drawn after each change of
  // the count.
  auto has_text = [&](const std::string& s) {
    for (const auto& p : c.w->scene().primitives())
      if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == s) return true;
    return false;
  };
  // The width without a badge, to compare with once there is one. A count of 0 draws no text and
  // not an empty pill.
  const float plain = c.bounds({"b"}).size.width;
  EXPECT_FALSE(has_text("0"));
  *count = 12;
  c.frame();
  EXPECT_TRUE(has_text("12"));
  EXPECT_GT(c.bounds({"b"}).size.width, plain + 10);
  // The pill is the accent colour.
  bool pill = false;
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p);
        q && q->background && q->background->color == kLight.colors.accent)
      pill = true;
  EXPECT_TRUE(pill);
}

TEST_F(Controls, FocusRingOnlyForKeyboardFocus) {
  c.open({200, 80}, [=, this](Window&, App&) -> AnyElement {
    return div().p(px(20)).child(ui::PrimaryButton("go", "Go").on_click(logger("go")));
  });
  // Recognises the ring by its border, 3 px wide as the ring's spread; no other quad in this small
  // page may have that width.
  auto ring_shown = [&] {
    for (const auto& p : c.w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->border_widths.top == 3) return true;
    return false;
  };
  const Bounds b = c.bounds({"go"});
  EXPECT_FALSE(ring_shown());
  c.tab();
  EXPECT_TRUE(ring_shown());
  // The halo lies 3 px around the button.
  QImage img = c.image();
  // The same sample points as in the contrast test. This page paints no background, so a pixel
  // beyond the halo is fully transparent and alpha alone tells the two apart.
  QColor halo = img.pixelColor(int(b.origin.x) - 2, int(b.center().y));
  QColor page = img.pixelColor(int(b.origin.x) - 8, int(b.center().y));
  EXPECT_GT(halo.alpha(), 100);
  EXPECT_EQ(page.alpha(), 0);
  // A mouse press hides it; the focus itself stays.
  c.click(b.center());
  EXPECT_FALSE(ring_shown());
  EXPECT_EQ(*log, (std::vector<std::string>{"go"}));
  // With a single stop, Tab comes back to the same button, and the ring returns because the focus
  // now comes from the keyboard again.
  c.tab();
  EXPECT_TRUE(ring_shown());
}

TEST_F(Controls, PrimaryButtonDisabledAndBusy) {
  auto enabled = std::make_shared<bool>(false);
  auto busy = std::make_shared<bool>(false);
  c.open({300, 80}, [=, this](Window&, App&) -> AnyElement {
    // Built anew on each draw from the two flags, so flipping a flag and drawing a frame is all it
    // takes to change the button.
    auto b = ui::PrimaryButton("submit", "Submit")
                 .icon(ui::icon::IconName::Check)
                 .enabled(*enabled)
                 .on_click(logger("submit"));
    return div().p(px(20)).child(*busy ? std::move(b).busy(8) : std::move(b));
  });
  const Point p = c.centre({"submit"});
  // Clicking a disabled button must leave the log empty; the same point is clicked again once it
  // is enabled.
  c.click(p);
  EXPECT_TRUE(log->empty());
  c.move(p);
  EXPECT_EQ(c.w->cursor_style(), CursorStyle::Arrow);
  *enabled = true;
  c.frame();
  // Measured enabled and unpressed, as the reference for the pressed width.
  const Bounds natural = c.bounds({"submit"});
  c.click(p);
  EXPECT_EQ(log->size(), 1u);
  // Held down: 88 % or 90 % opacity and 98 % scale.
  c.down(p);
  c.advance(1);
  // The harness is light, so the pressed opacity to look for is 0.9.
  bool dimmed = false;
  for (const auto& prim : c.w->scene().primitives())
    if (auto* o = std::get_if<PushOpacity>(&prim); o && std::abs(o->opacity - 0.9f) < 1e-3) dimmed = true;
  EXPECT_TRUE(dimmed);
  EXPECT_NEAR(c.bounds({"submit"}).size.width, natural.size.width * 0.98f, 1.0f) << "laid out at 98 %";
  c.up(p);
  // Busy: the spinner between icon and label, children 8 px apart; the spinner keeps drawing.
  c.advance(1);
  // Taken after a second of rest, when the release has finished, so the shrunken face does not
  // spoil the comparison. No frames are wanted by then, so the later request must come from the
  // spinner.
  const float idle_width = c.bounds({"submit"}).size.width;
  EXPECT_FALSE(c.w->needs_draw());
  *busy = true;
  c.frame();
  // The spinner adds its 16 px. Two gaps of 8 replace the single gap of 6 between icon and label,
  // so the button grows by 16 + 16 - 6 = 26.
  EXPECT_NEAR(c.bounds({"submit"}).size.width, idle_width + 16 + 2 * 8 - 6, 1.5);
  EXPECT_TRUE(c.w->needs_draw());
}

TEST_F(Controls, SystemAndCloseButtons) {
  c.open({300, 80}, [=, this](Window&, App&) -> AnyElement {
    return div()
        .flex_row()
        .gap(px(10))
        .p(px(10))
        .child(ui::SystemButton{"sys", "Open", logger("sys"), true})
        .child(ui::SystemButton{"sys-off", "Off", logger("off"), false})
        .child(ui::CloseButton{"close", logger("close")});
  });
  EXPECT_EQ(c.bounds({"sys"}).size.height, 24);
  EXPECT_EQ(c.bounds({"close"}).size, (Size{24, 24}));
  c.click(c.centre({"sys"}));
  c.click(c.centre({"sys-off"}));
  c.click(c.centre({"close"}));
  // The disabled system button got a click as well, and its missing entry shows that the click was
  // dropped.
  EXPECT_EQ(*log, (std::vector<std::string>{"sys", "close"}));
  bool close = false;
  // The close button has only an icon, so its name must come from the label, with the same word as
  // its description.
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::Button && n.props.label == "Close" && n.props.description == "Close")
      close = true;
  EXPECT_TRUE(close);
}

TEST_F(Controls, SwitchReportsTheNegationAndNeverFlipsItself) {
  auto on = std::make_shared<bool>(false);
  auto enabled = std::make_shared<bool>(true);
  // Records what the switch asks for. The handler leaves on alone, so the tests can tell a request
  // from a change.
  auto asked = std::make_shared<std::vector<bool>>();
  c.open({100, 40}, [=](Window&, App&) -> AnyElement {
    return div().p(px(10)).child(ui::Switch("sw", "Submit", *on, [asked](bool v, Window&, App&) {
                                   asked->push_back(v);
                                 }).enabled(*enabled));
  });
  const Bounds b = c.bounds({"sw"});
  EXPECT_EQ(b.size, (Size{36, 20}));
  // The thumb's position within the switch. The loop lets the last match win, and -1 means that no
  // such quad was drawn.
  auto thumb_left = [&] {
    // The thumb is the last 16 x 16 quad.
    float x = -1;
    for (const auto& p : c.w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds.size == Size{16, 16})
        x = q->bounds.origin.x - b.origin.x;
    return x;
  };
  EXPECT_FLOAT_EQ(thumb_left(), 2);
  c.click(b.center());
  // The switch was off, so it asks for true: the value handed over is the wanted one and not the
  // current one.
  EXPECT_EQ(*asked, (std::vector<bool>{true}));
  c.advance(1);
  EXPECT_FLOAT_EQ(thumb_left(), 2);  // not flipped until the page says so
  *on = true;
  c.frame();
  // Half the response time of 0.26 s, so the thumb is surely between its ends: 2 on the left and
  // 36 - 16 - 2 = 18 on the right.
  c.advance(0.13);
  const float mid = thumb_left();
  EXPECT_GT(mid, 2);
  EXPECT_LT(mid, 18);
  // Reversed mid-way: from where it is, never past either end.
  *on = false;
  c.frame();
  EXPECT_NEAR(thumb_left(), mid, 0.05);
  float lowest = 100;
  // Forty steps of 0.016 s make 0.64 s, long enough to come to rest. Reading each step catches a
  // thumb that first runs on to the right with its old speed or swings past the left end.
  for (int i = 0; i < 40; ++i) {
    c.advance(0.016);
    lowest = std::min(lowest, thumb_left());
    EXPECT_LE(thumb_left(), mid + 1e-3);
  }
  EXPECT_GE(lowest, 2 - 1e-3);
  EXPECT_FLOAT_EQ(thumb_left(), 2);
  c.click(b.center());
  // Asks for true a second time, because the page has set the value back to off in the meantime.
  EXPECT_EQ(*asked, (std::vector<bool>{true, true}));
  // The spring (stiffness 584, damping 48.33) is at rest once within 0.001 of its end, about 0.38 s on.
  *on = true;
  c.frame();
  c.advance(0.37);
  // At 0.37 s the thumb is still a fraction short of 18; 0.02 s later it has snapped to the end
  // and no more frames are wanted.
  EXPECT_TRUE(c.w->needs_draw());
  EXPECT_LT(thumb_left(), 18);
  c.advance(0.02);
  EXPECT_FLOAT_EQ(thumb_left(), 18);
  EXPECT_FALSE(c.w->needs_draw());
  *on = false;
  c.frame();
  c.advance(1);
  bool a11y = false;
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::Switch && n.props.label == "Submit" && n.props.toggled == false) a11y = true;
  EXPECT_TRUE(a11y);
  // Disabled: 45 %, no pointing hand, ignores clicks.
  *enabled = false;
  c.frame();
  // The click also leaves the pointer on the switch, so the arrow below is the cursor over a
  // disabled switch and not over empty space.
  c.click(b.center());
  EXPECT_EQ(asked->size(), 2u);
  EXPECT_EQ(c.w->cursor_style(), CursorStyle::Arrow);
}

enum class Range { Week, Month };

TEST_F(Controls, SegmentedThumbSpringsToIndexOverN) {
  auto selected = std::make_shared<Range>(Range::Month);
  auto asked = std::make_shared<std::vector<Range>>();
  // Finds the thumb by its corner radius of 6 and gives its left edge as a share of the layer's
  // width, so the result does not depend on the track's size. -1 means that no thumb was drawn.
  auto fraction_of = [&](float track_x, float layer_w) {
    for (const auto& p : c.w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->corner_radii.top_left == 6)
        return (q->bounds.origin.x - track_x) / layer_w;
    return -1.f;
  };
  c.open({320, 60}, [=](Window&, App&) -> AnyElement {
    return div().p(px(10)).child(ui::SegmentedControl<Range>(
        "range", {{Range::Week, "Week"}, {Range::Month, "A month, longer label"}}, *selected,
        [asked](const Range& r, Window&, App&) { asked->push_back(r); }));
  });
  const Bounds track = c.bounds({"range"});
  const float layer_x = track.origin.x + 2, layer_w = track.size.width - 2;  // border, then the 1-px inset
  // Index 1 of 2 segments is 1/2. It is there on the first draw, without sliding in.
  EXPECT_NEAR(fraction_of(layer_x, layer_w), 0.5f, 1e-4);
  // Thumb and segments line up: same width and left edge.
  const Bounds seg0 = c.bounds({"range", 0}), seg1 = c.bounds({"range", 1});
  // The labels differ much in length, yet the segments are equally wide; the thumb's index / n
  // position relies on that.
  EXPECT_NEAR(seg0.size.width, seg1.size.width, 0.01);
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->corner_radii.top_left == 6) {
      EXPECT_NEAR(q->bounds.size.width, seg1.size.width, 0.01);
      EXPECT_NEAR(q->bounds.origin.x, seg1.origin.x, 0.01);
    }
  // A click on the selected segment asks for the same value; the control does not change.
  c.click(seg1.center());
  c.click(seg0.center());
  // Both clicks are reported, even the one on the segment already selected. The thumb stays at one
  // half because only the page can change the selection.
  EXPECT_EQ(*asked, (std::vector<Range>{Range::Month, Range::Week}));
  EXPECT_NEAR(fraction_of(layer_x, layer_w), 0.5f, 1e-4);
  // Selected by the page: slides to 0 with the 0.28-s spring.
  *selected = Range::Week;
  c.frame();
  c.advance(0.28);
  const float f = fraction_of(layer_x, layer_w);
  // The way is one half long. After one response time a share of (1 + 2 pi) e^(-2 pi), about
  // 0.0136, is left, so the thumb stands near 0.0068.
  EXPECT_NEAR(f, 0.5f * (1 + 2 * M_PI) * std::exp(-2 * M_PI), 2e-3);
  // The total of 0.57 s is just past twice the response, 0.56 s, so the spring has ended.
  c.advance(0.29);
  EXPECT_NEAR(fraction_of(layer_x, layer_w), 0, 1e-5);
  EXPECT_FALSE(c.w->needs_draw());
  int radios = 0, checked = 0;
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::RadioButton) ++radios, checked += n.props.selected == true;
  // Each segment is a radio button to assistive tools, and exactly one of them may be selected.
  EXPECT_EQ(radios, 2);
  EXPECT_EQ(checked, 1);
}

TEST_F(Controls, SegmentedWithoutAMatchOrOptions) {
  // Shared so that the test can empty the list later; the root passes the current list to a new
  // control on each draw.
  auto options = std::make_shared<std::vector<std::pair<std::string, std::string>>>(
      std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}, {"c", "C"}});
  c.open({320, 60}, [=](Window&, App&) -> AnyElement {
    return div().p(px(10)).child(
        ui::SegmentedControl<std::string>("s", *options, "zzz", [](auto&, Window&, App&) {}));
  });
  const Bounds seg0 = c.bounds({"s", 0});
  // Starts as false, so the check also fails if no thumb is drawn at all.
  bool under_first = false;
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->corner_radii.top_left == 6)
      under_first = std::abs(q->bounds.origin.x - seg0.origin.x) < 0.01;
  EXPECT_TRUE(under_first);
  // Without options there is no segment to divide the width by, and the control still has to lay
  // out.
  options->clear();
  c.frame();
  const Bounds track = c.bounds({"s"});
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->corner_radii.top_left == 6) {
      EXPECT_NEAR(q->bounds.size.width, track.size.width - 2 - 2, 0.01);  // the whole layer less the gap
    }
}

TEST_F(Controls, HelpTooltipReplacesAndSitsNearThePointer) {
  auto text = std::make_shared<std::string>("Search (Ctrl+F)");
  c.open({300, 200}, [=](Window&, App&) -> AnyElement {
    // Help is set twice on one element, so the outer call with the changing text has to win over
    // "first".
    auto target =
        ui::Help::help(ui::Help::help(div().id("t").w(px(200)).h(px(40)).role(Role::Button), "first"), *text);
    return div()
        .child(std::move(target))
        .child(div().id("low").absolute().top(px(180)).left(px(0)).size(px(20)).child(
            ui::Help::help(div().id("lowt").size(px(20)), "Near the edge")));
  });
  // The card as the last frame shows it, or nothing; it is found by its role because its place is
  // what is being tested.
  auto card = [&]() -> std::optional<Bounds> {
    for (const auto& n : c.w->accessibility_nodes())
      if (n.props.role == Role::Tooltip) return n.bounds;
    return std::nullopt;
  };
  // The card waits: it is absent right after the move and there half a second later. The pointer
  // at {100, 10} puts its top centre at {108, 30}.
  c.move({100, 10});
  EXPECT_FALSE(card());
  c.advance(0.5);
  auto b = card();
  ASSERT_TRUE(b);
  // Its top centre 8 px right of and 20 px below the pointer.
  EXPECT_NEAR(b->center().x, 108, 0.5);
  EXPECT_NEAR(b->origin.y, 30, 0.5);
  for (const auto& n : c.w->accessibility_nodes()) {
    if (n.props.role == Role::Tooltip) {
      EXPECT_EQ(n.props.label, "Search (Ctrl+F)");
    }
  }
  // The second text replaced the first as the description too.
  bool described = false;
  // Any node may carry the description, since it belongs to the element under the pointer rather
  // than to the card.
  for (const auto& n : c.w->accessibility_nodes()) described |= n.props.description == "Search (Ctrl+F)";
  EXPECT_TRUE(described);
  // It stays where it appeared while the pointer moves on the element.
  c.move({120, 20});
  EXPECT_NEAR(card()->center().x, 108, 0.5);
  // A long text stays on one line.
  *text = "A rather long help text that does not wrap at all, whatever the window";
  // At y = 100 the pointer is off the 40 px high element, which ends the first card. Coming back
  // starts the wait again and shows the new text.
  c.move({200, 100});
  c.move({10, 10});
  c.advance(0.5);
  EXPECT_LT(card()->size.height, 50);
  // Wider than the 300 px window, so the window's width does not make the text wrap.
  EXPECT_GT(card()->size.width, 300);
  // Near the bottom edge it goes above the pointer.
  c.move({10, 190});
  c.advance(0.5);
  b = card();
  ASSERT_TRUE(b);
  // The pointer is at y = 190 in a window 200 high, so there is no room 20 px below it. The card's
  // lower edge goes 4 px above the pointer instead, to 186.
  EXPECT_NEAR(b->origin.y + b->size.height, 186, 0.5);
  c.move({200, 100});
  // Leaving the element takes the card away at once, without a delay.
  EXPECT_FALSE(card());
}

TEST_F(Controls, AHelpTooltipFittingNeitherBelowNorAboveStaysInTheWindow) {
  c.open({300, 60}, [=](Window&, App&) -> AnyElement {
    return div().size_full().child(ui::Help::help(div().id("t").size_full().role(Role::Button), "Help"));
  });
  c.move({150, 30});
  c.advance(0.5);
  std::optional<Bounds> card;
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::Tooltip) card = n.bounds;
  ASSERT_TRUE(card);
  // Neither 20 px below the pointer nor above its anchor box leaves room for it.
  ASSERT_GT(card->size.height, 34);
  EXPECT_GE(card->origin.y, 0);
  EXPECT_LE(card->origin.y + card->size.height, 60.01f);
  // Only the vertical place gives way; sideways it keeps its 8 px offset from the pointer at x =
  // 150.
  EXPECT_NEAR(card->center().x, 158, 0.5);
}

TEST_F(Controls, EmptyHelpTextStillMakesACard) {
  // Rendered directly, without an element under the pointer, so there is no delay to wait for.
  ui::HelpTooltip tip{"", {100, 100}};
  c.open({300, 300}, [=](Window&, App&) -> AnyElement { return div().child(tip.render()); });
  bool found = false;
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.role == Role::Tooltip) {
      found = true;
      // With no text, what is left is 14 px on either side and 2 px more, 30 in all.
      EXPECT_NEAR(n.bounds.size.width, 2 * 14 + 2, 0.5);
    }
  EXPECT_TRUE(found);
}

TEST_F(Controls, SpinnerAndWaveformAskForFramesOnlyWhileShown) {
  auto shown = std::make_shared<int>(1);
  c.open({200, 100}, [=](Window&, App&) -> AnyElement {
    auto root = div().flex_row();
    // child adds to root in place, so its result can be dropped and root returned below.
    if (*shown == 1) std::move(root).child(ui::Spinner{black(), 16}.render());
    if (*shown == 2) std::move(root).child(div().w(px(140)).h(px(28)).child(ui::Waveform{}.render()));
    return root;
  });
  EXPECT_TRUE(c.w->needs_draw());
  c.advance(1.0 / 12);
  EXPECT_TRUE(c.w->needs_draw());
  *shown = 2;
  c.frame();
  EXPECT_TRUE(c.w->needs_draw());
  int bars = 0;
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds.size.width == 3) ++bars;
  EXPECT_EQ(bars, 20);
  *shown = 0;
  c.frame();
  // Once neither is drawn, nothing may go on asking for frames, or an idle window would keep
  // redrawing.
  EXPECT_FALSE(c.w->needs_draw());
}

TEST_F(Controls, TrackedTextLineHeightsAndFit) {
  auto min_scale = std::make_shared<float>(1);
  auto width = std::make_shared<float>(1000);
  ui::TrackedText base;
  base.text = "Statistics";
  base.color = rgb(0x3366CC);
  base.size = 24;
  base.face = ui::Face::NotoSerif;
  base.tracking = 1.2f;
  // Measures without a window; 16 is the rem size. The width is used below to set boxes of a half
  // and a quarter of what the text needs.
  auto m = base.measure(c.app(), 16);
  EXPECT_EQ(m.line_height, 29);  // Noto Serif 24 px
  c.open({400, 100}, [=](Window&, App&) -> AnyElement {
    // Each draw works on a copy, because the text is moved into the tree and base is needed again.
    ui::TrackedText t = base;
    t.min_scale = *min_scale;
    return div().flex_row().child(
        div().id("box").flex_row().items_start().w(px(*width)).flex_shrink_0().child(std::move(t)));
  });
  // Returns the whole size of the text's node, width included, and an empty size if the text was
  // not found.
  auto text_height = [&] {
    for (const auto& n : c.w->accessibility_nodes())
      if (n.props.value == "Statistics") return n.bounds.size;
    return Size{};
  };
  EXPECT_NEAR(text_height().width, m.width, 0.5);
  EXPECT_EQ(text_height().height, 29);
  // min_scale 1 never shrinks.
  *width = m.width / 2;
  c.frame();
  EXPECT_EQ(text_height().height, 29);
  // 0.5 in half the width: laid out at half size; a quarter stops at 0.5.
  *min_scale = 0.5f;
  c.frame();
  // Half the width asks for a scale of 0.5, and 29 x 0.5 is 14.5. A quarter would need 0.25, or
  // 7.25, but min_scale holds it at 14.5, so the text then overflows its box.
  EXPECT_NEAR(text_height().height, 14.5, 0.01);
  *width = m.width / 4;
  c.frame();
  EXPECT_NEAR(text_height().height, 14.5, 0.01);
  // Every glyph is painted in the text's colour.
  int glyphs = 0;
  for (const auto& p : c.w->scene().primitives())
    if (auto* g = std::get_if<GlyphPrim>(&p)) {
      EXPECT_EQ(g->color, base.color);
      ++glyphs;
    }
  // Ten letters and ten glyphs, so no two are joined into a ligature.
  EXPECT_EQ(glyphs, 10);
  QImage img = c.image();
  int blue = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < int(m.width); ++x) {
      QColor px = img.pixelColor(x, y);
      // The text colour has 204 blue and 51 red, so the margin of 60 also counts glyph edges that
      // are partly covered, while the alpha bound leaves out the faintest.
      blue += px.alpha() > 100 && px.blue() > px.red() + 60;
    }
  EXPECT_GT(blue, 20);
  // Tracking: glyph i moves i x tracking beyond its shaped place.
  auto run = base.glyph_run({{0, 0}, {m.width, m.line_height}}, *c.w, c.app());
  ASSERT_EQ(run.origins.size(), 10u);
  // The difference over nine gaps is 9 x 1.2 = 10.8, so these origins carry the tracking alone and
  // not the glyphs' own advance.
  EXPECT_NEAR(run.origins[9].x - run.origins[0].x, 9 * 1.2f, 1e-4);
  // Sizes outside the tables, Instrument Serif and the empty text.
  struct Row {
    ui::Face face;
    float size, line;
  };
  for (auto r :
       {Row{ui::Face::Inter, 80, 94}, Row{ui::Face::NotoSansMono, 7.75f, 9}, Row{ui::Face::Inter, 13, 16},
        Row{ui::Face::InstrumentSerif, 40, 52}, Row{ui::Face::NotoSerif, 26, 31}}) {
    ui::TrackedText t;
    t.face = r.face;
    t.size = r.size;
    // An empty text has no width but keeps the line height of its face and size, so a line does
    // not collapse while its text is missing.
    t.text = "";
    auto em = t.measure(c.app(), 16);
    EXPECT_EQ(em.line_height, r.line) << int(r.face) << " " << r.size;
    EXPECT_EQ(em.width, 0);
  }
}

TEST_F(Controls, SheetTitleKeyCapAndMark) {
  c.open({500, 120}, [=](Window&, App&) -> AnyElement {
    return div()
        .flex_col()
        .child(ui::SheetTitle{"Transcription", ui::CloseButton{"close", nullptr}})
        .child(div().flex_row().gap(px(8)).child(ui::KeyCap{"Ctrl"}).child(ui::mark::TavrinMark{}));
  });
  bool heading = false, mark = false;
  for (const auto& n : c.w->accessibility_nodes()) {
    heading |= n.props.role == Role::Heading && n.props.label == "Transcription";
    mark |= n.props.label == "Tavrin";
  }
  EXPECT_TRUE(heading);
  EXPECT_TRUE(mark);
  // The close button sits at the right end, 24 px in, vertically centred.
  const Bounds close = c.bounds({"close"});
  // The window is 500 wide, so the button's right edge is at 476.
  EXPECT_NEAR(close.origin.x + close.size.width, 500 - 24, 0.5);
  // The row is the title's 29 px line with 18 px above and below, 65 in all, so its middle is at
  // 32.5.
  EXPECT_NEAR(close.center().y, (18 + 29 + 18) / 2.0, 0.5);
  int bars = 0;
  for (const auto& p : c.w->scene().primitives())
    if (auto* q = std::get_if<QuadPrim>(&p); q && q->bounds.size.width == 2) ++bars;
  EXPECT_EQ(bars, 5);
}

}  // namespace
}  // namespace tavrin
