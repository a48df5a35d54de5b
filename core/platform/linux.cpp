/*
 * Picks a backend once, from the environment, and sends each desktop call to it by looking at
 * which alternative the variant holds. Calls that a plain Wayland session cannot serve return an
 * error, an empty value or nothing at all. To name the application in front, the backend's active
 * window is matched against the installed desktop entries, with the window's own class or title as
 * fallback. On X11 the shortcut listener must be started before shortcut lists can reach it, and
 * both sides of that share one mutex.
 */
#include "core/platform/linux.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/platform/x11.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform {

namespace {

constexpr std::string_view kNoSynthesizedInput =
    "Synthesized input is not available on this Wayland desktop yet.";

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::linux"); }

bool names_match(std::string_view candidate, const WindowInfo& window) {
  return support::unicode::equals_ignoring_ascii_case(candidate, window.class_name) ||
         support::unicode::equals_ignoring_ascii_case(candidate, window.instance);
}

// For "org.example.Editor" this gives "Editor"; an id without a dot is returned whole. The result
// is a view into the id and must not outlive it.
std::string_view last_dot_part(std::string_view id) {
  const size_t dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

}  // namespace

std::unique_ptr<Desktop> desktop() { return Linux::from_environment(); }

std::unique_ptr<Linux> Linux::from_environment() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Set but empty counts as unset. No X server is contacted here, so choosing X11 does not prove
  // that one answers.
  if (wayland == nullptr || *wayland == '\0')
    return std::unique_ptr<Linux>(new Linux(std::make_unique<X11>()));
  if (auto found = hyprland::detect()) {
    // Inside this class, Hyprland is the variant's wrapper struct; the backend's own type needs
    // its namespace. The handle is a shared pointer because `listen` takes shared ownership of it.
    return std::unique_ptr<Linux>(
        new Linux(Hyprland{std::make_shared<hyprland::Hyprland>(std::move(*found))}));
  }
  return std::unique_ptr<Linux>(new Linux(Wayland{}));
}

Linux::Kind Linux::kind() const {
  if (std::holds_alternative<std::unique_ptr<X11>>(variant_)) return Kind::X11;
  return std::holds_alternative<Hyprland>(variant_) ? Kind::Hyprland : Kind::Wayland;
}

std::string Linux::display_server() const { return kind() == Kind::X11 ? "x11" : "wayland"; }

DesktopEnvironment Linux::environment() const {
  // The local pointer shares its name with the namespace. Before "::" only namespaces and types
  // are looked up, so both uses work side by side.
  const auto* hyprland = std::get_if<Hyprland>(&variant_);
  // Only the presence of the variable is tested, so an empty OMARCHY_PATH counts too.
  if (hyprland == nullptr || std::getenv("OMARCHY_PATH") == nullptr) return {};
  auto radius = hyprland::corner_radius(*hyprland->handle);
  // A failed request costs only the rounding: the environment is still reported as Omarchy, with
  // radius 0.
  if (!radius) log().warn("could not read Hyprland's rounding: {}", radius.error());
  return {.kind = DesktopEnvironment::Kind::Omarchy, .corner_radius = radius.value_or(0)};
}

models::Permissions Linux::permissions() const {
  using models::PermissionState;
  if (kind() != Kind::Wayland) return {};
  return {.microphone = PermissionState::Granted,
          .text_insertion = PermissionState::Unavailable,
          .global_shortcuts = PermissionState::Unavailable};
}

std::optional<std::string> Linux::permission_settings_url(models::PermissionKind) const {
  return std::nullopt;
}

std::vector<models::InstalledApplication> Linux::installed_applications() const {
  return linux::installed_applications();
}

std::optional<std::string> Linux::app_icon(const std::string& path) const { return linux::app_icon(path); }

// The outer optional says whether the desktop can be asked, the expected whether asking worked,
// and the inner optional whether a window is active. Callers must check them in that order.
std::optional<std::expected<std::optional<WindowInfo>, std::string>> Linux::active_window() const {
  if (const auto* hyprland = std::get_if<Hyprland>(&variant_))
    return hyprland::active_window(*hyprland->handle);
  if (kind() == Kind::X11) return x11::active_window();
  return std::nullopt;
}

std::optional<FrontApp> Linux::frontmost_app() const { return front_window().app; }

FrontWindow Linux::front_window() const {
  // X11 names the window, so a chord can be kept to it.
  std::optional<uint64_t> id;
  // On X11 the id and the window's description come from one answer, so they belong to the same
  // window. Asking twice could pair the id of one window with the name of another.
  auto asked = kind() == Kind::X11 ? std::nullopt : active_window();
  if (kind() == Kind::X11) {
    auto active = x11::active_window_with_id();
    if (!active) {
      asked = std::unexpected(std::move(active.error()));
    } else if (!*active) {
      asked = std::optional<WindowInfo>();
    } else {
      id = (*active)->id;
      asked = std::optional<WindowInfo>(std::move((*active)->info));
    }
  }
  if (!asked) return {};
  auto& window = *asked;
  if (!window) {
    log().warn("could not read the active window: {}", window.error());
    return {};
  }
  // Here the desktop did answer and no window is active, so false is stated outright, unlike the
  // returns above, where nothing is known.
  if (!*window) return {.app = std::nullopt, .has_focused_window = false, .window = std::nullopt};
  const auto dirs = linux::data_directories();
  // This local shared pointer keeps the list alive while the match below points into it, even if
  // another thread replaces the cached list meanwhile.
  const auto apps = linux::known_desktop_apps(dirs);
  std::string executable = (*window)->pid ? executable_path(*(*window)->pid) : std::string();
  return {.app = front_app_for_window(**window, *apps, std::move(executable)),
          .has_focused_window = true,
          .window = id};
}

