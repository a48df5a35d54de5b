/*
 * Builds cards that show a figure above its upper-case caption, and lines them up in a row.
 * summary_row renders one StatSummaryItem per pair and puts thin separators between them.
 * ideal_width lets a caller find out beforehand how much room a card would like; its fonts, sizes
 * and padding repeat those of render and must be kept in step with it.
 */
#include "interface/features/kit/stats/summary_item.h"

#include <algorithm>

#include "interface/features/kit/stats/text.h"
#include "interface/theme/theme.h"
#include "interface/ui/tracked_text.h"

namespace tavrin::features::stats {

using framework::px;

// Changes only the bytes a to z, so digits, spaces and the bytes of multi-byte UTF-8 characters
// pass through.
std::string upper(std::string_view label) {
  std::string out(label);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

float StatSummaryItem::ideal_width(std::string_view value, std::string_view label,
                                   framework::Window& window) {
  // The 48 is the horizontal padding of render, 24 px on each side. Digits are measured as tabular
  // because render shows them that way.
  return std::max(text_width(window, value, ui::Face::NotoSerif, 26, 400, 0, tabular_digits()),
                  text_width(window, upper(label), ui::Face::Inter, 10, 500, 1.1f)) +
         48;
}

framework::AnyElement StatSummaryItem::render(framework::App& app) const {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  ui::TrackedText caption;
  caption.id = "label";
  caption.text = upper(label);
  caption.color = colors.text_tertiary;
  caption.size = 10;
  caption.weight = 500;
  caption.tracking = 1.1f;
  caption.face = ui::Face::Inter;
  // A narrow card (the Home card at the smallest window) shrinks the label
  // to its width instead of letting it run out of the card.
  caption.min_scale = 0.5f;
  // The id and the accessible name use the label as given, while only the visible caption is
  // upper-cased. Zero minimum width lets flex_1 shrink a card below its content, so that the cards
  // share the row evenly.
  return framework::div()
      .id(framework::ElementId(std::string(label)))
      .accessibility(
          {.role = framework::Role::Group, .label = std::string(label), .value = std::string(value)})
      .flex_1()
      .min_w(px(0))
      .overflow_hidden()
      .flex_col()
      .items_start()
      .gap(px(6))
      .p_y(px(18))
      .p_x(px(24))
      .child(ui::Typography::typeface(framework::div(), ui::Face::NotoSerif, 26, 400)
                 .font_features(tabular_digits())
                 .text_color(colors.text_primary)
                 .whitespace_nowrap()
                 .child(framework::text(value)))
      .child(std::move(caption));
}

framework::Div summary_row(std::vector<std::pair<std::string, std::string_view>> items, framework::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  auto row = framework::div().w_full().flex_row();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Drawn before every item but the first, so three items get two separators; it must not
    // shrink, or the 1-px line could vanish in a tight row.
    if (i > 0) row.add_child(framework::div().w(px(1)).flex_shrink_0().bg(theme.overlay_tint(0.1f)));
    // Moving the value out is fine because items was taken by value and each entry is visited
    // once.
    row.add_child(StatSummaryItem{std::move(items[i].first), items[i].second}.render(app));
  }
  return row;
}

}  // namespace tavrin::features::stats
