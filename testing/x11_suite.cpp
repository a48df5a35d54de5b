/*
 * Starts one display per suite and keeps either it or the reason it failed, which the per-test
 * set-up turns into a skip.
 */
#include "testing/x11_suite.h"

#include <cstdlib>

namespace tavrin_testing {

void X11SuiteTest::SetUpTestSuite() {
  // Starting tells why no display can run here.
  auto display = X11Display::start({});
  if (display) {
    display_ = std::move(*display);
  } else {
    skip_reason_ = display.error();
  }
}

void X11SuiteTest::TearDownTestSuite() { display_.reset(); }

void X11SuiteTest::SetUp() {
  // A skip here keeps the test body from running, so display() is not called on a null pointer.
  if (!display_) GTEST_SKIP() << skip_reason_;
}

void X11DesktopSuiteTest::SetUpTestSuite() {
  auto display = X11Display::start({.window_manager = true});
  if (!display) {
    skip_reason_ = display.error();
    return;
  }
  // Qt reads its platform when the application object is made, so the variables below must be set
  // before that.
  display_ = std::move(*display);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
}

void X11DesktopSuiteTest::TearDownTestSuite() { display_.reset(); }

void X11DesktopSuiteTest::SetUp() {
  if (!display_) GTEST_SKIP() << "no X display: " << skip_reason_;
}

}  // namespace tavrin_testing
