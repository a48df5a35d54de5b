/*
 * Pins the embedded assets, text metrics, colours and animation curves of the interface to known
 * values. Inputs are passed straight in and results compared at once, so the tests share no state
 * and can run in any order. Several tests walk a local table of rows, each holding an input and
 * its expected result; a new case is a new row. The asset counts are literals, so adding or
 * removing an embedded file means changing them here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "interface/assets/asset_table.h"
#include "interface/assets/assets.h"
#include "interface/theme/colors.h"
#include "interface/theme/motion.h"
#include "interface/ui/icon.h"
#include "interface/ui/tween.h"
#include "interface/ui/typography.h"

namespace tavrin {
namespace {

using assets::Assets;
using framework::Hsla;
using ui::Face;

TEST(Assets, TableIsSortedAndComplete) {
  auto table = assets::asset_table();
  ASSERT_EQ(table.size(), 64u);
  // The comparison is strict, so two equal neighbours fail too: the paths are unique as well as
  // sorted.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const auto& e : table) EXPECT_FALSE(e.bytes.empty()) << e.path;
  // Icons are the stroked 24 x 24 outlines that a colour can tint.
  auto x = Assets::get("icons/x.svg");
  ASSERT_TRUE(x);
  // The view takes its length from the asset, so the bytes need no terminating zero.
  std::string_view svg(reinterpret_cast<const char*>(x->data()), x->size());
  EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos);
  EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string_view::npos);
  // Font files start with a TrueType or OpenType signature.
  for (auto font : Assets::load_fonts()) {
    std::string_view head(reinterpret_cast<const char*>(font.data()), 4);
    // The explicit length 4 matters: the signature begins with a zero byte, and a view made from
    // the bare literal would end there and be empty.
    EXPECT_TRUE(head == std::string_view("\0\1\0\0", 4) || head == "OTTO") << head;
  }
}

TEST(Assets, LookupAndListing) {
  Assets a;
  struct Row {
    const char* path;
    bool found;
  };
  // Lookup takes either slash as the separator but is case-sensitive in both folder and extension.
  // An unknown or empty path gives no value.
  for (auto r : {Row{"icons/search.svg", true}, Row{"icons\\search.svg", true},
                 Row{"Icons/search.svg", false}, Row{"icons/search.SVG", false},
                 Row{"fonts/Inter-Bold.otf", true}, Row{"fonts/missing.ttf", false}, Row{"", false}})
    EXPECT_EQ(Assets::get(r.path).has_value(), r.found) << r.path;
  // Where get() returns no value for a missing path, load() returns empty bytes.
  EXPECT_TRUE(a.load("icons/none.svg").empty());
  EXPECT_EQ(Assets::get("icons\\search.svg")->data(), Assets::get("icons/search.svg")->data());  // no copy

  // A folder may be named with or without its trailing slash, and the two folders add up to the
  // whole table: 56 + 8 = 64.
  EXPECT_EQ(a.list("icons").size(), 56u);
  EXPECT_EQ(a.list("fonts/").size(), 8u);
  auto all = a.list("");
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.front(), "fonts/InstrumentSerif-Italic.ttf");
  EXPECT_EQ(all.back(), "icons/x.svg");
  // Unlike get(), list() does not take a backslash for a slash, so this prefix matches nothing.
  EXPECT_TRUE(a.list("icons\\").empty());
  EXPECT_EQ(Assets::load_fonts().size(), 8u);
}

TEST(Icon, EveryNameHasAnEmbeddedFileAndItsBox) {
  // The cast relies on the icon names being numbered from 0 to kIconCount - 1 without gaps.
  for (int i = 0; i < ui::icon::kIconCount; ++i) {
    auto p = ui::icon::path(static_cast<ui::icon::IconName>(i));
    EXPECT_TRUE(Assets::get(p)) << p;
  }
  // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
  // commas into several macro arguments.
  EXPECT_EQ((ui::icon::Icon{14, {}, ui::icon::IconName::X}.box_px()), 16);
  EXPECT_EQ((ui::icon::Icon{20, {}, ui::icon::IconName::X}.box_px()), 23);
}

TEST(Typography, LineHeights) {
  struct Row {
    Face face;
    float size;
    float expected;
  };
  // Heights come out whole, but they do not always grow with the size: Noto Serif gives 26 at 21
  // and 25 at 21.5. Multiplying the size by one factor and rounding could never fall like that, so
  // do not simplify the calculation to it.
  const Row rows[] = {
      {Face::Inter, 13, 16},
      {Face::NotoSerif, 26, 31},
      {Face::Inter, 72, 85},
      {Face::NotoSerif, 72, 86},
      {Face::Inter, 72.25f, 85},
      {Face::Inter, 80, 94},
      {Face::Inter, 7.8f, 10},
      {Face::Inter, 7.75f, 9},
      {Face::InstrumentSerif, 40, 52},
      {Face::NotoSerif, 21, 26},
      {Face::NotoSerif, 21.5f, 25},
      {Face::NotoSansMono, 8, 10},
      {Face::NotoSansMono, 15.5f, 19},
      {Face::Inter, 16, 19},
      {Face::NotoSerif, 8.5f, 11},
      {Face::Inter, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
  };
  for (const auto& r : rows) {
    float got = ui::line_height_px(r.face, r.size);
    // NaN is unequal to itself, so EXPECT_EQ would fail on the NaN row even when the result is
    // right.
    if (std::isnan(r.expected))
      EXPECT_TRUE(std::isnan(got));
    else
      EXPECT_EQ(got, r.expected) << int(r.face) << " at " << r.size;
  }
}

TEST(Typography, TypefaceSetsOnlyTheFourTextProperties) {
  // Colour and italic are set beforehand so that the checks below can show that typeface() leaves
  // them alone.
  auto d = ui::Typography::typeface(framework::div().text_color(framework::white()).italic(), Face::Inter, 13,
                                    400);
  const auto& t = d.get_style().text;
  EXPECT_EQ(*t.font_family, "Inter");
  EXPECT_EQ(*t.font_weight, 400);
  // Sizes are stored in rems of 16 px: 13 / 16 = 0.8125, and the 16 px line height of Inter at 13
  // is 1 rem.
  EXPECT_EQ(*t.font_size, framework::rems(0.8125f));
  EXPECT_EQ(*t.line_height, framework::rems(1));
  EXPECT_EQ(*t.color, framework::white());
  EXPECT_EQ(*t.font_style, framework::FontStyle::Italic);
  // A second call replaces the earlier face and sizes. It moves from d, which t refers into, so t
  // must not be read after this line.
  auto again = ui::Typography::typeface(std::move(d), Face::NotoSerif, 26, 700);
  EXPECT_EQ(*again.get_style().text.font_family, "Noto Serif");
  EXPECT_EQ(*again.get_style().text.line_height, framework::rems(31.f / 16));
}

TEST(Palette, HexValuesConvertToHsla) {
  struct Row {
    std::uint32_t hex;
    float h, s, l;
  };
  // Expected values from Python's colorsys.rgb_to_hls.
  const Row rows[] = {
      {0x84997A, 0.2796f, 0.1319f, 0.5392f},
      {0x141511, 0.2083f, 0.1053f, 0.0745f},
      {0xF5F2ED, 0.1042f, 0.2857f, 0.9451f},
      {0xFF453A, 0.0093f, 1.0f, 0.6137f},
      {0xFF3B30, 0.0089f, 1.0f, 0.5941f},
      {0x30D158, 0.3747f, 0.6364f, 0.5039f},
      {0xFF9500, 0.0974f, 1.0f, 0.5f},
      {0xFFFFFF, 0, 0, 1},
      {0x000000, 0, 0, 0},
      {0xFF00FF, 0.8333f, 1, 0.5f},
  };
  for (const auto& r : rows) {
    Hsla c = Hsla::from_rgb_hex(r.hex);
    // Hue is a fraction of a full turn. For 0x84997A (132, 153, 122) green is largest: ((122 -
    // 132) / 31 + 2) / 6 = 0.2796. Magenta would come out at -1/6 and is wrapped to 0.8333; greys
    // have no hue and use 0.
    EXPECT_NEAR(c.h, r.h, 1e-3) << std::hex << r.hex;
    EXPECT_NEAR(c.s, r.s, 1e-3) << std::hex << r.hex;
    // Lightness is the mean of the largest and smallest channel: (153 + 122) / 510 = 0.5392.
    EXPECT_NEAR(c.l, r.l, 1e-3) << std::hex << r.hex;
    EXPECT_EQ(c.a, 1);
    auto back = c.to_rgba();
    // The way back must land within 0.01 of the original byte, so rounding recovers the hex value.
    EXPECT_NEAR(back.r * 255, (r.hex >> 16) & 0xff, 0.01);
    EXPECT_NEAR(back.g * 255, (r.hex >> 8) & 0xff, 0.01);
    EXPECT_NEAR(back.b * 255, r.hex & 0xff, 0.01);
  }
}

TEST(Palette, AppearancesShareTheAccents) {
  using theme::colors::Colors;
  auto d = Colors::dark(), l = Colors::light(), s = Colors::shared();
  EXPECT_EQ(d.accent, l.accent);
  EXPECT_EQ(d.accent_lightest, s.accent_lightest);
  EXPECT_EQ(s.text_primary, framework::black());
  EXPECT_EQ(d.text_primary, Hsla::from_rgb_hex(0xF5F2ED));
  EXPECT_EQ(l.text_primary, Hsla::from_rgb_hex(0x2E2B26));
  EXPECT_EQ(l.danger, Hsla::from_rgb_hex(0xFF3B30));
}

TEST(Palette, MixedAndBrightened) {
  using theme::colors::brightened;
  using theme::colors::mixed;
  Hsla a = Hsla::from_rgb_hex(0x84997A), b{0.6f, 0.5f, 0.25f, 0.5f};
  EXPECT_EQ(mixed(a, b, 0), a);
  // The fraction is clamped to 0 to 1: -1 acts as 0 and 7 as 1. At the ends the input colour comes
  // back exactly, alpha included.
  EXPECT_EQ(mixed(a, b, -1), a);
  EXPECT_EQ(mixed(a, b, 1), b);
  EXPECT_EQ(mixed(a, b, 7), b);
  auto half = mixed(framework::black(), framework::white(), 0.5f).to_rgba();
  EXPECT_NEAR(half.r, 0.5f, 1e-5);
  // Alpha is mixed as well: a quarter of the way from 1 to 0 is 0.75.
  EXPECT_NEAR(mixed(framework::black(), framework::black().opacity(0), 0.25f).a, 0.75f, 1e-6);
  // Lightness stops at its limits, so white cannot get lighter nor black darker, and the alpha is
  // kept.
  EXPECT_EQ(brightened(framework::white(), 0.3f), framework::white());
  EXPECT_EQ(brightened(framework::black(), -0.3f), framework::black());
  EXPECT_EQ(brightened(b, 0.2f).a, 0.5f);
  EXPECT_NEAR(brightened(framework::black(), 0.25f).l, 0.25f, 1e-6);
}

TEST(Motion, CubicBezier) {
  using namespace theme::motion;
  struct Row {
    float x1, y1, x2, y2, p, expected;
  };
  // The input p is the curve's x, not its parameter, so the parameter has to be found before y can
  // be read. With 0, 0, 1, 1 both coordinates follow the same polynomial, hence 0.3 gives 0.3.
  // Values of p outside 0 to 1 are clamped.
  const Row rows[] = {
      {0.42f, 0, 0.58f, 1, 0, 0},
      {0.42f, 0, 0.58f, 1, 1, 1},
      {0.42f, 0, 0.58f, 1, 0.5f, 0.5f},
      {0, 0, 0.58f, 1, 0.5f, 0.6847f},
      {0.25f, 0.1f, 0.25f, 1, 0.5f, 0.8024f},  // CSS "ease"
      {0.42f, 0, 1, 1, 0.5f, 0.3153f},
      {0, 0, 1, 1, 0.3f, 0.3f},
      {0.42f, 0, 0.58f, 1, -2, 0},
      {0.42f, 0, 0.58f, 1, 3, 1},
      {0.42f, 0, 0.58f, 1, 0.25f, 0.1291f},
  };
  for (const auto& r : rows)
    EXPECT_NEAR(cubic_bezier(r.x1, r.y1, r.x2, r.y2, r.p), r.expected, 2e-4)
        << r.x1 << "," << r.x2 << " at " << r.p;
  EXPECT_EQ(ease_out(0), 0);
  EXPECT_EQ(ease_out(1), 1);
  EXPECT_NEAR(ease_in_out(0.5f), 0.5f, 1e-6);
  // The curve runs out in the first half and back in the second, so 0.25 and 0.75 are both
  // halfway.
  EXPECT_NEAR(ease_in_out_there_and_back(0.25f), 0.5f, 1e-6);
  EXPECT_NEAR(ease_in_out_there_and_back(0.75f), 0.5f, 1e-6);
  EXPECT_EQ(ease_in_out_there_and_back(0), 0);
}

TEST(Tween, ValuesOverTime) {
  using namespace ui::tween;
  using std::chrono::milliseconds;
  // A fixed start replaces the real clock, which makes the results repeatable. Five hours past the
  // epoch leaves room for the rows that ask for a time before the start.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  struct Row {
    const char* what;
    Tween tween;
    std::chrono::steady_clock::duration at;
    double expected;
    double tolerance;
  };
  const double r = 0.3;
  // The spring follows 1 - (1 + x)e^-x with x = 2 * pi * t / response. At t = 0.3 / (2 * pi),
  // about 47.7 ms, x is 1 and the value 1 - 2/e, about 0.264. The cast is needed because a
  // floating-point duration does not convert implicitly to the clock's integer ticks.
  const auto at_x1 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(r / (2 * M_PI)));
  // A tween lists easing, start, from, to and duration in seconds: 500 ms into 2 s from 0 to 10
  // gives 2.5. A zero duration yields the end value even before the start, while a positive one
  // holds the first value until then. A spring whose duration runs out is set to its end: at 100
  // ms the curve itself would be near 0.62, yet 1 is expected.
  const Row rows[] = {
      {"duration 0 is at the end", {Easing::spring(0.2), t0, 1, 9, 0}, milliseconds(0), 9, 0},
      {"duration 0, linear", {Easing::linear(), t0, 1, 9, 0}, -milliseconds(5), 9, 0},
      {"future start linear", {Easing::linear(), t0, 2, 4, 1}, -milliseconds(500), 2, 0},
      {"future start spring", {Easing::spring(0.3), t0, 2, 4, 1}, -milliseconds(500), 2, 0},
      {"linear quarter", {Easing::linear(), t0, 0, 10, 2}, milliseconds(500), 2.5, 1e-12},
      {"linear at the end", {Easing::linear(), t0, 0, 10, 2}, milliseconds(2000), 10, 0},
      {"linear past the end", {Easing::linear(), t0, 0, 10, 2}, milliseconds(9000), 10, 0},
      {"ease in out half", {Easing::ease_in_out(), t0, 0, 1, 1}, milliseconds(500), 0.5, 1e-6},
      {"ease out half", {Easing::ease_out(), t0, 0, 1, 1}, milliseconds(500), 0.685, 1e-3},
      {"spring at x = 1", {Easing::spring(r), t0, 0, 1, 2 * r}, at_x1, 1 - 2 / M_E, 1e-4},
      {"spring at one response", {Easing::spring(r), t0, 0, 1, 2 * r}, milliseconds(300), 0.9865, 1e-3},
      {"spring cut short jumps to the end", {Easing::spring(r), t0, 0, 1, 0.1}, milliseconds(100), 1, 0},
      {"spring start", {Easing::spring(r), t0, 5, 6, 1}, milliseconds(0), 5, 0},
  };
  for (const auto& row : rows)
    EXPECT_NEAR(row.tween.value(t0 + row.at), row.expected, row.tolerance) << row.what;

  // The spring never overshoots.
  Tween s{Easing::spring(r), t0, 0, 1, 10};
  double last = 0;
  // The 10 s duration keeps this 2 s scan clear of the final jump, so the curve itself is tested.
  for (int ms = 0; ms < 2000; ms += 7) {
    double v = s.value(t0 + milliseconds(ms));
    EXPECT_LE(v, 1.0);
    // The small slack allows for rounding once the spring has all but settled and successive
    // values hardly differ.
    EXPECT_GE(v, last - 1e-9);
    last = v;
  }
}

}  // namespace
}  // namespace tavrin
