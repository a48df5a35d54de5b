/*
 * Builds one clickable row for a prompt list: a title, a detail line under it when there is one,
 * and a chevron at the right. The row is consumed and its elements are made inside a component
 * callback, where the window, the app and so the theme colours are at hand. The detail is first
 * flattened to one line, because it is drawn without wrapping and cut at the edge.
 */
#include "interface/features/transcriptions/reprocess_prompt_row.h"

#include <memory>
#include <string>
#include <string_view>

#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions::reprocess_prompt_row {

using namespace framework;
using ui::rpx;

namespace {

// The instructions on one line: every line or paragraph break, with the
// white space around it, becomes one space, so two paragraphs never run together.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pending = 0;  // white space held until it is known whether a break is in it
  bool broken = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      broken = broken || c == '\n' || c == '\r' || c == '\v' || c == '\f';
      ++pending;
      continue;
    }
    // The held run is text[i - pending, i). With a break in it, it shrinks to one space, or to
    // nothing at the start of the text; without one it is copied unchanged. "a  b\n\n c" becomes
    // "a  b c".
    if (broken)
      out += out.empty() ? "" : " ";
    else
      out.append(text.substr(i - pending, pending));
    pending = 0;
    broken = false;
    out += c;
  }
  // Trailing white space is kept only when no break is in it: "a " stays as it is, "a \n" ends as
  // "a".
  if (!broken) out.append(text.substr(text.size() - pending, pending));
  return out;
}

}  // namespace

AnyElement ReprocessPromptRow::into_element() && {
  // The shared pointer keeps the strings and the handler alive after this temporary is gone.
  return ui::component([self = std::make_shared<ReprocessPromptRow>(std::move(*this))](Window& window,
                                                                                       App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    // The first row uses r for the first two corners and the last row for the other two, so a lone
    // row, being both, is rounded at all four.
    const Length r = self->first || self->last ? rpx(10) : px(0);
    auto row =
        ui::button(self->id, self->title, true, window, app)
            .w_full()
            .flex_shrink_0()
            .flex_row()
            .items_center()
            .gap(rpx(12))
            .p_y(rpx(10))
            .p_x(rpx(14))
            .rounded_corners(self->first ? r : px(0), self->first ? r : px(0), self->last ? r : px(0),
                             self->last ? r : px(0))
            .hover_fill(
                {0.1, [](double t) { return theme::motion::cubic_bezier(0, 0, 0.58f, 1, float(t)); },
                 [](float t) { return t > 0 ? std::optional(white().opacity(0.06f * t)) : std::nullopt; }})
            .on_click(std::move(self->on_click));
    // The zero minimum width lets the column shrink below its text's natural width; without it a
    // long detail would widen the row instead of being cut.
    auto texts = div().flex_1().min_w(px(0)).flex_col().gap(rpx(4)).child(
        ui::Typography::typeface(div(), ui::Face::Inter, 13.5f, 500)
            .text_color(colors.text_primary)
            .child(text(self->title)));
    if (!self->detail.empty())
      std::move(texts).child(ui::Typography::typeface(div(), ui::Face::Inter, 12, 400)
                                 .text_color(colors.text_tertiary)
                                 .whitespace_nowrap()
                                 .overflow_hidden()
                                 .truncate()
                                 .child(text(one_line(self->detail))));
    return AnyElement(
        std::move(row)
            .child(std::move(texts))
            .child(div().w(rpx(8)).flex_shrink_0())
            .child(ui::icon::Icon{11, colors.text_tertiary, ui::icon::IconName::ChevronRight}.render()));
  });
}

}  // namespace tavrin::features::transcriptions::reprocess_prompt_row
