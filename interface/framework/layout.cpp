/*
 * Sizes and places a tree of boxes: block and flex containers, measured leaves and absolutely
 * positioned children. Nodes sit in one vector and are named by index, children added before their
 * parent. compute() starts the recursion at the root; layout_node() either measures a node, with
 * cached results, or also places what is inside it, and whoever places a node writes its bounds,
 * relative to its parent. Containers run through `Flex`, whose steps must be called in the order
 * layout_flex() uses, as each reads what the earlier ones stored. Absolute children come last,
 * against the container's final padding box.
 */
#include "interface/framework/layout.h"

#include <cmath>
#include <limits>

namespace tavrin::framework {

namespace {

// Stands for "no maximum" in an item's main size.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The minimum is applied after the maximum and so wins: 50 with a maximum of 40 and a minimum of
// 60 gives 60. The result is never negative.
float clamp_size(float v, std::optional<float> min, std::optional<float> max) {
  if (max && v > *max) v = *max;
  if (min && v < *min) v = *min;
  return std::max(v, 0.f);
}

bool same(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// An in-flow child while its container is laid out. Its main size goes from `basis` to
// `hypothetical` (the basis within its limits) to `main` (after flexing). `min_pending` marks an
// automatic minimum not worked out yet, and `frozen` a main size that flexing may no longer
// change.
struct Item {
  LayoutId id;
  float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
  float basis, min_main, max_main, hypothetical, main = 0;
  float shrink, grow;
  std::optional<float> cross_style, min_cross, max_cross;
  std::optional<float> cross_for_measure, specified_main;
  bool min_pending = false;
  float cross = 0;
  Align align;
  bool frozen = false;
  float outer_main() const { return main + margin_main_start + margin_main_end; }
  float outer_cross() const { return cross + margin_cross_start + margin_cross_end; }
};

// A half-open range of indexes into `items`, with the cross size its items are aligned in.
struct Line {
  std::size_t begin, end;
  float cross = 0;
};

}  // namespace

// Ids are indexes into `nodes_`, so those handed out earlier mean nothing after this.
void LayoutEngine::clear() { nodes_.clear(); }

// The children must already be in `nodes_`, since their parent link is written here.
LayoutId LayoutEngine::add(const Style& style, std::vector<LayoutId> children, float rem) {
  auto id = static_cast<LayoutId>(nodes_.size());
  for (auto c : children) nodes_[c].parent = id;
  nodes_.push_back(Node{style, rem, std::move(children), {}, std::nullopt, {}, {}, {}});
  return id;
}

// Makes a leaf: layout_node() asks `measure` for its content size instead of laying out children.
LayoutId LayoutEngine::add_measured(const Style& style, MeasureFn measure, float rem) {
  auto id = static_cast<LayoutId>(nodes_.size());
  nodes_.push_back(Node{style, rem, {}, std::move(measure), std::nullopt, {}, {}, {}});
  return id;
}

// Bounds are relative to the parent's border box, so the origins of all ancestors are added: a
// child at (10, 5) in a parent at (20, 30) under a root at (0, 0) lies at (30, 35).
Bounds LayoutEngine::absolute_bounds(LayoutId id) const {
  Bounds b = nodes_[id].bounds;
  for (auto p = nodes_[id].parent; p; p = nodes_[*p].parent) b = b.offset(nodes_[*p].bounds.origin);
  return b;
}

void LayoutEngine::compute(LayoutId root, Size available, bool fill) {
  // Measurements hold for one computation only.
  for (auto& n : nodes_) n.cache.clear();
  Known known;
  const Style& s = nodes_[root].style;
  float rem = nodes_[root].rem;
  // The root fills the space it is given unless its style says otherwise.
  known.width = s.width.resolve(available.width, rem);
  known.height = s.height.resolve(available.height, rem);
  // Without `fill`, a side the style leaves open is sized by the root's content.
  if (fill) {
    known.width = known.width.value_or(available.width);
    known.height = known.height.value_or(available.height);
  }
  Size size = layout_node(root, known, available, available.width, available.height, true);
  nodes_[root].bounds = {{0, 0}, size};
}

// With `perform` false this only measures. With it true the descendants are placed as well, but
// the node's own bounds are left to the caller, unless it is hidden. Sizes in `known` are
// border-box sizes and win over the node's style.
Size LayoutEngine::layout_node(LayoutId id, Known known, Size available, std::optional<float> parent_w,
                               std::optional<float> parent_h, bool perform) {
  Node& n = nodes_[id];
  const Style& s = n.style;
  if (s.display == Display::None) {
    if (perform) {
      n.bounds = {};
      for (auto c : n.children) layout_node(c, {0.f, 0.f}, {0, 0}, 0.f, 0.f, true);
    }
    return {};
  }
  // Flexing measures the same child several times with the same constraints, and without the cache
  // that work would multiply with depth. A placing pass skips the lookup because it has to write
  // the descendants' bounds.
  if (!perform) {
    for (auto& e : n.cache)
      if (same(e.kw, known.width) && same(e.kh, known.height) && e.aw == available.width &&
          e.ah == available.height && e.cw == known.content_width && e.ch == known.content_height)
        return e.result;
  }
  const float rem = n.rem;
  auto min_w = s.min_width.resolve(parent_w, rem), max_w = s.max_width.resolve(parent_w, rem);
  auto min_h = s.min_height.resolve(parent_h, rem), max_h = s.max_height.resolve(parent_h, rem);
  // The node's own size counts only when the caller has fixed none and is not asking for the
  // content size on that axis.
  if (!known.width && !known.content_width) {
    if (auto w = s.width.resolve(parent_w, rem)) known.width = clamp_size(*w, min_w, max_w);
  }
  if (!known.height && !known.content_height) {
    if (auto h = s.height.resolve(parent_h, rem)) known.height = clamp_size(*h, min_h, max_h);
  }

  Size result;
  if (n.measure) {
    float pb_w = s.padding.left.resolve_or_zero(parent_w, rem) +
                 s.padding.right.resolve_or_zero(parent_w, rem) + s.border_widths.left +
                 s.border_widths.right;
    float pb_h = s.padding.top.resolve_or_zero(parent_h, rem) +
                 s.padding.bottom.resolve_or_zero(parent_h, rem) + s.border_widths.top +
                 s.border_widths.bottom;
    MeasureInput in;
    // The measure function sees the content box: a known width of 100 with 10 of padding and 1 of
    // border on both sides reaches it as 78. The same 22 are added back to the width it returns.
    if (known.width) in.known_width = std::max(0.f, *known.width - pb_w);
    if (known.height) in.known_height = std::max(0.f, *known.height - pb_h);
    in.available_width = in.known_width.value_or(std::max(0.f, available.width - pb_w));
    in.available_height = in.known_height.value_or(std::max(0.f, available.height - pb_h));
    Size content = n.measure(in);
    result.width = known.width.value_or(clamp_size(content.width + pb_w, min_w, max_w));
    result.height = known.height.value_or(clamp_size(content.height + pb_h, min_h, max_h));
    if (perform) n.content_size = content;
  } else {
    // Padding percentages resolve against the parent, so pass them in through known sizes below.
    const bool sized = known.width && known.height;
    // With both sizes known, one pass measures and places. Otherwise this pass only measures, and
    // a second one runs with both sizes fixed, so that stretching, free space and percentages work
    // from the final box.
    Size inner = layout_flex(n, known, available, perform && sized);
    result.width = known.width.value_or(clamp_size(inner.width, min_w, max_w));
    result.height = known.height.value_or(clamp_size(inner.height, min_h, max_h));
    // Children are placed once the container's own size is settled.
    if (perform && !sized) layout_flex(nodes_[id], {result.width, result.height}, available, true);
  }
  if (!perform)
    nodes_[id].cache.push_back({known.width, known.height, available.width, available.height,
                                known.content_width, known.content_height, result});
  return result;
}

// One container's flex layout, as the algorithm's steps: the items' base
// sizes, the lines, the flexible lengths along the main axis, the cross
// sizes, then (when placing) the free space and the alignment.
struct LayoutEngine::Flex {
  Flex(LayoutEngine& engine, LayoutId self, Known known, Size available);

