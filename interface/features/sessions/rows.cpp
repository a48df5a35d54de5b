/*
 * Turns plain row records into framework elements for the session list and a session's timeline,
 * and draws the badge and the empty states. The two row types are used up by into_element(), which
 * moves the record into a closure that builds the element once a window and app are at hand. Their
 * colours come from the active theme, and hover and selection feed one fill so that the layers of
 * a row change together. SessionRow::height() repeats by hand the sizes used in the layout, so the
 * two must be changed together.
 */
#include "interface/features/sessions/rows.h"

#include <algorithm>
#include <memory>

#include "interface/features/kit/list_controls/dividers.h"
#include "interface/features/kit/list_controls/row.h"
#include "interface/features/kit/list_controls/selection.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/tween.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::sessions {

namespace fw = framework;
using fw::Hsla;
using ui::Face;
using ui::rpx;
using ui::Typography;

namespace {

// The badge as the list rows show it.
constexpr InProgressBadge kRowBadge{10, 6, 2};

// One text line plus the padding above and below, matching what render() lays out. For kRowBadge
// that is the line height at size 10 plus 2 * 2 = 4.
float badge_height(const InProgressBadge& b) {
  return ui::line_height_px(Face::Inter, b.text_size) + 2 * b.padding_y;
}

}  // namespace

// The radius of 9999 is far beyond half the height, so the ends come out fully round at each size.
// Padding and text size come from the fields, and badge_height() has to follow if vertical padding
// is added here.
fw::AnyElement InProgressBadge::render() const {
  return Typography::typeface(fw::div(), Face::Inter, text_size, 600)
      .flex_shrink_0()
      .whitespace_nowrap()
      .p_x(rpx(padding_x))
      .p_y(rpx(padding_y))
      .rounded(fw::px(9999))
      .bg(Hsla{162.7f / 360.f, 0.918f, 0.096f, 0.78f})
      .text_color(Hsla{158.1f / 360.f, 0.644f, 0.516f, 0.92f})
      .child(fw::text("In progress"));
}

// Adds up the taller of the two columns plus 24 for the 12 of padding above and below. The 4 and
// the 5 are the gaps between title and meta and between duration and badge in into_element(). The
// badge is counted even for a session that isn't in progress, so the height doesn't depend on the
// row's content.
float SessionRow::height() {
  const float text = ui::line_height_px(Face::Inter, 13.5f) + 4 + ui::line_height_px(Face::Inter, 12);
  const float right = ui::line_height_px(Face::NotoSansMono, 12) + 5 + badge_height(kRowBadge);
  return 24 + std::max(text, right);
}

