#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interface/framework/animation.h"
#include "interface/framework/app.h"
#include "interface/framework/element_id.h"
#include "interface/framework/input.h"
#include "interface/framework/layout.h"
#include "interface/framework/style.h"
#include "interface/framework/text_system.h"

namespace tavrin::framework {

class Window;
class RenderImage;

// The three phases every element goes through each frame.
class Element {
 public:
  virtual ~Element() = default;
  virtual LayoutId request_layout(Window& window, App& app) = 0;
  virtual void prepaint(Bounds bounds, Window& window, App& app) { (void)bounds, (void)window, (void)app; }
  virtual void paint(Bounds bounds, Window& window, App& app) = 0;
};

class AnyElement {
 public:
  AnyElement() = default;
  template <class E>
  requires std::derived_from<std::remove_cvref_t<E>, Element> &&
      (!std::is_lvalue_reference_v<E>)AnyElement(E&& e)
      : ptr_(std::make_unique<std::remove_cvref_t<E>>(std::move(e))) {}
  explicit AnyElement(std::unique_ptr<Element> p) : ptr_(std::move(p)) {}
  Element* get() const { return ptr_.get(); }
  Element* operator->() const { return ptr_.get(); }
  explicit operator bool() const { return bool(ptr_); }

 private:
  std::unique_ptr<Element> ptr_;
};

enum class Role : std::uint8_t {
  None,
  Window,
  Group,
  Button,
  Switch,
  RadioGroup,
  RadioButton,
  CheckBox,
  Text,
  TextInput,
  Link,
  List,
  ListItem,
  Menu,
  MenuItem,
  Dialog,
  Image,
  Slider,
  Tooltip,
  Heading,
};

struct AccessibilityProps {
  Role role = Role::None;
  std::string label;
  std::string value;
  std::string description;
  std::optional<bool> toggled;
  std::optional<bool> selected;
};

// Shared scroll position of a scrolling container.
struct ScrollState {
  Point offset;  // how far the content is scrolled, positive towards its end
  Point max_offset;
  Bounds bounds;
  Size content_size;
};
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<ScrollState>()) {}
  Point offset() const { return state_->offset; }
  void set_offset(Point p) const;
  Point max_offset() const { return state_->max_offset; }
  Bounds bounds() const { return state_->bounds; }
  std::shared_ptr<ScrollState> state() const { return state_; }

 private:
  std::shared_ptr<ScrollState> state_;
};

enum class HitboxBehavior : std::uint8_t { Normal, BlockMouse };

using MouseDownListener = std::function<void(const MouseDownEvent&, Window&, App&)>;
using MouseUpListener = std::function<void(const MouseUpEvent&, Window&, App&)>;
using MouseMoveListener = std::function<void(const MouseMoveEvent&, Window&, App&)>;
using ScrollListener = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
using ClickListener = std::function<void(const ClickEvent&, Window&, App&)>;
using HoverListener = std::function<void(bool, Window&, App&)>;
using KeyDownListener = std::function<void(const KeyDownEvent&, Window&, App&)>;
using ActionListener = std::function<void(const Action&, Window&, App&)>;
using TooltipBuilder = std::function<AnyElement(Window&, App&)>;

// A container with a style, listeners and children.
class Div : public Element {
 public:
  Div() = default;
  Div(Div&&) = default;
  Div& operator=(Div&&) = default;

