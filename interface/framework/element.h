#pragma once

// Elements, rebuilt every frame: the three phases (request layout,
// prepaint, paint), divs with their styles, listeners and children, text,
// images, SVG icons, canvases, deferred and anchored elements, scroll
// state and the accessible roles elements carry.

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
  TabList,
  Tab,
  // A card that asks for an answer before anything else.
  Alert,
  // A message announced when it appears (a toast, a failure).
  Notification,
};

// Roles whose focused element Return, the keypad's Enter and Space press as a click.
constexpr bool pressed_by_keys(Role r) {
  return r == Role::Button || r == Role::Switch || r == Role::RadioButton || r == Role::MenuItem ||
         r == Role::ListItem || r == Role::Tab;
}

struct AccessibilityProps {
  Role role = Role::None;
  std::string label{};
  std::string value{};
  std::string description{};
  std::optional<bool> toggled{};
  std::optional<bool> selected{};
  // A slider's range; its value is then the number in `value`.
  std::optional<double> min_value{}, max_value{};
  bool disabled = false;
  // A dialog that takes all input: what is drawn before it is not showing.
  bool modal = false;
  // The row a menu or picker's arrow keys point at; announced as the focus.
  bool highlighted = false;
  // Set on an element with any role: the title that names the first control
  // drawn inside it, whose own label becomes its value.
  std::string names_control{};
  // A text input's caret and selection anchor, byte offsets into `value`.
  std::optional<std::size_t> caret{}, anchor{};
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

// Style builders shared by the elements that carry a `Style` (`style_ref()`).
template <class Self>
class Styled {
 public:
  // Layout.
  Self&& flex() && {
    return s([](Style& s) { s.display = Display::Flex; });
  }
  Self&& flex_row() && {
    return s([](Style& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Row; });
  }
  Self&& flex_col() && {
    return s([](Style& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Column; });
  }
  Self&& flex_wrap() && {
    return s([](Style& s) { s.flex_wrap = FlexWrap::Wrap; });
  }
  Self&& flex_grow(float g = 1) && {
    return s([=](Style& s) { s.flex_grow = g; });
  }
  Self&& flex_shrink(float f = 1) && {
    return s([=](Style& s) { s.flex_shrink = f; });
  }
  Self&& flex_shrink_0() && {
    return s([](Style& s) { s.flex_shrink = 0; });
  }
  Self&& flex_basis(Length l) && {
    return s([=](Style& s) { s.flex_basis = l; });
  }
  Self&& flex_1() && {
    return s([](Style& s) { s.flex_grow = 1, s.flex_shrink = 1, s.flex_basis = px(0); });
  }
  Self&& gap(Length l) && {
    return s([=](Style& s) { s.row_gap = l, s.column_gap = l; });
  }
  Self&& gap_x(Length l) && {
    return s([=](Style& s) { s.column_gap = l; });
  }
  Self&& gap_y(Length l) && {
    return s([=](Style& s) { s.row_gap = l; });
  }
  Self&& p(Length l) && {
    return s([=](Style& s) { s.padding = Edges<Length>::all(l); });
  }
  Self&& p_x(Length l) && {
    return s([=](Style& s) { s.padding.left = s.padding.right = l; });
  }
  Self&& p_y(Length l) && {
    return s([=](Style& s) { s.padding.top = s.padding.bottom = l; });
  }
  Self&& pt(Length l) && {
    return s([=](Style& s) { s.padding.top = l; });
  }
  Self&& pb(Length l) && {
    return s([=](Style& s) { s.padding.bottom = l; });
  }
  Self&& pl(Length l) && {
    return s([=](Style& s) { s.padding.left = l; });
  }
  Self&& pr(Length l) && {
    return s([=](Style& s) { s.padding.right = l; });
  }
  Self&& m(Length l) && {
    return s([=](Style& s) { s.margin = Edges<Length>::all(l); });
  }
  Self&& mt(Length l) && {
    return s([=](Style& s) { s.margin.top = l; });
  }
  Self&& mb(Length l) && {
    return s([=](Style& s) { s.margin.bottom = l; });
  }
  Self&& ml(Length l) && {
    return s([=](Style& s) { s.margin.left = l; });
  }
  Self&& mr(Length l) && {
    return s([=](Style& s) { s.margin.right = l; });
  }
  Self&& w(Length l) && {
    return s([=](Style& s) { s.width = l; });
  }
  Self&& h(Length l) && {
    return s([=](Style& s) { s.height = l; });
  }
  Self&& size(Length l) && {
    return s([=](Style& s) { s.width = s.height = l; });
  }
  Self&& w_full() && {
    return s([](Style& s) { s.width = relative(1); });
  }
  Self&& h_full() && {
    return s([](Style& s) { s.height = relative(1); });
  }
  Self&& size_full() && {
    return s([](Style& s) { s.width = s.height = relative(1); });
  }
  Self&& min_w(Length l) && {
    return s([=](Style& s) { s.min_width = l; });
  }
  Self&& min_h(Length l) && {
    return s([=](Style& s) { s.min_height = l; });
  }
  Self&& max_w(Length l) && {
    return s([=](Style& s) { s.max_width = l; });
  }
  Self&& max_h(Length l) && {
    return s([=](Style& s) { s.max_height = l; });
  }
  Self&& relative_pos() && {
    return s([](Style& s) { s.position = Position::Relative; });
  }
  Self&& absolute() && {
    return s([](Style& s) { s.position = Position::Absolute; });
  }
  Self&& top(Length l) && {
    return s([=](Style& s) { s.inset.top = l; });
  }
  Self&& right(Length l) && {
    return s([=](Style& s) { s.inset.right = l; });
  }
  Self&& bottom(Length l) && {
    return s([=](Style& s) { s.inset.bottom = l; });
  }
  Self&& left(Length l) && {
    return s([=](Style& s) { s.inset.left = l; });
  }
  Self&& inset(Length l) && {
    return s([=](Style& s) { s.inset = Edges<Length>::all(l); });
  }
  Self&& overflow_hidden() && {
    return s([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; });
  }
  Self&& items_start() && {
    return s([](Style& s) { s.align_items = Align::Start; });
  }
  Self&& items_center() && {
    return s([](Style& s) { s.align_items = Align::Center; });
  }
  Self&& items_end() && {
    return s([](Style& s) { s.align_items = Align::End; });
  }
  Self&& self_align(Align a) && {
    return s([=](Style& s) { s.align_self = a; });
  }
  Self&& justify_start() && {
    return s([](Style& s) { s.justify_content = Justify::Start; });
  }
  Self&& justify_center() && {
    return s([](Style& s) { s.justify_content = Justify::Center; });
  }
  Self&& justify_end() && {
    return s([](Style& s) { s.justify_content = Justify::End; });
  }
  Self&& justify_between() && {
    return s([](Style& s) { s.justify_content = Justify::SpaceBetween; });
  }
  Self&& hidden() && {
    return s([](Style& s) { s.display = Display::None; });
  }
  // Paint.
  Self&& bg(Hsla c) && {
    return s([=](Style& s) { s.background = Fill::solid(c); });
  }
  Self&& bg(Fill f) && {
    return s([f = std::move(f)](Style& s) { s.background = f; });
  }
  Self&& border(float width) && {
    return s([=](Style& s) { s.border_widths = Edges<float>::all(width); });
  }
  Self&& border_widths(Edges<float> e) && {
    return s([=](Style& s) { s.border_widths = e; });
  }
  Self&& border_color(Hsla c) && {
    return s([=](Style& s) { s.border_color = c; });
  }
  Self&& rounded(Length r) && {
    return s([=](Style& s) { s.corner_radius_lengths = Edges<Length>::all(r); });
  }
  Self&& rounded_corners(Length tl, Length tr, Length br, Length bl) && {
    return s([=](Style& s) { s.corner_radius_lengths = {tl, tr, br, bl}; });
  }
  Self&& shadow(std::vector<BoxShadow> v) && {
    return s([v = std::move(v)](Style& s) { s.box_shadows = v; });
  }
  Self&& opacity(float o) && {
    return s([=](Style& s) { s.opacity = o; });
  }
  // Draws the subtree as one picture, kept frame after frame while it
  // stays the same (what lies over a moving layer).
  Self&& kept_picture() && {
    return s([](Style& s) { s.kept_picture = true; });
  }
  Self&& cursor(CursorStyle c) && {
    return s([=](Style& s) { s.cursor = c; });
  }
  Self&& cursor_pointer() && { return std::move(self()).cursor(CursorStyle::PointingHand); }
  Self&& rem_size(float r) && {
    return s([=](Style& s) { s.rem_size = r; });
  }
  // Text style that children inherit.
  Self&& text_color(Hsla c) && {
    return s([=](Style& s) { s.text.color = c; });
  }
  Self&& text_size(Length l) && {
    return s([=](Style& s) { s.text.font_size = l; });
  }
  Self&& font_family(std::string f) && {
    return s([f = std::move(f)](Style& s) { s.text.font_family = f; });
  }
  Self&& font_weight(float w) && {
    return s([=](Style& s) { s.text.font_weight = w; });
  }
  Self&& italic() && {
    return s([](Style& s) { s.text.font_style = FontStyle::Italic; });
  }
  Self&& font_features(FontFeatures f) && {
    return s([f = std::move(f)](Style& s) { s.text.font_features = f; });
  }
  Self&& line_height(Length l) && {
    return s([=](Style& s) { s.text.line_height = l; });
  }
  Self&& whitespace_nowrap() && {
    return s([](Style& s) { s.text.white_space = WhiteSpace::NoWrap; });
  }
  Self&& truncate() && {
    return s([](Style& s) { s.text.white_space = WhiteSpace::NoWrap, s.text.truncate = true; });
  }
  Self&& line_clamp(std::uint32_t lines) && {
    return s([=](Style& s) { s.text.line_clamp = lines; });
  }
  // Each line of the text children left, centred or right in their box.
  Self&& text_align(TextAlign a) && {
    return s([=](Style& s) { s.text.text_align = a; });
  }
  Self&& text_center() && { return std::move(self()).text_align(TextAlign::Center); }
  Self&& text_right() && { return std::move(self()).text_align(TextAlign::Right); }
  Self&& underline(Underline u) && {
    return s([=](Style& s) { s.text.underline = u; });
  }
  Self&& strikethrough() && {
    return s([](Style& s) { s.text.strikethrough = true; });
  }
  // Any other style change.
  template <class F>
  Self&& style(F&& f) && {
    f(self().style_ref());
    return std::move(self());
  }
  // Applies fn(std::move(element)) when `condition` holds.
  template <class F>
  Self&& when(bool condition, F&& fn) && {
    if (condition) self() = std::forward<F>(fn)(std::move(self()));
    return std::move(self());
  }
  // Applies fn(std::move(element), *value) when `value` holds one.
  template <class T, class F>
  Self&& when_some(const std::optional<T>& value, F&& fn) && {
    if (value) self() = std::forward<F>(fn)(std::move(self()), *value);
    return std::move(self());
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  template <class F>
  Self&& s(F&& f) {
    f(self().style_ref());
    return std::move(self());
  }
};

// Paints a box's shadows, background and borders; gives its corner radii.
Corners paint_box(const Style& style, Bounds bounds, Window& window);

// A background that follows the pointer: fill(h), with h easing from 0
// (away) to 1 (hovered) over `duration` seconds along `easing` (a share of
// the time to a share of the way), from wherever it is when the hover
// changes. While only such fills change, the window paints them again in
// frames of their own, without building the rest; nothing from `fill`
// paints no background.
struct HoverFill {
  double duration = 0;
  std::function<double(double)> easing;
  std::function<std::optional<Hsla>(float)> fill;
};

// Listeners and interactive state of a container, made only when one is added.
struct Interactivity {
  std::vector<std::pair<MouseButton, MouseDownListener>> mouse_down;
  std::vector<MouseDownListener> mouse_down_out;
  std::vector<std::pair<MouseButton, MouseUpListener>> mouse_up, mouse_up_out, capture_mouse_up;
  std::vector<MouseMoveListener> mouse_move;
  std::vector<ScrollListener> scroll_wheel;
  std::vector<ClickListener> click;
  std::vector<HoverListener> hover;
  std::vector<KeyDownListener> key_down;
  struct ActionEntry {
    std::string name;
    bool capture;
    ActionListener fn;
  };
  std::vector<ActionEntry> actions;
  std::function<void(Style&)> hover_style;
  std::shared_ptr<const HoverFill> hover_fill;
  std::function<std::optional<Hsla>(float)> hover_background;
  std::function<Hsla(float)> hover_border;
  std::function<Hsla(float)> hover_text;
  TooltipBuilder tooltip;
  FocusHandle focus;
  KeyContext key_context;
  std::optional<ScrollHandle> scroll_handle;
  bool block_mouse = false;
  std::optional<WindowControlArea> control_area;
};

// The element behind `Div` and `StatefulDiv`: style, listeners and children.
class DivElement : public Element {
 public:
  DivElement() = default;
  DivElement(DivElement&&) noexcept = default;
  // `x = std::move(x).bg(..)` assigns an element to itself: it keeps everything.
  DivElement& operator=(DivElement&& o) noexcept {
    if (this != &o) d_ = std::move(o.d_);
    return *this;
  }