  void base_sizes(bool perform);
  void collect_lines();
  float resolve_flexible_lengths();
  float cross_sizes();
  Size border_box(float content_main, float content_cross) const;
  void place(Size size, float content_main);

 private:
  // `offset` comes before the first item; `between` is added to the gap after each item.
  struct Spacing {
    float offset = 0, between = 0;
  };

  // The steps below speak of main and cross sizes; these helpers turn them to width and height and
  // back, so one algorithm serves rows and columns.
  float main_of(Size z) const { return row ? z.width : z.height; }
  float cross_of(Size z) const { return row ? z.height : z.width; }
  Known make_known(std::optional<float> main, std::optional<float> cross) const {
    return row ? Known{main, cross} : Known{cross, main};
  }
  float min_content(const Item& it);
  float automatic_min(Item& it);
  Item item_of(LayoutId c) const;
  void flex_base_size(Item& it);
  float resolve_line(const Line& line);
  bool flex_round(const Line& line, bool growing, float gaps, float target);
  void hypothetical_cross_size(Item& it);
  float line_cross_size(Line& line);
  Spacing distribute_free_space(const Line& line, float inner_main) const;
  void align_line(const Line& line, float pos, float cross_pos, float between, Size& extent);

  LayoutEngine& e_;
  const LayoutId self_;
  const Known known_;
  const Style s;
  const float rem;
  // A block container runs the same steps as a column that does not wrap, with stretched children
  // and no flex factors.
  const bool block, row, wrap;
  const Align align_items;
  float pad_l = 0, pad_r = 0, pad_t = 0, pad_b = 0, pb_w = 0, pb_h = 0;
  std::optional<float> inner_w, inner_h;
  float avail_w = 0, avail_h = 0;
  // Empty when the container's size on that axis is still to come from its content; several steps
  // take another path then.
  std::optional<float> main_known, cross_known;
  float avail_main = 0, gap_main = 0, gap_cross = 0;
  Size inner_avail;
  // Measured by its content along the main axis, the container does not
  // flex: each item adds its specified size or else its own minimum.
  bool content_main_axis = false;
  std::vector<Item> items;
  // Absolute children, kept out of the lines so that they take no space and no gap.
  std::vector<LayoutId> absolutes;
  std::vector<Line> lines;
};

// The container's inner box: padding and borders off the known and the
// available sizes, and the gaps.
LayoutEngine::Flex::Flex(LayoutEngine& engine, LayoutId self, Known known, Size available)
    : e_(engine),
      self_(self),
      known_(known),
      s(engine.nodes_[self].style),
      rem(engine.nodes_[self].rem),
      block(s.display == Display::Block),
      row(!block && s.flex_direction == FlexDirection::Row),
      wrap(!block && s.flex_wrap == FlexWrap::Wrap),
      align_items(block ? Align::Stretch : s.align_items) {
  auto pw = known.width, ph = known.height;
  pad_l = s.padding.left.resolve_or_zero(pw, rem), pad_r = s.padding.right.resolve_or_zero(pw, rem);
  pad_t = s.padding.top.resolve_or_zero(ph, rem), pad_b = s.padding.bottom.resolve_or_zero(ph, rem);
  pb_w = pad_l + pad_r + s.border_widths.left + s.border_widths.right;
  pb_h = pad_t + pad_b + s.border_widths.top + s.border_widths.bottom;
  // Padding wider than the box leaves an inner size of 0, not a negative one.
  if (known.width) inner_w = std::max(0.f, *known.width - pb_w);
  if (known.height) inner_h = std::max(0.f, *known.height - pb_h);
  avail_w = inner_w.value_or(std::max(0.f, available.width - pb_w));
  avail_h = inner_h.value_or(std::max(0.f, available.height - pb_h));

  // From here on width and height are renamed to main and cross. The gap between items is the
  // column gap in a row and the row gap in a column.
  main_known = row ? inner_w : inner_h;
  cross_known = row ? inner_h : inner_w;
  avail_main = row ? avail_w : avail_h;
  gap_main = (row ? s.column_gap : s.row_gap).resolve_or_zero(main_known, rem);
  gap_cross = (row ? s.row_gap : s.column_gap).resolve_or_zero(cross_known, rem);
  inner_avail = {avail_w, avail_h};
  content_main_axis = row ? known.content_width : known.content_height;
}

// The content size suggestion: the item laid out in no room along the main
// axis, ignoring its own main size, capped by its maximum; then no more
// than its specified size.
float LayoutEngine::Flex::min_content(const Item& it) {
  // The content flag on the main axis keeps layout_node() from falling back on the item's own
  // width or height, which would hide the content's size.
  Known k = make_known(std::nullopt, it.cross_for_measure);
  (row ? k.content_width : k.content_height) = true;
  Size z = e_.layout_node(it.id, k, row ? Size{0, avail_h} : Size{avail_w, 0}, inner_w, inner_h, false);
  return std::min(main_of(z), it.max_main);
}

float LayoutEngine::Flex::automatic_min(Item& it) {
  float m = min_content(it);
  // A content size of 80 with a specified size of 50 gives 50, so an item may always shrink to the
  // size its style names.
  if (it.specified_main) m = std::min(m, *it.specified_main);
  it.min_pending = false;
  return m;
}

// An item's margins, alignment, flex factors and size limits.
Item LayoutEngine::Flex::item_of(LayoutId c) const {
  const Style& cs = e_.nodes_[c].style;
  const float crem = e_.nodes_[c].rem;
  Item it{};
  it.id = c;
  // Margins on all four sides resolve against the container's inner width, the top and bottom ones
  // too.
  auto m = [&](const Length& l) { return l.resolve_or_zero(inner_w, crem); };
  it.margin_main_start = m(row ? cs.margin.left : cs.margin.top);
  it.margin_main_end = m(row ? cs.margin.right : cs.margin.bottom);
  it.margin_cross_start = m(row ? cs.margin.top : cs.margin.left);
  it.margin_cross_end = m(row ? cs.margin.bottom : cs.margin.right);
  // The item's own alignment wins over the container's, except in a block, where children stretch
  // whatever they ask for.
  it.align = block ? Align::Stretch : cs.align_self.value_or(align_items);
  it.grow = block ? 0 : cs.flex_grow;
  it.shrink = block ? 0 : cs.flex_shrink;
  const Length& cross_len = row ? cs.height : cs.width;
  it.cross_style = cross_len.resolve(cross_known, crem);
  it.min_cross = (row ? cs.min_height : cs.min_width).resolve(cross_known, crem);
  it.max_cross = (row ? cs.max_height : cs.max_width).resolve(cross_known, crem);
  auto max_main = (row ? cs.max_width : cs.max_height).resolve(main_known, crem);
  it.max_main = max_main.value_or(kInf);
  return it;
}

// The flex base size, the minimum main size and the hypothetical main size.
void LayoutEngine::Flex::flex_base_size(Item& it) {
  const LayoutId c = it.id;
  const Style& cs = e_.nodes_[c].style;
  const float crem = e_.nodes_[c].rem;
  const Length& main_len = row ? cs.width : cs.height;
  auto min_main = (row ? cs.min_width : cs.min_height).resolve(main_known, crem);

  // A stretched child with no cross size takes the line's cross size; for
  // wrapping text that width must be known before measuring.
  std::optional<float> cross_for_measure = it.cross_style;
  // The margins come off first, as the stretched item and its margins together fill the container.
  if (!cross_for_measure && it.align == Align::Stretch && cross_known)
    cross_for_measure =
        clamp_size(*cross_known - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);

  const std::optional<float> specified = main_len.resolve(main_known, crem);
  // The basis is the flex basis if it resolves, else the specified size, else the measured
  // content.
  std::optional<float> basis = cs.flex_basis.resolve(main_known, crem);
  const bool content_basis = !basis && !specified;
  if (!basis) basis = specified;
  if (!basis) {
    Size z =
        e_.layout_node(c, make_known(std::nullopt, cross_for_measure), inner_avail, inner_w, inner_h, false);
    basis = main_of(z);
  }
  it.basis = *basis;
  it.cross_for_measure = cross_for_measure;
  it.specified_main = specified;
  it.min_main = 0;
  // A minimum in the style, even 0, replaces the automatic one. An item whose overflow is not
  // visible has no automatic minimum and may shrink to 0.
  if (min_main) {
    it.min_main = *min_main;
  } else if (!block && !content_main_axis && (row ? cs.overflow_x : cs.overflow_y) == Overflow::Visible) {
    // The automatic minimum: min(specified size, content size). It can only
    // matter now when the basis may lie below it; otherwise only when the
    // line shrinks.
    if (content_basis || (specified && it.basis >= *specified))
      it.min_pending = true;
    else
      it.min_main = automatic_min(it);
  }
  // Replaces the basis found above and drops the flex factors, so the line's length is the plain
  // sum of these sizes, margins and gaps.
  if (content_main_axis) {
    it.basis = it.specified_main ? *it.specified_main : min_content(it);
    it.min_pending = false;
    it.grow = it.shrink = 0;
  }
  // With a flex basis of 0, a specified size of 200 and a content size of 80, the automatic
  // minimum is 80 and so is this size. Lines are broken by it.
  it.hypothetical = clamp_size(it.basis, it.min_main, it.max_main);
}

// The in-flow items with their base sizes; hidden children get empty
// bounds (when placing) and absolute ones wait for the container's size.
void LayoutEngine::Flex::base_sizes(bool perform) {
  const std::vector<LayoutId> children = e_.nodes_[self_].children;
  for (auto c : children) {
    const Style& cs = e_.nodes_[c].style;
    // Skipped before any item is made, so a hidden child takes no gap either.
    if (cs.display == Display::None) {
      if (perform) e_.layout_node(c, {0.f, 0.f}, {0, 0}, 0.f, 0.f, true);
      continue;
    }
    if (cs.position == Position::Absolute) {
      absolutes.push_back(c);
      continue;
    }
    Item it = item_of(c);
    flex_base_size(it);
    items.push_back(it);
  }
}

// Breaks the items into lines (one unless the container wraps).
void LayoutEngine::Flex::collect_lines() {
  float limit = main_known.value_or(avail_main);
  std::size_t begin = 0;
  float used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    float outer = items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
    // With a limit of 100 and a gap of 10, three items of 40 break after the second: 40 + 10 + 40
    // is 90, and a third would make 140. An item too long for the limit still gets a line, because
    // a line's first item is never tested. The small allowance keeps rounding from breaking a line
    // that fits exactly.
    if (wrap && i > begin && used + gap_main + outer > limit + 0.001f) {
      lines.push_back({begin, i});
      begin = i;
      used = 0;
    }
    used += (i > begin ? gap_main : 0) + outer;
  }
  // Added without a test, so there is at least one line, an empty one when the container has no
  // items.
  lines.push_back({begin, items.size()});
}

// Grows or shrinks each line's items to fill it; returns the longest line.
float LayoutEngine::Flex::resolve_flexible_lengths() {
  float content_main = 0;
  for (auto& line : lines) content_main = std::max(content_main, resolve_line(line));
  return content_main;
}

// Settles `main` for one line's items. The target is the container's inner size if known, else the
// items' own total, held to the available space when that is finite.
float LayoutEngine::Flex::resolve_line(const Line& line) {
  std::size_t count = line.end - line.begin;
  float gaps = count > 1 ? gap_main * float(count - 1) : 0;
  float sum_hypo = 0;
  for (auto i = line.begin; i < line.end; ++i)
    sum_hypo += items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
  float target;
  if (main_known)
    target = *main_known;
  else
    target = std::min(sum_hypo + gaps, std::isfinite(avail_main) ? avail_main : kInf);
  const bool growing = sum_hypo + gaps < target;
  // A pending minimum can matter only when items shrink, so its extra measurement is put off until
  // here, and items that cannot shrink are spared it.
  if (!growing && sum_hypo + gaps > target)
    for (auto i = line.begin; i < line.end; ++i)
      if (items[i].min_pending && items[i].shrink > 0) items[i].min_main = automatic_min(items[i]);
  // Inflexible items keep their hypothetical size.
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    it.main = it.hypothetical;
    float factor = growing ? it.grow : it.shrink;
    // Also frozen are items whose limit already works against the direction: one cut by its
    // maximum cannot grow, and one raised by its minimum cannot shrink.
    it.frozen = factor == 0 || (growing && it.basis > it.hypothetical) ||
                (!growing && it.basis < it.hypothetical) || sum_hypo + gaps == target;
  }
  // A round may free or take space by clamping, so the rest is shared again, up to 32 times.
  for (int round = 0; round < 32; ++round)
    if (!flex_round(line, growing, gaps, target)) break;
  // Can come out longer than the target when minimums stop the items from shrinking enough.
  float line_main = gaps;
  for (auto i = line.begin; i < line.end; ++i) line_main += items[i].outer_main();
  return line_main;
}

