#pragma once

// A list of rows of one height that lays out and paints only the rows in
// view, with the scroll handle its owner and a scrollbar share.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::framework {

// Where scroll_to_item places the item.
enum class ScrollStrategy : std::uint8_t { Top, Center, Nearest };

// The scroll position of a uniform list, shared by the list, its owner and a
// scrollbar: `scroll_handle()` is the plain handle a scrollbar reads.
class UniformListScrollHandle {
 public:
  UniformListScrollHandle() : state_(std::make_shared<State>()) {}
  ScrollHandle scroll_handle() const { return state_->scroll; }
  // Brings the item into view at the next frame.
  void scroll_to_item(std::size_t index, ScrollStrategy strategy = ScrollStrategy::Nearest) const {
    state_->pending = std::pair{index, strategy};
  }
  // The measured row height; nothing before the first frame with rows.
  std::optional<float> row_height() const { return state_->row_height; }
  // Where the first row began in the content at the last frame (below the header).
  float rows_top() const { return state_->rows_top; }
  // The rows drawn by the last frame, [first, end).
  std::pair<std::size_t, std::size_t> visible_range() const { return state_->visible; }
  // Back to the top at the next frame.
  void scroll_to_top() const {
    state_->pending.reset();
    state_->scroll.set_offset({0, 0});
  }

 private:
  friend class UniformList;
  struct State {
    ScrollHandle scroll;
    std::optional<std::pair<std::size_t, ScrollStrategy>> pending;
    std::optional<float> row_height;
    float measured_width = -1;
    float rows_top = 0;
    std::pair<std::size_t, std::size_t> visible{0, 0};
  };
  std::shared_ptr<State> state_;
};

// A vertically scrolling list of `count` rows of one height: the first row is
// measured once (again when the width changes) and only the rows in view
// are built, laid out and painted. `render(first, end, window, app)` builds
// rows [first, end). An optional header above the rows (a page's title and
// toolbar) is built every frame and scrolls with them.
class UniformList : public Element, public Styled<UniformList> {
 public:
  using RenderRows =
      std::function<std::vector<AnyElement>(std::size_t first, std::size_t end, Window&, App&)>;
  UniformList(ElementId id, std::size_t count, RenderRows render);
  UniformList(UniformList&&) noexcept = default;
  UniformList& operator=(UniformList&& o) noexcept;

  UniformList&& track_scroll(UniformListScrollHandle handle) && {
    handle_ = std::move(handle);
    return std::move(*this);
  }
  UniformList&& header(AnyElement header) && {
    header_ = std::move(header);
    return std::move(*this);
  }
  Style& style_ref() { return style_; }

  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  struct Row {
    AnyElement element;
    Bounds bounds;
  };
  template <class F>
  void in_scope(Window& window, F&& f);
  // Lays rows out in a column of the given width; gives their sizes.
  std::vector<Size> layout_rows(std::vector<AnyElement>& rows, float width, Window& window, App& app);

  ElementId id_;
  std::size_t count_;
  RenderRows render_;
  Style style_;
  std::optional<UniformListScrollHandle> handle_;
  AnyElement header_;
  // Per frame.
  LayoutId layout_id_ = 0;
  std::shared_ptr<UniformListScrollHandle::State> state_;
  std::vector<Row> rows_;
  std::optional<Row> placed_header_;
  std::uint64_t hitbox_ = 0;
};

inline UniformList uniform_list(ElementId id, std::size_t count, UniformList::RenderRows render) {
  return UniformList(std::move(id), count, std::move(render));
}

}  // namespace tavrin::framework