  Style& style_ref() { return d_.style; }
  const Style& get_style() const { return d_.style; }
  const std::optional<ElementId>& element_id() const { return d_.id; }
  AccessibilityProps& accessibility_ref() { return d_.a11y; }
  // Lvalue form for builders that add children in a loop.
  void add_child(AnyElement e) { d_.children.push_back(std::move(e)); }

  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 protected:
  Interactivity& interactivity() {
    if (!d_.interactivity) d_.interactivity = std::make_unique<Interactivity>();
    return *d_.interactivity;
  }

  struct Data {
    Style style;
    std::optional<ElementId> id;
    std::vector<AnyElement> children;
    std::unique_ptr<Interactivity> interactivity;
    AccessibilityProps a11y;
    // Per frame.
    LayoutId layout_id = 0;
    std::vector<LayoutId> child_ids;
    std::shared_ptr<ScrollState> scroll_state;
    std::uint64_t hitbox = 0;
  };
  Data d_;

 private:
  template <class F>
  void in_scope(Window& window, F&& f);
  // fn(child, bounds) for the children, less those a clip hides wholly.
  template <class F>
  void each_child(Bounds bounds, bool clip, Window& window, F&& fn);
  bool interactive() const;
  bool scrolls() const;
  Point scroll_offset() const;
  void paint_listeners(Bounds bounds, bool hovered, Window& window, App& app,
                       const std::shared_ptr<std::vector<ClickListener>>& clicks);
};

template <bool kStateful>
class BasicDiv;
// A container without an id: style, children and stateless listeners.
using Div = BasicDiv<false>;
// A container with an id: it also takes the listeners and looks that keep
// state between frames (clicks, hover, tooltips, scrolling, focus).
using StatefulDiv = BasicDiv<true>;

template <bool kStateful>
class BasicDiv : public DivElement, public Styled<BasicDiv<kStateful>> {
 public:
  BasicDiv() = default;
  explicit BasicDiv(DivElement&& base) : DivElement(std::move(base)) {}