// Shares the free space among the unfrozen items and freezes those a limit
// clamped; false when no item is left to flex.
bool LayoutEngine::Flex::flex_round(const Line& line, bool growing, float gaps, float target) {
  // Each round starts again from the bases. Two items of 80 in 100, the first with a minimum of
  // 70: both want 50, the first is held at 70 and frozen, and the next round leaves 30 for the
  // second.
  float used = gaps, factors = 0;
  for (auto i = line.begin; i < line.end; ++i) {
    const Item& it = items[i];
    used += it.margin_main_start + it.margin_main_end + (it.frozen ? it.main : it.basis);
    // Shrinking is weighted by the basis, so big items give up more: bases of 100 and 50 with
    // equal factors and 30 too much become 80 and 40.
    if (!it.frozen) factors += growing ? it.grow : it.shrink * it.basis;
  }
  // Nothing can flex, and the shares below would divide by 0.
  if (factors == 0) return false;
  float free = target - used;
  float violation = 0;
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    if (it.frozen) continue;
    float share = growing ? it.grow / factors : it.shrink * it.basis / factors;
    float want = it.basis + free * share;
    float clamped = clamp_size(want, it.min_main, it.max_main);
    violation += clamped - want;
    it.main = clamped;
  }
  bool any_unfrozen = false;
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    if (it.frozen) continue;
    // A positive sum means the minimums added more than the maximums took away, so the items at
    // their minimum are frozen; a negative one freezes those at their maximum. A sum of zero means
    // the space is shared out, and all are frozen.
    bool min_v = it.main <= it.min_main && violation > 0;
    bool max_v = it.main >= it.max_main && violation < 0;
    if (violation == 0 || min_v || max_v) it.frozen = true;
    any_unfrozen |= !it.frozen;
  }
  return any_unfrozen;
}

