/*
 * Stacks a heading in the danger colour over a tinted message box and returns the column as a
 * plain Div.
 */
#include "interface/features/kit/transcription/failure_notice.h"

#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions::failure_notice {

using namespace framework;
using ui::rpx;

Div failure_notice(std::string heading, std::string message, App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  // The message box is positioned relatively so that its last child, the absolute ring, spans
  // exactly that box. Being absolute, the ring takes no room in the layout and lies over the
  // message. Its 0.625 rem radius is 10 px at a 16 px rem, matching the number given for the box.
  return div()
      .w_full()
      .flex_col()
      .gap(rpx(8))
      .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 500)
                 .text_color(colors.danger)
                 .child(text(std::move(heading))))
      .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
                 .relative_pos()
                 .w_full()
                 .p(rpx(10))
                 .rounded(rpx(10))
                 .bg(colors.danger.opacity(0.08f))
                 .text_color(colors.text_primary)
                 .child(text(std::move(message)))
                 .child(div()
                            .absolute()
                            .inset(px(0))
                            .rounded(rems(0.625f))
                            .border(1)
                            .border_color(colors.danger.opacity(0.2f))));
}

}  // namespace tavrin::features::transcriptions::failure_notice
