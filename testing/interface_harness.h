#pragma once

// Renders views into offscreen windows for interface tests: one Qt
// application per process on the offscreen platform, a fresh App per
// harness with the embedded fonts and icons and a manual clock.

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "interface/assets/assets.h"
#include "interface/framework/app.h"
#include "interface/framework/scene.h"
#include "interface/framework/text_system.h"
#include "interface/framework/window.h"

namespace tavrin::testing {

inline QGuiApplication& qt_application() {
  static int argc = 1;
  static char name[] = "tavrin-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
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
inline void process_events_for(framework::App& app, int ms) {
  process_events_until(
      app, [] { return false; }, ms);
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

  // A window of `size` drawing `root`; headless unless `platform` is set.
  framework::Window& open(framework::Size size,
                          std::function<framework::AnyElement(framework::Window&, framework::App&)> root,
                          bool platform = false) {
    framework::WindowOptions o;
    o.bounds = {{0, 0}, size};
    o.headless = !platform;
    auto& w = app->open_window(o, std::move(root));
    w.draw();
    return w;
  }

  QImage image(const framework::Window& w) { return w.render_to_image()->image(); }

  std::unique_ptr<framework::App> app;
};

}  // namespace tavrin::testing
