// A suite whose program is a native Wayland client (Qt's wayland platform)
// of a real compositor that the suite starts before Qt. (Each in a program
// of its own: Qt's platform is chosen once per process.)
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <string>

namespace tavrin::testing {

// Compositor: HeadlessWeston or HeadlessSway.
template <class Compositor, class Base = ::testing::Test>
class NativeWaylandSuite : public Base {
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
};

}  // namespace tavrin::testing