  // Identity.
  StatefulDiv id(ElementId id) && requires(!kStateful) {
    d_.id = std::move(id);
    return StatefulDiv(std::move(*this));
  }
  BasicDiv&& id(ElementId id) && requires kStateful {
    d_.id = std::move(id);
    return std::move(*this);
  }

  // Stateless mouse listeners, for this frame's hitbox.
  BasicDiv&& on_mouse_down(MouseButton b, MouseDownListener f) && {
    interactivity().mouse_down.emplace_back(b, std::move(f));
    return std::move(*this);
  }
  // A press anywhere outside this element.
  BasicDiv&& on_mouse_down_out(MouseDownListener f) && {
    interactivity().mouse_down_out.push_back(std::move(f));
    return std::move(*this);
  }
  BasicDiv&& on_mouse_up(MouseButton b, MouseUpListener f) && {
    interactivity().mouse_up.emplace_back(b, std::move(f));
    return std::move(*this);
  }
  BasicDiv&& on_mouse_up_out(MouseButton b, MouseUpListener f) && {
    interactivity().mouse_up_out.emplace_back(b, std::move(f));
    return std::move(*this);
  }
  // A release anywhere, seen in the capture phase before any element handles it.
  BasicDiv&& capture_mouse_up(MouseButton b, MouseUpListener f) && {
    interactivity().capture_mouse_up.emplace_back(b, std::move(f));
    return std::move(*this);
  }
  BasicDiv&& on_mouse_move(MouseMoveListener f) && {
    interactivity().mouse_move.push_back(std::move(f));
    return std::move(*this);
  }
  BasicDiv&& on_scroll_wheel(ScrollListener f) && {
    interactivity().scroll_wheel.push_back(std::move(f));
    return std::move(*this);
  }
  // The look while the pointer is over the element.
  BasicDiv&& hover(std::function<void(Style&)> f) && {
    interactivity().hover_style = std::move(f);
    return std::move(*this);
  }
  // Hides elements below from the mouse.
  BasicDiv&& block_mouse() && {
    interactivity().block_mouse = true;
    return std::move(*this);
  }
  // Tells the platform that this element is the window's drag region or
  // one of its caption buttons.
  BasicDiv&& window_control_area(WindowControlArea area) && {
    interactivity().control_area = area;
    return std::move(*this);
  }

