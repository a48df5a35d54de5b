/*
 * Builds the chart element and links its pointer handlers to its painting through shared state.
 * Painting stores the plot bounds, mouse moves look up a slot in them, and the label found there
 * is kept as element state for the next paint.
 */
#include "interface/features/kit/stats/words_chart.h"

#include <memory>
#include <optional>
#include <string>

#include "interface/features/kit/stats/chart_painter.h"
#include "interface/framework/window.h"

namespace tavrin::features::stats {

using Hovered = std::optional<std::string>;

framework::AnyElement WordsChart::render(framework::Window& window, framework::App&) && {
  auto hovered = window.element_state<Hovered>("hovered-label");
  // Drops a label left from a time when the chart was interactive.
  if (!interactive) *hovered = std::nullopt;
  auto plot = std::make_shared<framework::Bounds>();
  // The lambdas capture by value, so shared pointers let them use one list and one bounds object.
  auto shared_points = std::make_shared<std::vector<WordCountPoint>>(std::move(points));
  auto set = [hovered](Hovered next, framework::Window& w) {
    // Moves within one slot cause no refresh.
    if (*hovered == next) return;
    *hovered = std::move(next);
    w.refresh();
  };
  // Local copies keep the lambdas from capturing `this`, whose points are already moved out.
  const TimeRange r = range;
  const bool on = interactive;
  auto area =
      framework::div()
          .id(id)
          .w_full()
          .h(framework::px(160))
          .on_mouse_move([=](const framework::MouseMoveEvent& e, framework::Window& w, framework::App&) {
            if (!on) return;
            const auto slot = slot_at(*plot, shared_points->size(), e.position);
            set(slot ? Hovered(std::string((*shared_points)[*slot].label)) : std::nullopt, w);
          })
          .on_hover([=](bool inside, framework::Window& w, framework::App&) {
            if (!inside) set(std::nullopt, w);
          })
          .child(framework::canvas([](framework::Bounds, framework::Window&, framework::App&) {},
                                   [=](framework::Bounds b, framework::Window& w, framework::App& a) {
                                     *plot = paint_chart(b, *shared_points, r, *hovered, w, a);
                                   })
                     .style([](framework::Style& s) {
                       s.width = framework::relative(1);
                       s.height = framework::relative(1);
                     }));
  // The 40 px padding and the 160 px area fill the 200 px height.
  return framework::div().w_full().h(framework::px(200)).pt(framework::px(40)).child(std::move(area));
}

}  // namespace tavrin::features::stats
