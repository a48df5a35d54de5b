/*
 * Declares a headline element that is put together by chained calls and then laid out and painted
 * by the framework. The chain collects segments in reading order, and these are shaped afresh from
 * the stored text whenever it is measured or painted.
 */
#pragma once
// A one-line serif headline for the dark hero plates, with accented words.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::features::stats {

class Headline : public framework::Element {
 public:
  // In pixels per glyph, the same at every font size.
  static constexpr float kTracking = -0.4f;

  Headline(std::optional<framework::ElementId> id, float font_size)
      : id_(std::move(id)), font_size_(font_size) {}
  // The builder calls work on rvalues only: they chain on a temporary, and a named Headline has to
  // be passed through std::move.
  Headline plain(std::string text) && {
    segments_.push_back({std::move(text), false});
    return std::move(*this);
  }
  Headline accent(std::string text) && {
    segments_.push_back({std::move(text), true});
    return std::move(*this);
  }
  Headline tabular(bool on = true) && {
    tabular_ = on;
    return std::move(*this);
  }
  static framework::Hsla color(bool accent);
  std::string text() const;
  // Laid-out width less the tracking's pull, and the line height.
  framework::Size measure(framework::Window& window) const;

  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  struct Segment {
    std::string text;
    bool accent;
  };
  struct Shaped {
    std::shared_ptr<const framework::ShapedText> text;
    bool accent;
  };
  std::vector<Shaped> shape(framework::Window& window) const;

  // When absent, painting neither pushes an id nor records bounds.
  std::optional<framework::ElementId> id_;
  float font_size_;
  bool tabular_ = false;
  std::vector<Segment> segments_;
};

}  // namespace tavrin::features::stats