  // Keys and actions, reached while the focus is inside the element.
  BasicDiv&& key_context(std::string_view c) && {
    interactivity().key_context = KeyContext::parse(c);
    return std::move(*this);
  }
  BasicDiv&& on_key_down(KeyDownListener f) && {
    interactivity().key_down.push_back(std::move(f));
    return std::move(*this);
  }
  template <class A>
  BasicDiv&& on_action(std::function<void(const A&, Window&, App&)> f) && {
    return add_action<A>(false, std::move(f));
  }
  template <class A>
  BasicDiv&& capture_action(std::function<void(const A&, Window&, App&)> f) && {
    return add_action<A>(true, std::move(f));
  }

  // Stateful listeners: their state lives under the element's id.
  // Down and up on the element, with frames drawn in between.
  BasicDiv&& on_click(ClickListener f) && requires kStateful {
    interactivity().click.push_back(std::move(f));
    return std::move(*this);
  }
  BasicDiv&& on_hover(HoverListener f) && requires kStateful {
    interactivity().hover.push_back(std::move(f));
    return std::move(*this);
  }
  // The background follows the pointer (HoverFill) in place of the style's.
  BasicDiv&& hover_fill(HoverFill f) && requires kStateful {
    interactivity().hover_fill = std::make_shared<const HoverFill>(std::move(f));
    return std::move(*this);
  }
  // The background and the border's colour at the hover of the element
  // with a hover fill around it, following its fade: parts of its look.
  BasicDiv&& hover_background(std::function<std::optional<Hsla>(float)> f) && {
    interactivity().hover_background = std::move(f);
    return std::move(*this);
  }
  BasicDiv&& hover_border_color(std::function<Hsla(float)> f) && {
    interactivity().hover_border = std::move(f);
    return std::move(*this);
  }
  // The colour of the texts right inside, as a part of that look.
  BasicDiv&& hover_text_color(std::function<Hsla(float)> f) && {
    interactivity().hover_text = std::move(f);
    return std::move(*this);
  }
  BasicDiv&& tooltip(TooltipBuilder b) && requires kStateful {
    interactivity().tooltip = std::move(b);
    return std::move(*this);
  }
  BasicDiv&& track_focus(FocusHandle h) && requires kStateful {
    interactivity().focus = std::move(h);
    return std::move(*this);
  }
  // Scrolling keeps its position under the id, or in `h` when tracked.
  BasicDiv&& overflow_y_scroll() && requires kStateful {
    d_.style.overflow_y = Overflow::Scroll, d_.style.overflow_x = Overflow::Hidden;
    return std::move(*this);
  }
  BasicDiv&& overflow_x_scroll() && requires kStateful {
    d_.style.overflow_x = Overflow::Scroll, d_.style.overflow_y = Overflow::Hidden;
    return std::move(*this);
  }
  BasicDiv&& overflow_scroll() && requires kStateful {
    d_.style.overflow_x = d_.style.overflow_y = Overflow::Scroll;
    return std::move(*this);
  }
  BasicDiv&& track_scroll(ScrollHandle h) && requires kStateful {
    interactivity().scroll_handle = std::move(h);
    return std::move(*this);
  }

