// The toast window's view and geometry, offscreen: placed on the work area,
// the card rising 67 px in 275 ms, the icon by the core's kind. Gallery
// pictures, light and dark.
#include "interface/app/windows/toast_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "interface/ui/toast.h"
#include "testing/interface_harness.h"

namespace tavrin::windows::toast_window {

namespace events = tavrin_core::events;
namespace models = tavrin_core::models;
namespace {

using namespace std::chrono_literals;
using events::ToastKind;
using ui::icon::IconName;

// The window's top, not its bottom, is 95 px above the work area's bottom: 1080 - 95 = 985.
// Horizontally it is centred, (1920 - 400) / 2 = 760.
TEST(ToastWindowGeometry, ItSitsCentredNinetyFivePixelsAboveTheWorkAreasBottom) {
  const platform::panel::PanelScreen screen{std::nullopt, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
  EXPECT_EQ(geometry(screen), (platform::panel::Rect{760, 985, 400, 127}));
  // Here the work area differs from the screen and starts away from the origin. Its bottom is 32 +
  // 728 = 760, giving y = 665, where the screen's bottom of 800 would give 705. The x is 1920 +
  // (1280 - 400) / 2 = 2360.
  const platform::panel::PanelScreen docked{std::nullopt, {1920, 0, 1280, 800}, {1920, 32, 1280, 728}, false};
  EXPECT_EQ(geometry(docked), (platform::panel::Rect{2360, 665, 400, 127}));
}

TEST(PanelWindowOptions, APanelOpensOnItsScreensDisplay) {
  const platform::panel::Rect rect{10, 20, 400, 127};
  const platform::panel::PanelScreen on{std::uint64_t{42}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
  EXPECT_EQ(platform::panel::window_options(on, rect, false).display, std::uint64_t{42});
  // A screen without a display id must leave the option empty rather than name some default
  // display.
  const platform::panel::PanelScreen unknown{std::nullopt, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
  EXPECT_FALSE(platform::panel::window_options(unknown, rect, false).display);
}

TEST(ToastWindowIcons, EachKindHasItsIconAndOnlyProblemsTheWarningTone) {
  EXPECT_EQ(icon_for(ToastKind::Success), IconName::Copy);
  EXPECT_EQ(icon_for(ToastKind::Failure), IconName::TriangleAlert);
  EXPECT_EQ(icon_for(ToastKind::Notice), IconName::CircleArrowDown);
  // A kind other than the three above still gets an icon, the general AppWindow one.
  EXPECT_EQ(icon_for(static_cast<ToastKind>(3)), IconName::AppWindow);
  tavrin::testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(false));
  const auto& c = theme::ActiveTheme::theme(*h.app).colors;
  // The two toasts differ only in their icon, so the tone has to follow from the icon; no kind is
  // passed.
  EXPECT_EQ((ui::toast::Toast{"x", icon_for(ToastKind::Failure), {}}.tone(*h.app)), c.warning);
  EXPECT_EQ((ui::toast::Toast{"x", icon_for(ToastKind::Success), {}}.tone(*h.app)), c.accent);
}

TEST(ToastWindowWrapping, ALongMessageMakesTheWindowTallerUpwardsAndTheCardFitsIt) {
  tavrin::testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(false));
  const ToastWindow short_one{"Latest transcription copied", IconName::Copy};
  // A message that fits the normal 127 px window adds nothing, so the default geometry holds for
  // it.
  EXPECT_EQ(extra_height(short_one, *h.app), 0);
  const ToastWindow long_one{
      "Tavrin could not install the update because the downloaded file does not match the release it "
      "claims to be; it will try again later",
      IconName::TriangleAlert};
  const double extra = extra_height(long_one, *h.app);
  EXPECT_GT(extra, 10);
  const platform::panel::PanelScreen screen{std::nullopt, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
  // Extra height is taken off y and added to the height. With 20 extra, y would be 965 and the
  // height 147, which still ends at 1112.
  const auto rect = geometry(screen, extra);
  EXPECT_EQ(rect.y + rect.height, 985 + 127);  // the bottom stays put
  EXPECT_EQ(rect.height, 127 + extra);
  auto v = h.app->new_entity<ToastWindow>(long_one);
  auto& w = h.open(
      {400, static_cast<float>(rect.height)},
      [v](framework::Window&, framework::App&) -> framework::AnyElement { return framework::view(v); });
  // 300 ms is past the 275 ms rise, so the redraw records the card at its resting place.
  h.app->advance_clock(300ms);
  w.draw();
  const auto card = *w.bounds_of(*w.global_id_for("toast"));
  // The card keeps a 16 px margin on both sides however long the message is; half a pixel is
  // allowed for rounding.
  EXPECT_GE(card.origin.x, 16 - 0.5f);
  EXPECT_LE(card.right(), 400 - 16 + 0.5f);
  EXPECT_GE(card.origin.y, 0);
  // At rest the card's bottom is kRise above the window's bottom, also in a taller window. For the
  // normal height that is 127 - 67 = 60.
  EXPECT_FLOAT_EQ(card.origin.y + card.size.height, static_cast<float>(rect.height) - kRise);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own app and clock.
// The theme is set before any view is drawn.
class ToastWindowView : public ::testing::Test {
 protected:
  void SetUp() override { h.app->set_global(theme::Theme::for_appearance(false)); }
  framework::Window& open(ToastKind kind) {
    auto v = h.app->new_entity<ToastWindow>(ToastWindow{"Latest transcription copied", icon_for(kind)});
    // The lambda captures the entity handle by value because it can be called again for later
    // draws, after open has returned.
    return h.open({400, 127}, [v](framework::Window&, framework::App&) -> framework::AnyElement {
      return framework::view(v);
    });
  }
  tavrin::testing::InterfaceHarness h;
};

TEST_F(ToastWindowView, TheCardRisesSixtySevenPixelsFromTheBottomIn275Milliseconds) {
  framework::Window& w = open(ToastKind::Success);
  // Looks the bounds up anew on each call, so it gives the position from the latest draw; a clock
  // advance shows only after w.draw().
  auto card = [&] { return *w.bounds_of(*w.global_id_for("toast")); };
  const auto start = card();
  EXPECT_EQ(start.origin.y + start.size.height, 127);
  // Centred across the window.
  EXPECT_NEAR(start.origin.x + start.size.width / 2, 200, 0.5);
  h.app->advance_clock(100ms);
  w.draw();
  const float halfway = card().origin.y + card().size.height;
  // Half of the 67 px rise is 33.5. A linear rise would have covered only about 24 px after 100 of
  // 275 ms, leaving the bottom near 102.6, so this bound fails for a linear curve.
  EXPECT_LT(halfway, 127 - 33.5);  // the curve is fast at first
  EXPECT_GT(halfway, 60);
  // 100 + 175 reaches exactly 275 ms, the end of the rise.
  h.app->advance_clock(175ms);
  w.draw();
  // On a 1920x1080 work area from (0, 0) the window's top is 985: the card ends at 1045.
  EXPECT_FLOAT_EQ(card().origin.y + card().size.height, 60);
  // Well after the end the card must hold its place, neither rising further nor falling back.
  h.app->advance_clock(1s);
  w.draw();
  EXPECT_FLOAT_EQ(card().origin.y + card().size.height, 60);
}

TEST_F(ToastWindowView, GalleryLightAndDark) {
  // Drawn once the card has risen, as the user sees it.
  const std::filesystem::path dir = std::filesystem::path(tavrin::testing::kBuildDir) / "gallery";
  // QImage::save does not create missing directories; this call accepts one that already exists.
  std::filesystem::create_directories(dir);
  int written = 0;
  for (ToastKind kind : {ToastKind::Success, ToastKind::Failure})
    for (bool dark : {false, true})
      for (int scale : {1, 2}) {
        // The theme is global to the app, so it is switched before the window for this combination
        // is opened.
        h.app->set_global(theme::Theme::for_appearance(dark));
        auto v = h.app->new_entity<ToastWindow>(ToastWindow{
            kind == ToastKind::Success ? "Latest transcription copied" : "Failed to copy", icon_for(kind)});
        auto& w = h.open(
            {400, 127},
            [v](framework::Window&, framework::App&) -> framework::AnyElement { return framework::view(v); },
            false, static_cast<float>(scale));
        h.app->advance_clock(300ms);
        w.draw();
        const QImage image = h.image(w);
        // The window's corners stay clear; the card is opaque.
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
        const auto card = *w.bounds_of(*w.global_id_for("toast"));
        // Bounds are in logical pixels but the image is in device pixels, hence the factor: a
        // logical x of 108 is pixel 216 at scale 2. The sample lies 8 px inside the left edge at
        // mid height.
        EXPECT_GT(image
                      .pixelColor(int((card.origin.x + 8) * scale),
                                  int((card.origin.y + card.size.height / 2) * scale))
                      .alpha(),
                  200);
        const std::string name =
            std::string(kind == ToastKind::Success ? "toast-window" : "toast-window-warning") +
            (dark ? "-dark@" : "-light@") + std::to_string(scale) + "x.png";
        // save returns a bool, which adds one for each picture written; a failed save shows up as
        // a total below the 2 × 2 × 2 = 8 expected.
        written += image.save(QString::fromStdString((dir / name).string()), "PNG");
        // Each window is closed and pending work run before the next combination changes the
        // theme.
        h.app->close_window(w);
        h.app->run_until_idle();
      }
  EXPECT_EQ(written, 8);
}

}  // namespace
}  // namespace tavrin::windows::toast_window
