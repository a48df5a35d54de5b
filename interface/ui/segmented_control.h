#pragma once

// The segmented control: a row of options with a sliding thumb on the
// selected one.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"

namespace tavrin::ui {

// One option of a segmented control: equal share of the row, role radio
// button, a click calls `on_click` (also when it is the selected one).
framework::AnyElement segment(std::size_t index, std::string label, bool selected,
                              framework::Hsla selected_color, framework::Hsla unselected_color,
                              framework::ClickListener on_click);

struct SegmentedLook {
  framework::Hsla track, track_border, thumb, thumb_border, thumb_shadow;
};
SegmentedLook segmented_look(const theme::Theme& t);

// The track, its thumb layer and the sliding thumb at `fraction` of the layer
// (1/n wide), with the segments after it.
framework::AnyElement segmented_track(const framework::ElementId& id, std::size_t n, std::size_t index,
                                      std::vector<framework::AnyElement> segments, framework::Window& window,
                                      framework::App& app);

// Picks one of a few values from a row of equal segments; shows `selected`
// and reports clicks to its handler, never changing the selection itself.
template <class T>
class SegmentedControl {
 public:
  using ChangeHandler = std::function<void(const T&, framework::Window&, framework::App&)>;

  SegmentedControl(std::string_view id, std::vector<std::pair<T, std::string>> options, T selected,
                   ChangeHandler on_change)
      : SegmentedControl(id, std::move(options), std::move(selected),
                         std::make_shared<ChangeHandler>(std::move(on_change))) {}
  SegmentedControl(std::string_view id, std::vector<std::pair<T, std::string>> options, T selected,
                   std::shared_ptr<ChangeHandler> on_change)
      : id_(std::string(id)),
        options_(std::move(options)),
        selected_(std::move(selected)),
        on_change_(std::move(on_change)) {}

  // The position of the first option equal to `selected`, or 0.
  std::size_t selected_index() const {
    for (std::size_t i = 0; i < options_.size(); ++i)
      if (options_[i].first == selected_) return i;
    return 0;
  }

  framework::AnyElement into_element() && {
    return component([self = std::make_shared<SegmentedControl>(std::move(*this))](framework::Window& window,
                                                                                   framework::App& app) {
      const auto& colors = theme::ActiveTheme::theme(app).colors;
      const std::size_t index = self->selected_index();
      std::vector<framework::AnyElement> segments;
      for (std::size_t i = 0; i < self->options_.size(); ++i) {
        auto& [value, label] = self->options_[i];
        segments.push_back(segment(
            i, label, i == index, colors.text_primary, colors.text_secondary,
            [handler = self->on_change_, value = value](const framework::ClickEvent&, framework::Window& w,
                                                        framework::App& a) { (*handler)(value, w, a); }));
      }
      return segmented_track(self->id_, self->options_.size(), index, std::move(segments), window, app);
    });
  }
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

 private:
  framework::ElementId id_;
  std::vector<std::pair<T, std::string>> options_;
  T selected_;
  std::shared_ptr<ChangeHandler> on_change_;
};

// The thumb's spring: stiffness 503.55, damping 44.88, mass 1 (critically damped).
double segmented_thumb_response();

}  // namespace tavrin::ui
