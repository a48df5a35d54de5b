#pragma once

// Inside the framework only: the state a Window keeps between calls and the
// record of one frame, kept out of window.h.

#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "interface/framework/window.h"

namespace tavrin::framework {

// The pictures of one layer (Window::paint_layer): the one the frame shows
// and the one painted next, and what the shown one was painted from.
struct PaintLayer {
  std::array<std::shared_ptr<RenderImage>, 2> images;
  int shown = -1;
  DeviceRect rect;
  float scale = 0;
  double phase = 0;
  // The device pixels of the window that the shown picture holds opaque.
  std::optional<DeviceRect> opaque;
  // Its picture is built, and not yet drawn into its shown image.
  bool unpainted = false;
  // What the last picture was painted from, kept for its room: the next
  // one is painted into it without growing it again.
  Scene picture;
};

// Where a hover fill is on its way: towards `to` (1 hovered, 0 not) since
// `since`, from `from`.
struct HoverFade {
  double from = 0, to = 0;
  Instant since{};
  double value(const HoverFill& fill, Instant now) const;
  bool running(const HoverFill& fill, Instant now) const;
  // Turns towards `hovered` when it changed; the value at `now`.
  double follow(const HoverFill& fill, bool hovered, Instant now);
};

template <class F>
struct Window::Listeners {
  std::uint64_t next = 1;
  std::vector<std::pair<std::uint64_t, F>> list;
};

// What a draw records for input, focus, accessibility and the platform:
// built whole while drawing, then swapped in for the last frame at once.
// Dispatch holds the frame it started with, so listeners may redraw.
struct Window::Frame {
  struct Hitbox {
    std::uint64_t id;
    Bounds bounds;
    HitboxBehavior behavior;
    std::optional<CursorStyle> cursor;
    bool quiet = false;
  };
  std::vector<Hitbox> hitboxes;
  MouseListeners<MouseDownEvent> mouse_down;
  MouseListeners<MouseUpEvent> mouse_up;
  MouseListeners<MouseMoveEvent> mouse_move;
  MouseListeners<ScrollWheelEvent> scroll_wheel;
  DispatchTree keys;
  AccessibilityTree accessibility;
  std::unordered_map<std::string, Bounds> element_bounds;
  std::vector<std::function<void(const ModifiersChangedEvent&, Window&, App&)>> modifiers_changed;
  std::vector<std::pair<WindowControlArea, Bounds>> control_areas;
  std::set<EntityId> rendered;
  Scene scene;
  // Layers painted again at the display's rate until the next draw.
  struct RunningLayer {
    std::shared_ptr<PaintLayer> layer;
    std::size_t prim;  // its picture in the scene
    Bounds bounds;
    DeviceRect visible;  // within the content mask it was painted in
    double phase;
    Instant since;
    LayerPainter paint;
  };
  std::vector<RunningLayer> layers;
  // Primitives whose look follows a hitbox's hover.
  struct HoverQuad {
    std::uint64_t hitbox;
    std::size_t prim;                    // in the scene
    std::function<Primitive(float)> at;  // the primitive at a hover h
    std::shared_ptr<HoverFade> fade;
    std::shared_ptr<const HoverFill> fill;
    DeviceRect visible;    // within the content mask it was painted in
    bool grouped = false;  // inside an opacity group
  };
  std::vector<HoverQuad> hover_quads;
  void clear();
};

// Everything a window keeps between calls.
struct Window::State {
  State(App& app, const WindowOptions& options, std::function<AnyElement(Window&, App&)> root)
      : app_(app),
        root_(std::move(root)),
        kind_(options.kind),
        viewport_(options.bounds.size),
        scale_(options.scale_factor),
        rendered_(std::make_shared<Frame>()),
        next_(std::make_shared<Frame>()) {}