  // Layout.
  Div&& flex() && {
    return s([](Style& s) { s.display = Display::Flex; });
  }
  Div&& flex_row() && {
    return s([](Style& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Row; });
  }
  Div&& flex_col() && {
    return s([](Style& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Column; });
  }
  Div&& flex_wrap() && {
    return s([](Style& s) { s.flex_wrap = FlexWrap::Wrap; });
  }
  Div&& flex_grow(float g = 1) && {
    return s([=](Style& s) { s.flex_grow = g; });
  }
  Div&& flex_shrink(float f = 1) && {
    return s([=](Style& s) { s.flex_shrink = f; });
  }
  Div&& flex_shrink_0() && {
    return s([](Style& s) { s.flex_shrink = 0; });
  }
  Div&& flex_basis(Length l) && {
    return s([=](Style& s) { s.flex_basis = l; });
  }
  Div&& flex_1() && {
    return s([](Style& s) { s.flex_grow = 1, s.flex_shrink = 1, s.flex_basis = px(0); });
  }
  Div&& gap(Length l) && {
    return s([=](Style& s) { s.row_gap = l, s.column_gap = l; });
  }
  Div&& gap_x(Length l) && {
    return s([=](Style& s) { s.column_gap = l; });
  }
  Div&& gap_y(Length l) && {
    return s([=](Style& s) { s.row_gap = l; });
  }
  Div&& p(Length l) && {
    return s([=](Style& s) { s.padding = Edges<Length>::all(l); });
  }
  Div&& p_x(Length l) && {
    return s([=](Style& s) { s.padding.left = s.padding.right = l; });
  }
  Div&& p_y(Length l) && {
    return s([=](Style& s) { s.padding.top = s.padding.bottom = l; });
  }
  Div&& pt(Length l) && {
    return s([=](Style& s) { s.padding.top = l; });
  }
  Div&& pb(Length l) && {
    return s([=](Style& s) { s.padding.bottom = l; });
  }
  Div&& pl(Length l) && {
    return s([=](Style& s) { s.padding.left = l; });
  }
  Div&& pr(Length l) && {
    return s([=](Style& s) { s.padding.right = l; });
  }
  Div&& m(Length l) && {
    return s([=](Style& s) { s.margin = Edges<Length>::all(l); });
  }
  Div&& mt(Length l) && {
    return s([=](Style& s) { s.margin.top = l; });
  }
  Div&& mb(Length l) && {
    return s([=](Style& s) { s.margin.bottom = l; });
  }
  Div&& ml(Length l) && {
    return s([=](Style& s) { s.margin.left = l; });
  }
  Div&& mr(Length l) && {
    return s([=](Style& s) { s.margin.right = l; });
  }
  Div&& w(Length l) && {
    return s([=](Style& s) { s.width = l; });
  }
  Div&& h(Length l) && {
    return s([=](Style& s) { s.height = l; });
  }
  Div&& size(Length l) && {
    return s([=](Style& s) { s.width = s.height = l; });
  }
  Div&& w_full() && {
    return s([](Style& s) { s.width = relative(1); });
  }
  Div&& h_full() && {
    return s([](Style& s) { s.height = relative(1); });
  }
  Div&& size_full() && {
    return s([](Style& s) { s.width = s.height = relative(1); });
  }
  Div&& min_w(Length l) && {
    return s([=](Style& s) { s.min_width = l; });
  }
  Div&& min_h(Length l) && {
    return s([=](Style& s) { s.min_height = l; });
  }
  Div&& max_w(Length l) && {
    return s([=](Style& s) { s.max_width = l; });
  }
  Div&& max_h(Length l) && {
    return s([=](Style& s) { s.max_height = l; });
  }
  Div&& relative_pos() && {
    return s([](Style& s) { s.position = Position::Relative; });
  }
  Div&& absolute() && {
    return s([](Style& s) { s.position = Position::Absolute; });
  }
  Div&& top(Length l) && {
    return s([=](Style& s) { s.inset.top = l; });
  }
  Div&& right(Length l) && {
    return s([=](Style& s) { s.inset.right = l; });
  }
  Div&& bottom(Length l) && {
    return s([=](Style& s) { s.inset.bottom = l; });
  }
  Div&& left(Length l) && {
    return s([=](Style& s) { s.inset.left = l; });
  }
  Div&& inset(Length l) && {
    return s([=](Style& s) { s.inset = Edges<Length>::all(l); });
  }
  Div&& overflow_hidden() && {
    return s([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; });
  }
  Div&& overflow_y_scroll() && {
    return s([](Style& s) { s.overflow_y = Overflow::Scroll, s.overflow_x = Overflow::Hidden; });
  }
  Div&& overflow_x_scroll() && {
    return s([](Style& s) { s.overflow_x = Overflow::Scroll, s.overflow_y = Overflow::Hidden; });
  }
  Div&& items_start() && {
    return s([](Style& s) { s.align_items = Align::Start; });
  }
  Div&& items_center() && {
    return s([](Style& s) { s.align_items = Align::Center; });
  }
  Div&& items_end() && {
    return s([](Style& s) { s.align_items = Align::End; });
  }
  Div&& self_align(Align a) && {
    return s([=](Style& s) { s.align_self = a; });
  }
  Div&& justify_start() && {
    return s([](Style& s) { s.justify_content = Justify::Start; });
  }
  Div&& justify_center() && {
    return s([](Style& s) { s.justify_content = Justify::Center; });
  }
  Div&& justify_end() && {
    return s([](Style& s) { s.justify_content = Justify::End; });
  }
  Div&& justify_between() && {
    return s([](Style& s) { s.justify_content = Justify::SpaceBetween; });
  }
  Div&& hidden() && {
    return s([](Style& s) { s.display = Display::None; });
  }
  // Paint.
  Div&& bg(Hsla c) && {
    return s([=](Style& s) { s.background = Fill::solid(c); });
  }
  Div&& bg(Fill f) && {
    return s([f = std::move(f)](Style& s) { s.background = f; });
  }
  Div&& border(float width) && {
    return s([=](Style& s) { s.border_widths = Edges<float>::all(width); });
  }
  Div&& border_widths(Edges<float> e) && {
    return s([=](Style& s) { s.border_widths = e; });
  }
  Div&& border_color(Hsla c) && {
    return s([=](Style& s) { s.border_color = c; });
  }
  Div&& rounded(Length r) && {
    return s([=](Style& s) { s.corner_radius_lengths = Edges<Length>::all(r); });
  }
  Div&& rounded_corners(Length tl, Length tr, Length br, Length bl) && {
    return s([=](Style& s) { s.corner_radius_lengths = {tl, tr, br, bl}; });
  }
  Div&& shadow(std::vector<BoxShadow> v) && {
    return s([v = std::move(v)](Style& s) { s.box_shadows = v; });
  }
  Div&& opacity(float o) && {
    return s([=](Style& s) { s.opacity = o; });
  }
  Div&& cursor(CursorStyle c) && {
    return s([=](Style& s) { s.cursor = c; });
  }
  Div&& cursor_pointer() && { return std::move(*this).cursor(CursorStyle::PointingHand); }
  Div&& rem_size(float r) && {
    return s([=](Style& s) { s.rem_size = r; });
  }
  // Text style that children inherit.
  Div&& text_color(Hsla c) && {
    return s([=](Style& s) { s.text.color = c; });
  }
  Div&& text_size(Length l) && {
    return s([=](Style& s) { s.text.font_size = l; });
  }
  Div&& font_family(std::string f) && {
    return s([f = std::move(f)](Style& s) { s.text.font_family = f; });
  }
  Div&& font_weight(float w) && {
    return s([=](Style& s) { s.text.font_weight = w; });
  }
  Div&& italic() && {
    return s([](Style& s) { s.text.font_style = FontStyle::Italic; });
  }
  Div&& line_height(Length l) && {
    return s([=](Style& s) { s.text.line_height = l; });
  }
  Div&& whitespace_nowrap() && {
    return s([](Style& s) { s.text.white_space = WhiteSpace::NoWrap; });
  }
  Div&& truncate() && {
    return s([](Style& s) { s.text.white_space = WhiteSpace::NoWrap, s.text.truncate = true; });
  }
  Div&& underline(Underline u) && {
    return s([=](Style& s) { s.text.underline = u; });
  }
  Div&& strikethrough() && {
    return s([](Style& s) { s.text.strikethrough = true; });
  }
  // Any other style change.
  template <class F>
  Div&& style(F&& f) && {
    f(style_);
    return std::move(*this);
  }
  Style& style_ref() { return style_; }
  const Style& get_style() const { return style_; }

