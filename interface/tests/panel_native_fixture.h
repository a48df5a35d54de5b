// Panel windows of a program that is a native Wayland client on a real
// compositor.
#pragma once

#include <QGuiApplication>
#include <QWindow>
#include <memory>
#include <string>

#include "interface/framework/platform_window.h"
#include "interface/tests/native_wayland_suite.h"
#include "interface/tests/windows_fixture.h"
#include "testing/wayland_display.h"

namespace tavrin::windows::testing {

// Compositor: HeadlessWeston or HeadlessSway.
template <class Compositor>
class PanelsNatively : public tavrin::testing::NativeWaylandSuite<Compositor, WindowsOnCore> {
 protected:
  using Suite = tavrin::testing::NativeWaylandSuite<Compositor, WindowsOnCore>;
  using Suite::compositor;
  using Suite::skipped;
  void SetUp() override {
    if (!compositor()) GTEST_SKIP() << skipped();
    this->start_windows();
    if (QGuiApplication::platformName() != "wayland")
      GTEST_SKIP() << "Qt has no wayland platform (qt6-wayland)";
  }
  // Shown by the compositor: Qt's window has its surface mapped.
  bool shown(framework::Window& w) {
    QWindow* q = w.platform() ? w.platform()->qwindow() : nullptr;
    return q != nullptr && this->pump_until([&] { return q->isExposed(); });
  }
};

}  // namespace tavrin::windows::testing