// Sizes each line across the main axis; returns the lines' total with gaps.
float LayoutEngine::Flex::cross_sizes() {
  float content_cross = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    float line_cross = line_cross_size(lines[li]);
    // The gap goes between lines, so the first adds none.
    content_cross += line_cross + (li > 0 ? gap_cross : 0);
  }
  return content_cross;
}

void LayoutEngine::Flex::hypothetical_cross_size(Item& it) {
  if (it.cross_style) {
    it.cross = clamp_size(*it.cross_style, it.min_cross, it.max_cross);
    return;
  }
  std::optional<float> stretch_cross;
  // With several lines the container's cross size is not the line's, so the item is measured by
  // its content here and stretched later by line_cross_size().
  if (it.align == Align::Stretch && cross_known && lines.size() == 1)
    stretch_cross =
        clamp_size(*cross_known - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
  // Measured with the flexed main size, so the height of wrapped text matches the width it will
  // really get. resolve_flexible_lengths() must have run.
  Size z = e_.layout_node(it.id, make_known(it.main, stretch_cross), inner_avail, inner_w, inner_h, false);
  it.cross = clamp_size(cross_of(z), it.min_cross, it.max_cross);
}

// The line's cross size (the container's when a single line has it known);
// stretched items then take it.
float LayoutEngine::Flex::line_cross_size(Line& line) {
  float line_cross = 0;
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    hypothetical_cross_size(it);
    line_cross = std::max(line_cross, it.outer_cross());
  }
  // Holds even when an item is taller, which then overflows the line.
  if (lines.size() == 1 && cross_known) line_cross = *cross_known;
  line.cross = line_cross;
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    // An item with a cross size of its own keeps it, and the limits still bind a stretched one.
    if (it.align == Align::Stretch && !it.cross_style)
      it.cross =
          clamp_size(line_cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
  }
  return line_cross;
}

