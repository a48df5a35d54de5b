/*
 * Converts Qt's screens into PlatformDisplay values and finds a screen again from its id. The
 * lookups return an empty result while no QGuiApplication exists, so they can be called before the
 * application is set up.
 */
#include "interface/framework/display.h"

#include <QGuiApplication>
#include <QScreen>
#include <functional>

#include "interface/framework/display_internal.h"

namespace tavrin::framework {

namespace {

Bounds bounds_of(const QRect& r) {
  return {{static_cast<float>(r.x()), static_cast<float>(r.y())},
          {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

}  // namespace

PlatformDisplay display_of(const QScreen& screen) {
  PlatformDisplay d;
  d.name = screen.name().toStdString();
  // screen_of repeats this hash over the connected screens' names, so both must compute it the
  // same way or ids stop resolving.
  d.id = std::hash<std::string>{}(d.name);
  d.bounds = bounds_of(screen.geometry());
  d.visible_bounds = bounds_of(screen.availableGeometry());
  d.scale_factor = static_cast<float>(screen.devicePixelRatio());
  d.primary = &screen == QGuiApplication::primaryScreen();
  return d;
}

QScreen* screen_of(std::uint64_t id) {
  if (!qGuiApp) return nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (std::hash<std::string>{}(s->name().toStdString()) == id) return s;
  return nullptr;
}

std::vector<PlatformDisplay> displays() {
  std::vector<PlatformDisplay> out;
  if (!qGuiApp) return out;
  // The primary screen goes in first and the loop skips it, so it is not listed twice.
  if (auto* p = QGuiApplication::primaryScreen()) out.push_back(display_of(*p));
  for (QScreen* s : QGuiApplication::screens())
    if (s != QGuiApplication::primaryScreen()) out.push_back(display_of(*s));
  return out;
}

std::optional<PlatformDisplay> primary_display() {
  if (!qGuiApp) return std::nullopt;
  if (auto* p = QGuiApplication::primaryScreen()) return display_of(*p);
  return std::nullopt;
}

std::string compositor_name() {
  if (!qGuiApp) return "";
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb") return "X11";
  // A prefix test, because Qt also has Wayland platform names with a suffix, such as
  // "wayland-egl".
  if (platform.startsWith("wayland")) return "Wayland";
  return platform.toStdString();
}

}  // namespace tavrin::framework
