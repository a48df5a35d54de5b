#pragma once

// Windows: their options and kinds (normal, floating, pop-up, layer-shell
// surface), and the Window that draws the frames and holds element state,
// hitboxes, focus, painting, accessibility and window management; key and
// action dispatch live in dispatch.h.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "interface/framework/accessibility.h"
#include "interface/framework/app.h"
#include "interface/framework/dispatch.h"
#include "interface/framework/display.h"
#include "interface/framework/element.h"
#include "interface/framework/input.h"
#include "interface/framework/layout.h"
#include "interface/framework/scene.h"
#include "interface/framework/scene_raster.h"
#include "interface/framework/text_system.h"

namespace tavrin::framework {

class PlatformWindow;
class Window;
struct PaintLayer;
struct HoverFade;

// Paints a layer's picture (Window::paint_layer) at a phase in seconds.
using LayerPainter = std::function<void(Window&, Bounds, double phase)>;

// Normal: an ordinary top-level. Floating: stays above other windows.
// Pop-up: frameless, above others, kept out of task lists. Layer-shell
// surface: placed by the compositor by its anchors and margins; where the
// compositor has no layer shell it opens as a frameless pop-up instead.
enum class WindowKind : std::uint8_t { Normal, Floating, PopUp, LayerShell };

enum class Layer : std::uint8_t { Background, Bottom, Top, Overlay };
enum class KeyboardInteractivity : std::uint8_t { None, Exclusive, OnDemand };

// Edges a layer-shell surface is attached to (bit set).
namespace anchor {
inline constexpr std::uint8_t kTop = 1, kBottom = 2, kLeft = 4, kRight = 8;
}

struct LayerShellOptions {
  std::string scope;  // the surface's namespace
  Layer layer = Layer::Overlay;
  std::uint8_t anchors = 0;
  // Nothing: the compositor's default (0, move away from others' zones).
  std::optional<int> exclusive_zone;
  struct Margins {
    int top = 0, right = 0, bottom = 0, left = 0;
    friend bool operator==(const Margins&, const Margins&) = default;
  } margins;
  KeyboardInteractivity keyboard_interactivity = KeyboardInteractivity::None;
  friend bool operator==(const LayerShellOptions&, const LayerShellOptions&) = default;
};

struct WindowOptions {
  WindowKind kind = WindowKind::Normal;
  LayerShellOptions layer_shell;  // read for WindowKind::LayerShell only
  Bounds bounds{{0, 0}, {800, 600}};
  // The display (PlatformDisplay::id) the window opens on; the platform's choice when absent.
  std::optional<std::uint64_t> display;
  std::optional<Size> minimum_size;
  std::string title;
  std::string app_id;
  // False: no title bar or frame from the window manager (the content draws its own).
  bool server_decorations = true;
  bool transparent = false;
  bool focus = true;
  bool show = true;
  // No platform window: frames are drawn only when asked (tests, benchmarks).
  bool headless = false;
  float scale_factor = 1;
  bool resizable = true;
  bool minimizable = true;
  bool movable = true;
  // False: a layer-shell window on a compositor without the layer shell fails
  // to open (App::try_open_window reports it) instead of opening as a pop-up.
  bool layer_shell_fallback = true;
};

using WindowId = std::uint64_t;

// How a window opening failed.
struct OpenWindowError {
  enum class Kind : std::uint8_t {
    // The compositor has no layer shell, or refused the layer-shell surface.
    NoLayerShell,
  };
  Kind kind = Kind::NoLayerShell;
  std::string message;
};

enum class DecorationMode : std::uint8_t { Server, Client };

// Sides of a window that lie against other windows or the screen's edges.
struct Tiling {
  bool top = false, right = false, bottom = false, left = false;
  friend bool operator==(const Tiling&, const Tiling&) = default;
};

// What the platform tells of a window and the controls it offers for it.
struct WindowFacts {
  DecorationMode decorations = DecorationMode::Server;
  Tiling tiling;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool resizable = true;
  bool minimizable = true;
  // Controls the platform offers for windows.
  bool can_minimize = true;
  bool can_maximize = true;
  bool has_window_menu = false;
  friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

enum class ResizeEdge : std::uint8_t { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

enum class PromptLevel : std::uint8_t { Info, Warning, Critical };

struct PromptButton {
  enum class Kind : std::uint8_t { Ok, Cancel, Other };
  Kind kind = Kind::Other;
  std::string label;
  PromptButton(Kind k, std::string l) : kind(k), label(std::move(l)) {}
  PromptButton(std::string l) : label(std::move(l)) {}  // NOLINT: a plain label is an other button
  PromptButton(const char* l) : label(l) {}             // NOLINT
  static PromptButton ok(std::string l) { return {Kind::Ok, std::move(l)}; }
  static PromptButton cancel(std::string l) { return {Kind::Cancel, std::move(l)}; }
};

struct PromptRequest {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::optional<std::string> detail;
  std::vector<PromptButton> buttons;
};

// Answers a prompt once; later answers are ignored.
class PromptHandle {
 public:
  PromptHandle() = default;
  explicit PromptHandle(std::shared_ptr<std::function<void(int)>> answer) : answer_(std::move(answer)) {}
  void answer(int index) const {
    if (answer_ && *answer_) std::exchange(*answer_, nullptr)(index);
  }
  // The same for every copy of one prompt's handle.
  const void* key() const { return answer_.get(); }