  // Identity, interactivity and accessibility.
  Div&& id(ElementId id) && {
    id_ = std::move(id);
    return std::move(*this);
  }
  Div&& on_mouse_down(MouseButton b, MouseDownListener f) && { return add(mouse_down_, b, std::move(f)); }
  // A press anywhere outside this element.
  Div&& on_mouse_down_out(MouseDownListener f) && { return add(mouse_down_out_, std::move(f)); }
  Div&& on_mouse_up(MouseButton b, MouseUpListener f) && { return add(mouse_up_, b, std::move(f)); }
  Div&& on_mouse_up_out(MouseButton b, MouseUpListener f) && { return add(mouse_up_out_, b, std::move(f)); }
  // A release anywhere, seen in the capture phase before any element handles it.
  Div&& capture_mouse_up(MouseButton b, MouseUpListener f) && {
    return add(capture_mouse_up_, b, std::move(f));
  }
  Div&& on_mouse_move(MouseMoveListener f) && { return add(mouse_move_, std::move(f)); }
  Div&& on_scroll_wheel(ScrollListener f) && { return add(scroll_, std::move(f)); }
  Div&& on_click(ClickListener f) && { return add(click_, std::move(f)); }
  Div&& on_hover(HoverListener f) && { return add(hover_, std::move(f)); }
  Div&& hover(std::function<void(Style&)> f) && {
    hover_style_ = std::move(f);
    return std::move(*this);
  }
  // Hides elements below from the mouse.
  Div&& block_mouse() && {
    block_mouse_ = true;
    return std::move(*this);
  }
  Div&& tooltip(TooltipBuilder b) && {
    tooltip_ = std::move(b);
    return std::move(*this);
  }
  Div&& track_focus(FocusHandle h) && {
    focus_ = std::move(h);
    return std::move(*this);
  }
  Div&& key_context(std::string_view c) && {
    key_context_ = KeyContext::parse(c);
    return std::move(*this);
  }
  Div&& on_key_down(KeyDownListener f) && { return add(key_down_, std::move(f)); }
  template <class A>
  Div&& on_action(std::function<void(const A&, Window&, App&)> f) && {
    actions_.push_back(
        {std::string(A::kName), false,
         [f = std::move(f)](const Action& a, Window& w, App& app) { f(static_cast<const A&>(a), w, app); }});
    return std::move(*this);
  }
  template <class A>
  Div&& capture_action(std::function<void(const A&, Window&, App&)> f) && {
    actions_.push_back(
        {std::string(A::kName), true,
         [f = std::move(f)](const Action& a, Window& w, App& app) { f(static_cast<const A&>(a), w, app); }});
    return std::move(*this);
  }
  Div&& track_scroll(ScrollHandle h) && {
    scroll_handle_ = std::move(h);
    return std::move(*this);
  }
  Div&& accessibility(AccessibilityProps p) && {
    a11y_ = std::move(p);
    return std::move(*this);
  }
  Div&& role(Role r) && {
    a11y_.role = r;
    return std::move(*this);
  }
  Div&& label(std::string l) && {
    a11y_.label = std::move(l);
    return std::move(*this);
  }
  AccessibilityProps& accessibility_ref() { return a11y_; }

