#pragma once

// Popovers: a floating panel with an arrow under its anchor, and the
// bounds of the anchor.

#include <memory>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/scene.h"

namespace tavrin::ui::popover {

inline constexpr float kArrowHeight = 12;
inline constexpr float kArrowArea = 10.585787f;  // 12 - sqrt 2
inline constexpr float kCornerExtent = 24.448f;
inline constexpr float kArrowClearance = 40.448f;
inline constexpr float kAnchorGap = 2;
inline constexpr float kWindowMargin = 8;

// Appends the popover's outline: the body's smooth rectangle with the arrow
// rising from its top edge at `arrow_x`, shrunk by `inset`.
void outline(framework::Path& path, framework::Bounds body, float arrow_x, float inset);
// The arrow's centre for a body: the anchor's centre, kept clear of the
// corners; on a body too narrow for both clearances, the body's centre.
float arrow_x(framework::Bounds anchor, framework::Bounds body);

// The bounds of an anchor element in window coordinates, recorded while it is
// drawn (element state under a key).
struct AnchorBounds {
  std::shared_ptr<framework::Bounds> bounds = std::make_shared<framework::Bounds>();
  static AnchorBounds keyed(const std::string& key, framework::Window& window);
  // A canvas to place in the anchor element (absolute, insets 0) that records
  // its bounds each frame and redraws when they change.
  framework::AnyElement tracker() const;
};

// A floating panel with an arrow, shown under its anchor.
class Popover {
 public:
  using Handler = std::function<void(framework::Window&, framework::App&)>;
  Popover(framework::ElementId id, framework::Bounds anchor, framework::AnyElement content,
          Handler on_dismiss)
      : id_(std::move(id)),
        anchor_(anchor),
        content_(std::move(content)),
        on_dismiss_(std::make_shared<Handler>(std::move(on_dismiss))) {}
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;

 private:
  framework::ElementId id_;
  framework::Bounds anchor_;
  framework::AnyElement content_;
  std::shared_ptr<Handler> on_dismiss_;
};

}  // namespace tavrin::ui::popover