 private:
  std::shared_ptr<std::function<void(int)>> answer_;
};

// The focused input's text-input handler. Ranges are UTF-16 code units, as
// the platform's input method speaks them.
class InputHandler {
 public:
  struct Range {
    std::size_t start = 0, end = 0;
  };
  virtual ~InputHandler() = default;
  virtual std::string text_for_range(Range range) = 0;
  virtual std::optional<Range> selected_text_range() = 0;
  virtual std::optional<Range> marked_text_range() = 0;
  virtual void unmark_text() = 0;
  virtual void replace_text_in_range(std::optional<Range> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Range> range, std::string_view text,
                                              std::optional<Range> new_selected) = 0;
  virtual std::optional<Bounds> bounds_for_range(Range range) = 0;
};

// One window's frames: element state, hitboxes, dispatch, focus and the scene.
class Window {
 public:
  Window(App& app, const WindowOptions& options, std::function<AnyElement(Window&, App&)> root);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app();
  Size viewport_size() const;
  float scale_factor() const;
  float rem_size() const;
  void set_rem_size(float r);
  void resize(Size logical, float scale);
  PlatformWindow* platform() const;

  // Frames.
  void draw();
  void refresh();
  void request_animation_frame() { refresh(); }
  bool needs_draw() const;
  std::uint64_t frame_count() const;
  // A frame that only paints the running layers (paint_layer) and the
  // hover fills (paint_hover_fill) again: no build, layout or prepaint;
  // their pictures and the fills that changed are the frame's damage.
  bool needs_layer_frame() const;
  void draw_layers();
  std::uint64_t layer_frame_count() const;
  const Scene& scene() const;
  // Device pixels drawn otherwise since the last call, in all the frames
  // drawn meanwhile; nothing when none changed. The whole window after a
  // resize or a change of scale, and before the first call.
  std::optional<DeviceRect> take_damage();
  // The same as rectangles apart from each other (the rows whose hover
  // fills changed, say); one while running layers change, as
  // paint_presented keeps what lies under them for one area.
  std::vector<DeviceRect> take_damage_parts();
  // Paints the last frame over `area` of `target` (device pixels at
  // `scale`), on white or on nothing, as paint_area does; while only
  // running layers change, from what lies under them.
  void paint_presented(QImage& target, DeviceRect area, float scale, bool transparent);
  // Device-pixel image of the last frame.
  std::shared_ptr<RenderImage> render_to_image() const;
  // Bounds of the element drawn last frame at this path of ids below the
  // root: bounds_of({"list", 3}) is the child with id 3 of the element "list".
  std::optional<Bounds> bounds_of(std::initializer_list<ElementId> path) const;
  // The same by global id, as current_global_id() gives it.
  template <class S>
  requires std::convertible_to<const S&, std::string_view> std::optional<Bounds> bounds_of(const S& global_id)
  const { return bounds_of_global(std::string(std::string_view(global_id))); }
  std::optional<Bounds> bounds_of_global(const std::string& global_id) const;
  // The whole global id of the element drawn last frame whose own id is
  // `id` (the first in id order when several are); nothing when none was.
  std::optional<std::string> global_id_for(const ElementId& id) const;

