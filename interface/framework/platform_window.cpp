#include "interface/framework/platform_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/log.h"
#include "interface/framework/accessible_bridge.h"
#include "interface/framework/display_internal.h"
#include "interface/framework/frame_counter.h"
#include "interface/framework/layer_surface.h"
#include "interface/framework/wayland_toplevel.h"
#include "interface/framework/window.h"

namespace tavrin::framework {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::platform_window"); }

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
    case Qt::Key_Menu: return "menu";
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= 0x20 && key < 0x7f) return std::string(1, static_cast<char>(std::tolower(key)));
  return text.toLower().toStdString();
}

// A modifier key: its modifier and the name its press alone has.
std::optional<std::pair<Qt::KeyboardModifier, std::string>> modifier_of_key(int key) {
  switch (key) {
    case Qt::Key_Control: return std::pair{Qt::ControlModifier, std::string("control")};
    case Qt::Key_Shift: return std::pair{Qt::ShiftModifier, std::string("shift")};
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return std::pair{Qt::AltModifier, std::string("alt")};
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return std::pair{Qt::MetaModifier, std::string("super")};
    default: return std::nullopt;
  }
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
    case CursorStyle::ResizeUpLeftDownRight: return Qt::SizeFDiagCursor;
    case CursorStyle::ResizeUpRightDownLeft: return Qt::SizeBDiagCursor;
  }
  return Qt::ArrowCursor;
}

class HostWindow;
class LayerAccessHost;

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
      // On X11 a pop-up is override-redirect: no frame, placement or focus of
      // the window manager's (Wayland would give such a window no surface).
      if (QGuiApplication::platformName() == "xcb") flags |= Qt::X11BypassWindowManagerHint;
      break;
  }
  if (!o.server_decorations) flags |= Qt::FramelessWindowHint;
  if (!o.minimizable && o.kind != WindowKind::PopUp && o.kind != WindowKind::LayerShell)
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
             (o.resizable ? Qt::WindowMaximizeButtonHint : Qt::WindowType(0));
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

// A move or a resize the window makes itself, following the pointer, where
// no window manager takes it over (none runs, or it offers no
// _NET_WM_MOVERESIZE). No edges is a move.
class OwnDrag {
 public:
  OwnDrag(Qt::Edges edges, QPointF from, QRect start) : edges_(edges), from_(from), start_(start) {}
  bool moves() const { return edges_ == Qt::Edges(); }
  QRect start() const { return start_; }
  // The geometry with the pointer at `to`, kept between the window's
  // smallest and largest sizes.
  QRect at(QPointF to, QSize smallest, QSize largest) const {
    const QPoint d = (to - from_).toPoint();
    if (moves()) return start_.translated(d);
    const int min_w = std::max(smallest.width(), 1), min_h = std::max(smallest.height(), 1);
    const int max_w = std::max(largest.width(), min_w), max_h = std::max(largest.height(), min_h);
    int left = start_.x(), top = start_.y();
    int right = left + start_.width(), bottom = top + start_.height();
    if (edges_ & Qt::LeftEdge) left = std::clamp(left + d.x(), right - max_w, right - min_w);
    if (edges_ & Qt::RightEdge) right = std::clamp(right + d.x(), left + min_w, left + max_w);
    if (edges_ & Qt::TopEdge) top = std::clamp(top + d.y(), bottom - max_h, bottom - min_h);
    if (edges_ & Qt::BottomEdge) bottom = std::clamp(bottom + d.y(), top + min_h, top + max_h);
    return {left, top, right - left, bottom - top};
  }

 private:
  Qt::Edges edges_;
  QPointF from_;
  QRect start_;
};

// Qt's own X connection; none on another platform.
xcb_connection_t* x11_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()),
                                  nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// X11 input shape on the window id, in device pixels; nothing restores the
