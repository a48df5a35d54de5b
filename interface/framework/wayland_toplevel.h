#pragma once

// A Qt top-level's Wayland objects, on Qt's own connection, for what Qt 6.4
// does not do for it. xdg-decoration: Qt gives a frameless window no
// decoration object, so a compositor that decorates (a tiling one) is never
// told and never heard; this asks for client-side decorations and reports
// the mode the compositor settles on. xdg-activation: Qt asks to be
// activated with no token; this asks for one first. Inside the framework
// only.

#include <functional>
#include <memory>
#include <string>

class QWindow;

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

}  // namespace tavrin::framework