// The closure runs after this call has returned, so the record is moved into shared storage that
// the closure owns. While building, it moves the click handlers out of that record, so nothing
// after that point may count on them still being there.
fw::AnyElement SessionRow::into_element() && {
  return ui::component([self = std::make_shared<SessionRow>(std::move(*this))](
                           fw::Window& window, fw::App& app) -> fw::AnyElement {
    SessionRow& r = *self;
    const auto& c = theme::ActiveTheme::theme(app).colors;
    const fw::ElementId id(r.id);
    // An empty selection means the list is outside selection mode. The column supplies both the
    // optional checkbox and the progress value that tints the row's hover fill.
    const auto column = list_controls::SelectionColumn::of(id, r.selection, window, app);
    auto row = ui::button(id, r.title, true, window, app)
                   .relative_pos()
                   .w_full()
                   .h(rpx(height()))
                   .flex_row()
                   .items_center()
                   .gap(rpx(12))
                   .pt(rpx(12))
                   .pr(rpx(24))
                   .pb(rpx(12))
                   .pl(rpx(9))
                   .hover_fill(ui::row_hover_fill(app, column.check_progress));
    list_controls::finish_row(row, r.rounded_bottom, std::nullopt, std::move(r.on_click),
                              std::move(r.on_secondary_mouse_down));
    // Added before the other children so that it sits at the left edge. The std::move is only a
    // cast that allows the builder call: row is changed in place and goes on being used below.
    if (auto box = column.checkbox()) std::move(row).child(std::move(*box));
    // The bar is laid out for every session and coloured only for one in progress. Its 3 units of
    // width stay taken either way, so titles line up from row to row.
    auto bar = fw::div().w(rpx(3)).h(rpx(10)).mt(rpx(3)).mb(rpx(3)).rounded(rpx(1.5f)).flex_shrink_0();
    if (r.in_progress) std::move(bar).bg(fw::rgb(0x6EE7B7).opacity(0.7f));
    auto right = fw::div().flex_shrink_0().flex_col().items_end().gap(rpx(5)).child(
        Typography::typeface(fw::div(), Face::NotoSansMono, 12, 500)
            .whitespace_nowrap()
            .text_color(c.text_secondary)
            .child(fw::text(r.duration)));
    // Goes under the duration in the same column. height() has already reserved the room, so a
    // session that starts or ends doesn't change the row's size.
    if (r.in_progress) std::move(right).child(kRowBadge.render());
    // The middle column takes the width left over. Its zero basis and zero minimum let it shrink
    // below the text's own width, so a long title is cut short instead of pushing the duration and
    // chevron out.
    std::move(row)
        .child(std::move(bar))
        .child(fw::div()
                   .flex_1()
                   .flex_basis(fw::px(0))
                   .min_w(fw::px(0))
                   .flex_col()
                   .gap(rpx(4))
                   .child(Typography::typeface(fw::div(), Face::Inter, 13.5f, 500)
                              .overflow_hidden()
                              .truncate()
                              .text_color(c.text_primary.opacity(0.95f))
                              .child(fw::text(r.title)))
                   .child(Typography::typeface(fw::div(), Face::Inter, 12, 400)
                              .overflow_hidden()
                              .truncate()
                              .text_color(c.text_tertiary)
                              .child(fw::text(r.meta))))
        .child(fw::div().w(rpx(8)).flex_shrink_0())
        .child(std::move(right))
        .child(fw::div().flex_shrink_0().child(
            ui::icon::Icon{10, c.text_tertiary, ui::icon::IconName::ChevronRight}.render()));
    if (r.divider) std::move(row).child(list_controls::row_divider(app));
    return ui::with_inner_focus_ring(std::move(row), id, window, app);
  });
}

// Tells an empty store from a search or filter that matched nothing, since the advice to the user
// differs.
SessionsEmptyState SessionsEmptyState::for_list(bool nothing_stored) {
  if (nothing_stored)
    return {"No sessions yet", "Start a dictation session and it will appear here.",
            ui::icon::IconName::Layers};
  return {"No matching sessions", "Adjust your search or filters to widen the results.",
          ui::icon::IconName::ListFilter};
}

fw::AnyElement SessionsEmptyState::render(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return fw::div()
      .id("sessions-empty-state")
      .w_full()
      .flex_col()
      .items_center()
      .gap(rpx(12))
      .p_y(rpx(44))
      .p_x(rpx(20))
      .child(ui::icon::Icon{28, c.text_tertiary, icon}.render())
      .child(fw::div()
                 .flex_col()
                 .items_center()
                 .gap(rpx(4))
                 .child(Typography::typeface(fw::div(), Face::Inter, 15, 600)
                            .text_color(c.text_primary)
                            .child(fw::text(title)))
                 .child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                            .text_color(c.text_secondary)
                            .text_center()
                            .child(fw::text(description))));
}

