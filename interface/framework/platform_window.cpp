#include "interface/framework/platform_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QBackingStore>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <map>

#include "core/support/log.h"
#include "interface/framework/display_internal.h"
#include "interface/framework/layer_surface.h"
#include "interface/framework/window.h"

namespace tavrin::framework {

namespace {

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier),
          m.testFlag(Qt::MetaModifier), false};
}

std::optional<MouseButton> button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    case Qt::BackButton: return MouseButton::Back;
    case Qt::ForwardButton: return MouseButton::Forward;
    default: return std::nullopt;
  }
}

std::string key_name(int key, const QString& text) {
  switch (key) {
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_Space: return "space";
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= 0x20 && key < 0x7f) return std::string(1, static_cast<char>(std::tolower(key)));
  return text.toLower().toStdString();
}

Qt::CursorShape cursor_shape(CursorStyle c) {
  switch (c) {
    case CursorStyle::Arrow: return Qt::ArrowCursor;
    case CursorStyle::PointingHand: return Qt::PointingHandCursor;
    case CursorStyle::IBeam: return Qt::IBeamCursor;
    case CursorStyle::Crosshair: return Qt::CrossCursor;
    case CursorStyle::ClosedHand: return Qt::ClosedHandCursor;
    case CursorStyle::OpenHand: return Qt::OpenHandCursor;
    case CursorStyle::ResizeLeftRight: return Qt::SizeHorCursor;
    case CursorStyle::ResizeUpDown: return Qt::SizeVerCursor;
    case CursorStyle::ResizeColumn: return Qt::SplitHCursor;
    case CursorStyle::ResizeRow: return Qt::SplitVCursor;
    case CursorStyle::NotAllowed: return Qt::ForbiddenCursor;
  }
  return Qt::ArrowCursor;
}

class HostWindow;

// A layer-shell window that opens as a Qt top-level (no layer shell) is a pop-up.
Qt::WindowFlags flags_for(const WindowOptions& o) {
  Qt::WindowFlags flags = Qt::Window;
  switch (o.kind) {
    case WindowKind::Normal: break;
    case WindowKind::Floating: flags |= Qt::WindowStaysOnTopHint; break;
    case WindowKind::PopUp:
    case WindowKind::LayerShell:
      flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
      if (!o.focus) flags |= Qt::WindowDoesNotAcceptFocus;
      break;
  }
  if (!o.server_decorations) flags |= Qt::FramelessWindowHint;
  return flags;
}

Qt::Edges qt_edges(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::Top: return Qt::TopEdge;
    case ResizeEdge::Bottom: return Qt::BottomEdge;
    case ResizeEdge::Left: return Qt::LeftEdge;
    case ResizeEdge::Right: return Qt::RightEdge;
    case ResizeEdge::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case ResizeEdge::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case ResizeEdge::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case ResizeEdge::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
  }
  return Qt::BottomEdge | Qt::RightEdge;
}

// X11 input shape on the window id, in device pixels; nothing restores the
// default (the whole window).
bool set_x11_input_shape(QWindow& w, const std::optional<std::vector<Bounds>>& region) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* c = x11->connection();
  auto id = static_cast<xcb_window_t>(w.winId());
  const double scale = w.devicePixelRatio();
  if (region) {
    std::vector<xcb_rectangle_t> rects;
    for (const auto& b : *region) {
      auto x = std::clamp(std::floor(b.origin.x * scale), -32768.0, 32767.0);
      auto y = std::clamp(std::floor(b.origin.y * scale), -32768.0, 32767.0);
      auto width = std::clamp(std::ceil(b.size.width * scale), 0.0, 65535.0);
      auto height = std::clamp(std::ceil(b.size.height * scale), 0.0, 65535.0);
      rects.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                       static_cast<uint16_t>(height)});
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
  } else {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  }
  xcb_flush(c);
  return true;
}

