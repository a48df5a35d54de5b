// The Home page's two lists: the top prompts and the recent transcriptions,
// with their empty states.

#include <fmt/format.h>

#include "interface/features/home/sections.h"
#include "interface/features/kit/date_format.h"
#include "interface/features/kit/preview_text.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::home {

using framework::px;

// Starts from ui::button and adds the layout both lists share, then returns the unfinished div so
// that each list can chain its own children. `label` only goes to ui::button; the text a reader
// sees is added by the caller.
framework::StatefulDiv row_button(const std::string& id, std::string label, ClickHandler on_click,
                                  framework::Window& window, framework::App& app) {
  return ui::button(id, std::move(label), true, window, app)
      .w_full()
      .flex_row()
      .gap(px(12))
      .p_y(px(12))
      .p_x(px(24))
      .hover_fill(ui::row_hover_fill(app, 0))
      .on_click(std::move(on_click));
}

// Stands in for the rows when a list is empty: badge, title and text stacked in one centred
// column. `badge` and `icon_size` go straight to stats::icon_badge, so each list picks its own
// sizes, such as 44 and 18 for prompts.
framework::AnyElement empty_state(float badge, ui::icon::IconName icon, float icon_size, std::string title,
                                  std::string text, framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  return framework::div()
      .w_full()
      .flex_col()
      .items_center()
      .text_center()
      .gap(px(12))
      .p_y(px(24))
      .child(stats::icon_badge(badge, icon, icon_size, app))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 500)
                 .text_color(colors.text_primary)
                 .child(framework::text(std::move(title))))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12.5f, 400)
                 .text_color(colors.text_secondary)
                 .child(framework::text(std::move(text))));
}

namespace {

framework::AnyElement arrow(framework::App& app) {
  return ui::icon::Icon{10, theme::ActiveTheme::theme(app).colors.text_tertiary,
                        ui::icon::IconName::ArrowUpRight}
      .render();
}

}  // namespace

// Shows the prompts in the order given and numbers them from 1. It neither sorts nor cuts the
// list, so the caller must pass one already ranked, such as the result of top_prompts.
framework::AnyElement top_prompts_section(std::vector<tavrin_core::models::Prompt> prompts, IdHandler on_open,
                                          ClickHandler on_view_all, framework::Window& window,
                                          framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  // The header goes in before the check for an empty list, so the title and the action appear in
  // both states. `on_view_all` is moved away here and must not be used further down.
  auto column = framework::div().w_full().flex_col().child(framework::div().p_y(px(18)).child(
      section_header("Top Prompts", "Open Prompts", std::move(on_view_all), std::nullopt, window, app)));
  if (prompts.empty()) {
    column.add_child(empty_state(44, ui::icon::IconName::WandSparkles, 18, "No prompts yet",
                                 "Create prompts to see your most-used workflows here.", app));
    return column;
  }
  // One line under the header, then one before each row but the first: three rows give three
  // lines, with none after the last row.
  column.add_child(ui::hairline(app));
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    const auto& p = prompts[i];
    if (i > 0) column.add_child(ui::hairline(app));
    // The id comes from the prompt and not from its position, so a row keeps it when the ranking
    // changes. The handler copies `on_open` and the id because `p` points into `prompts`, which is
    // gone by the time of a click.
    auto row = row_button(
        "top-prompt-" + p.id, p.name,
        [on_open, id = p.id](const framework::ClickEvent&, framework::Window&, framework::App& a) {
          on_open(id, a);
        },
        window, app);
    // The chain changes `row` in place; std::move here only selects the builder methods, and `row`
    // is still needed for the focus ring below. The rank has a fixed 16 px width so the names line
    // up. A minimum width of 0 lets the name column shrink below its text, without which a long
    // name could not be truncated. The growing spacer pushes the arrow to the right edge. A usage
    // of 1 reads "1 use", while 0 reads "0 uses".
    std::move(row)
        .items_center()
        .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12, 600)
                   .w(px(16))
                   .flex_shrink_0()
                   .flex()
                   .justify_center()
                   .text_color(colors.text_tertiary)
                   .child(framework::text(std::to_string(i + 1))))
        .child(framework::div()
                   .flex_col()
                   .flex_shrink()
                   .min_w(px(0))
                   .gap(px(5))
                   .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 600)
                              .text_color(colors.text_primary)
                              .flex_shrink_0()
                              .overflow_hidden()
                              .truncate()
                              .child(framework::text(p.name)))
                   .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12, 400)
                              .text_color(colors.text_secondary)
                              .child(framework::text(p.usage == 1 ? std::string("1 use")
                                                                  : fmt::format("{} uses", p.usage)))))
        .child(framework::div().flex_grow().min_w(px(8)))
        .child(arrow(app));
    // The ring gets the same id as the button it surrounds, so the two strings must be changed
    // together.
    column.add_child(ui::with_focus_ring(std::move(row), "top-prompt-" + p.id, window, app));
  }
  return column;
}

// Shows the records in the order given, without a limit. The caller supplies `now_unix`, so the
// ages of all rows are measured from the same instant.
framework::AnyElement recent_transcriptions_section(
    std::vector<tavrin_core::models::TranscriptionListItem> recent, std::int64_t now_unix, IdHandler on_open,
    ClickHandler on_view_all, framework::Window& window, framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  auto column = framework::div().w_full().flex_col().child(framework::div().p_y(px(18)).child(section_header(
      "Recent Transcriptions", "Open Transcriptions", std::move(on_view_all), std::nullopt, window, app)));
  if (recent.empty()) {
    column.add_child(empty_state(48, ui::icon::IconName::AudioWaveform, 20, "No transcriptions yet",
                                 "Use Dictation to see your history here.", app));
    return column;
  }
  column.add_child(ui::hairline(app));
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const auto& t = recent[i];
    if (i > 0) column.add_child(ui::hairline(app));
    const std::string id = "recent-transcription-" + t.id;
    // Used twice: row_button takes a copy as its label, then the visible text below takes the
    // string itself. The move must stay the later of the two.
    std::string preview = transcriptions::preview_text::row_preview(t.message);
    auto row = row_button(
        id, preview,
        [on_open, tid = t.id](const framework::ClickEvent&, framework::Window&, framework::App& a) {
          on_open(tid, a);
        },
        window, app);
    // The last row alone gets rounded corners, which also shape its hover fill. With a single row
    // the test already holds at index 0, so that row is rounded too.
    if (i + 1 == recent.size()) std::move(row).rounded_corners(px(0), px(0), px(16), px(16));
    // Aligned to the top, so the arrow sits beside the preview line and not midway between the two
    // lines. The text column grows by itself, so a fixed 8 px gap is enough before the arrow. The
    // second line is the record's age: one created 180 seconds before `now_unix` reads "3 minutes
    // ago".
    std::move(row)
        .items_start()
        .child(framework::div()
                   .flex_col()
                   .flex_grow()
                   .flex_shrink()
                   .min_w(px(0))
                   .gap(px(4))
                   .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 500)
                              .text_color(colors.text_primary.opacity(0.95f))
                              .flex_shrink_0()
                              .overflow_hidden()
                              .truncate()
                              .child(framework::text(std::move(preview))))
                   .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12, 400)
                              .text_color(colors.text_tertiary)
                              .child(framework::text(
                                  kit::date_format::relative(kit::unix_seconds_of(t.createdAt), now_unix)))))
        .child(framework::div().w(px(8)).flex_shrink_0())
        .child(framework::div().mt(px(2)).child(arrow(app)));
    column.add_child(ui::with_focus_ring(std::move(row), id, window, app));
  }
  return column;
}

}  // namespace tavrin::features::home
