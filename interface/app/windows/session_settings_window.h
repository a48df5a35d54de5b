#pragma once
// The session settings window: a small floating window with the running
// dictation session's settings, kept above other windows on every desktop.

#include <optional>

#include "interface/app/state.h"
#include "interface/framework/window.h"

namespace tavrin::windows::session_settings_window {

inline constexpr float kWidth = 360, kHeight = 256;

// 360 by 256, centred on the default display; titled "Dictation Session";
// movable, neither resizable nor minimizable.
framework::WindowOptions window_options();

// Opens the window and activates it; nothing when it cannot open (logged).
std::optional<framework::WindowHandle> open(const framework::Entity<state::AppState>& app_state,
                                            framework::App& app);

}  // namespace tavrin::windows::session_settings_window
