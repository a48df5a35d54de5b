#pragma once

// Layer-shell surfaces on the framework's own Wayland connection: the
// window's scene painted into shared-memory buffers, pointer and keyboard
// input fed into the window's dispatch. Inside the framework only.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/display.h"
#include "interface/framework/style.h"

namespace tavrin::framework {

class Window;
struct WindowOptions;

class LayerSurface {
 public:
  // A window's text field, its text or its caret changed: the input method
  // of the layer surfaces hears of it.
  static void input_method_changed();

  // Fails with the reason when there is no Wayland compositor, it offers no
  // layer shell, or it refuses the surface.
  static std::expected<std::unique_ptr<LayerSurface>, std::string> open(Window& window,
                                                                        const WindowOptions& options);
  ~LayerSurface();
  LayerSurface(const LayerSurface&) = delete;
  LayerSurface& operator=(const LayerSurface&) = delete;

  void request_update();
  void set_size(Size size);
  void set_cursor(CursorStyle cursor);
  void set_input_region(const std::optional<std::vector<Bounds>>& region);
  Bounds bounds() const;
  std::optional<PlatformDisplay> display() const;

  struct Impl;

 private:
  explicit LayerSurface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::framework