  // Accessibility.
  BasicDiv&& accessibility(AccessibilityProps p) && {
    d_.a11y = std::move(p);
    return std::move(*this);
  }
  BasicDiv&& role(Role r) && {
    d_.a11y.role = r;
    return std::move(*this);
  }
  BasicDiv&& label(std::string l) && {
    d_.a11y.label = std::move(l);
    return std::move(*this);
  }

  BasicDiv&& child(AnyElement e) && {
    d_.children.push_back(std::move(e));
    return std::move(*this);
  }
  BasicDiv&& children(std::vector<AnyElement> v) && {
    for (auto& e : v) d_.children.push_back(std::move(e));
    return std::move(*this);
  }

 private:
  template <class A>
  BasicDiv&& add_action(bool capture, std::function<void(const A&, Window&, App&)> f) {
    interactivity().actions.push_back(
        {std::string(A::kName), capture,
         [f = std::move(f)](const Action& a, Window& w, App& app) { f(static_cast<const A&>(a), w, app); }});
    return std::move(*this);
  }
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
  std::shared_ptr<const ShapedText> layout() const {
    return shaped_->placed ? shaped_->placed : shaped_->shaped;
  }

 private:
  std::string text_;
  std::vector<TextRun> runs_;
  struct Shaped {
    std::optional<float> width;
    std::shared_ptr<const ShapedText> shaped;
    std::shared_ptr<const ShapedText> placed;  // as painted, its lines aligned in the box
    // What the measured text was shaped with, to place its lines again.
    float font_size = 0, line_height = 0;
    std::vector<TextRun> runs;
    std::optional<float> wrap;
    TextAlign align = TextAlign::Left;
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
  [[nodiscard]] Svg size(Length l) && {
    style_.width = style_.height = l;
    return std::move(*this);
  }
  [[nodiscard]] Svg flex_shrink_0() && {
    style_.flex_shrink = 0;
    return std::move(*this);
  }
  [[nodiscard]] Svg text_color(Hsla c) && {
    style_.text.color = c;
    return std::move(*this);
  }
  // The tint at the hover of the element with a hover fill around it.
  [[nodiscard]] Svg hover_color(std::function<Hsla(float)> f) && {
    hover_color_ = std::move(f);
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::string path_;
  Style style_;
  Hsla color_;
  std::function<Hsla(float)> hover_color_;
};
inline Svg svg(std::string path) { return Svg(std::move(path)); }

class Img : public Element {
 public:
  explicit Img(std::shared_ptr<RenderImage> image) : image_(std::move(image)) {}
  [[nodiscard]] Img size(Length w, Length h) && {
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
  [[nodiscard]] Canvas style(std::function<void(Style&)> f) && {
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
  [[nodiscard]] Deferred priority(int p) && {
    priority_ = p;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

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
  [[nodiscard]] Anchored position(Point p) && {
    position_ = p;
    return std::move(*this);
  }
  [[nodiscard]] Anchored anchor(AnchorCorner c) && {
    corner_ = c;
    return std::move(*this);
  }
  [[nodiscard]] Anchored fit(AnchorFit f) && {
    fit_ = f;
    return std::move(*this);
  }
  [[nodiscard]] Anchored margin(float m) && {
    margin_ = m;
    return std::move(*this);
  }
  // Placed against this box (window coordinates) instead of at a point: the
  // anchor corner names the child's corner that touches the box, at the
  // box's opposite side (TopLeft: below the box, left edges aligned). A child
  // that does not fit goes to the box's other side.
  [[nodiscard]] Anchored anchor_box(Bounds box) && {
    box_ = box;
    return std::move(*this);
  }
  // The child's origin from its laid-out size (window coordinates), in place
  // of the settings above.
  [[nodiscard]] Anchored placement(std::function<Point(Size)> place) && {
    placement_ = std::move(place);
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;
  // Where a child of `size` goes for these settings in a window of `window_size`.
  static Point place(Point at, Size size, AnchorCorner corner, AnchorFit fit, float margin, Size window_size);
  // Where a child of `size` goes against `box` (see anchor_box).
  static Point place_about(Bounds box, Size size, AnchorCorner corner, float margin, Size window_size);

 private:
  AnyElement child_;
  std::optional<Point> position_;
  std::optional<Bounds> box_;
  std::function<Point(Size)> placement_;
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
