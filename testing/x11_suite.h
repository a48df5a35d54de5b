#pragma once
// Test suites that share one private X server. Each test skips, with the
// reason, when no such server can run here.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/x11_display.h"

namespace tavrin_testing {

// A bare X server (no window manager).
class X11SuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static X11Display& display() { return *display_; }

 private:
  static inline std::unique_ptr<X11Display> display_;
  static inline std::string skip_reason_;
};

// An X server with a window manager, for Qt windows on the xcb platform. No
// session bus is reachable, so nothing may start one that outlives the test.
class X11DesktopSuiteTest : public ::testing::Test {
 public:
  static X11Display& display() { return *display_; }

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static inline std::unique_ptr<X11Display> display_;
  static inline std::string skip_reason_;
};

}  // namespace tavrin_testing
