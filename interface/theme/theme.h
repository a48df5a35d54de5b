#pragma once

#include "interface/framework/app.h"
#include "interface/theme/colors.h"

namespace tavrin::theme {

// The application-global palette; replaced whole when the appearance changes.
struct Theme {
  colors::Colors colors;
  bool is_dark = false;

  static Theme for_appearance(bool dark) {
    return {dark ? colors::Colors::dark() : colors::Colors::light(), dark};
  }
  // White in the dark appearance, black in the light one, at `opacity`.
  framework::Hsla overlay_tint(float opacity) const {
    return (is_dark ? framework::white() : framework::black()).opacity(opacity);
  }
};

struct ActiveTheme {
  // Stops the program when no theme was installed.
  static const Theme& theme(framework::App& app) { return app.global<Theme>(); }
};

}  // namespace tavrin::theme