// default (the whole window).
bool set_x11_input_shape(QWindow& w, const std::optional<std::vector<Bounds>>& region) {
  xcb_connection_t* c = x11_connection();
  if (!c) return false;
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

// Whether the window manager lists `atom` in _NET_SUPPORTED.
bool x11_supported(xcb_connection_t* c, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return false;
  xcb_atom_t supported = intern(c, "_NET_SUPPORTED");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, screen->root, supported, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  bool listed = false;
  if (reply && reply->format == 32) {
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    listed = std::find(atoms, atoms + n, atom) != atoms + n;
  }
  std::free(reply);
  return listed;
}

// "_GTK_SHOW_WINDOW_MENU" on an X server whose window manager lists it
// in _NET_SUPPORTED; none elsewhere.
xcb_atom_t x11_window_menu_atom(bool only_if_supported) {
  xcb_connection_t* c = x11_connection();
  if (!c) return XCB_ATOM_NONE;
  xcb_atom_t menu = intern(c, "_GTK_SHOW_WINDOW_MENU");
  if (!only_if_supported || menu == XCB_ATOM_NONE) return menu;
  return x11_supported(c, menu) ? menu : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether a window manager runs on the X server's first screen: it owns
// WM_S0.
bool x11_window_manager_runs(xcb_connection_t* c) {
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, intern(c, "WM_S0")), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  std::free(reply);
  return owned;
}

// An X server whose window manager cannot maximise windows (none runs, or
// it lists no _NET_WM_STATE_MAXIMIZED_*).
bool x11_maximizes_nothing() {
  xcb_connection_t* c = x11_connection();
  return c && !(x11_supported(c, intern(c, "_NET_WM_STATE_MAXIMIZED_HORZ")) &&
                x11_supported(c, intern(c, "_NET_WM_STATE_MAXIMIZED_VERT")));
}

// The desktop's character picker, the first one installed.
bool launch_character_palette() {
  const std::vector<QStringList> pickers = {{"gnome-characters"}, {"plasma-emojier"}, {"ibus", "emoji"}};
  for (const auto& p : pickers) {
    if (QStandardPaths::findExecutable(p.front()).isEmpty()) continue;
    if (QProcess::startDetached(p.front(), p.mid(1))) return true;
  }
  return false;
}

// Whether a compositing manager owns the "_NET_WM_CM_S<n>" selection of a
// screen, followed through XFixes selection notices on Qt's connection. The
// windows that shape themselves by it hear of every change.
class X11Compositing final : public QAbstractNativeEventFilter {
 public:
  static X11Compositing& get() {
    static X11Compositing c;
    return c;
  }
  // Starts following the screen of `root` the first time it is asked about.
  bool composited(xcb_window_t root);
  void add(HostWindow* w) { windows_.insert(w); }
  void remove(HostWindow* w) { windows_.erase(w); }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

 private:
  struct Screen {
    xcb_atom_t selection = XCB_ATOM_NONE;
    bool composited = false;
  };
  xcb_connection_t* connection_ = nullptr;
  QPointer<QCoreApplication> app_;
  std::map<xcb_window_t, Screen> screens_;
  std::set<HostWindow*> windows_;
};

// The rectangles of the pixels that are at least half opaque, in bands of
// rows: what a window without a compositing manager shows of its drawing.
std::vector<xcb_rectangle_t> drawn_rectangles(const QImage& image, QSize size) {
  std::vector<xcb_rectangle_t> out;
  const int width = std::min({image.width(), size.width(), 32767});
  const int height = std::min({image.height(), size.height(), 32767});
  std::vector<std::pair<int, int>> runs, band;
  std::size_t band_start = 0;
  for (int y = 0; y < height; ++y) {
    runs.clear();
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width;) {
      while (x < width && qAlpha(line[x]) < 128) ++x;
      const int start = x;
      while (x < width && qAlpha(line[x]) >= 128) ++x;
      if (x > start) runs.emplace_back(start, x - start);
    }
    if (!runs.empty() && runs == band) {
      for (std::size_t i = 0; i < runs.size(); ++i) ++out[band_start + i].height;
      continue;
    }
    band = runs;
    band_start = out.size();
    for (const auto& [x, w] : runs)
      out.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), 1});
  }
  return out;
}

bool same_rectangles(const std::vector<xcb_rectangle_t>& a, const std::vector<xcb_rectangle_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  });
}

}  // namespace

