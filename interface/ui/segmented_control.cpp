/*
 * Builds the parts of a segmented control: the clickable segments and the track with a thumb that
 * springs to the selected one. The thumb is not part of a segment; it lies in a separate layer
 * whose slots are sized to line up with the flex row. The selection comes in as an index, and only
 * the thumb's animated position is kept between frames, under a key made from the control's id.
 */
#include "interface/ui/segmented_control.h"

#include <algorithm>

#include "interface/framework/window.h"
#include "interface/ui/button.h"
#include "interface/ui/transition.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using namespace framework;

// segmented_track uses this for both the easing and the duration, so the two stay in step.
double segmented_thumb_response() { return spring_response(503.55, 1); }

// The values follow the field order of SegmentedLook: track, its border, thumb, its border, thumb
// shadow.
SegmentedLook segmented_look(const theme::Theme& t) {
  if (t.is_dark)
    return {black().opacity(0.28f), white().opacity(0.08f), white().opacity(0.10f), white().opacity(0.12f),
            black().opacity(0.35f)};
  return {black().opacity(0.045f), black().opacity(0.064f), white(), black().opacity(0.064f),
          black().opacity(0.08f)};
}

// A zero basis with equal growth and no minimum width gives equal shares whatever the label's
// length, so the heavier weight of the selected label does not shift its neighbours. The id is
// only the index, unique just among the segments of one track.
AnyElement segment(std::size_t index, std::string label, bool selected, Hsla selected_color,
                   Hsla unselected_color, ClickListener on_click) {
  return component([=, on_click = std::move(on_click)](Window& window, App& app) {
    const ElementId id(static_cast<std::uint64_t>(index));
    AccessibilityProps a11y;
    a11y.role = Role::RadioButton;
    a11y.label = label;
    a11y.selected = selected;
    auto el = Typography::typeface(div(), Face::Inter, 12, selected ? 600 : 500).id(id).accessibility(a11y);
    el = focusable(std::move(el), id, window, app)
             .flex_grow(1)
             .flex_shrink(1)
             .flex_basis(px(0))
             .min_w(px(0))
             .flex_row()
             .justify_center()
             .cursor_pointer()
             .p_y(rpx(5))
             .p_x(rpx(8))
             .text_color(selected ? selected_color : unselected_color)
             .whitespace_nowrap()
             .on_click(on_click)
             .child(text(label));
    return AnyElement(with_focus_ring(std::move(el), id, window, app));
  });
}

AnyElement segmented_track(const ElementId& id, std::size_t n, std::size_t index,
                           std::vector<AnyElement> segments, Window& window, App& app) {
  const auto look = segmented_look(theme::ActiveTheme::theme(app));
  // At least one slot, so an empty control does not divide by zero. Index 2 of 4 gives a target of
  // 0.5, and a slot 0.25 wide.
  const float slots = static_cast<float>(std::max<std::size_t>(n, 1));
  const double target = static_cast<double>(index) / slots;
  const float fraction = Transition::keyed_at(part_key(id, "thumb"), window, app, target)
                             .animate(target, tween::Easing::spring(segmented_thumb_response()), window, app,
                                      2 * segmented_thumb_response(), kSpringRest);
  // The slot's full height and its width less the 2-px gap of the segments.
  auto thumb = div()
                   .absolute()
                   .top(px(0))
                   .bottom(px(0))
                   .left(px(0))
                   .right(rpx(2))
                   .rounded(rpx(6))
                   .bg(look.thumb)
                   .border(1)
                   .border_color(look.thumb_border)
                   .shadow({BoxShadow{look.thumb_shadow, {0, 1}, 2, 0}});
  auto slot = div()
                  .absolute()
                  .top(px(0))
                  .bottom(px(0))
                  .w(relative(1 / slots))
                  .left(relative(fraction))
                  .child(std::move(thumb));
  // The layer reaches 1 px past the right padding edge to take in one gap after the last segment.
  // With 200 px inside the border and 4 options, segments are 48 wide and start every 50; the
  // layer is 200 wide, its slots 50 and the thumb 48. Slot 2 and segment 2 both start at 101.
  auto layer = div().absolute().top(rpx(1)).bottom(rpx(1)).left(rpx(1)).right(rpx(-1)).child(std::move(slot));
  AccessibilityProps a11y;
  a11y.role = Role::RadioGroup;
  // relative_pos makes the track the reference for the absolute layer, which comes before the
  // segments so that the labels are drawn over the thumb.
  return div()
      .id(id)
      .accessibility(a11y)
      .relative_pos()
      .flex_row()
      .w_full()
      .gap(rpx(2))
      .p(rpx(1))
      .rounded(rpx(8))
      .bg(look.track)
      .border(1)
      .border_color(look.track_border)
      .child(std::move(layer))
      .children(std::move(segments));
}

}  // namespace tavrin::ui
