#pragma once
// A test suite that shares one private X server (no window manager). Each
// test skips, with the reason, when no such server can run here.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/x11_display.h"

namespace tavrin_testing {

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

}  // namespace tavrin_testing