struct PlatformWindow::Impl {
  std::unique_ptr<HostWindow> host;
  // Goes before the host's xdg_toplevel.
  std::unique_ptr<ToplevelDecoration> decoration;
  std::unique_ptr<LayerSurface> layer;
  // Goes before the layer surface it reads.
  std::unique_ptr<LayerAccessHost> layer_access;
  std::optional<std::string> open_error;
};

namespace {

class HostWindow final : public QWindow, public AccessibleHost {
 public:
  HostWindow(framework::Window& w, const WindowOptions& o) : window_(w), store_(this), bridge_(w, *this) {
    setSurfaceType(QSurface::RasterSurface);
    if (o.display)
      if (QScreen* screen = screen_of(*o.display)) setScreen(screen);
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
    typed_timer_.setSingleShot(true);
    typed_timer_.setInterval(500);
    QObject::connect(&typed_timer_, &QTimer::timeout, this, [this] { dispatch_typed_while_composing(); });
    frame_timer_.setSingleShot(true);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    // The frame is drawn as the timer fires: an update requested then would
    // come only after Qt's own idle time, a third of a 60 Hz frame more.
    QObject::connect(&frame_timer_, &QTimer::timeout, this, [this] { frame(); });
    if (!o.resizable) {
      setMinimumSize(geometry().size());
      setMaximumSize(geometry().size());
    }
    connections_ = {
        connect(this, &QWindow::activeChanged, this, [this] { window_.set_active(isActive()); }),
        connect(this, &QWindow::visibilityChanged, this,
                [this](QWindow::Visibility v) {
                  window_.set_visible(v != QWindow::Hidden && v != QWindow::Minimized);
                }),
        connect(this, &QWindow::windowStateChanged, this, [this] { window_.refresh(); }),
        connect(this, &QWindow::screenChanged, this,
                [this](QScreen* s) {
                  follow_screen(s);
                  window_.notify_display_changed();
                }),
    };
    follow_screen(screen());
    if (QGuiApplication::platformName() == "xcb") start_x11(o.app_id);
  }
  // The framework window is going: no notices from the Qt window's own end.
  ~HostWindow() override {
    for (auto& c : connections_) disconnect(c);
    follow_screen(nullptr);
    if (root_ != XCB_NONE) X11Compositing::get().remove(this);
  }
  // A compositing manager came or went: a see-through window is shaped to
  // what it draws only without one.
  void compositing_changed() {
    composited_ = X11Compositing::get().composited(root_);
    if (composited_) {
      set_bounding(std::nullopt);
    } else {
      whole_next_ = true;
      requestUpdate();
    }
  }
  // Changes of the display's bounds are display changes too.
  void follow_screen(QScreen* s) {
    for (auto& c : screen_connections_) disconnect(c);
    screen_connections_.clear();
    if (!s) return;
    auto changed = [this] { window_.notify_display_changed(); };
    screen_connections_.push_back(connect(s, &QScreen::geometryChanged, this, changed));
    screen_connections_.push_back(connect(s, &QScreen::availableGeometryChanged, this, changed));
  }
  framework::Window& window() { return window_; }
  AccessibleBridge& accessible_bridge() override { return bridge_; }
  QAccessibleInterface* accessibleRoot() const override { return bridge_.root(); }
  bool accessible_shown() const override { return isVisible(); }
  bool accessible_active() const override { return isActive(); }
  bool can_minimize() const { return can_minimize_; }
  // Where the window manager took no move or resize of this window, the
  // window follows the pointer itself until the button is let go; Escape
  // puts it back where it was.
  void start_own_drag(Qt::Edges edges) {
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
    own_drag_.emplace(edges, last_global_, geometry());
    own_zoom_.reset();
  }
  // Where the window manager maximises nothing, zooming fills the screen's
  // free area, and zooming again puts the window back.
  bool own_zoomed() const { return own_zoom_.has_value(); }
  void own_zoom() {
    if (auto before = std::exchange(own_zoom_, std::nullopt)) {
      setGeometry(*before);
    } else if (QScreen* s = screen()) {
      own_zoom_ = geometry();
      setGeometry(s->availableGeometry());
    }
    window_.refresh();
  }
  QRect accessible_geometry() const override { return {mapToGlobal(QPoint(0, 0)), size()}; }

