#pragma once

// The layout engine: a flexbox subset over a tree of styles, with leaves
// measured by their content. Pure: styles in, rectangles out.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "interface/framework/geometry.h"
#include "interface/framework/style.h"

namespace tavrin::framework {

using LayoutId = std::uint32_t;

// Sizes a leaf from its content: known width/height when the parent fixed
// them, and the width available for wrapping (infinite when unbounded).
struct MeasureInput {
  std::optional<float> known_width;
  std::optional<float> known_height;
  float available_width;
  float available_height;
};
using MeasureFn = std::function<Size(const MeasureInput&)>;

// A flexbox subset: Block stacks its children like a column that does not
// shrink them. Pure: a style tree in, rectangles out.
class LayoutEngine {
 public:
  void clear();
  LayoutId add(const Style& style, std::vector<LayoutId> children, float rem = kDefaultRem);
  LayoutId add_measured(const Style& style, MeasureFn measure, float rem = kDefaultRem);
  // The root fills `available` unless fill is false (then it takes its content's size).
  void compute(LayoutId root, Size available, bool fill = true);

  // Border box relative to the parent's border box (the root relative to 0,0).
  Bounds bounds(LayoutId id) const { return nodes_[id].bounds; }
  // Border box in root coordinates.
  Bounds absolute_bounds(LayoutId id) const;
  // The extent of the children (for scrolling), relative to the node's padding box.
  Size content_size(LayoutId id) const { return nodes_[id].content_size; }
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    Style style;
    float rem = kDefaultRem;
    std::vector<LayoutId> children;
    MeasureFn measure;
    std::optional<LayoutId> parent;
    Bounds bounds;
    Size content_size;
    struct CacheEntry {
      std::optional<float> kw, kh;
      float aw, ah;
      bool cw, ch;
      Size result;
    };
    std::vector<CacheEntry> cache;
  };
  // Sizes the parent fixed. A content axis ignores the node's own size
  // there: the node is measured by its content (for automatic minimums).
  struct Known {
    std::optional<float> width, height;
    bool content_width = false, content_height = false;
  };

  Size layout_node(LayoutId id, Known known, Size available, std::optional<float> parent_w,
                   std::optional<float> parent_h, bool perform);
  struct Flex;
  Size layout_flex(Node& n, Known known, Size available, bool perform);
  void layout_absolute(Node& n, LayoutId child, Size padding_box, Point padding_origin);

  std::vector<Node> nodes_;
};

}  // namespace tavrin::framework