  // Work for later that touches this window. fn(window, app) runs on the
  // interface thread after `delay` while the window is open; its closing
  // cancels it, as dropping the Timer does.
  [[nodiscard]] Timer schedule(Duration delay, std::function<void(Window&, App&)> fn);
  // fn(window, app) after the current update, unless the window closed first.
  void defer(std::function<void(Window&, App&)> fn);

  // Element ids and state.
  void push_id(const ElementId& id);
  void pop_id();
  std::string current_global_id() const;
  // State of type S under the current id path plus `id`; kept while the
  // element is drawn in consecutive frames.
  template <class S>
  std::shared_ptr<S> element_state(
      const ElementId& id, std::function<S()> init = [] { return S{}; }) {
    auto key = current_global_id() + "/" + id.key();
    return std::static_pointer_cast<S>(
        state_for(key, typeid(S), [&] { return std::make_shared<S>(init()); }));
  }
  // Runs fn(S&) on the state of `id` (created with S{} on first use) and returns its result.
  template <class S, class F>
  decltype(auto) with_element_state(const ElementId& id, F&& fn) {
    return fn(*element_state<S>(id));
  }
  // State under a key that does not depend on the element path.
  template <class S>
  std::shared_ptr<S> keyed_state(
      const std::string& key, std::function<S()> init = [] { return S{}; }) {
    return std::static_pointer_cast<S>(
        state_for("key:" + key, typeid(S), [&] { return std::make_shared<S>(init()); }));
  }
  std::size_t element_state_count() const;

  // Layout (during request_layout).
  LayoutId request_layout(const Style& style, std::vector<LayoutId> children);
  LayoutId request_measured_layout(const Style& style, MeasureFn measure);
  void add_layout_root(LayoutId id);
  // Lays out a tree requested during prepaint, sized by its content within `available`.
  void layout_as_root(LayoutId id, Size available);
  // The roots added by add_layout_root so far, and laying out those added
  // since `mark` (when a tree requested during prepaint holds some).
  std::size_t layout_root_count() const;
  void layout_roots_since(std::size_t mark);
  Bounds layout_bounds(LayoutId id) const;
  Size layout_content_size(LayoutId id) const;
  // Shaped texts of this frame and the last.
  ShapeCache& shape_cache();
  void push_rem(float r);
  void pop_rem();
  TextStyle text_style() const;
  void push_text_style(const TextStyleRefinement& r);
  void pop_text_style();

  // Hitboxes (during prepaint) and the mouse.
  // `quiet`: the hover of the hitbox changes nothing but hover fills (paint_hover_fill).
  std::uint64_t insert_hitbox(Bounds bounds, HitboxBehavior behavior, std::optional<CursorStyle> cursor,
                              bool quiet = false);
  bool is_hovered(std::uint64_t hitbox) const;
  Point mouse_position() const;
  void set_window_cursor_style(CursorStyle c);
  CursorStyle cursor_style() const;
  void on_mouse_down(std::function<void(const MouseDownEvent&, DispatchPhase)> f);
  void on_mouse_up(std::function<void(const MouseUpEvent&, DispatchPhase)> f);
  void on_mouse_move(std::function<void(const MouseMoveEvent&, DispatchPhase)> f);
  void on_scroll_wheel(std::function<void(const ScrollWheelEvent&, DispatchPhase)> f);
  void stop_propagation();
  void start_propagation();
  bool propagating() const;
  // Scrolls `state` by wheel events over the hitbox, within its range.
  void scroll_with_wheel(std::uint64_t hitbox, std::shared_ptr<ScrollState> state);

  // Input from the platform (or a test) through one dispatch.
  void dispatch_mouse_down(const MouseDownEvent& e);
  void dispatch_mouse_up(const MouseUpEvent& e);
  void dispatch_mouse_move(const MouseMoveEvent& e);
  void dispatch_scroll_wheel(const ScrollWheelEvent& e);
  // True when something handled the key. A modifier key alone ("control",
  // "alt", "shift", "super") reaches the interceptors and key listeners only.
  bool dispatch_key_down(const KeyDownEvent& e);
  void dispatch_key_up(const KeyUpEvent& e);
  // The held modifiers as the platform reports them; a change reaches the
  // interceptors and this frame's modifiers-changed listeners.
  void dispatch_modifiers(Modifiers modifiers);
  Modifiers modifiers() const;
  // During paint: fn on each change of the held modifiers.
  void on_modifiers_changed(std::function<void(const ModifiersChangedEvent&, Window&, App&)> fn);
  bool dispatch_action(const Action& action);
  void mouse_left();

