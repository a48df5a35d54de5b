#pragma once

// An element drawn blurred: its content painted into an image, blurred and
// cached while the content and radius stay the same.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "interface/framework/element.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"

namespace tavrin::ui::blurred {

// A blurred image and the window rectangle (logical pixels) it is drawn at.
struct BlurredImage {
  std::shared_ptr<framework::RenderImage> image;
  framework::Bounds placement;
};

// Content is a value with a `Cache` type and
//   std::optional<BlurredImage> paint(Cache&, Bounds, float radius, Window&, App&)
template <class C>
concept BlurredContent = requires(C& c, typename C::Cache& cache, framework::Bounds b, float r,
                                  framework::Window& w, framework::App& a) {
  { c.paint(cache, b, r, w, a) } -> std::same_as<std::optional<BlurredImage>>;
};

// One per element: the content's cache and the image drawn last.
template <class Cache>
struct BlurState {
  Cache cache;
  std::shared_ptr<framework::RenderImage> image;
  framework::Window* window = nullptr;
  BlurState() = default;
  BlurState(BlurState&& o) noexcept
      : cache(std::move(o.cache)), image(std::exchange(o.image, nullptr)), window(o.window) {}
  BlurState& operator=(BlurState&&) = delete;
  ~BlurState() {
    if (image && window) window->drop_image(image);
  }
};

// Whether a radius is drawn blurred at a scale factor.
inline bool blurs(float radius, float scale_factor) { return radius * scale_factor >= 0.3f; }

// Content drawn blurred; the sharp element gives the size, the
// accessibility, and is drawn when the blur is too small to see.
template <BlurredContent Content, class Sharp = framework::AnyElement>
class Blurred : public framework::Element {
 public:
  using State = BlurState<typename Content::Cache>;
  Blurred(framework::ElementId id, Sharp element, Content content, float radius)
      : element_(std::move(element)), id_(std::move(id)), content_(std::move(content)), radius_(radius) {}
  Blurred(framework::ElementId id, Sharp element, Content content, float radius,
          std::optional<std::string> accessible_text)
      : element_(std::move(element)),
        accessible_text_(std::move(accessible_text)),
        id_(std::move(id)),
        content_(std::move(content)),
        radius_(radius) {}

  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override {
    window.push_id(id_);
    auto id = sharp().request_layout(window, app);
    window.pop_id();
    return id;
  }
  void prepaint(framework::Bounds bounds, framework::Window& window, framework::App& app) override {
    window.push_id(id_);
    sharp().prepaint(bounds, window, app);
    window.pop_id();
  }
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override {
    window.push_id(id_);
    const bool node_of_its_own = accessible_text_ && !window.inside_accessible_text();
    if (node_of_its_own) {
      framework::AccessibilityNode node;
      node.props.role = framework::Role::Text;
      node.props.label = *accessible_text_;
      node.props.value = *accessible_text_;
      node.bounds = bounds;
      window.push_accessibility(std::move(node));
    }
    paint_blur_or_sharp(bounds, window, app);
    if (node_of_its_own) window.pop_accessibility();
    window.pop_id();
  }

  Content& content() { return content_; }

 private:
  void paint_blur_or_sharp(framework::Bounds bounds, framework::Window& window, framework::App& app) {
    auto state = window.element_state<State>("blur", [] { return State{}; });
    state->window = &window;
    if (blurs(radius_, window.scale_factor())) {
      if constexpr (requires { content_.bind(element_); }) content_.bind(element_);
      if (auto out = content_.paint(state->cache, bounds, radius_, window, app); out && out->image) {
        const float p = out->placement.size.width / std::max(static_cast<float>(out->image->width()), 1.f);
        const framework::Bounds clip{{out->placement.origin.x + p, out->placement.origin.y + p},
                                     {out->placement.size.width - 2 * p, out->placement.size.height - 2 * p}};
        window.paint_image(out->placement, out->image, clip);
        if (state->image && state->image != out->image) window.drop_image(state->image);
        state->image = out->image;
        return;
      }
    }
    if (state->image) window.drop_image(std::exchange(state->image, nullptr));
    sharp().paint(bounds, window, app);
  }
  framework::Element& sharp() {
    if constexpr (std::is_same_v<Sharp, framework::AnyElement>)
      return *element_.get();
    else
      return element_;
  }
  Sharp element_;
  std::optional<std::string> accessible_text_;
  framework::ElementId id_;
  Content content_;
  float radius_;
};

// A stroked rounded rectangle, blurred and tinted, drawn `scale` times its
// size about the element's centre.
struct PulseOutline {
  struct Cache {
    std::shared_ptr<framework::RenderImage> image;
    framework::Bounds placement;  // relative to the element's origin
    struct Key {
      float width, height, radius, scale_factor;
      std::uint32_t h, s, l, a;
      friend bool operator==(const Key&, const Key&) = default;
    };
    std::optional<Key> key;
    std::size_t builds = 0;
  };
  framework::Hsla color;
  float scale = 1;
  std::optional<BlurredImage> paint(Cache& cache, framework::Bounds bounds, float radius,
                                    framework::Window& window, framework::App& app);
};

}  // namespace tavrin::ui::blurred
