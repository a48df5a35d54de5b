#pragma once

// The platform side of a window: a Qt top-level or a layer-shell surface
// that shows the frames, and the input it feeds back into the window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/display.h"
#include "interface/framework/style.h"

class QWindow;

namespace tavrin::framework {

class Window;
struct WindowOptions;
enum class ResizeEdge : std::uint8_t;

// The platform surface behind a Window: a Qt top-level (backing store, input
// translation and the accessible tree) or, for layer-shell windows on a
// compositor that has the layer shell, the framework's own layer surface.
// Every window is created here.
class PlatformWindow {
 public:
  PlatformWindow(Window& window, const WindowOptions& options);
  ~PlatformWindow();
  void request_update();
  // After each frame: announces the accessible tree's changes.
  void frame_drawn();
  // A text input took or left the focus: the platform's input method
  // starts or stops composing for this window.
  void input_focus_changed();
  void present();
  void set_cursor(CursorStyle c);
  void set_title(const std::string& title);
  void activate();
  void start_move();
  void start_resize(ResizeEdge edge);
  void zoom();
  bool is_zoomed() const;
  bool is_fullscreen() const;
  bool is_minimized() const;
  // The desktop's window menu: whether it has one, and showing it at a
  // window point.
  bool has_window_menu() const;
  void show_window_menu(Point at);
  bool show_character_palette();
  // Why the window could not open as asked (no layer shell, no fallback).
  std::optional<std::string> open_error() const;
  void minimize();
  void set_size(Size size);
  Bounds bounds() const;
  void set_input_region(const std::optional<std::vector<Bounds>>& region);
  std::optional<PlatformDisplay> display() const;
  bool is_layer_surface() const;
  // Whether anything can minimise the window (on X11, a window manager runs).
  bool can_minimize() const;
  std::optional<std::uint32_t> x11_window() const;
  // The Qt top-level's device pixel ratio, known before its first resize.
  std::optional<float> device_pixel_ratio() const;
  // The Qt top-level; null for a layer surface.
  QWindow* qwindow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::framework
