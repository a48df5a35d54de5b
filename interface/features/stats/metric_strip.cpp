// The Stats page's five headline metrics and its empty state.

#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/summary_item.h"
#include "interface/features/stats/page_sections.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::stats {

using framework::px;

namespace {
// Takes the half-open range from `from` up to `to`, clipped to the metrics present, so a short
// list gives a shorter or empty row instead of a read past the end. Values are copied, while
// labels stay views into whatever text the metric's label refers to.
std::vector<std::pair<std::string, std::string_view>> items(const StatsSnapshot& s, std::size_t from,
                                                            std::size_t to) {
  std::vector<std::pair<std::string, std::string_view>> out;
  for (std::size_t i = from; i < to && i < s.metrics.size(); ++i)
    out.emplace_back(s.metrics[i].value, s.metrics[i].label);
  return out;
}
}  // namespace

bool metrics_fit(const StatsSnapshot& s, std::optional<float> width, framework::Window& window) {
  // With no width to test against, the answer is the single row.
  if (!width) return true;
  // Starts with one pixel for each gap between neighbours, so five metrics begin at 4. The empty
  // check matters because size() is unsigned and 0 - 1 would wrap to a huge number.
  float need = s.metrics.empty() ? 0.f : static_cast<float>(s.metrics.size() - 1);
  for (const auto& m : s.metrics) need += StatSummaryItem::ideal_width(m.value, m.label, window);
  return *width >= need;
}

// With the five metrics that StatsSnapshot::create makes, the stacked form puts three above the
// hairline and two below it.
framework::AnyElement metric_strip(const StatsSnapshot& s, bool single_row, framework::App& app) {
  if (single_row) return summary_row(items(s, 0, s.metrics.size()), app);
  return framework::div()
      .w_full()
      .flex_col()
      .child(summary_row(items(s, 0, 3), app))
      .child(ui::hairline(app))
      .child(summary_row(items(s, 3, s.metrics.size()), app));
}

framework::AnyElement stats_empty_state(framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  return framework::div()
      .w_full()
      .flex_col()
      .items_center()
      .gap(px(12))
      .p_y(px(32))
      .child(icon_badge(44, ui::icon::IconName::ChartColumn, 18, app))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 500)
                 .text_color(colors.text_primary)
                 .child(framework::text("No stats yet")))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12.5f, 400)
                 .text_color(colors.text_secondary)
                 .child(framework::text(
                     "Create a few transcriptions to see word activity, time saved, and app usage trends.")));
}

}  // namespace tavrin::features::stats