std::optional<bool> Linux::has_focused_window() const {
  auto window = active_window();
  // Both no way to ask and a failed request give nothing, so a caller can tell "unknown" from a
  // definite false.
  if (!window || !*window) return std::nullopt;
  return (*window)->has_value();
}

std::expected<bool, std::string> Linux::send_keystroke_to(Keystroke keystroke, uint64_t window) {
  // The id is narrowed to 32 bits below. Without the range check, 4294967297 would become 1 and
  // the chord would be aimed at another window.
  if (kind() != Kind::X11 || window > UINT32_MAX) return false;
  return x11::send_keystroke_to(keystroke, static_cast<uint32_t>(window));
}

std::expected<bool, std::string> Linux::send_keystroke_after(
    Keystroke keystroke, uint64_t window, const std::function<std::expected<void, std::string>()>& first) {
  if (kind() != Kind::X11 || window > UINT32_MAX)
    return Desktop::send_keystroke_after(keystroke, window, first);
  return x11::send_keystroke_to(keystroke, static_cast<uint32_t>(window), first);
}

FocusedInput Linux::focused_input() const { return FocusedInput::Unknown; }

std::expected<void, std::string> Linux::send_keystroke(Keystroke keystroke) {
  if (kind() == Kind::X11) return x11::send_keystroke(keystroke);
  if (const auto* hyprland = std::get_if<Hyprland>(&variant_))
    return hyprland::send_keystroke(*hyprland->handle, keystroke);
  return std::unexpected(std::string(kNoSynthesizedInput));
}

std::expected<void, std::string> Linux::listen_for_hotkeys(HotkeyCallback callback) {
  if (auto* hyprland = std::get_if<Hyprland>(&variant_))
    return hyprland::listen(hyprland->handle, std::move(callback));
  auto* x11 = std::get_if<std::unique_ptr<X11>>(&variant_);
  if (x11 == nullptr) return std::unexpected(std::string(kNoSynthesizedInput));
  // The receiving end goes to the listener and the sending end is stored only once it has started,
  // so a failed start leaves an earlier listener and its channel in use.
  auto [sender, receiver] = support::channel<x11::ShortcutList>();
  auto started = x11::listen(std::move(callback), std::move(receiver));
  if (!started) return std::unexpected(started.error());
  // Taken only now, so that starting the listener does not hold up a thread in
  // `set_consumed_shortcuts`.
  std::lock_guard guard((*x11)->mutex);
  (*x11)->listeners.push_back(std::move(*started));
  (*x11)->sender = std::move(sender);
  return {};
}

void Linux::set_consumed_shortcuts(std::vector<shortcut::HotkeyShortcut> shortcuts) {
  if (auto* hyprland = std::get_if<Hyprland>(&variant_)) {
    hyprland::set_shortcuts(*hyprland->handle, std::move(shortcuts));
    return;
  }
  auto* x11 = std::get_if<std::unique_ptr<X11>>(&variant_);
  // On other Wayland desktops the list is dropped without a word, since `listen_for_hotkeys` has
  // already reported the error there.
  if (x11 == nullptr) return;
  std::lock_guard guard((*x11)->mutex);
  // A listener that has ended no longer takes lists; that is not an error.
  if ((*x11)->sender) (*x11)->sender->send(std::move(shortcuts));
}

bool Linux::has_light_taskbar() const { return false; }

FrontApp front_app_for_window(const WindowInfo& window, std::span<const linux::DesktopApp> apps,
                              std::string executable) {
  const linux::DesktopApp* matched = nullptr;
  // Each kind of match runs over the whole list before a weaker one is tried. An application late
  // in the list whose StartupWMClass fits therefore wins over an earlier one that fits only by its
  // id.
  for (const auto& app : apps) {
    if (app.startup_wm_class && names_match(*app.startup_wm_class, window)) {
      matched = &app;
      break;
    }
  }
  for (size_t i = 0; matched == nullptr && i < apps.size(); ++i) {
    if (names_match(apps[i].id, window)) matched = &apps[i];
  }
  for (size_t i = 0; matched == nullptr && i < apps.size(); ++i) {
    if (names_match(last_dot_part(apps[i].id), window)) matched = &apps[i];
  }
  if (matched) {
    // For a matched application the path is that of its desktop entry; for the fallback below it
    // is the executable.
    return {
        .name = matched->name, .bundle_identifier = matched->id, .path = matched->path, .pid = window.pid};
  }
  // Without a class, the title serves as the name and the instance as the identifier, since a
  // title changes too often to identify an application.
  return {.name = window.class_name.empty() ? window.title : window.class_name,
          .bundle_identifier = window.class_name.empty() ? window.instance : window.class_name,
          .path = std::move(executable),
          .pid = window.pid};
}

std::string executable_path(uint32_t pid) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // The link cannot be read once the process has ended or when it belongs to another user, so an
  // empty result is an ordinary case.
  return ec ? std::string() : support::unicode::lossy_utf8(target.native());
}

}  // namespace tavrin_core::platform