  // Keyboard focus and key dispatch nodes (during paint).
  void begin_dispatch_node(const FocusHandle* focus, const KeyContext* context);
  void end_dispatch_node();
  void on_action_listener(std::string name, bool capture, ActionListener fn);
  void on_key_down_listener(KeyDownListener fn);
  // What Return and Space do while the current node's element has the focus
  // (the press of its click listeners).
  void on_key_press(std::function<void()> fn);
  // Window-wide listeners of this frame, at the root of the dispatch tree:
  // they hear keys and actions whatever is focused, and while nothing is.
  void on_root_key_down(KeyDownListener fn);
  template <class A>
  void on_root_action(std::function<void(const A&, Window&, App&)> fn, bool capture = false) {
    root_action(std::string(A::kName), capture, [fn = std::move(fn)](const Action& a, Window& w, App& app) {
      fn(static_cast<const A&>(a), w, app);
    });
  }
  std::optional<std::uint64_t> focused() const;
  // The handle of the focused element drawn last frame.
  std::optional<FocusHandle> focused_handle() const;
  // The Tab stops drawn last frame inside `container`'s element, in Tab order.
  std::vector<FocusHandle> tab_stops_within(const FocusHandle& container) const;
  // True from a key press (or a focus move by Tab) until the next mouse press:
  // focus shown as focus-visible only then.
  bool last_input_was_keyboard() const;
  // True when the focused element was drawn last inside the element being
  // drawn now (clipping containers draw such a child even out of view).
  bool focus_is_below_current() const;
  bool is_below_current(const std::string& path) const;
  void focus(const FocusHandle& h);
  void blur();
  bool is_focused(std::uint64_t id) const;
  bool contains_focused(std::uint64_t id) const;
  void focus_next();
  void focus_prev();
  [[nodiscard]] Subscription on_focus_lost(const FocusHandle& h, std::function<void(Window&, App&)> fn);
  std::vector<KeyContext> context_path() const;
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  InputHandler* input_handler() const;
  // The dispatch tree drawn last frame; it outlives a redraw while held.
  std::shared_ptr<const DispatchTree> dispatch_tree() const;
  // Shift+F10 and the Menu key: the focused element's secondary press.
  bool open_focused_context_menu();

  // Painting (during paint).
  void paint(Primitive p);
  void paint_quad(const QuadPrim& q);
  void paint_svg(Bounds bounds, const std::string& path, Hsla color);
  // Drawn into `bounds`, clipped to `clip`, rounded at its corners by `radii`.
  void paint_image(Bounds bounds, std::shared_ptr<RenderImage> image,
                   std::optional<Bounds> clip = std::nullopt, Corners radii = {});
  void drop_image(const std::shared_ptr<RenderImage>& image);
  std::size_t image_store_size() const;
  void push_content_mask(Bounds b, Corners radii = {});
  void pop_content_mask();
  Bounds content_mask() const;
  // The primitives painted until pop_opacity are composited once, as one
  // picture, at that opacity (overlapping children do not show through);
  // a `kept` picture is drawn so even when opaque and kept while the same.
  void push_opacity(float o, bool kept = false);
  void pop_opacity();
  // Paths, images, SVGs and everything else painted until pop_transform go
  // through the transform (rotation, squash), composed with those pushed
  // before; layout and hitboxes stay as they are.
  // A picture of its own: `paint(window, bounds, phase)` paints into an
  // image kept from frame to frame, which the frame lays into `bounds` on
  // whole device pixels; painted again only when the phase, the bounds or
  // the scale change. While `running` and inside the content mask, the
  // window paints it again at the display's rate with the phase advanced by
  // the seconds passed, without building the rest of the frame.
  void paint_layer(Bounds bounds, double phase, bool running, LayerPainter paint);
  // `quad` with the background of `fill` at the hover of `hitbox` (kept
  // under the current id); while a change of hover is quiet (insert_hitbox)
  // the window paints it again without building the rest of the frame.
  void paint_hover_fill(QuadPrim quad, std::uint64_t hitbox, std::shared_ptr<const HoverFill> fill);
  // The hover of an element with a hover fill, open while its children
  // paint: parts of its look inside it follow the same fade.
  void push_hover_look(std::uint64_t hitbox, std::shared_ptr<const HoverFill> fill);
  void pop_hover_look();
  // at(h) at the hover of the innermost look open, painted again as the
  // look follows the pointer, as hover fills are; at(0) with none open.
  // `bounds` holds what it paints.
  void paint_hover_part(Bounds bounds, std::function<Primitive(float)> at);
  // The colour the texts right inside the element painting now take as a
  // hover part (hover_text_color); the one before for the caller to put back.
  std::function<Hsla(float)> exchange_hover_text(std::function<Hsla(float)> color);
  const std::function<Hsla(float)>& hover_text() const;
  // The svg at `path` tinted color(h), as a hover part.
  void paint_hover_svg(Bounds bounds, const std::string& path, std::function<Hsla(float)> color);
  void push_transform(const TransformationMatrix& t) { paint(PushTransform{t}); }
  void pop_transform() { paint(PopTransform{}); }
  void paint_svg(Bounds bounds, const std::string& path, Hsla color, const TransformationMatrix& transform) {
    push_transform(transform);
    paint_svg(bounds, path, color);
    pop_transform();
  }

