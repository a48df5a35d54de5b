#include "testing/x11_suite.h"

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
  if (!display_) GTEST_SKIP() << skip_reason_;
}

}  // namespace tavrin_testing
