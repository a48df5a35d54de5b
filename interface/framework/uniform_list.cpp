/*
 * Draws a scrolling list by building only the rows that meet the visible part. `prepaint` does the
 * main work: it measures one row, derives the content height and scroll limits, applies a pending
 * scroll request, then builds and places the visible rows. `paint` draws what `prepaint` left in
 * `rows_` and `placed_header_`, so it must follow it in the same frame. Scroll position and row
 * height live in a shared state that outlasts the element, held by the owner's handle or by the
 * window.
 */
#include "interface/framework/uniform_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interface/framework/window.h"

namespace tavrin::framework {

UniformList::UniformList(ElementId id, std::size_t count, RenderRows render)
    : id_(std::move(id)), count_(count), render_(std::move(render)) {
  style_.overflow_x = Overflow::Hidden;
  style_.overflow_y = Overflow::Scroll;
}

UniformList& UniformList::operator=(UniformList&& o) noexcept {
  if (this == &o) return *this;
  id_ = std::move(o.id_);
  count_ = o.count_;
  render_ = std::move(o.render_);
  style_ = std::move(o.style_);
  handle_ = std::move(o.handle_);
  header_ = std::move(o.header_);
  placed_header_ = std::move(o.placed_header_);
  layout_id_ = o.layout_id_;
  state_ = std::move(o.state_);
  rows_ = std::move(o.rows_);
  hitbox_ = o.hitbox_;
  return *this;
}

// Each phase runs inside the same id, rem size and text style, so state and sizes resolve alike in
// all three. The pops mirror the pushes in reverse.
template <class F>
void UniformList::in_scope(Window& window, F&& f) {
  window.push_id(id_);
  if (style_.rem_size) window.push_rem(*style_.rem_size);
  window.push_text_style(style_.text);
  f();
  window.pop_text_style();
  if (style_.rem_size) window.pop_rem();
  window.pop_id();
}

LayoutId UniformList::request_layout(Window& window, App&) {
  // The list is a leaf to the layout engine: its rows add nothing to its size, which comes from
  // the style alone.
  in_scope(window, [&] { layout_id_ = window.request_layout(style_, {}); });
  return layout_id_;
}

std::vector<Size> UniformList::layout_rows(std::vector<AnyElement>& rows, float width, Window& window,
                                           App& app) {
  // Deferred and anchored parts of the rows ask for roots of their own.
  const std::size_t roots = window.layout_root_count();
  // Kept in the order of `rows`, so the size at index i belongs to row i.
  std::vector<LayoutId> ids;
  ids.reserve(rows.size());
  for (auto& r : rows) ids.push_back(r->request_layout(window, app));
  Style column;
  column.display = Display::Flex;
  column.flex_direction = FlexDirection::Column;
  column.width = px(width);
  LayoutId root = window.request_layout(column, ids);
  // The unbounded height lets the column take its natural height instead of squeezing the rows.
  window.layout_as_root(root, {width, std::numeric_limits<float>::infinity()});
  window.layout_roots_since(roots);
  std::vector<Size> sizes;
  sizes.reserve(ids.size());
  for (auto id : ids) sizes.push_back(window.layout_bounds(id).size);
  return sizes;
}

void UniformList::prepaint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    // Without a handle from the owner, the state is kept by the window under the list's id, so the
    // scroll position survives a rebuild of the element.
    state_ = handle_ ? handle_->state_ : window.element_state<UniformListScrollHandle>("list")->state_;
    auto& scroll = *state_->scroll.state();
    const float rem = window.rem_size();
    const std::optional<float> w = bounds.size.width;
    const auto& bw = style_.border_widths;
    const float pad_t = style_.padding.top.resolve_or_zero(w, rem) + bw.top;
    const float pad_b = style_.padding.bottom.resolve_or_zero(w, rem) + bw.bottom;
    const float pad_l = style_.padding.left.resolve_or_zero(w, rem) + bw.left;
    const float pad_r = style_.padding.right.resolve_or_zero(w, rem) + bw.right;
    const float inner_w = std::max(0.f, bounds.size.width - pad_l - pad_r);
    // Only the borders are taken off: the padding is part of the content and scrolls with it.
    const float visible_h = std::max(0.f, bounds.size.height - bw.top - bw.bottom);