  // Frames follow the display's refresh rate; Qt alone would deliver an
  // update every 5 ms, so an animation would draw at 200 frames a second.
  void request_frame() {
    if (frame_timer_.isActive()) return;
    const double hz = std::clamp(screen() ? screen()->refreshRate() : 60.0, 30.0, 240.0);
    const auto interval = static_cast<qint64>(1e9 / hz);
    const qint64 since = last_frame_.isValid() ? last_frame_.nsecsElapsed() : interval;
    if (since >= interval) {
      requestUpdate();
      return;
    }
    // To the nearest millisecond: on average frames keep the display's rate.
    frame_timer_.start(static_cast<int>((interval - since + 500'000) / 1'000'000));
  }

  void frame() {
    last_frame_.start();
    if (window_.needs_draw())
      window_.draw();
    else
      window_.draw_layers();
    present();
  }

  // Paints and shows what changed since the last present; all of the
  // window when `whole` (an expose), after a resize and the first time.
  void present(bool whole = false) {
    if (!isExposed()) return;
    const qreal dpr = devicePixelRatio();
    if (store_.size() != this->size()) {
      store_.resize(this->size());
      whole = true;
    }
    auto changed = window_.take_damage_parts();
    const QRect device_whole(0, 0, static_cast<int>(std::ceil(width() * dpr)),
                             static_cast<int>(std::ceil(height() * dpr)));
    whole = std::exchange(whole_next_, false) || whole;
    if (whole || !presented_ || std::abs(window_.scale_factor() - dpr) > 1e-3)
      changed = {DeviceRect{0, 0, device_whole.width(), device_whole.height()}};
    // The logical rectangles holding the changed device pixels, and back.
    std::vector<QRect> logical;
    QRegion region;
    for (const auto& part : changed) {
      const QRect r = QRectF(part.x / dpr, part.y / dpr, part.width / dpr, part.height / dpr)
                          .toAlignedRect()
                          .intersected(QRect(QPoint(0, 0), this->size()));
      if (r.isEmpty()) continue;
      logical.push_back(r);
      region += r;
    }
    if (logical.empty()) return;
    store_.beginPaint(region);
    if (QPaintDevice* device = store_.paintDevice()) {
      if (device->devType() == QInternal::Image) {
        auto& image = *static_cast<QImage*>(device);
        const qreal ratio = image.devicePixelRatio();
        for (const QRect& r : logical) {
          const QRect area = QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio)
                                 .toAlignedRect()
                                 .intersected(image.rect());
          window_.paint_presented(image, {area.x(), area.y(), area.width(), area.height()},
                                  static_cast<float>(ratio), transparent_);
        }
        if (root_ != XCB_NONE && !composited_) set_bounding(drawn_rectangles(image, this->size() * dpr));
      } else {
        QPainter p(device);
        p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : logical)
          p.fillRect(r, transparent_ ? QColor(Qt::transparent) : QColor(Qt::white));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The backing store already maps logical to device pixels.
        window_.scene().draw(p, 1);
      }
    }
    store_.endPaint();
    store_.flush(region);
    count_presented_frame();
    if (!presented_) {
      presented_ = true;
      log().info("first frame of \"{}\"", title().toStdString());
    }
  }

 protected:
  bool event(QEvent* e) override {
    if (own_drag_ && own_drag_event(*e)) return true;
    switch (e->type()) {
      case QEvent::UpdateRequest: frame(); return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        last_global_ = m->globalPosition();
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
        last_global_ = m->globalPosition();
        std::optional<MouseButton> held;
        if (m->buttons() & Qt::LeftButton) held = MouseButton::Left;
        window_.dispatch_mouse_move({pos(m->position()), held, modifiers_of(m->modifiers())});
        return true;
      }
      case QEvent::Enter: {
        // A pointer can enter without moving (the window or its input region
        // came to it): it is over the window all the same.
        auto* en = static_cast<QEnterEvent*>(e);
        std::optional<MouseButton> held;
        if (QGuiApplication::mouseButtons() & Qt::LeftButton) held = MouseButton::Left;
        window_.dispatch_mouse_move(
            {pos(en->position()), held, modifiers_of(QGuiApplication::keyboardModifiers())});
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
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool press = e->type() == QEvent::KeyPress;
        Keystroke ks;
        ks.modifiers = modifiers_of(k->modifiers());
        ks.native_code = k->nativeScanCode();
        if (auto m = modifier_of_key(k->key())) {
          // The event's modifiers may or may not count the key itself.
          Qt::KeyboardModifiers held = k->modifiers();
          held.setFlag(m->first, press);
          ks.modifiers = modifiers_of(held);
          window_.dispatch_modifiers(ks.modifiers);
          ks.key = m->second;
        } else {
          ks.key = key_name(k->key(), k->text());
          if (!k->text().isEmpty() && k->text().at(0).isPrint()) ks.key_char = k->text().toStdString();
        }
        if (holds_back(ks, press)) {
          typed_while_composing_.push_back({{ks, k->isAutoRepeat()}, press});
          if (!typed_timer_.isActive()) typed_timer_.start();
          return true;
        }
        dispatch_typed_while_composing();
        if (press)
          window_.dispatch_key_down({ks, k->isAutoRepeat()});
        else if (!k->isAutoRepeat())
          window_.dispatch_key_up({ks});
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
      case QEvent::FocusOut: dispatch_typed_while_composing(); return QWindow::event(e);
      default: return QWindow::event(e);
    }
  }
  void exposeEvent(QExposeEvent*) override {
    if (!isExposed()) return;
    if (window_.needs_draw() || window_.frame_count() == 0) window_.draw();
    present(true);
  }
  void resizeEvent(QResizeEvent*) override {
    window_.resize({static_cast<float>(width()), static_cast<float>(height())},
                   static_cast<float>(devicePixelRatio()));
  }

 private:
  static Point pos(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

  // The window id exists from here on: its class is the application id, and
  // a see-through window follows the screen's compositing manager.
  void start_x11(const std::string& app_id) {
    xcb_connection_t* c = x11_connection();
    if (!c) return;
    create();
    // Without a window manager nothing can minimise the window.
    can_minimize_ = x11_window_manager_runs(c);
    const auto id = static_cast<xcb_window_t>(winId());
    if (!app_id.empty()) {
      const std::string both = app_id + '\0' + app_id + '\0';
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(both.size()), both.data());
    }
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (transparent_ && shape && shape->present) {
      if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)) {
        root_ = tree->root;
        std::free(tree);
        X11Compositing::get().add(this);
        composited_ = X11Compositing::get().composited(root_);
        // Until the first frame one pixel shows: enough for the server to
        // expose the window, too little to be seen.
        if (!composited_) set_bounding(std::vector<xcb_rectangle_t>{{0, 0, 1, 1}});
      }
    }
    xcb_flush(c);
  }
  // The window's bounding shape in device pixels; nothing is the whole window.
  void set_bounding(std::optional<std::vector<xcb_rectangle_t>> rects) {
    xcb_connection_t* c = x11_connection();
    if (!c || (rects && bounding_ && same_rectangles(*rects, *bounding_)) || (!rects && !bounding_)) return;
    const auto id = static_cast<xcb_window_t>(winId());
    if (rects)
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                           static_cast<uint32_t>(rects->size()), rects->data());
    else
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    xcb_flush(c);
    bounding_ = std::move(rects);
  }

  // An event while the window drags itself: true when the drag took it.
  bool own_drag_event(QEvent& e) {
    switch (e.type()) {
      case QEvent::MouseMove: {
        auto& m = static_cast<QMouseEvent&>(e);
        last_global_ = m.globalPosition();
        if (!(m.buttons() & Qt::LeftButton)) {
          own_drag_.reset();
          return false;
        }
        place(own_drag_->at(last_global_, minimumSize(), maximumSize()));
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent&>(e).button() == Qt::LeftButton) own_drag_.reset();
        return false;
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent&>(e).key() != Qt::Key_Escape) return false;
        place(own_drag_->start());
        own_drag_.reset();
        return true;
      default: return false;
    }
  }
  void place(QRect g) {
    if (own_drag_->moves())
      setPosition(g.topLeft());
    else
      setGeometry(g);
  }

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
    // The caret inside the composed text, where the input method puts it.
    const qsizetype len = im.preeditString().size();
    qsizetype caret = len;
    for (const auto& a : im.attributes())
      if (a.type == QInputMethodEvent::Cursor) caret = std::clamp<qsizetype>(a.start, 0, len);
    const InputHandler::Range in_preedit{static_cast<std::size_t>(caret), static_cast<std::size_t>(caret)};
    if (!im.commitString().isEmpty() || im.preeditString().isEmpty()) {
      h->replace_text_in_range(range, im.commitString().toStdString());
      if (!im.commitString().isEmpty()) dispatch_typed_while_composing();
      if (!im.preeditString().isEmpty())
        h->replace_and_mark_text_in_range(std::nullopt, im.preeditString().toStdString(), in_preedit);
      else
        h->unmark_text();
    } else {
      h->replace_and_mark_text_in_range(range, im.preeditString().toStdString(), in_preedit);
    }
    window_.refresh();
  }

  // An asynchronous input method (ibus) may hand back a key it let through,
  // and even its release, before the commit it made on that key: typed into
  // the open composition, the key would replace it and the commit land after
  // it. Such keys, and the key events behind them, wait in order for the
  // next commit, a press that types nothing, the focus leaving, or half a
  // second at most.
  bool holds_back(const Keystroke& ks, bool press) const {
    const bool types = !ks.key_char.empty() && !ks.modifiers.control && !ks.modifiers.platform;
    if (!typed_while_composing_.empty()) return types || !press || is_modifier_key(ks.key);
    InputHandler* h = press && types ? window_.input_handler() : nullptr;
    return h && h->marked_text_range();
  }
  void dispatch_typed_while_composing() {
    typed_timer_.stop();
    for (const auto& [key, press] : std::exchange(typed_while_composing_, {}))
      if (press)
        window_.dispatch_key_down(key);
      else if (!key.is_held)
        window_.dispatch_key_up({key.keystroke});
  }

  framework::Window& window_;
  QBackingStore store_;
  AccessibleBridge bridge_;
  std::vector<QMetaObject::Connection> connections_, screen_connections_;
  bool transparent_ = false;
  QTimer frame_timer_;
  QElapsedTimer last_frame_;
  bool presented_ = false;
  struct HeldKey {
    KeyDownEvent key;
    bool press = true;
  };
  std::vector<HeldKey> typed_while_composing_;
  QTimer typed_timer_;
  // The pointer's last place on the screen, and the drag the window makes
  // itself.
  QPointF last_global_;
  std::optional<OwnDrag> own_drag_;
  // The geometry a zoom of the window's own left.
  std::optional<QRect> own_zoom_;
  // The root of a see-through X11 window's screen, whether a compositing
  // manager runs there, and the bounding shape sent last.
  xcb_window_t root_ = XCB_NONE;
  bool can_minimize_ = true;
  bool composited_ = true;
  // The next present paints the whole window.
  bool whole_next_ = false;
  std::optional<std::vector<xcb_rectangle_t>> bounding_;
};