  Div&& child(AnyElement e) && {
    children_.push_back(std::move(e));
    return std::move(*this);
  }
  Div&& children(std::vector<AnyElement> v) && {
    for (auto& e : v) children_.push_back(std::move(e));
    return std::move(*this);
  }
  // Lvalue form for builders that add children in a loop.
  void add_child(AnyElement e) { children_.push_back(std::move(e)); }

  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  template <class F>
  Div&& s(F&& f) {
    f(style_);
    return std::move(*this);
  }
  template <class V, class... A>
  Div&& add(V& v, A&&... a) {
    v.push_back({std::forward<A>(a)...});
    return std::move(*this);
  }
  template <class F>
  void in_scope(Window& window, F&& f);
  bool interactive() const;
  Point scroll_offset() const;

  Style style_;
  std::optional<ElementId> id_;
  std::vector<AnyElement> children_;
  std::vector<std::pair<MouseButton, MouseDownListener>> mouse_down_;
  std::vector<std::tuple<MouseDownListener>> mouse_down_out_;
  std::vector<std::pair<MouseButton, MouseUpListener>> mouse_up_, mouse_up_out_, capture_mouse_up_;
  std::vector<std::tuple<MouseMoveListener>> mouse_move_;
  std::vector<std::tuple<ScrollListener>> scroll_;
  std::vector<std::tuple<ClickListener>> click_;
  std::vector<std::tuple<HoverListener>> hover_;
  std::vector<std::tuple<KeyDownListener>> key_down_;
  struct ActionEntry {
    std::string name;
    bool capture;
    ActionListener fn;
  };
  std::vector<ActionEntry> actions_;
  std::function<void(Style&)> hover_style_;
  bool block_mouse_ = false;
  TooltipBuilder tooltip_;
  FocusHandle focus_;
  KeyContext key_context_;
  std::optional<ScrollHandle> scroll_handle_;
  AccessibilityProps a11y_;

  // Per frame.
  LayoutId layout_id_ = 0;
  std::vector<LayoutId> child_ids_;
  std::shared_ptr<ScrollState> scroll_state_;
  std::uint64_t hitbox_ = 0;
  Style painted_;
};

inline Div div() { return Div(); }

