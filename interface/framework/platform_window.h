#pragma once

#include <memory>
#include <string>

#include "interface/framework/style.h"

class QWindow;

namespace tavrin::framework {

class Window;
struct WindowOptions;

// The Qt top-level behind a Window: backing store, input translation and
// the accessible tree. Every window is created here.
class PlatformWindow {
 public:
  PlatformWindow(Window& window, const WindowOptions& options);
  ~PlatformWindow();
  void request_update();
  void present();
  void set_cursor(CursorStyle c);
  void set_title(const std::string& title);
  void activate();
  QWindow* qwindow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::framework