bool X11Compositing::composited(xcb_window_t root) {
  xcb_connection_t* c = x11_connection();
  if (!c) return true;
  // A new Qt application has a new connection: nothing learnt before holds.
  if (c != connection_ || app_ != QCoreApplication::instance()) {
    screens_.clear();
    connection_ = c;
    app_ = QCoreApplication::instance();
    app_->installNativeEventFilter(this);
  }
  auto [it, fresh] = screens_.try_emplace(root);
  if (!fresh) return it->second.composited;
  int number = 0;
  for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem > 0 && s.data->root != root;
       xcb_screen_next(&s))
    ++number;
  it->second.selection = intern(c, "_NET_WM_CM_S" + std::to_string(number));
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, it->second.selection), nullptr);
  it->second.composited = owner && owner->owner != XCB_NONE;
  std::free(owner);
  // Told of every new owner and of the owner's end (as Qt asks for itself).
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes && xfixes->present && it->second.selection != XCB_ATOM_NONE) {
    xcb_xfixes_select_selection_input(c, root, it->second.selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
  }
  return it->second.composited;
}

bool X11Compositing::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || !connection_) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present ||
      (event->response_type & 0x7f) != xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY)
    return false;
  const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
  auto it = screens_.find(notice->window);
  if (it == screens_.end() || it->second.selection != notice->selection) return false;
  const bool now =
      notice->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notice->owner != XCB_NONE;
  if (now == it->second.composited) return false;
  it->second.composited = now;
  for (HostWindow* w : std::vector<HostWindow*>(windows_.begin(), windows_.end())) w->compositing_changed();
  return false;
}