  App& app_;
  std::function<AnyElement(Window&, App&)> root_;
  WindowKind kind_ = WindowKind::Normal;
  std::optional<std::vector<Bounds>> input_region_;
  std::vector<std::pair<std::uint64_t, std::function<void(App&)>>> closed_listeners_;
  bool resizable_ = true, minimizable_ = true, server_decorations_ = true;
  bool active_ = false, visible_ = false;
  Modifiers modifiers_;
  Listeners<std::function<void(bool, Window&, App&)>> active_listeners_, visibility_listeners_;
  Listeners<std::function<void(Window&, App&)>> display_listeners_;
  Listeners<std::function<void(Window&, App&)>> resize_listeners_;
  std::uint64_t next_closed_ = 1;
  std::unique_ptr<PlatformWindow> platform_;
  Size viewport_;
  float scale_ = 1;
  float base_rem_ = kDefaultRem;
  bool dirty_ = true;
  bool drawing_ = false;
  bool painting_ = false;
  int opacity_groups_ = 0;  // open while painting
  // Titles that name the next control drawn inside them; true once used.
  std::vector<std::pair<std::string, bool>> control_names_;
  std::uint64_t frame_ = 0, layer_frames_ = 0;
  // Where painting goes while a layer's picture is painted.
  Scene* layer_scene_ = nullptr;
  Scene& target() { return layer_scene_ ? *layer_scene_ : next_->scene; }
  // Layers whose pictures are built but not yet drawn.
  std::vector<std::shared_ptr<PaintLayer>> unpainted_;
  Timer frame_timer_;
  std::vector<DeviceRect> damage_;
  // Under the running layers, while only they change.
  std::optional<Backdrop> backdrop_;
  bool whole_damaged_ = true;
  // A hover fill changed or is on its way since the last frame.
  bool hover_pending_ = false;
  // The hover looks open while painting, innermost last.
  struct HoverLook {
    std::uint64_t hitbox;
    std::shared_ptr<HoverFade> fade;
    std::shared_ptr<const HoverFill> fill;
  };
  std::vector<HoverLook> hover_looks_;
  std::function<Hsla(float)> hover_text_;

  std::shared_ptr<Frame> rendered_, next_;
  LayoutEngine layout_;
  ShapeCache shape_cache_;
  std::vector<LayoutId> extra_roots_;
  std::vector<float> rem_stack_;
  std::vector<TextStyle> text_styles_;
  std::vector<std::string> id_stack_;

  struct StateSlot {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::unordered_map<std::string, StateSlot> state_, next_state_;

  std::set<std::uint64_t> hovered_;
  int dispatching_ = 0;  // mouse dispatches under way
  std::uint64_t next_hitbox_ = 1;
  Point mouse_{-1e9f, -1e9f};
  std::optional<CursorStyle> window_cursor_;
  CursorStyle cursor_ = CursorStyle::Arrow;
  bool propagate_ = true;

  KeyDispatch keys_;
  std::optional<std::uint64_t> focused_;
  bool keyboard_input_ = false;
  // Tab moved the focus; the next frame shows the focused element.
  bool reveal_focus_ = false, revealing_ = false;
  // An element asked to show, until a frame has drawn it; then its path.
  std::optional<ElementId> reveal_asked_;
  std::optional<std::string> revealing_path_;
  struct FocusLost {
    std::uint64_t key;
    std::uint64_t focus;
    std::function<void(Window&, App&)> fn;
  };
  std::vector<FocusLost> focus_lost_;
  std::uint64_t next_focus_lost_ = 1;

  std::vector<Bounds> masks_;
  std::set<std::shared_ptr<RenderImage>> images_;
  struct SvgKey {
    std::string path;
    int w, h;
    std::uint32_t rgba;
    auto operator<=>(const SvgKey&) const = default;
  };
  std::map<SvgKey, std::shared_ptr<RenderImage>> svg_cache_, svg_cache_next_;

  struct DeferredDraw {
    Element* element;
    Bounds bounds;
    int priority;
    std::vector<std::string> ids;
    std::vector<TextStyle> text_styles;
    std::vector<float> rems;
    int dispatch_parent = 0;
  };
  std::vector<DeferredDraw> deferred_;
  TooltipBuilder tooltip_;
  bool tooltip_shown_ = false;

  struct Prompt {
    PromptRequest request;
    PromptHandle handle;
    std::optional<FocusHandle> previous_focus;
  };
  std::optional<Prompt> prompt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrin::framework
