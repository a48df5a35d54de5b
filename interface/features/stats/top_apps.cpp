// The Stats page's five source applications with the most words.

#include <algorithm>

#include "interface/features/kit/app_icon.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/text.h"
#include "interface/features/stats/page_sections.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::stats {

using framework::px;

namespace {

// The application's icon for a row with a desktop entry, else the glyph tile.
framework::AnyElement app_glyph(const TopApp& top, const framework::Entity<state::AppState>& state,
                                framework::App& app) {
  // The test is whether a path is stored, not whether an icon exists for it.
  if (top.path) return kit::AppIcon{*top.path, state, 28};
  // The fallback tile is 28 pixels square, the size passed to AppIcon, and does not shrink, so
  // names start at the same place in either kind of row.
  const auto accent = theme::ActiveTheme::theme(app).colors.accent;
  return framework::div()
      .size(px(28))
      .flex_shrink_0()
      .rounded(px(6))
      .flex()
      .items_center()
      .justify_center()
      .bg(accent.opacity(0.12f))
      .child(ui::icon::Icon{13, accent, ui::icon::IconName::AppWindow}.render());
}

// Lays out glyph, name and count, share bar and word total. The glyph tile and the 180-pixel name
// column keep their widths and the bar takes the space left over. `share` is a fraction from 0 to
// 1 of the bar's track, and `index` keeps the element ids of different rows apart.
framework::AnyElement top_app_row(std::size_t index, const TopApp& top, float share,
                                  const framework::Entity<state::AppState>& state, framework::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  const auto& colors = theme.colors;
  // Cuts a long line of text off inside the fixed name column, so that it cannot push into the
  // bar.
  auto line = [](framework::Div d) { return std::move(d).flex_shrink_0().overflow_hidden().truncate(); };
  // Tabular digits have equal widths, which keeps the figures of neighbouring rows aligned.
  const framework::Font tabular{"Inter", 500, framework::FontStyle::Normal, tabular_digits()};
  // The bar's fill is at least 4 pixels wide, so an application with a share of 0 still shows a
  // mark. In the word total, the two text runs are measured in bytes and together must cover the
  // whole string: a three-digit figure takes 3, and the suffix takes 7 because the no-break space
  // is two bytes in UTF-8. Changing the suffix in the text means changing it in its run too. The
  // no-break space keeps the figure and its unit together.
  return framework::div()
      .w_full()
      .flex_row()
      .items_center()
      .gap(px(12))
      .p_y(px(12))
      .p_x(px(24))
      .child(app_glyph(top, state, app))
      .child(framework::div()
                 .w(px(180))
                 .flex_shrink_0()
                 .flex_col()
                 .gap(px(5))
                 .child(line(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 600))
                            .text_color(colors.text_primary)
                            .child(framework::text(top.name)))
                 .child(line(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12.5f, 400))
                            .text_color(colors.text_secondary)
                            .child(framework::text(grouped(top.count) +
                                                   (top.count == 1 ? " transcription" : " transcriptions")))))
      .child(framework::div()
                 .id(framework::ElementId("top-app-share", index))
                 .flex_grow()
                 .min_w(px(0))
                 .h(px(4))
                 .rounded(px(9999))
                 .bg(theme.overlay_tint(0.0425f))
                 .child(framework::div()
                            .id(framework::ElementId("top-app-fill", index))
                            .w(framework::relative(share))
                            .min_w(px(4))
                            .h_full()
                            .rounded(px(9999))
                            .bg(colors.accent.opacity(0.8f))))
      .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13, 500)
                 .min_w(px(110))
                 .flex_shrink_0()
                 .flex_row()
                 .justify_end()
                 .whitespace_nowrap()
                 .text_color(colors.text_secondary)
                 .child(framework::styled_text(
                     grouped(top.words) + "\u00a0words",
                     {{grouped(top.words).size(), tabular, colors.text_primary},
                      {std::string("\u00a0words").size(), tabular, colors.text_secondary}})));
}

}  // namespace

// Draws the header and then either a hint or one row per ranked application. The order and the
// limit of five come from the snapshot; nothing is sorted here.
framework::AnyElement top_apps(const StatsSnapshot& s, const framework::Entity<state::AppState>& state,
                               framework::Window&, framework::App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  auto column = framework::div()
                    .w_full()
                    .flex_col()
                    .child(StatsSectionHeader{"Top apps", std::nullopt}.render(app))
                    .child(ui::hairline(app));
  // This can happen on a page full of figures: the ranking is empty when no completed
  // transcription carries a bundle identifier, path or name.
  if (s.top_apps.empty()) {
    column.add_child(
        framework::div()
            .w_full()
            .flex_col()
            .items_start()
            .gap(px(8))
            .p_y(px(16))
            .p_x(px(24))
            .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 13.5f, 600)
                       .text_color(colors.text_primary)
                       .child(framework::text("No source data yet")))
            .child(ui::Typography::typeface(framework::div(), ui::Face::Inter, 12.5f, 400)
                       .text_color(colors.text_secondary)
                       .child(framework::text("Enable source tracking and new transcriptions will "
                                              "appear here. Source app names stay on your devices."))));
    return column;
  }
  // Scans for the largest total instead of taking the first row, so the bars do not depend on the
  // list being sorted.
  std::uint64_t max = 0;
  for (const auto& a : s.top_apps) max = std::max(max, a.words);
  // When each listed application has 0 words, dividing by 1 gives shares of 0 instead of 0 / 0.
  if (max == 0) max = 1;
  for (std::size_t i = 0; i < s.top_apps.size(); ++i) {
    // The first row needs no hairline, as the one under the header already separates it.
    if (i > 0) column.add_child(ui::hairline(app));
    const auto& a = s.top_apps[i];
    // Shares are relative to the leading application, not to the sum: totals of 400 and 100 words
    // give bars of 1.0 and 0.25. The division is done in double, since integer division would turn
    // every share below 1 into 0.
    column.add_child(top_app_row(
        i, a, static_cast<float>(static_cast<double>(a.words) / static_cast<double>(max)), state, app));
  }
  return column;
}

}  // namespace tavrin::features::stats