Size LayoutEngine::Flex::border_box(float content_main, float content_cross) const {
  return row ? Size{content_main + pb_w, content_cross + pb_h}
             : Size{content_cross + pb_w, content_main + pb_h};
}

// Where a line's free main-axis space goes: before the first item and
// between items, as justify-content says.
LayoutEngine::Flex::Spacing LayoutEngine::Flex::distribute_free_space(const Line& line,
                                                                      float inner_main) const {
  std::size_t count = line.end - line.begin;
  float used = count > 1 ? gap_main * float(count - 1) : 0;
  for (auto i = line.begin; i < line.end; ++i) used += items[i].outer_main();
  // Items too long for the line leave 0, not a negative amount, so they begin at the start edge
  // under every setting and overflow at the end.
  float free = std::max(0.f, inner_main - used);
  Spacing sp;
  // With 100 of room and two items of 20 without gaps, 60 is free: space-between puts 60 between
  // them, space-around 30 with 15 at the start, space-evenly 20 in both places. A lone item under
  // space-between stays at the start.
  switch (s.justify_content) {
    case Justify::Start: break;
    case Justify::End: sp.offset = free; break;
    case Justify::Center: sp.offset = free / 2; break;
    case Justify::SpaceBetween: sp.between = count > 1 ? free / float(count - 1) : 0; break;
    case Justify::SpaceAround:
      sp.between = free / float(count);
      sp.offset = sp.between / 2;
      break;
    case Justify::SpaceEvenly:
      sp.between = free / float(count + 1);
      sp.offset = sp.between;
      break;
  }
  return sp;
}

