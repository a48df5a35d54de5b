#pragma once

// Overlay scrollbars: when they show and fade, where their parts lie, and
// dragging the thumb.

#include <memory>
#include <optional>
#include <string>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/uniform_list.h"

namespace tavrin::ui::scrollbar {

// Shown while the content scrolls or the thumb is dragged, fully for 600 ms
// after the last activity, then fading out over 300 ms.
inline constexpr double kShownFor = 0.6;
inline constexpr double kFadeFor = 0.3;
inline constexpr float kStripWidth = 17;
inline constexpr float kGrooveWidth = 11;
inline constexpr float kIdleThumbWidth = 6;
inline constexpr float kMinThumb = 26;

struct ScrollbarState {
  std::optional<framework::Instant> shown_at;
  std::optional<float> last_offset;
  std::optional<float> drag_offset;  // pointer y - thumb top while dragging
  std::optional<framework::Timer> hide_task;
  // The frame after the fade, which takes the thumb away.
  std::optional<framework::Timer> faded_task;

  // Shown from now; the window draws again when the 600 ms are up.
  static void keep_shown(ScrollbarState& state, framework::Window& window, framework::App& app);
};

// Where the parts lie for a container's bounds, its scroll distance s and
// maximum offset m; nothing when the scrollbar cannot show.
struct Geometry {
  framework::Bounds strip, groove, thumb;
  float free_travel = 0;  // groove length - thumb length
};
std::optional<Geometry> geometry(framework::Bounds container, float top_inset, framework::Size window,
                                 float s, float m);
// Full for 600 ms after the last activity, then fading over 300 ms; 0 when hidden.
float opacity(std::optional<framework::Instant> shown_at, framework::Instant now);
// The same `faded` seconds into the fade.
float fade_opacity(double faded);

// One handle kept under `key` from frame to frame, for a container and its scrollbar.
framework::ScrollHandle keyed_scroll_handle(const std::string& key, framework::Window& window,
                                            framework::App& app);
// By the visible height up or down, within the scrollable range.
void scroll_by_page(const framework::ScrollHandle& handle, bool up);

// The overlay scrollbar over the right edge of a scrolled child; it takes no
// layout space.
class Scrollbar : public framework::Element {
 public:
  Scrollbar(framework::AnyElement child, framework::ElementId id, framework::ScrollHandle handle,
            float top_inset = 0);
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void prepaint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  struct Frame {
    Geometry geometry;
    float opacity = 1;
    // Seconds into the fade, while it fades.
    std::optional<double> faded;
    std::uint64_t hitbox = 0;
    std::shared_ptr<ScrollbarState> state;
  };
  framework::AnyElement child_;
  framework::ElementId id_;
  framework::ScrollHandle handle_;
  float top_inset_;
  std::optional<Frame> frame_;
};

// A scrolling container with its scrollbar: the container follows `handle`.
framework::AnyElement vertical_scrollbar(framework::StatefulDiv container, framework::ScrollHandle handle);
// A uniform list with its scrollbar.
framework::AnyElement vertical_scrollbar(framework::UniformList list, framework::ElementId id,
                                         const framework::UniformListScrollHandle& handle);

}  // namespace tavrin::ui::scrollbar