// Works like SessionRow's: the record moves into the closure and is built later. The marker is
// stacked from three layers, and the rail line runs behind it.
fw::AnyElement TimelineRow::into_element() && {
  return ui::component([self = std::make_shared<TimelineRow>(std::move(*this))](
                           fw::Window& window, fw::App& app) -> fw::AnyElement {
    TimelineRow& r = *self;
    const auto& t = theme::ActiveTheme::theme(app);
    const auto& c = t.colors;
    const fw::ElementId id(r.id);
    const float selected = r.expanded ? 1.f : 0.f;
    using theme::colors::mixed;
    // The row's surface and its marker follow the pointer along one fade,
    // without a frame built.
    auto marker_at = [c, expanded = r.expanded](float p) {
      // One fade position gives all three colours, so line, fill and ring can't drift apart. An
      // expanded row ignores the position and keeps the accent colours under the pointer too.
      struct {
        Hsla line, fill, ring;
      } at;
      if (expanded) {
        at.line = c.accent.opacity(0.62f);
        at.fill = at.ring = c.accent;
      } else {
        at.line = mixed(c.border.opacity(0.58f), c.text_tertiary.opacity(0.72f), p);
        at.fill = mixed(c.surface, c.border.opacity(0.18f), p);
        at.ring = mixed(c.border.opacity(0.9f), c.text_tertiary.opacity(0.95f), p);
      }
      return at;
    };
    const Hsla dot = r.expanded ? c.accent : c.surface;

    // The disc is 11 wide in a rail 10 wide, so a left of -0.5 puts its centre at 5. The line, 1
    // wide at 4.5, has its centre at 5 as well.
    auto marker =
        fw::div().absolute().top(rpx(4)).left(rpx(-0.5f)).w(rpx(11)).h(rpx(11)).rounded(fw::px(9999)).bg(dot);
    // Paints the row's own surface over the disc, so the 1 unit left around the 9 wide ring inside
    // the 11 wide disc follows the row's hover and selection.
    std::move(marker).child(
        fw::div().absolute().inset(fw::px(0)).rounded(fw::px(9999)).hover_background([t, selected](float h) {
          return ui::row_surface_at(t, h, selected);
        }));
    std::move(marker).child(
        fw::div()
            .absolute()
            .top(rpx(1))
            .left(rpx(1))
            .w(rpx(9))
            .h(rpx(9))
            .rounded(fw::px(9999))
            .hover_background([marker_at](float p) { return std::optional(marker_at(p).fill); })
            .border(1)
            .hover_border_color([marker_at](float p) { return marker_at(p).ring; }));
    // On the first row the line starts at 10, behind the marker that spans 4 to 15, so nothing
    // sticks out above it. Other rows start at 0. The marker is added after the line in order to
    // cover it.
    auto rail =
        fw::div()
            .relative_pos()
            .w(rpx(10))
            .h(rpx(36))
            .flex_shrink_0()
            .child(fw::div()
                       .absolute()
                       .left(rpx(4.5f))
                       .w(rpx(1))
                       .top(rpx(r.first ? 10 : 0))
                       .bottom(fw::px(0))
                       .hover_background([marker_at](float p) { return std::optional(marker_at(p).line); }))
            .child(std::move(marker));

    // The accessible name falls back to the preview when the whole text is empty.
    auto row = ui::button(id, r.text.empty() ? r.preview : r.text, true, window, app)
                   .w_full()
                   .flex_row()
                   .items_start()
                   .gap(rpx(14))
                   .pt(rpx(10))
                   .pr(rpx(24))
                   .pb(rpx(10))
                   .pl(rpx(12))
                   .hover_fill(ui::row_hover_fill(app, selected));
    if (r.on_click) std::move(row).on_click(std::move(r.on_click));
    const float preview_line = ui::line_height_px(Face::Inter, 13.5f);
    return std::move(row)
        .child(Typography::typeface(fw::div(), Face::NotoSansMono, 11, 500)
                   .w(rpx(56))
                   .flex_shrink_0()
                   .pt(rpx(2))
                   .flex_row()
                   .justify_end()
                   .whitespace_nowrap()
                   .text_color(c.text_tertiary)
                   .child(fw::text(r.time)))
        .child(std::move(rail))
        .child(fw::div()
                   .flex_1()
                   .flex_basis(fw::px(0))
                   .min_w(fw::px(0))
                   .flex_col()
                   .gap(rpx(6))
                   // Two lines kept for every preview: the timeline's rows are of one height.
                   .child(Typography::typeface(fw::div(), Face::Inter, 13.5f, 500)
                              .h(rpx(2 * preview_line))
                              .overflow_hidden()
                              .text_color(c.text_primary.opacity(0.95f))
                              .child(fw::text(r.preview)))
                   .child(Typography::typeface(fw::div(), Face::Inter, 12, 400)
                              .text_color(c.text_tertiary)
                              .child(fw::text(r.date))))
        .child(fw::div().w(rpx(8)).flex_shrink_0());
  });
}

fw::AnyElement SessionTranscriptionsEmptyState::render(fw::App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  return fw::div()
      .id("session-transcriptions-empty-state")
      .w_full()
      .flex_col()
      .items_center()
      .gap(rpx(10))
      .p_y(rpx(36))
      .p_x(rpx(20))
      .child(ui::icon::Icon{24, c.text_tertiary, icon}.render())
      .child(Typography::typeface(fw::div(), Face::Inter, 13, 500)
                 .text_color(c.text_secondary)
                 .child(fw::text(message)));
}

}  // namespace tavrin::features::sessions
