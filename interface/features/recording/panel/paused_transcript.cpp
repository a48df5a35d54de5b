/*
 * Draws the paused draft as a card with a fixed header above a scrolling text area. The struct
 * carries only the transcript; the scroll position and the last text shown live in the window's
 * keyed element state, which lets render notice new text and scroll to its end.
 */
#include "interface/features/recording/panel/paused_transcript.h"

#include <limits>

#include "interface/features/recording/gradient_ring.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::panel::paused_transcript {

using namespace framework;
using ui::Face;
using ui::rpx;
using ui::Typography;

AnyElement PausedTranscript::render(Window& window, App& app) const {
  const auto& palette = theme::ActiveTheme::theme(app).colors;
  auto scroll = *window.element_state<ScrollHandle>("paused-transcript-scroll");
  auto shown = window.element_state<std::string>("paused-transcript-shown");
  // Only a changed transcript moves the view, so someone who has scrolled back to read keeps their
  // place across redraws of the same text.
  if (transcript != *shown) {
    // The newest words stay in view; the offset is clamped to the content when laid out.
    scroll.state()->offset.y = std::numeric_limits<float>::max();
    *shown = transcript;
  }
  // The placeholder stands in for an empty transcript both on screen, in a fainter white, and in
  // the accessibility text below.
  const bool empty = transcript.empty();
  const std::string displayed = empty ? kPlaceholder : transcript;
  auto header =
      div()
          .flex_row()
          .items_center()
          .gap(rpx(6))
          .child(ui::icon::Icon{8, palette.warning.opacity(0.92f), ui::icon::IconName::Pause}.render())
          .child(Typography::typeface(div(), Face::Inter, 10, 600)
                     .text_color(white().opacity(0.54f))
                     .child(text("Paused draft")))
          .child(div().flex_1().min_w(rpx(8)))
          .child(
              div()
                  .flex_row()
                  .items_center()
                  .gap(rpx(4))
                  .child(ui::icon::Icon{9, white().opacity(0.42f), ui::icon::IconName::CircleCheck}.render())
                  .child(Typography::typeface(div(), Face::Inter, 9, 600)
                             .text_color(white().opacity(0.42f))
                             .child(text("Held"))));
  // The zero minimum height lets this area shrink to the space under the header, so a long
  // transcript scrolls instead of stretching the card.
  auto area = div()
                  .id("paused-transcript-scroll")
                  .flex_1()
                  .min_h(px(0))
                  .overflow_y_scroll()
                  .track_scroll(scroll)
                  .child(Typography::typeface(div(), Face::Inter, 12, 500)
                             .text_color(white().opacity(empty ? 0.38f : 0.88f))
                             .child(text(displayed)))
                  .child(div().h(px(1)));
  return div()
      .id("paused-transcript")
      .accessibility({Role::Group, "Paused transcription", displayed})
      .relative_pos()
      .size_full()
      .flex_col()
      .gap(rpx(6))
      .p_y(rpx(8))
      .p_x(rpx(10))
      .rounded(rpx(12))
      .bg(white().opacity(0.055f))
      .child(std::move(header))
      .child(std::move(area))
      .child(gradient_ring(white().opacity(0.08f), white().opacity(0.08f), 12));
}

}  // namespace tavrin::features::recording::panel::paused_transcript