QAccessible::Role qrole(Role r) {
  switch (r) {
    case Role::Button: return QAccessible::Button;
    case Role::Switch: return QAccessible::CheckBox;
    case Role::RadioGroup: return QAccessible::Grouping;
    case Role::RadioButton: return QAccessible::RadioButton;
    case Role::CheckBox: return QAccessible::CheckBox;
    case Role::Text: return QAccessible::StaticText;
    case Role::TextInput: return QAccessible::EditableText;
    case Role::Link: return QAccessible::Link;
    case Role::List: return QAccessible::List;
    case Role::ListItem: return QAccessible::ListItem;
    case Role::Menu: return QAccessible::PopupMenu;
    case Role::MenuItem: return QAccessible::MenuItem;
    case Role::Dialog: return QAccessible::Dialog;
    case Role::Image: return QAccessible::Graphic;
    case Role::Slider: return QAccessible::Slider;
    case Role::Tooltip: return QAccessible::ToolTip;
    case Role::Heading: return QAccessible::Heading;
    case Role::Window: return QAccessible::Window;
    case Role::Group:
    case Role::None: return QAccessible::Grouping;
  }
  return QAccessible::Grouping;
}

}  // namespace

struct PlatformWindow::Impl {
  std::unique_ptr<HostWindow> host;
  std::unique_ptr<LayerSurface> layer;
};

namespace {

class HostWindow final : public QWindow {
 public:
  ~HostWindow() override {
    for (auto& [index, id] : a11y_ids) QAccessible::deleteAccessibleInterface(id);
  }
  // Accessible interfaces of this window's nodes, by node index.
  std::map<int, QAccessible::Id> a11y_ids;

  HostWindow(framework::Window& w, const WindowOptions& o) : window_(w), store_(this) {
    setSurfaceType(QSurface::RasterSurface);
    setGeometry(static_cast<int>(o.bounds.origin.x), static_cast<int>(o.bounds.origin.y),
                static_cast<int>(o.bounds.size.width), static_cast<int>(o.bounds.size.height));
    if (o.minimum_size)
      setMinimumSize(
          QSize(static_cast<int>(o.minimum_size->width), static_cast<int>(o.minimum_size->height)));
    setTitle(QString::fromStdString(o.title));
    setFlags(flags_for(o));
    if (!o.app_id.empty() && QGuiApplication::desktopFileName().isEmpty())
      QGuiApplication::setDesktopFileName(QString::fromStdString(o.app_id));
    if (o.transparent) {
      QSurfaceFormat f = format();
      f.setAlphaBufferSize(8);
      setFormat(f);
    }
    transparent_ = o.transparent;
  }
  framework::Window& window() { return window_; }

