/*
 * Draws a pill-shaped notification card and works out its height without laying it out. height()
 * shapes the message with the same font, sizes, paddings and icon that render() puts in the card,
 * so a change to one must be made in the other. In both, max_width decides whether the message may
 * wrap.
 */
#include "interface/ui/toast.h"

#include <algorithm>

#include "interface/framework/text_system.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"

namespace tavrin::ui::toast {

namespace fw = framework;

fw::Hsla Toast::tone(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return icon == icon::IconName::TriangleAlert ? c.warning : c.accent;
}

namespace {

constexpr float kPadX = 16, kPadY = 10, kGap = 8, kIconSize = 13, kTextSize = 13, kWeight = 500;

}  // namespace

float Toast::height(fw::App& app) const {
  const float icon_box = icon::Icon{kIconSize, fw::white(), icon}.box_px();
  const float line = line_height_px(Face::Inter, kTextSize);
  std::optional<float> wrap;
  // What the card's limit leaves for the text after both side paddings, the icon box and the gap.
  // If the icon box were 13 px, a limit of 300 would leave 300 - 32 - 13 - 8 = 247. The floor of 1
  // keeps a tiny limit from giving a zero or negative width.
  if (max_width) wrap = std::max(1.f, *max_width - 2 * kPadX - icon_box - kGap);
  const fw::TextRun run{message.size(), fw::Font{face_family(Face::Inter), kWeight, fw::FontStyle::Normal}};
  const auto shaped = app.text_system().shape(message, kTextSize, line, {run}, wrap);
  return 2 * kPadY + std::max(icon_box, shaped->size().height);
}

fw::AnyElement Toast::render(fw::Window&, fw::App& app) const {
  const fw::Hsla t = tone(app);
  const bool warning = icon == icon::IconName::TriangleAlert;
  auto text = Typography::typeface(fw::div(), Face::Inter, kTextSize, kWeight);
  // One line while it fits; wrapped within the card's limit otherwise.
  if (max_width)
    std::move(text).min_w(fw::px(0)).flex_shrink().style(
        [](fw::Style& s) { s.text.white_space = fw::WhiteSpace::Normal; });
  else
    std::move(text).whitespace_nowrap();
  // The last child only draws the rim: being absolute, it takes no room in the row, so height()
  // need not count its border.
  return fw::div()
      .id("toast")
      .role(fw::Role::Notification)
      .relative_pos()
      .flex()
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .style([&](fw::Style& s) {
        if (max_width) s.max_width = fw::px(*max_width);
      })
      .gap(fw::px(kGap))
      .p_y(fw::px(kPadY))
      .p_x(fw::px(kPadX))
      .rounded(fw::px(9999))
      .bg(fw::Fill::linear_gradient(135, {t.opacity(0.96f), 0}, {t.opacity(warning ? 0.82f : 0.78f), 1}))
      .shadow({{t.opacity(0.3f), {0, 8}, 16, 0}})
      .text_color(fw::white())
      .child(icon::Icon{kIconSize, fw::white(), icon}.render())
      .child(std::move(text).child(fw::text(message)))
      .child(fw::div()
                 .absolute()
                 .inset(fw::px(0))
                 .rounded(fw::px(9999))
                 .border(1)
                 .border_color(fw::white().opacity(0.26f)));
}

}  // namespace tavrin::ui::toast
