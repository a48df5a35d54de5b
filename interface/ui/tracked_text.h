#pragma once

// Text drawn glyph by glyph with letter spacing, shrinking to fit.

#include <string>

#include "interface/framework/element.h"
#include "interface/ui/typography.h"

namespace tavrin::ui {

// One line drawn glyph by glyph with a fixed letter spacing, in the face's own
// line height times `line_height_factor`, shrinking to fit its box down to
// `min_scale`.
class TrackedText : public framework::Element {
 public:
  framework::Hsla color;
  std::string text;
  framework::ElementId id = "tracked-text";
  float size = 16;  // px at the default rem
  float weight = 400;
  float tracking = 0;   // px at the default rem, after every glyph
  float min_scale = 1;  // at most 1
  // Scales the face's line height; the line stays centred in its box.
  float line_height_factor = 1;
  framework::Role role = framework::Role::Text;
  Face face = Face::Inter;

  struct Measure {
    float width = 0;        // W: shaped width plus one tracking step per glyph
    float line_height = 0;  // L x f x line_height_factor
  };
  Measure measure(framework::App& app, float rem) const;
  // min(1, max(min_scale, fit)) for a box of w x h (a NaN ratio gives way to the other).
  float fit_scale(Measure m, float w, float h) const;

  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

  // The placed glyphs and their colour, as painted in `bounds`.
  struct GlyphRun {
    std::shared_ptr<const framework::ShapedText> shaped;
    std::vector<framework::Point> origins;  // per glyph, the origin to paint it from
    framework::Hsla color;
    float scale = 1;
  };
  GlyphRun glyph_run(framework::Bounds bounds, framework::Window& window, framework::App& app) const;

 private:
  std::shared_ptr<const framework::ShapedText> shape(framework::App& app, float rem, float scale) const;
};

}  // namespace tavrin::ui
