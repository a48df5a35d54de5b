#pragma once
// A miniature of the recording panel for the welcome step: a dark pill with
// a microphone glyph and level bars driven by a synthetic, speech-like
// level. While blurred it is painted from a cached raster of the pill.

#include <optional>

#include "interface/framework/element.h"
#include "interface/ui/blur.h"
#include "interface/ui/blurred.h"

namespace tavrin::features::onboarding::welcome_recorder_panel {

// Seconds since 2001-01-01 UTC from Unix seconds (before 1970 counts as 0).
double panel_clock(double unix_seconds);
// The synthetic level in dB at clock c, within -38..-16.
float synthetic_level(double c);
// The 20 bar heights (logical pixels) for a level and a phase.
float bar_height(int index, float level_db, double phase);

struct PanelCache {
  ui::blur::Raster<4> raster;
  framework::Point bars_origin;
  float scale = 0;
  std::size_t draws = 0;
};

struct PanelDrawing {
  using Cache = PanelCache;
  float level = -26;
  float scale = 1;
  std::optional<ui::blurred::BlurredImage> paint(Cache& cache, framework::Bounds bounds, float radius,
                                                 framework::Window& window, framework::App& app);
  // Draws the static pill at scale factor s; `glyph` false leaves the
  // microphone out (a missing or broken asset).
  static void draw(Cache& cache, float s, framework::App& app);
};

// The halvings before a blur of `radius` at scale factor s.
int halvings(float radius, float s);

struct WelcomeRecorderPanel {
  float blur = 0;
  float scale = 1;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::onboarding::welcome_recorder_panel
