#pragma once

// Renders views into offscreen windows for interface tests: one Qt
// application per process on the offscreen platform, a fresh App per
// harness with the embedded fonts and icons and a manual clock.

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interface/assets/assets.h"
#include "interface/framework/app.h"
#include "interface/framework/scene.h"
#include "interface/framework/text_system.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::testing {

#ifdef TAVRIN_BINARY_DIR
inline constexpr const char* kBuildDir = TAVRIN_BINARY_DIR;
#else
inline constexpr const char* kBuildDir = ".";
#endif

inline QGuiApplication& qt_application() {
  static int argc = 1;
  static char name[] = "tavrin-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    // A program that made its own (a benchmark's widget application) keeps it.
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return existing;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* a = new QGuiApplication(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs the Qt event loop and the App's queue until `done` or `ms` have
// passed; false on the time-out. For windows on real displays.
inline bool process_events_until(framework::App& app, const std::function<bool()>& done, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    app.run_until_idle();
  }
  return true;
}
// The same, with the App's clock keeping pace with the real time while it
// pumps, so its timers and animations run. The time spent between pumps is
// not handed on at once: on a loaded machine it can outlast a short-lived
// window shown meanwhile.
inline bool process_events_in_time_until(framework::App& app, const std::function<bool()>& done,
                                         int ms = 5000) {
  auto read = std::chrono::steady_clock::now();
  const auto until = read + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - read);
    app.advance_clock(elapsed);
    read += elapsed;
    app.run_until_idle();
  }
  return true;
}
inline void process_events_for(framework::App& app, int ms) {
  process_events_until(
      app, [] { return false; }, ms);
}

// "down ctrl-s", "up ctrl-s", "mods ctrl-": what an interceptor saw, as text.
inline std::string describe(const framework::InterceptedKey& k) {
  const char* kind = k.kind == framework::InterceptedKey::Kind::Down ? "down "
                     : k.kind == framework::InterceptedKey::Kind::Up ? "up "
                                                                     : "mods ";
  return kind + k.keystroke.to_string();
}

struct InterfaceHarness {
  InterfaceHarness() {
    qt_application();
    app = std::make_unique<framework::App>();
    app->set_asset_source(std::make_shared<assets::Assets>());
    static bool fonts = [] {
      framework::TextSystem system;
      return system.add_fonts(assets::Assets::load_fonts()).has_value();
    }();
    (void)fonts;
    app->use_manual_clock();
  }

  using Root = std::function<framework::AnyElement(framework::Window&, framework::App&)>;

  // A window of `size` drawing `root`; headless unless `platform` is set.
  framework::Window& open(framework::Size size, Root root, bool platform = false, float scale = 1) {
    framework::WindowOptions o;
    o.bounds = {{0, 0}, size};
    o.headless = !platform;
    o.scale_factor = scale;
    auto& w = app->open_window(o, std::move(root));
    w.draw();
    return w;
  }

  QImage image(const framework::Window& w) { return w.render_to_image()->image(); }

  // Draws `root` light and dark at scale 1 and 2 into the build folder's
  // gallery/, as NAME-light@1x.png and so on; gives the files written.
  // `settle` runs on each window before it is captured (animations, say).
  std::vector<std::string> gallery(const std::string& name, framework::Size size, const Root& root,
                                   const std::function<void(framework::Window&)>& settle = {}) {
    const std::filesystem::path dir = std::filesystem::path(kBuildDir) / "gallery";
    std::filesystem::create_directories(dir);
    std::vector<std::string> written;
    const theme::Theme* before = app->try_global<theme::Theme>();
    const std::optional<theme::Theme> kept = before ? std::optional(*before) : std::nullopt;
    for (bool dark : {false, true})
      for (int scale : {1, 2}) {
        app->set_global(theme::Theme::for_appearance(dark));
        auto& w = open(size, root, false, static_cast<float>(scale));
        if (settle) settle(w);
        auto file = dir / (name + (dark ? "-dark@" : "-light@") + std::to_string(scale) + "x.png");
        if (image(w).save(QString::fromStdString(file.string()), "PNG")) written.push_back(file.string());
        app->close_window(w);
        app->run_until_idle();
      }
    if (kept) app->set_global(*kept);
    return written;
  }

  std::unique_ptr<framework::App> app;
};

}  // namespace tavrin::testing