  void present() {
    if (!isExposed()) return;
    QSize size = this->size() * devicePixelRatio();
    QRect rect(QPoint(0, 0), this->size());
    store_.resize(this->size());
    store_.beginPaint(rect);
    if (QPaintDevice* device = store_.paintDevice()) {
      QPainter p(device);
      if (transparent_) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      } else {
        p.fillRect(rect, Qt::white);
      }
      // The backing store already maps logical to device pixels.
      window_.scene().draw(p, 1);
    }
    (void)size;
    store_.endPaint();
    store_.flush(rect);
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::UpdateRequest:
        if (window_.needs_draw()) window_.draw();
        present();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (auto b = button_of(m->button()))
          window_.dispatch_mouse_down({*b, pos(m->position()), modifiers_of(m->modifiers()),
                                       e->type() == QEvent::MouseButtonDblClick ? 2 : 1});
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (auto b = button_of(m->button()))
          window_.dispatch_mouse_up({*b, pos(m->position()), modifiers_of(m->modifiers()), 1});
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        std::optional<MouseButton> held;
        if (m->buttons() & Qt::LeftButton) held = MouseButton::Left;
        window_.dispatch_mouse_move({pos(m->position()), held, modifiers_of(m->modifiers())});
        return true;
      }
      case QEvent::Leave: window_.mouse_left(); return true;
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        Point delta;
        bool lines = w->pixelDelta().isNull();
        if (lines) {
          // A notch scrolls as many lines as the desktop says.
          const float per_notch = static_cast<float>(QGuiApplication::styleHints()->wheelScrollLines());
          delta = {static_cast<float>(w->angleDelta().x()) / 120.f * per_notch,
                   static_cast<float>(w->angleDelta().y()) / 120.f * per_notch};
        } else
          delta = {static_cast<float>(w->pixelDelta().x()), static_cast<float>(w->pixelDelta().y())};
        window_.dispatch_scroll_wheel({pos(w->position()), delta, lines, modifiers_of(w->modifiers())});
        return true;
      }
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Control || k->key() == Qt::Key_Shift || k->key() == Qt::Key_Alt ||
            k->key() == Qt::Key_Meta || k->key() == Qt::Key_Super_L || k->key() == Qt::Key_Super_R)
          return true;
        Keystroke ks;
        ks.modifiers = modifiers_of(k->modifiers());
        ks.key = key_name(k->key(), k->text());
        if (!k->text().isEmpty() && k->text().at(0).isPrint()) ks.key_char = k->text().toStdString();
        window_.dispatch_key_down({ks, k->isAutoRepeat()});
        return true;
      }
      case QEvent::InputMethod: {
        auto* im = static_cast<QInputMethodEvent*>(e);
        input_method(*im);
        return true;
      }
      case QEvent::InputMethodQuery: {
        auto* q = static_cast<QInputMethodQueryEvent*>(e);
        InputHandler* h = window_.input_handler();
        q->setValue(Qt::ImEnabled, h != nullptr);
        if (h) {
          auto sel = h->selected_text_range().value_or(InputHandler::Range{});
          q->setValue(Qt::ImCursorPosition, static_cast<int>(sel.end));
          q->setValue(Qt::ImAnchorPosition, static_cast<int>(sel.start));
          if (auto b = h->bounds_for_range(sel))
            q->setValue(Qt::ImCursorRectangle,
                        QRectF(b->origin.x, b->origin.y, b->size.width, b->size.height));
        }
        q->accept();
        return true;
      }
      case QEvent::Close:
        // The user closed it through the window manager: the framework
        // window goes, and with it this one.
        e->ignore();
        window_.app().close_window(window_);
        return true;
      case QEvent::FocusOut: return QWindow::event(e);
      default: return QWindow::event(e);
    }
  }
  void exposeEvent(QExposeEvent*) override {
    if (!isExposed()) return;
    if (window_.needs_draw() || window_.frame_count() == 0) window_.draw();
    present();
  }
  void resizeEvent(QResizeEvent*) override {
    window_.resize({static_cast<float>(width()), static_cast<float>(height())},
                   static_cast<float>(devicePixelRatio()));
  }

 private:
  static Point pos(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

  void input_method(const QInputMethodEvent& im) {
    InputHandler* h = window_.input_handler();
    if (!h) return;
    std::optional<InputHandler::Range> range = h->marked_text_range();
    if (im.replacementLength() > 0 || im.replacementStart() != 0) {
      auto sel = h->selected_text_range().value_or(InputHandler::Range{});
      auto start = static_cast<std::size_t>(
          std::max<qsizetype>(0, static_cast<qsizetype>(sel.start) + im.replacementStart()));
      range = InputHandler::Range{start, start + static_cast<std::size_t>(im.replacementLength())};
    }
    if (!im.commitString().isEmpty() || im.preeditString().isEmpty()) {
      h->replace_text_in_range(range, im.commitString().toStdString());
      if (!im.preeditString().isEmpty())
        h->replace_and_mark_text_in_range(std::nullopt, im.preeditString().toStdString(), std::nullopt);
      else
        h->unmark_text();
    } else {
      auto len = static_cast<std::size_t>(im.preeditString().size());
      h->replace_and_mark_text_in_range(range, im.preeditString().toStdString(),
                                        InputHandler::Range{len, len});
    }
    window_.refresh();
  }

  framework::Window& window_;
  QBackingStore store_;
  bool transparent_ = false;
};

// The accessible tree of one window, from its last frame.
std::vector<int> node_children(HostWindow* host, int parent) {
  std::vector<int> out;
  if (!host) return out;
  const auto& nodes = host->window().accessibility_nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].parent == parent) out.push_back(static_cast<int>(i));
  return out;
}
QAccessibleInterface* node_interface(HostWindow* host, int index);

