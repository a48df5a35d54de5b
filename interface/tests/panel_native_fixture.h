// Panel windows of a program that is a native Wayland client (Qt's wayland
// platform) on a real compositor that the suite starts before Qt. (Each in
// a program of its own: Qt's platform is chosen once per process.)
#pragma once

#include <QGuiApplication>
#include <QWindow>
#include <memory>
#include <string>

#include "interface/framework/platform_window.h"
#include "interface/tests/windows_fixture.h"
#include "testing/wayland_display.h"

namespace tavrin::windows::testing {

// Compositor: HeadlessWeston or HeadlessSway.
template <class Compositor>
class PanelsNatively : public WindowsOnCore {
 protected:
  // Before the program's Qt application exists.
  static void SetUpTestSuite() {
    if (auto why = Compositor::unavailable()) {
      skipped() = *why;
      return;
    }
    auto w = Compositor::start();
    if (!w) {
      skipped() = w.error();
      return;
    }
    compositor() = std::move(*w);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::setenv("WAYLAND_DISPLAY", compositor()->socket().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  // Qt's Wayland connection ends before the compositor does: Qt would end the
  // process when its compositor goes.
  static void TearDownTestSuite() {
    delete QCoreApplication::instance();
    compositor().reset();
  }
  static std::unique_ptr<Compositor>& compositor() {
    static std::unique_ptr<Compositor> w;
    return w;
  }
  static std::string& skipped() {
    static std::string why;
    return why;
  }
  void SetUp() override {
    if (!compositor()) GTEST_SKIP() << skipped();
    start_windows();
    if (QGuiApplication::platformName() != "wayland") GTEST_SKIP() << "Qt has no wayland platform (qt6-wayland)";
  }
  // Shown by the compositor: Qt's window has its surface mapped.
  bool shown(framework::Window& w) {
    QWindow* q = w.platform() ? w.platform()->qwindow() : nullptr;
    return q != nullptr && pump_until([&] { return q->isExposed(); });
  }
};

}  // namespace tavrin::windows::testing
