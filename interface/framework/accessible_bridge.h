#pragma once

// A window's accessible tree published through Qt's accessibility (AT-SPI on
// Linux) and its changes announced. Inside the framework only.

#include <QRect>
#include <memory>

class QAccessibleInterface;
class QWindow;

namespace tavrin::framework {

class Window;
class AccessibleBridge;

// The Qt top-level that carries a bridge; Qt asks it for the window's root.
// What the window system shows of the window (a layer surface is not a Qt
// window that Qt shows) is told by the host.
class AccessibleHost {
 public:
  virtual ~AccessibleHost() = default;
  virtual AccessibleBridge& accessible_bridge() = 0;
  virtual bool accessible_shown() const = 0;
  virtual bool accessible_active() const = 0;
  // On the screen, in logical pixels.
  virtual QRect accessible_geometry() const = 0;
};

class AccessibleBridge {
 public:
  // `host` is the Qt window that shows `window`, and an AccessibleHost.
  AccessibleBridge(Window& window, QWindow& host);
  ~AccessibleBridge();
  AccessibleBridge(const AccessibleBridge&) = delete;
  AccessibleBridge& operator=(const AccessibleBridge&) = delete;

  // The window's accessible, whose parent is the application's.
  QAccessibleInterface* root() const;
  // Announces what changed since the last frame: the focus, toggled and
  // selected states, values, names and the set of nodes.
  void frame_drawn();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::framework
