// The Home page's section headers and its usage section: the chart with the
// range control and three figures, or the call to dictate.

#include <fmt/format.h>

#include "interface/features/home/sections.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/summary_item.h"
#include "interface/features/kit/stats/words_chart.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::home {

using framework::px;

// Lays out one row: title, flexible gap, optional trailing element, action button. The gap takes
// up the spare width, which keeps everything after it at the right edge.
framework::AnyElement section_header(std::string_view title, std::string_view action_label,
                                     ClickHandler on_action, std::optional<framework::AnyElement> trailing,
                                     framework::Window& window, framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  // The label serves as visible text, as the button's label and as the id of both button and focus
  // ring. Headers on the same page should therefore differ in their action label, as "Open
  // Prompts" and "Open Stats" do.
  const std::string label(action_label);
  auto action =
      ui::Typography::typeface(ui::button(label, label, true, window, app), ui::Face::Inter, 12, 500)
          .text_color(colors.text_secondary)
          .flex_shrink_0()
          .rounded(px(6))
          .child(framework::text(label))
          .on_click(std::move(on_action));
  // Wrapped only after the button is complete, since the ring takes the finished button over.
  action = ui::with_focus_ring(std::move(action), label, window, app);
  auto row = framework::div()
                 .w_full()
                 .flex_row()
                 .items_center()
                 .gap(px(16))
                 .p_x(px(24))
                 .child(stats::section_title(title, app))
                 .child(framework::div().flex_grow().min_w(px(8)));
  if (trailing) row.add_child(std::move(*trailing));
  row.add_child(std::move(action));
  return row;
}

namespace {

// Shown in place of the chart and figures when there is no summary. `shortcut` is inserted as is
// into the sentence: "F9" gives "Hold F9 to dictate."
framework::AnyElement call_to_action(const std::string& shortcut, framework::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  // The sentence is 340 px wide but never wider than its parent, and its height is capped at two
  // lines of 12.5 px text. A long shortcut name that forces a third line is therefore cut off and
  // does not make the section taller.
  return framework::div()
      .w_full()
      .flex_col()
      .items_center()
      .gap(px(12))
      .p_y(px(24))
      .child(stats::icon_badge(48, ui::icon::IconName::Mic, 18, app))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 500)
                 .text_color(theme.overlay_tint(0.85f))
                 .child(framework::text("Start Dictating")))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12.5f, 400)
                 .text_color(theme.is_dark ? framework::white().opacity(0.55f)
                                           : framework::black().opacity(0.5f))
                 .text_center()
                 .w(px(340))  // a known width, so the text is measured wrapped
                 .max_w(framework::relative(1))
                 .max_h(px(2 * ui::line_height_px(ui::Face::Inter, 12.5f)))
                 .overflow_hidden()
                 .style([](framework::Style& s) { s.text.white_space = framework::WhiteSpace::Normal; })
                 .child(framework::text(fmt::format(
                     "Hold {} to dictate. Build a few recordings to unlock usage insights.", shortcut))));
}

}  // namespace

framework::AnyElement UsageSection::render(framework::Window& window, framework::App& app) && {
  // Without a summary there is nothing to choose a range for, so the header gets no trailing
  // control and `on_range` stays unused. Returning here also guarantees that `summary` can be
  // dereferenced below. Both branches move `on_open_stats`, but only one of them runs.
  if (!summary)
    return framework::div()
        .w_full()
        .flex_col()
        .child(framework::div().pt(px(20)).child(
            section_header("Usage", "Open Stats", std::move(on_open_stats), std::nullopt, window, app)))
        .child(call_to_action(shortcut, app));
  // The handler keeps its own copy of `on_range`, because it is called after this section is gone.
  // It also drops the window argument, which `on_range` does not take.
  auto control = ui::SegmentedControl<stats::TimeRange>(
      "usage-range", {{stats::TimeRange::Week, "Week"}, {stats::TimeRange::Month, "Month"}}, range,
      [on_range = on_range](const stats::TimeRange& r, framework::Window&, framework::App& a) {
        on_range(r, a);
      });
  // From top to bottom: header with the range control, chart, dividing line, figures. The control
  // sits in a 140 px box that may not shrink, so a narrow header takes space from elsewhere. The
  // "~" marks the average as approximate, in contrast to the two totals beside it.
  return framework::div()
      .w_full()
      .flex_col()
      .child(framework::div().pt(px(16)).child(section_header(
          "Usage", "Open Stats", std::move(on_open_stats),
          framework::AnyElement(framework::div().w(px(140)).flex_shrink_0().child(std::move(control))),
          window, app)))
      .child(framework::div().p_x(px(24)).pb(px(20)).child(
          stats::WordsChart{summary->points, "usage-chart", range, interactive}.render(window, app)))
      .child(ui::hairline(app))
      .child(stats::summary_row(
          {{stats::grouped(summary->total_words), "words"},
           {stats::grouped(summary->transcription_count), "transcriptions"},
           {fmt::format("~{}", stats::grouped(summary->average_words)), "words/transcription"}},
          app));
}

}  // namespace tavrin::features::home
