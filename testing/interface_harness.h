#pragma once

// Renders views into offscreen windows for interface tests: one Qt
// application per process on the offscreen platform, a fresh App per
// harness with the embedded fonts and icons and a manual clock.

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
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
