#include "interface/ui/toast.h"

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"

namespace tavrin::ui::toast {

namespace fw = framework;

fw::Hsla Toast::tone(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return icon == icon::IconName::TriangleAlert ? c.warning : c.accent;
}

fw::AnyElement Toast::render(fw::Window&, fw::App& app) const {
  const fw::Hsla t = tone(app);
  const bool warning = icon == icon::IconName::TriangleAlert;
  return fw::div()
      .id("toast")
      .role(fw::Role::Notification)
      .relative_pos()
      .flex()
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .gap(fw::px(8))
      .p_y(fw::px(10))
      .p_x(fw::px(16))
      .rounded(fw::px(9999))
      .bg(fw::Fill::linear_gradient(135, {t.opacity(0.96f), 0}, {t.opacity(warning ? 0.82f : 0.78f), 1}))
      .shadow({{t.opacity(0.3f), {0, 8}, 16, 0}})
      .text_color(fw::white())
      .child(icon::Icon{13, fw::white(), icon}.render())
      .child(
          Typography::typeface(fw::div(), Face::Inter, 13, 500).whitespace_nowrap().child(fw::text(message)))
      .child(fw::div()
                 .absolute()
                 .inset(fw::px(0))
                 .rounded(fw::px(9999))
                 .border(1)
                 .border_color(fw::white().opacity(0.26f)));
}

}  // namespace tavrin::ui::toast