// A layer surface is no window Qt shows: a Qt window that is never shown
// carries its accessible tree, so a reader finds it among the others.
class LayerAccessHost final : public QWindow, public AccessibleHost {
 public:
  LayerAccessHost(framework::Window& w, const LayerSurface& layer, const WindowOptions& o)
      : window_(w), layer_(layer), bridge_(w, *this) {
    setTitle(QString::fromStdString(o.title));
  }
  AccessibleBridge& accessible_bridge() override { return bridge_; }
  QAccessibleInterface* accessibleRoot() const override { return bridge_.root(); }
  bool accessible_shown() const override { return window_.is_visible(); }
  bool accessible_active() const override { return window_.is_active(); }
  QRect accessible_geometry() const override {
    const Bounds b = layer_.bounds();
    return {static_cast<int>(std::lround(b.origin.x)), static_cast<int>(std::lround(b.origin.y)),
            static_cast<int>(std::lround(b.size.width)), static_cast<int>(std::lround(b.size.height))};
  }

 private:
  framework::Window& window_;
  const LayerSurface& layer_;
  AccessibleBridge bridge_;
};

}  // namespace

PlatformWindow::PlatformWindow(Window& window, const WindowOptions& options)
    : impl_(std::make_unique<Impl>()) {
  if (options.kind == WindowKind::LayerShell) {
    auto layer = LayerSurface::open(window, options);
    if (layer) {
      impl_->layer = std::move(*layer);
      impl_->layer_access = std::make_unique<LayerAccessHost>(window, *impl_->layer, options);
      return;
    }
    if (!options.layer_shell_fallback) {
      impl_->open_error = layer.error();
      return;
    }
    tavrin_core::support::log::logger("tavrin::framework::window")
        .warn("the compositor has no layer shell ({}); the surface \"{}\" opens as a pop-up window instead",
              layer.error(), options.layer_shell.scope);
  }
  impl_->host = std::make_unique<HostWindow>(window, options);
  if (options.show) impl_->host->show();
  // A window that draws its own frame asks the compositor to leave it so,
  // and hides its own controls where the compositor decorates anyway.
  const bool toplevel = options.kind == WindowKind::Normal || options.kind == WindowKind::Floating;
  if (options.show && toplevel && !options.server_decorations)
    impl_->decoration = ToplevelDecoration::ask_client_side(*impl_->host, [&window](bool server_side) {
      window.set_decorations(server_side ? DecorationMode::Server : DecorationMode::Client);
    });
  if (options.focus) impl_->host->requestActivate();
}