// Places a line's items from `pos` along the main axis, each aligned in
// the line's cross size, and lays them out; grows `extent` to cover them.
void LayoutEngine::Flex::align_line(const Line& line, float pos, float cross_pos, float between,
                                    Size& extent) {
  for (auto i = line.begin; i < line.end; ++i) {
    Item& it = items[i];
    pos += it.margin_main_start;
    // May be negative: a centred item of 30 in a line of 20 starts 5 before it.
    float free_cross = line.cross - it.outer_cross();
    float c = cross_pos + it.margin_cross_start;
    if (it.align == Align::End) c += free_cross;
    if (it.align == Align::Center) c += free_cross / 2;
    Size child_size = row ? Size{it.main, it.cross} : Size{it.cross, it.main};
    Point origin = row ? Point{pos, c} : Point{c, pos};
    // Both sizes are passed as known, so the item places its own children in one pass. Its bounds
    // are written here, as layout_node() leaves them to its caller.
    e_.layout_node(it.id, {child_size.width, child_size.height}, inner_avail, inner_w, inner_h, true);
    e_.nodes_[it.id].bounds = {origin, child_size};
    // Includes the item's end margin, so that the content size leaves room for it.
    extent.width = std::max(extent.width,
                            origin.x + child_size.width + (row ? it.margin_main_end : it.margin_cross_end));
    extent.height = std::max(extent.height,
                             origin.y + child_size.height + (row ? it.margin_cross_end : it.margin_main_end));
    pos += it.main + it.margin_main_end + gap_main + between;
  }
}