  // Deferred and anchored drawing.
  void defer_draw(Element* element, Bounds bounds, int priority);
  // Called where the deferring element paints: keys and actions of the
  // deferred child pass through the dispatch nodes around that place.
  void place_deferred(const Element* element);
  // In the first frame after Tab moved the focus: scrolls the container whose
  // visible part is `viewport` so that the focused element inside it shows;
  // the same for an element asked for with reveal. Call once its children
  // are prepainted.
  void reveal_focus_in(ScrollState& scroll, Bounds viewport);
  // Scrolls the containers around the element with this id so that it
  // shows, once a frame has drawn it (one taller than a container shows its
  // start).
  void reveal(const ElementId& id);
  // Shows the tooltip at the mouse after everything else this frame.
  void request_tooltip(TooltipBuilder builder);
  // Whether the frame drawn last shows a tooltip.
  bool shows_tooltip() const;
  void record_bounds(Bounds b);

  // Accessibility (during paint).
  void push_accessibility(AccessibilityNode node);
  void pop_accessibility();
  // A drawn text: the name or value of the control it is drawn in, or a
  // text node of its own.
  void accessible_text(const std::string& text, Bounds bounds);
  // Whether the innermost open node is a text, which its drawn parts belong to.
  bool inside_accessible_text();
  void push_control_name(std::string name);
  void pop_control_name();
  // The accessible nodes of the last frame, parents before their children.
  const std::vector<AccessibilityNode>& accessibility_nodes() const;
  const AccessibilityTree& accessibility() const;

  // Views drawn in this frame (a notify of one redraws the window).
  void note_rendered(EntityId id);
  bool showed(EntityId id) const;

  // Platform services.
  void prompt(PromptRequest request, std::function<void(int)> answer);
  bool has_prompt() const;
  void set_title(const std::string& title);
  void activate();

  // Window management. Moves and resizes follow the pointer while its button
  // stays down; all are ignored where the platform has no such operation
  // (headless windows, layer-shell surfaces).
  void start_move();
  void start_resize(ResizeEdge edge);
  // Maximises the window, or restores it when it is maximised.
  void zoom();
  bool is_zoomed() const;
  void minimize();
  // Asks for a new content size (logical pixels).
  void set_size(Size size);
  // The window's frame-less rectangle on the desktop in logical pixels, as
  // far as the platform tells (a layer surface's origin is the compositor's).
  Bounds bounds() const;
  // Where the window takes pointer input (logical pixels, window-relative);
  // elsewhere clicks reach what lies below. Nothing: the whole window.
  void set_input_region(std::optional<std::vector<Bounds>> region);
  const std::optional<std::vector<Bounds>>& input_region() const;
  // The display the window is on, if the platform knows it.
  std::optional<PlatformDisplay> display() const;
  WindowKind kind() const;
  // True when the window is a layer-shell surface (not its fallback).
  bool is_layer_surface() const;
  // The X11 window id when the window is a top-level on an X server.
  std::optional<std::uint32_t> x11_window() const;
  // fn(app) once the window has closed: by App::close_window, by the user
  // through the window manager, or by the compositor.
  [[nodiscard]] Subscription on_closed(std::function<void(App&)> fn);
  void notify_closed();

