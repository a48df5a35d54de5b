/*
 * Picks the value of QT_QPA_PLATFORM by trying each candidate before Qt does. The candidates come
 * from that variable or, when it names none, from the Wayland and X11 variables, Wayland first.
 * Each is checked against its display, if it has one, and then its plugin, and either stays usable
 * or adds a reason to the error text. The two-argument choose_platform only decides, through the
 * probes it is handed; the one without arguments supplies the real environment and probes and
 * writes the result back, so it has to run before the Qt application object is created.
 */
#include "interface/framework/platform_choice.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tavrin::framework {

namespace {

// Empty pieces are dropped, so "wayland;;xcb" gives two parts and an empty text or ";" gives none,
// which choose_platform reads as no explicit choice.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    std::string part(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Why the platform `entry` ("wayland", "xcb:opts", "offscreen") cannot start.
std::optional<std::string> unusable(const std::string& entry, const PlatformEnvironment& env,
                                    const PlatformProbes& probes) {
  // Without a colon find returns npos and the whole entry is the name; "xcb:opts" becomes "xcb",
  // the form a plugin's keys are compared with.
  const std::string name = entry.substr(0, entry.find(':'));
  // A prefix test, so a variant such as "wayland-egl" has its display probed too.
  const bool wayland = name.starts_with("wayland");
  const bool x11 = name == "xcb";
  if (wayland && env.wayland_socket) {
    // The inherited connection can be used once only: it is Qt's.
  } else if (wayland) {
    const std::string display = env.wayland_display.empty() ? "wayland-0" : env.wayland_display;
    if (auto why = probes.wayland(display)) return "Wayland display \"" + display + "\": " + *why;
  } else if (x11) {
    if (env.x11_display.empty()) return "X11: DISPLAY is not set";
    if (auto why = probes.x11(env.x11_display)) return "X11 display \"" + env.x11_display + "\": " + *why;
  }
  // Tested last, so an unreachable display is the reason given even when the plugin is missing as
  // well; "offscreen" has only this test.
  if (!probes.plugin(name)) return "Qt has no \"" + name + "\" platform plugin installed";
  return std::nullopt;
}

std::optional<std::string> probe_wayland(const std::string& display) {
  wl_display* connection = wl_display_connect(display.c_str());
  if (connection == nullptr) return std::string(std::strerror(errno));
  wl_display_disconnect(connection);
  return std::nullopt;
}

std::optional<std::string> probe_x11(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns a connection object even on failure, so the error is read before
  // xcb_disconnect frees it, and both outcomes need the disconnect.
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) return std::string("cannot be opened");
  return std::nullopt;
}

// The folders Qt looks for platform plugins in.
std::vector<QString> plugin_folders() {
  std::vector<QString> folders;
  // This folder is searched as it stands, while those from QT_PLUGIN_PATH get "/platforms"
  // appended.
  if (const char* own = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); own && *own) folders.emplace_back(own);
  if (const char* paths = std::getenv("QT_PLUGIN_PATH"); paths && *paths)
    for (const auto& path : split(paths, ':')) folders.push_back(QString::fromStdString(path) + "/platforms");
  folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  return folders;
}

bool has_plugin(const std::string& name) {
  const QString wanted = QString::fromStdString(name).toLower();
  for (const auto& folder : plugin_folders()) {
    const QDir dir(folder);
    for (const auto& file : dir.entryList({"*.so"}, QDir::Files)) {
      // The keys come from the metadata embedded in the library, read without loading the plugin.
      const auto keys =
          QPluginLoader(dir.filePath(file)).metaData().value("MetaData").toObject().value("Keys");
      for (const auto& key : keys.toArray())
        if (key.toString().toLower() == wanted) return true;
    }
  }
  return false;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::expected<std::string, std::string> choose_platform(const PlatformEnvironment& env,
                                                        const PlatformProbes& probes) {
  std::vector<std::string> wanted = split(env.qt_platform, ';');
  const bool explicit_choice = !wanted.empty();
  if (!explicit_choice) {
    if (!env.wayland_display.empty() || env.wayland_socket) wanted.emplace_back("wayland");
    if (!env.x11_display.empty()) wanted.emplace_back("xcb");
    if (wanted.empty()) return std::unexpected(std::string("neither WAYLAND_DISPLAY nor DISPLAY is set"));
  }
  std::vector<std::string> usable, reasons;
  for (const auto& entry : wanted) {
    if (auto why = unusable(entry, env, probes))
      reasons.push_back(std::move(*why));
    else
      usable.push_back(entry);
  }
  // One usable entry is enough. With only X11 reachable, an explicit "wayland;xcb" comes back
  // whole, while the same list built from the display variables shrinks to "xcb".
  if (usable.empty()) return std::unexpected(join(reasons, "; "));
  // An explicit list is Qt's to try as given.
  return explicit_choice ? env.qt_platform : join(usable, ";");
}

std::expected<std::string, std::string> choose_platform() {
  const PlatformEnvironment env{.qt_platform = env_text("QT_QPA_PLATFORM"),
                                .wayland_display = env_text("WAYLAND_DISPLAY"),
                                .x11_display = env_text("DISPLAY"),
                                .wayland_socket = !env_text("WAYLAND_SOCKET").empty()};
  auto chosen = choose_platform(env, {.wayland = probe_wayland, .x11 = probe_x11, .plugin = has_plugin});
  if (chosen) ::setenv("QT_QPA_PLATFORM", chosen->c_str(), 1);
  return chosen;
}

}  // namespace tavrin::framework