// Places the lines and their items, then the absolute children in the
// padding box, and records the content's extent.
void LayoutEngine::Flex::place(Size size, float content_main) {
  Node& n = e_.nodes_[self_];
  // With the main size unknown, the longest line sets the room in which shorter lines are
  // justified.
  const float inner_main_final = main_known.value_or(content_main);
  const float start_main = row ? s.border_widths.left + pad_l : s.border_widths.top + pad_t;
  float cross_pos = row ? s.border_widths.top + pad_t : s.border_widths.left + pad_l;
  Size extent{0, 0};
  for (auto& line : lines) {
    const Spacing sp = distribute_free_space(line, inner_main_final);
    align_line(line, start_main + sp.offset, cross_pos, sp.between, extent);
    cross_pos += line.cross + gap_cross;
  }
  const Size border_box = {known_.width.value_or(size.width), known_.height.value_or(size.height)};
  // Absolute children are placed in the box inside the borders, padding included, unlike in-flow
  // items, which start after the padding.
  const Point padding_origin{s.border_widths.left, s.border_widths.top};
  const Size padding_box{border_box.width - s.border_widths.left - s.border_widths.right,
                         border_box.height - s.border_widths.top - s.border_widths.bottom};
  // These come after the lines and do not touch `extent`, so they add nothing to the content size.
  for (auto c : absolutes) e_.layout_absolute(n, c, padding_box, padding_origin);
  // `extent` is measured from the border box's corner, so the border comes off and the end padding
  // goes on. Border 1, padding 10 and an item 50 wide: the extent is 61 and the content width 70.
  e_.nodes_[self_].content_size = {std::max(0.f, extent.width + pad_r - padding_origin.x),
                                   std::max(0.f, extent.height + pad_b - padding_origin.y)};
}