  // Identity: unique in the application, never reused.
  WindowId id() const { return id_; }
  // The window has the keyboard focus of the desktop.
  bool is_active() const;
  [[nodiscard]] Subscription on_active_changed(std::function<void(bool, Window&, App&)> fn);
  // Shown on the desktop and not minimised.
  bool is_visible() const;
  [[nodiscard]] Subscription on_visibility_changed(std::function<void(bool, Window&, App&)> fn);
  // The window moved to another display, or its display changed its bounds.
  [[nodiscard]] Subscription on_display_changed(std::function<void(Window&, App&)> fn);
  // The window's logical size or scale changed.
  [[nodiscard]] Subscription on_resized(std::function<void(Window&, App&)> fn);
  WindowFacts facts() const;
  // The platform's window menu at a window point; ignored where it has none.
  void show_window_menu(Point at);
  // Elements declare window-control areas while painting; the last frame's
  // topmost area under a point.
  void insert_window_control_area(WindowControlArea area, Bounds bounds);
  std::optional<WindowControlArea> window_control_area_at(Point p) const;
  // The platform's character palette (emoji and symbols) for the focused
  // input; false when the desktop offers none.
  bool show_character_palette();
  // From the platform.
  void set_active(bool active);
  void set_visible(bool visible);
  void notify_display_changed();
  // The compositor settled who draws the frame.
  void set_decorations(DecorationMode mode);

 private:
  struct Frame;
  struct State;
  template <class F>
  struct Listeners;
  template <class E>
  using MouseListeners = std::vector<std::function<void(const E&, DispatchPhase)>>;

  std::shared_ptr<void> state_for(const std::string& key, std::type_index type,
                                  const std::function<std::shared_ptr<void>()>& make);
  void paint_picture(const std::shared_ptr<PaintLayer>& layer, DeviceRect rect, Bounds bounds, double phase,
                     const LayerPainter& paint);
  // Draws the layers' pictures built since they were last drawn.
  void paint_pictures() const;
  void paint_shown(QImage& target, DeviceRect area, float scale, bool transparent);
  void hit_test(const Frame& frame);
  bool hover_change_is_quiet(const std::set<std::uint64_t>& before) const;
  // Whether a fill was repainted.
  bool repaint_hover_fills();
  void add_hover_part(std::uint64_t hitbox, std::shared_ptr<HoverFade> fade,
                      std::shared_ptr<const HoverFill> fill, Bounds bounds,
                      std::function<Primitive(float)> at);
  std::shared_ptr<RenderImage> svg_image(Bounds bounds, const std::string& path, Hsla color);
  void update_hover_and_cursor(const Frame& frame);
  std::vector<int> focus_path() const;
  void root_action(std::string name, bool capture, ActionListener fn);
  template <class E>
  void dispatch_mouse(const E& e, MouseListeners<E> Frame::*listeners);
  template <class F>
  Subscription listen(Listeners<F>& to, F fn);

  // Kept in the window itself: App::close_window reads it first.
  WindowId id_ = 0;
  std::unique_ptr<State> s_;
  friend class PlatformWindow;
};

// A window named by its id; empty once the window has closed.
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(Window& w) : app_(&w.app()), id_(w.id()) {}
  WindowId id() const { return id_; }
  Window* get() const { return app_ ? app_->window(id_) : nullptr; }
  // fn(window) when it is still open; false otherwise.
  template <class F>
  bool update(F&& fn) const {
    if (Window* w = get()) {
      App::UpdateScope scope(*app_);
      fn(*w);
      return true;
    }
    return false;
  }
  friend bool operator==(const WindowHandle& a, const WindowHandle& b) { return a.id_ == b.id_; }

 private:
  App* app_ = nullptr;
  WindowId id_ = 0;
};

template <class V>
LayoutId ViewElement<V>::request_layout(Window& window, App& app) {
  window.note_rendered(view_.id());
  child_ = view_.update(app, [&](V& v, Context<V>& cx) { return v.render(window, cx); });
  return child_->request_layout(window, app);
}

}  // namespace tavrin::framework
