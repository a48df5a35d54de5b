/*
 * Builds a bordered, scrolling text box with an optional caption above and footer below the text.
 * into_element moves the field into a shared object that the component callback reads when it
 * builds the tree. highlighted_runs turns the byte ranges into consecutive text runs, which the
 * styled and the height-reserving texts both use.
 */
#include "interface/features/kit/transcription/detail_field.h"

#include <algorithm>
#include <memory>

#include "interface/features/kit/transcription/shortened_text.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions::detail_field {

using namespace framework;
using ui::rpx;

// Walks the highlights once with `at` as the end of the text covered so far, so the runs follow
// one another without gaps and their lengths add up to `length`.
std::vector<TextRun> highlighted_runs(size_t length, const Font& font, Hsla color,
                                      const std::vector<Highlight>& highlights) {
  std::vector<TextRun> runs;
  size_t at = 0;
  // Fills the stretch up to `to` with an unhighlighted run, or adds nothing when it is empty.
  auto plain = [&](size_t to) {
    if (to > at) runs.push_back(TextRun{to - at, font, color});
    at = std::max(at, to);
  };
  for (const auto& h : highlights) {
    // Clamping to `at` lets the earlier of two overlapping highlights win. With length 10, ranges
    // 2-5 and 4-8 give runs of 2 plain, 3 and 3 highlighted, and 2 plain bytes. A range whose end
    // lies before its start becomes empty.
    const size_t start = std::clamp(h.start, at, length), end = std::clamp(h.end, start, length);
    plain(start);
    if (end > start) runs.push_back(TextRun{end - start, font, color, h.background});
    at = end;
  }
  plain(length);
  return runs;
}

AnyElement DetailField::into_element() && {
  return ui::component([self = std::make_shared<DetailField>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    auto column = div().w_full().flex_col().gap(rems(0.5f));
    if (self->caption)
      std::move(column).child(ui::Typography::typeface(div(), ui::Face::Inter, 11, 600)
                                  .text_color(colors.text_tertiary)
                                  .child(framework::text(*self->caption)));
    const Font font{ui::face_family(ui::Face::Inter), 400, FontStyle::Normal};
    // Reserved texts take precedence and still carry the highlights; plain text without highlights
    // needs no runs.
    auto body =
        ui::Typography::typeface(div(), ui::Face::Inter, 14, 400)
            .line_height(rems(1.25f))
            .text_color(colors.text_primary)
            .child(!self->reserved_for.empty()
                       ? AnyElement(ReservingText(
                             self->text,
                             highlighted_runs(self->text.size(), font, colors.text_primary, self->highlights),
                             self->reserved_for))
                   : self->highlights.empty()
                       ? AnyElement(framework::text(self->text))
                       : AnyElement(styled_text(self->text,
                                                highlighted_runs(self->text.size(), font, colors.text_primary,
                                                                 self->highlights))));
    auto scroll =
        div().id(self->id).overflow_y_scroll().max_h(rems(18.25f)).p(rems(1)).child(std::move(body));
    // The handle is keyed by the scroll area's id, so fields with different ids need not share a
    // scroll position.
    const ScrollHandle handle = ui::scrollbar::keyed_scroll_handle(self->id.key(), window, app);
    auto box = div()
                   .relative_pos()
                   .w_full()
                   .flex_col()
                   .rounded(rems(0.5f))
                   .bg(colors.background.opacity(0.5f))
                   .child(ui::scrollbar::vertical_scrollbar(std::move(scroll), handle));
    // The footer sits outside the scroll area, under a 1 px divider, and is moved out of the
    // shared field.
    if (self->footer)
      std::move(box)
          .child(div().w_full().h(px(1)).bg(colors.border.opacity(0.85f)))
          .child(std::move(*self->footer));
    // The ring goes over the content, so nothing scrolls across it.
    std::move(box).child(div()
                             .absolute()
                             .inset(px(0))
                             .rounded(rems(0.5f))
                             .border(1)
                             .border_color(colors.border.opacity(0.85f)));
    return AnyElement(std::move(column).child(std::move(box)));
  });
}

}  // namespace tavrin::features::transcriptions::detail_field