PlatformWindow::~PlatformWindow() = default;

void PlatformWindow::request_update() {
  if (impl_->layer)
    impl_->layer->request_update();
  else
    impl_->host->request_frame();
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
  if (!impl_->host) return;
  // Activation alone leaves a minimised window iconic.
  if (Qt::WindowStates states = impl_->host->windowStates(); states.testFlag(Qt::WindowMinimized))
    impl_->host->setWindowStates(states & ~Qt::WindowMinimized);
  impl_->host->raise();
  // On Wayland the compositor is asked with a token of its own.
  if (!request_activation(*impl_->host, QGuiApplication::desktopFileName().toStdString()))
    impl_->host->requestActivate();
}
// On X11 the window manager takes the pointer for a move or a resize once it
// has Qt's request, which otherwise waits in the buffer until the event loop
// runs again; the motions and the release before that reach the window.
void PlatformWindow::start_move() {
  if (!impl_->host) return;
  if (!impl_->host->startSystemMove()) impl_->host->start_own_drag({});
  if (xcb_connection_t* c = x11_connection()) xcb_flush(c);
}
void PlatformWindow::start_resize(ResizeEdge edge) {
  if (!impl_->host) return;
  if (!impl_->host->startSystemResize(qt_edges(edge))) impl_->host->start_own_drag(qt_edges(edge));
  if (xcb_connection_t* c = x11_connection()) xcb_flush(c);
}
void PlatformWindow::zoom() {
  if (!impl_->host) return;
  if (impl_->host->own_zoomed() || (!is_zoomed() && x11_maximizes_nothing()))
    impl_->host->own_zoom();
  else if (is_zoomed())
    impl_->host->showNormal();
  else
    impl_->host->showMaximized();
}
bool PlatformWindow::is_zoomed() const {
  return impl_->host &&
         (impl_->host->own_zoomed() || impl_->host->windowStates().testFlag(Qt::WindowMaximized));
}
bool PlatformWindow::is_fullscreen() const {
  return impl_->host && impl_->host->windowStates().testFlag(Qt::WindowFullScreen);
}
bool PlatformWindow::is_minimized() const {
  return impl_->host && impl_->host->windowStates().testFlag(Qt::WindowMinimized);
}
bool PlatformWindow::has_window_menu() const {
  return impl_->host && x11_window_menu_atom(/*only_if_supported=*/true) != XCB_ATOM_NONE;
}
void PlatformWindow::show_window_menu(Point at) {
  if (!impl_->host) return;
  xcb_atom_t menu = x11_window_menu_atom(true);
  xcb_connection_t* c = x11_connection();
  if (menu == XCB_ATOM_NONE || !c) return;
  // The window manager's menu, asked for as the desktop's toolkits do.
  const double scale = impl_->host->devicePixelRatio();
  QPoint root = impl_->host->mapToGlobal(QPoint(static_cast<int>(at.x), static_cast<int>(at.y)));
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(impl_->host->winId());
  ev.type = menu;
  ev.data.data32[0] = 0;  // the core pointer
  ev.data.data32[1] = static_cast<std::uint32_t>(std::lround(root.x() * scale));
  ev.data.data32[2] = static_cast<std::uint32_t>(std::lround(root.y() * scale));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}
