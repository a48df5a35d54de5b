// The window manager over the real core on a headless sway that the suite
// starts once, and grim's screenshots of its output.
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "core/support/process.h"
#include "interface/tests/windows_fixture.h"
#include "testing/suite_fixture.h"
#include "testing/wayland_display.h"

namespace tavrin::windows::testing {

class WindowsOnSway : public WindowsOnCore {
 protected:
  static void SetUpTestSuite() { sway().start(); }
  static void TearDownTestSuite() { sway().stop(); }
  static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway>& sway() {
    static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway> fixture;
    return fixture;
  }
  // Whether sway runs; when it does, its display becomes this process's.
  bool on_sway() {
    if (!sway()) return false;
    env = std::make_unique<tavrin_testing::ScopedEnv>("WAYLAND_DISPLAY", sway()->socket().c_str());
    return true;
  }
  // The output as grim sees it, or a null image.
  QImage grim(const std::string& name, QImage::Format format) {
    auto path = (sway()->runtime_dir() / name).string();
    auto r =
        tavrin_core::support::run_process({"grim", path}, {sway()->client_env(), std::chrono::seconds(10)});
    if (!r || !r->success()) return {};
    return QImage(QString::fromStdString(path)).convertToFormat(format);
  }

  std::unique_ptr<tavrin_testing::ScopedEnv> env;
};

}  // namespace tavrin::windows::testing
