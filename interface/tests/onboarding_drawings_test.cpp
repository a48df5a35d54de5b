// The welcome step's miniature panel as a cached raster: the pill drawn
// once per scale factor with the glyph and the bar box where the live tree
// has them, without the glyph when the asset is missing, and painted
// blurred through the window.

#include <gtest/gtest.h>

#include <cmath>

#include "interface/features/onboarding/welcome_recorder_panel.h"
#include "interface/framework/scene.h"
#include "interface/theme/theme.h"
#include "testing/interface_harness.h"

namespace tavrin::features::onboarding::welcome_recorder_panel {
namespace {

namespace fw = framework;

TEST(PanelDrawing, ThePillIsRasterisedWithItsGlyphAndBarBox) {
  testing::InterfaceHarness h;
  PanelCache cache;
  PanelDrawing::draw(cache, 1, *h.app);
  ASSERT_EQ(cache.raster.width(), 178u);
  ASSERT_EQ(cache.raster.height(), 44u);
  EXPECT_FLOAT_EQ(cache.bars_origin.x, 45);
  EXPECT_FLOAT_EQ(cache.bars_origin.y, 12);
  // The body is #151311, opaque; a corner stays transparent.
  const float* body = cache.raster.pixel(120, 22);
  EXPECT_NEAR(body[3], 1, 1e-3);
  EXPECT_NEAR(body[0], 0x15 / 255.0f, 2e-2);
  EXPECT_NEAR(cache.raster.pixel(0, 0)[3], 0, 0.1);
  // The microphone's glyph lightens the body between x 21 and 35.
  float brightest = 0;
  for (int x = 21; x < 35; ++x)
    for (int y = 15; y < 29; ++y) brightest = std::max(brightest, cache.raster.pixel(x, y)[0]);
  EXPECT_GT(brightest, 0.4f);

  PanelDrawing::draw(cache, 2, *h.app);
  EXPECT_EQ(cache.raster.width(), 356u);
  EXPECT_FLOAT_EQ(cache.bars_origin.x, 45);
}

TEST(PanelDrawing, WithoutTheMicrophoneAssetTheBarsMoveLeft) {
  testing::InterfaceHarness h;
  h.app->set_asset_source(nullptr);
  PanelCache cache;
  PanelDrawing::draw(cache, 1, *h.app);
  EXPECT_FLOAT_EQ(cache.bars_origin.x, 38);
}

TEST(PanelDrawing, ABlurredPanelIsPaintedFromTheRasterWithItsShadow) {
  testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(true));
  auto& w = h.open({300, 120}, [&](fw::Window& w, fw::App& a) -> fw::AnyElement {
    return fw::div().size_full().flex_row().items_center().justify_center().child(
        WelcomeRecorderPanel{8, 0.99f}.render(w, a));
  });
  w.draw();
  w.draw();
  // The blurred image covers more than the pill by the blur's margin.
  auto pill_images = [](const fw::Window& w) {
    int n = 0;
    for (const auto& p : w.scene().primitives())
      if (const auto* i = std::get_if<fw::ImagePrim>(&p); i && i->bounds.size.width > 178) ++n;
    return n;
  };
  EXPECT_EQ(pill_images(w), 1);
  // Settled (no blur) it is the live tree: no image of the pill.
  auto& sharp = h.open({300, 120}, [&](fw::Window& w, fw::App& a) -> fw::AnyElement {
    return fw::div().size_full().child(WelcomeRecorderPanel{0, 1}.render(w, a));
  });
  sharp.draw();
  EXPECT_EQ(pill_images(sharp), 0);
}

}  // namespace
}  // namespace tavrin::features::onboarding::welcome_recorder_panel