    // The first row sets the height of all; it is measured again only when the width changes.
    if (count_ > 0 && (!state_->row_height || state_->measured_width != inner_w)) {
      auto first = render_(0, 1, window, app);
      // If the callback gives no row, the height stays unset and is tried again at the next frame.
      if (!first.empty()) {
        state_->row_height = layout_rows(first, inner_w, window, app).front().height;
        state_->measured_width = inner_w;
      }
    }
    const float row_h = count_ > 0 ? state_->row_height.value_or(0) : 0;
    std::optional<Size> header_size;
    if (header_) {
      std::vector<AnyElement> one;
      // `layout_rows` takes a vector, so the header is moved into one and back out once measured.
      one.push_back(std::move(header_));
      header_size = layout_rows(one, inner_w, window, app).front();
      header_ = std::move(one.front());
    }
    const float header_h = header_size ? header_size->height : 0;
    // Where the rows begin in the content.
    const float rows_top = pad_t - bw.top + header_h;
    state_->rows_top = rows_top;
    // With 8 of padding, a border of 1 and a header of 40, `pad_t` is 9 and `rows_top` 48. A
    // hundred rows of 20 then give 48 + 2000 + 8 = 2056, and a visible height of 500 leaves a
    // largest offset of 1556.
    const float content_h = rows_top + static_cast<float>(count_) * row_h + pad_b - bw.bottom;
    scroll.bounds = bounds;
    scroll.content_size = {bounds.size.width - bw.left - bw.right, content_h};
    scroll.max_offset = {0, std::max(0.f, content_h - visible_h)};
    // The request is taken out whether or not it can be served, so one that meets no row height is
    // dropped.
    if (auto pending = std::exchange(state_->pending, std::nullopt); pending && row_h > 0) {
      const auto [index, strategy] = *pending;
      const float top = rows_top + static_cast<float>(std::min(index, count_ ? count_ - 1 : 0)) * row_h;
      float y = scroll.offset.y;
      switch (strategy) {
        case ScrollStrategy::Top: y = top - (pad_t - bw.top); break;
        case ScrollStrategy::Center: y = top + row_h / 2 - visible_h / 2; break;
        // Moves only when the row is partly or wholly out of view. With the numbers above and
        // offset 0, row 30 spans 648 to 668, past 500, so the offset becomes 668 + 8 - 500 = 176.
        case ScrollStrategy::Nearest:
          if (top < y)
            y = top - (pad_t - bw.top);
          else if (top + row_h > y + visible_h)
            y = top + row_h + (pad_b - bw.bottom) - visible_h;
          break;
      }
      scroll.offset.y = y;
    }
    // Clamped even without a request, since the content may have shrunk since the last frame.
    scroll.offset = {0, std::clamp(scroll.offset.y, 0.f, scroll.max_offset.y)};

    window.record_bounds(bounds);
    // Its hover changes no look: the wheel asks for it when it turns.
    hitbox_ = window.insert_hitbox(bounds, HitboxBehavior::Normal, style_.cursor, true);
    rows_.clear();
    std::size_t first = 0, end = 0;
    if (row_h > 0) {
      // Rows whose box meets the visible part of the content.
      const float from = scroll.offset.y - rows_top;
      // At offset 176, `from` is 128: first is floor(6.4) = 6 and end is ceil(31.4) = 32. The
      // clamp comes before the cast because `from` is negative while the header is in view, and a
      // negative float has no unsigned value.
      first = static_cast<std::size_t>(std::clamp(std::floor(from / row_h), 0.f, static_cast<float>(count_)));
      end = static_cast<std::size_t>(
          std::clamp(std::ceil((from + visible_h) / row_h), 0.f, static_cast<float>(count_)));
    }
    state_->visible = {first, end};
    placed_header_.reset();
    window.push_content_mask(bounds);
    if (header_) {
      Bounds at{{bounds.origin.x + pad_l, bounds.origin.y + pad_t - scroll.offset.y}, *header_size};
      header_->prepaint(at, window, app);
      placed_header_ = Row{std::move(header_), at};
    }
    if (first >= end) {
      window.pop_content_mask();
      return;
    }
    // With the focus in the list, one row more at either end, out of sight:
    // Tab reaches it and brings it into view.
    const std::size_t margin = window.focus_is_below_current() ? 1 : 0;
    // The comparison keeps the unsigned subtraction from wrapping at the first row.
    const std::size_t from_row = first > margin ? first - margin : 0, to_row = std::min(count_, end + margin);
    auto rows = render_(from_row, to_row, window, app);
    auto sizes = layout_rows(rows, inner_w, window, app);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The position comes from the row's index, not from the column's layout, so a row of another
      // height does not shift the ones after it.
      Bounds at{{bounds.origin.x + pad_l, bounds.origin.y + bw.top + rows_top +
                                              static_cast<float>(from_row + i) * row_h - scroll.offset.y},
                sizes[i]};
      rows[i]->prepaint(at, window, app);
      rows_.push_back({std::move(rows[i]), at});
    }
    window.pop_content_mask();
    // Runs after the rows' prepaint because it looks up bounds recorded during this frame.
    window.reveal_focus_in(scroll,
                           {{bounds.origin.x, bounds.origin.y + bw.top}, {bounds.size.width, visible_h}});
  });
}

void UniformList::paint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    const bool faded = style_.opacity < 1;
    if (faded) window.push_opacity(style_.opacity);
    Corners radii = paint_box(style_, bounds, window);
    // Registered before the rows paint. Bubbling runs in reverse order, so a scroller inside a row
    // gets the wheel first.
    window.scroll_with_wheel(hitbox_, state_->scroll.state());
    window.push_content_mask(bounds, radii);
    if (placed_header_) placed_header_->element->paint(placed_header_->bounds, window, app);
    for (auto& row : rows_) row.element->paint(row.bounds, window, app);
    window.pop_content_mask();
    if (faded) window.pop_opacity();
  });
}

}  // namespace tavrin::framework