class WindowAccessible final : public QAccessibleInterface {
 public:
  explicit WindowAccessible(HostWindow* w) : w_(w) {}
  bool isValid() const override { return w_ != nullptr; }
  QObject* object() const override { return w_; }
  QWindow* window() const override { return w_; }
  QAccessibleInterface* parent() const override { return nullptr; }
  QAccessibleInterface* child(int index) const override;
  int childCount() const override { return static_cast<int>(children(-1).size()); }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? w_->title() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return w_->geometry(); }
  QAccessible::Role role() const override { return QAccessible::Window; }
  QAccessible::State state() const override { return {}; }

  std::vector<int> children(int parent) const { return node_children(w_, parent); }
  QAccessibleInterface* node(int index) const { return node_interface(w_, index); }

 private:
  HostWindow* w_;
};

class NodeAccessible final : public QAccessibleInterface {
 public:
  NodeAccessible(HostWindow* host, int index) : host_(host), index_(index) {}
  const AccessibilityNode* n() const {
    if (!host_) return nullptr;
    const auto& nodes = host_->window().accessibility_nodes();
    return index_ < static_cast<int>(nodes.size()) ? &nodes[static_cast<std::size_t>(index_)] : nullptr;
  }
  bool isValid() const override { return n() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return host_.data(); }
  QAccessibleInterface* parent() const override {
    int p = n() ? n()->parent : -1;
    return p < 0 ? QAccessible::queryAccessibleInterface(host_.data()) : node_interface(host_, p);
  }
  QAccessibleInterface* child(int i) const override {
    auto c = node_children(host_, index_);
    return i >= 0 && i < static_cast<int>(c.size()) ? node_interface(host_, c[static_cast<std::size_t>(i)])
                                                    : nullptr;
  }
  int childCount() const override { return static_cast<int>(node_children(host_, index_).size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    auto c = node_children(host_, index_);
    for (std::size_t i = 0; i < c.size(); ++i)
      if (node_interface(host_, c[i]) == child) return static_cast<int>(i);
    return -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!n()) return {};
    switch (t) {
      case QAccessible::Name: return QString::fromStdString(n()->props.label);
      case QAccessible::Value: return QString::fromStdString(n()->props.value);
      case QAccessible::Description: return QString::fromStdString(n()->props.description);
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!n()) return {};
    QPoint o = host_.data()->mapToGlobal(QPoint(0, 0));
    const auto& b = n()->bounds;
    return QRect(o.x() + static_cast<int>(b.origin.x), o.y() + static_cast<int>(b.origin.y),
                 static_cast<int>(b.size.width), static_cast<int>(b.size.height));
  }
  QAccessible::Role role() const override { return n() ? qrole(n()->props.role) : QAccessible::NoRole; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!n()) return s;
    if (n()->props.toggled) {
      s.checkable = true;
      s.checked = *n()->props.toggled;
    }
    if (n()->props.selected) {
      s.selectable = true;
      s.selected = *n()->props.selected;
      s.checked = *n()->props.selected;
    }
    s.focused = n()->focused;
    return s;
  }

 private:
  QPointer<HostWindow> host_;
  int index_;
};

QAccessibleInterface* node_interface(HostWindow* host, int index) {
  if (!host) return nullptr;
  if (auto it = host->a11y_ids.find(index); it != host->a11y_ids.end())
    if (auto* iface = QAccessible::accessibleInterface(it->second)) return iface;
  auto* iface = new NodeAccessible(host, index);
  host->a11y_ids[index] = QAccessible::registerAccessibleInterface(iface);
  return iface;
}

QAccessibleInterface* WindowAccessible::child(int index) const {
  auto c = children(-1);
  return index >= 0 && index < static_cast<int>(c.size()) ? node(c[static_cast<std::size_t>(index)])
                                                          : nullptr;
}

int WindowAccessible::indexOfChild(const QAccessibleInterface* child) const {
  auto c = children(-1);
  for (std::size_t i = 0; i < c.size(); ++i)
    if (node(c[i]) == child) return static_cast<int>(i);
  return -1;
}

QAccessibleInterface* accessible_factory(const QString&, QObject* object) {
  if (auto* host = dynamic_cast<HostWindow*>(object)) return new WindowAccessible(host);
  return nullptr;
}

}  // namespace