bool PlatformWindow::show_character_palette() { return launch_character_palette(); }
std::optional<std::string> PlatformWindow::open_error() const { return impl_->open_error; }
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
void PlatformWindow::frame_drawn() {
  if (impl_->host) impl_->host->accessible_bridge().frame_drawn();
  if (impl_->layer_access) impl_->layer_access->accessible_bridge().frame_drawn();
}
void PlatformWindow::input_focus_changed() {
  // The window stays Qt's focus object; announcing it again makes the
  // input context ask whether it accepts input and focus in or out (an
  // input method such as ibus only composes for a focused-in context).
  if (impl_->host && QGuiApplication::focusWindow() == impl_->host.get())
    Q_EMIT impl_->host->focusObjectChanged(impl_->host.get());
  // A layer surface's text input enables or disables itself.
  if (impl_->layer) LayerSurface::input_method_changed();
}
bool PlatformWindow::is_layer_surface() const { return impl_->layer != nullptr; }
bool PlatformWindow::can_minimize() const { return impl_->host && impl_->host->can_minimize(); }
std::optional<std::uint32_t> PlatformWindow::x11_window() const {
  if (!impl_->host || QGuiApplication::platformName() != "xcb") return std::nullopt;
  return static_cast<std::uint32_t>(impl_->host->winId());
}
std::optional<float> PlatformWindow::device_pixel_ratio() const {
  if (!impl_->host) return std::nullopt;
  return static_cast<float>(impl_->host->devicePixelRatio());
}
QWindow* PlatformWindow::qwindow() const { return impl_->host.get(); }

}  // namespace tavrin::framework
