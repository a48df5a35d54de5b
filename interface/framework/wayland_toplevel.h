#pragma once

// A Qt top-level's Wayland objects, on Qt's own connection, for what Qt 6.4
// does not do for it. xdg-decoration: Qt gives a frameless window no
// decoration object, so a compositor that decorates (a tiling one) is never
// told and never heard; this asks for client-side decorations and reports
// the mode the compositor settles on. xdg-activation: Qt asks to be
// activated with no token; this asks for one first. Inside the framework
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWindow;
struct wl_display;
struct wl_interface;

namespace tavrin::framework {

class ToplevelDecoration {
 public:
  // Nothing when Qt is not on Wayland, the window has no xdg_toplevel or
  // the compositor offers no xdg-decoration. Asked before the window's
  // first buffer; `on_mode` runs on the interface thread with true when the
  // compositor draws the frame.
  static std::unique_ptr<ToplevelDecoration> ask_client_side(QWindow& window,
                                                             std::function<void(bool server_side)> on_mode);
  // Before the window's xdg_toplevel goes.
  ~ToplevelDecoration();
  ToplevelDecoration(const ToplevelDecoration&) = delete;
  ToplevelDecoration& operator=(const ToplevelDecoration&) = delete;

  struct Impl;

 private:
  explicit ToplevelDecoration(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks the compositor to bring the window forward through xdg-activation;
// false when Qt is not on Wayland or the compositor has no xdg-activation.
bool request_activation(QWindow& window, const std::string& app_id);

// A global of the compositor on Qt's connection, whose events Qt dispatches
// on the interface thread; nullptr when the compositor has none.
void* bind_qt_global(wl_display* display, const wl_interface& interface, std::uint32_t version);

}  // namespace tavrin::framework