PlatformWindow::PlatformWindow(Window& window, const WindowOptions& options)
    : impl_(std::make_unique<Impl>()) {
  if (options.kind == WindowKind::LayerShell) {
    auto layer = LayerSurface::open(window, options);
    if (layer) {
      impl_->layer = std::move(*layer);
      return;
    }
    tavrin_core::support::log::logger("tavrin::framework::window")
        .warn("the compositor has no layer shell ({}); the surface \"{}\" opens as a pop-up window instead",
              layer.error(), options.layer_shell.scope);
  }
  static const bool factory = (QAccessible::installFactory(accessible_factory), true);
  (void)factory;
  impl_->host = std::make_unique<HostWindow>(window, options);
  if (options.show) impl_->host->show();
  if (options.focus) impl_->host->requestActivate();
}

PlatformWindow::~PlatformWindow() = default;

void PlatformWindow::request_update() {
  if (impl_->layer)
    impl_->layer->request_update();
  else
    impl_->host->requestUpdate();
}
void PlatformWindow::present() {
  if (impl_->layer)
    impl_->layer->request_update();
  else
    impl_->host->present();
}
void PlatformWindow::set_cursor(CursorStyle c) {
  if (impl_->layer)
    impl_->layer->set_cursor(c);
  else
    impl_->host->setCursor(QCursor(cursor_shape(c)));
}
void PlatformWindow::set_title(const std::string& t) {
  if (impl_->host) impl_->host->setTitle(QString::fromStdString(t));
}
void PlatformWindow::activate() {
  if (impl_->host) impl_->host->requestActivate();
}
void PlatformWindow::start_move() {
  if (impl_->host) impl_->host->startSystemMove();
}
void PlatformWindow::start_resize(ResizeEdge edge) {
  if (impl_->host) impl_->host->startSystemResize(qt_edges(edge));
}
void PlatformWindow::zoom() {
  if (!impl_->host) return;
  if (is_zoomed())
    impl_->host->showNormal();
  else
    impl_->host->showMaximized();
}
bool PlatformWindow::is_zoomed() const {
  return impl_->host && impl_->host->windowStates().testFlag(Qt::WindowMaximized);
}
void PlatformWindow::minimize() {
  if (impl_->host) impl_->host->showMinimized();
}
void PlatformWindow::set_size(Size size) {
  if (impl_->layer)
    impl_->layer->set_size(size);
  else
    impl_->host->resize(static_cast<int>(std::lround(size.width)),
                        static_cast<int>(std::lround(size.height)));
}
Bounds PlatformWindow::bounds() const {
  if (impl_->layer) return impl_->layer->bounds();
  QRect g = impl_->host->geometry();
  return {{static_cast<float>(g.x()), static_cast<float>(g.y())},
          {static_cast<float>(g.width()), static_cast<float>(g.height())}};
}
void PlatformWindow::set_input_region(const std::optional<std::vector<Bounds>>& region) {
  if (impl_->layer) return impl_->layer->set_input_region(region);
  if (QGuiApplication::platformName() == "xcb" && set_x11_input_shape(*impl_->host, region)) return;
  // Elsewhere Qt's window mask is the input region. An empty mask would be
  // none at all (the whole window), so "nowhere" is a pixel outside it.
  QRegion mask;
  if (region && region->empty()) mask = QRegion(-1, -1, 1, 1);
  if (region)
    for (const auto& b : *region)
      mask += QRect(static_cast<int>(std::floor(b.origin.x)), static_cast<int>(std::floor(b.origin.y)),
                    static_cast<int>(std::ceil(b.size.width)), static_cast<int>(std::ceil(b.size.height)));
  impl_->host->setMask(mask);
}
std::optional<PlatformDisplay> PlatformWindow::display() const {
  if (impl_->layer) return impl_->layer->display();
  if (QScreen* s = impl_->host->screen()) return display_of(*s);
  return std::nullopt;
}
bool PlatformWindow::is_layer_surface() const { return impl_->layer != nullptr; }
QWindow* PlatformWindow::qwindow() const { return impl_->host.get(); }

}  // namespace tavrin::framework
