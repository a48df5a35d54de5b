#pragma once
// The toast window: one short message from the core near the bottom of the
// screen, above every other window. It slides in, lives 2 seconds and goes;
// it never takes the keyboard focus or a click.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "interface/framework/window.h"
#include "interface/platform/panel/panel.h"
#include "interface/ui/icon.h"

namespace tavrin::windows::toast_window {

inline constexpr std::chrono::milliseconds kLifetime{2000};
inline constexpr std::chrono::milliseconds kEntrance{275};
// How far the card rises from the window's bottom edge.
inline constexpr float kRise = 67;

struct ToastWindow {
  std::string message;
  ui::icon::IconName icon = ui::icon::IconName::Copy;
  framework::AnyElement render(framework::Window& window, framework::Context<ToastWindow>& cx);
};

ui::icon::IconName icon_for(tavrin_core::events::ToastKind kind);
// 400 by 127, centred in the work area, its top 95 pixels above the work area's
// bottom; `extra_height` more at the top for a message wrapped onto more lines.
platform::panel::Rect geometry(const platform::panel::PanelScreen& screen, double extra_height = 0);
// How much taller than one line the toast's wrapped card is.
double extra_height(const ToastWindow& toast, framework::App& app);

// Opens the toast on the active screen; nothing when no panel opened.
std::optional<framework::WindowHandle> open(std::string_view message, tavrin_core::events::ToastKind kind,
                                            framework::App& app);

}  // namespace tavrin::windows::toast_window