// Lays out the children of a container; returns its border-box size from its content.
Size LayoutEngine::layout_flex(Node& node, Known known, Size available, bool perform) {
  // The id is worked out from the node's place in `nodes_`, so `node` must be an element of that
  // vector and not a copy.
  Flex flex(*this, static_cast<LayoutId>(&node - nodes_.data()), known, available);
  flex.base_sizes(perform);
  flex.collect_lines();
  const float content_main = flex.resolve_flexible_lengths();
  const float content_cross = flex.cross_sizes();
  const Size size = flex.border_box(content_main, content_cross);
  if (perform) flex.place(size, content_main);
  return size;
}

// Percentages and insets resolve against the container's padding box. A side with no size of its
// own but both insets set is stretched between them: 10 and 30 in a box of 200 give 160.
void LayoutEngine::layout_absolute(Node&, LayoutId c, Size padding_box, Point padding_origin) {
  const Style& cs = nodes_[c].style;
  const float rem = nodes_[c].rem;
  std::optional<float> pw = padding_box.width, ph = padding_box.height;
  auto l = cs.inset.left.resolve(pw, rem), r = cs.inset.right.resolve(pw, rem);
  auto t = cs.inset.top.resolve(ph, rem), b = cs.inset.bottom.resolve(ph, rem);
  Known known;
  if (auto w = cs.width.resolve(pw, rem))
    known.width = *w;
  else if (l && r)
    known.width = std::max(0.f, padding_box.width - *l - *r);
  if (auto h = cs.height.resolve(ph, rem))
    known.height = *h;
  else if (t && b)
    known.height = std::max(0.f, padding_box.height - *t - *b);
  if (known.width)
    known.width = clamp_size(*known.width, cs.min_width.resolve(pw, rem), cs.max_width.resolve(pw, rem));
  if (known.height)
    known.height = clamp_size(*known.height, cs.min_height.resolve(ph, rem), cs.max_height.resolve(ph, rem));
  // Measures first to find a side still unknown; the second call places the children with both
  // sizes fixed.
  Size z = layout_node(c, known, padding_box, pw, ph, false);
  Size size{known.width.value_or(z.width), known.height.value_or(z.height)};
  layout_node(c, {size.width, size.height}, padding_box, pw, ph, true);
  // The left inset wins when both are set, and with neither the child sits at the edge. With a
  // right inset of 10, a width of 50 in a box of 200 starts at 140.
  float x = l ? *l : (r ? padding_box.width - *r - size.width : 0);
  float y = t ? *t : (b ? padding_box.height - *b - size.height : 0);
  nodes_[c].bounds = {{padding_origin.x + x, padding_origin.y + y}, size};
}

}  // namespace tavrin::framework