// Text in the inherited text style, optionally with runs of other looks.
class Text : public Element {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  Text(std::string text, std::vector<TextRun> runs) : text_(std::move(text)), runs_(std::move(runs)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;
  // The laid-out text of the last frame (for hit-testing by owners).
  std::shared_ptr<const ShapedText> layout() const { return shaped_->shaped; }

 private:
  std::string text_;
  std::vector<TextRun> runs_;
  struct Shaped {
    std::optional<float> width;
    std::shared_ptr<const ShapedText> shaped;
  };
  std::shared_ptr<Shaped> shaped_ = std::make_shared<Shaped>();
};

inline Text text(std::string s) { return Text(std::move(s)); }
inline Text styled_text(std::string s, std::vector<TextRun> runs) {
  return Text(std::move(s), std::move(runs));
}

// An SVG asset drawn tinted with the text colour.
class Svg : public Element {
 public:
  explicit Svg(std::string path) : path_(std::move(path)) {}
  Svg&& size(Length l) && {
    style_.width = style_.height = l;
    return std::move(*this);
  }
  Svg&& flex_shrink_0() && {
    style_.flex_shrink = 0;
    return std::move(*this);
  }
  Svg&& text_color(Hsla c) && {
    style_.text.color = c;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::string path_;
  Style style_;
  Hsla color_;
};
inline Svg svg(std::string path) { return Svg(std::move(path)); }

class Img : public Element {
 public:
  explicit Img(std::shared_ptr<RenderImage> image) : image_(std::move(image)) {}
  Img&& size(Length w, Length h) && {
    style_.width = w, style_.height = h;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::shared_ptr<RenderImage> image_;
  Style style_;
};
inline Img img(std::shared_ptr<RenderImage> image) { return Img(std::move(image)); }

// Paints with closures: prepaint runs after layout, paint draws.
class Canvas : public Element {
 public:
  using Fn = std::function<void(Bounds, Window&, App&)>;
  Canvas(Fn prepaint, Fn paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}
  Canvas&& style(std::function<void(Style&)> f) && {
    f(style_);
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  Fn prepaint_, paint_;
  Style style_;
};
inline Canvas canvas(Canvas::Fn prepaint, Canvas::Fn paint) {
  return Canvas(std::move(prepaint), std::move(paint));
}

// Laid out and painted after the rest of the window, in priority order.
class Deferred : public Element {
 public:
  explicit Deferred(AnyElement child) : child_(std::move(child)) {}
  Deferred&& priority(int p) && {
    priority_ = p;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds, Window&, App&) override {}

 private:
  AnyElement child_;
  int priority_ = 0;
  LayoutId child_id_ = 0;
};
inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

enum class AnchorCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class AnchorFit : std::uint8_t { SwitchAnchor, SnapToWindow };

// Placed at a window point (or where it is laid out) and kept inside the window.
class Anchored : public Element {
 public:
  explicit Anchored(AnyElement child) : child_(std::move(child)) {}
  Anchored&& position(Point p) && {
    position_ = p;
    return std::move(*this);
  }
  Anchored&& anchor(AnchorCorner c) && {
    corner_ = c;
    return std::move(*this);
  }
  Anchored&& fit(AnchorFit f) && {
    fit_ = f;
    return std::move(*this);
  }
  Anchored&& margin(float m) && {
    margin_ = m;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;
  // Where a child of `size` goes for these settings in a window of `window_size`.
  static Point place(Point at, Size size, AnchorCorner corner, AnchorFit fit, float margin, Size window_size);

 private:
  AnyElement child_;
  std::optional<Point> position_;
  AnchorCorner corner_ = AnchorCorner::TopLeft;
  AnchorFit fit_ = AnchorFit::SwitchAnchor;
  float margin_ = 0;
  LayoutId child_id_ = 0;
  Bounds child_bounds_;
};
inline Anchored anchored(AnyElement child) { return Anchored(std::move(child)); }

// Rebuilds its child each frame from the animation's progress, kept under `id`.
class AnimationElement : public Element {
 public:
  AnimationElement(ElementId id, Animation animation, std::function<AnyElement(float)> build)
      : id_(std::move(id)), animation_(std::move(animation)), build_(std::move(build)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  ElementId id_;
  Animation animation_;
  std::function<AnyElement(float)> build_;
  AnyElement child_;
};
inline AnimationElement with_animation(ElementId id, Animation a, std::function<AnyElement(float)> build) {
  return AnimationElement(std::move(id), std::move(a), std::move(build));
}

// Draws its child scaled about its centre without changing its layout.
class ScaledAboutCenter : public Element {
 public:
  ScaledAboutCenter(AnyElement child, float scale) : child_(std::move(child)), scale_(scale) {}
  LayoutId request_layout(Window& window, App& app) override { return child_->request_layout(window, app); }
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  AnyElement child_;
  float scale_;
};

// A view entity rendered in place: V has `AnyElement render(Window&, Context<V>&)`.
template <class V>
class ViewElement : public Element {
 public:
  explicit ViewElement(Entity<V> view) : view_(std::move(view)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override { child_->prepaint(bounds, window, app); }
  void paint(Bounds bounds, Window& window, App& app) override { child_->paint(bounds, window, app); }

 private:
  Entity<V> view_;
  AnyElement child_;
};
template <class V>
ViewElement<V> view(Entity<V> v) {
  return ViewElement<V>(std::move(v));
}

}  // namespace tavrin::framework
