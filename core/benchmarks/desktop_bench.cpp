// The cost of naming the focused application (one X round trip set plus the
// desktop entries, read again only after a folder changed: "changed" 1
// changes one before every call) and of listing the installed applications,
// both over a tree of 500 desktop entries. Starts its own Xvfb.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/platform/linux.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"
#include "testing/xdg_tree.h"

namespace {

using tavrin_testing::ScopedEnv;
using tavrin_testing::X11Display;
using tavrin_testing::X11TestWindow;
using tavrin_testing::XdgTree;

constexpr int kEntries = 500;

// 500 entries over three folders, some in subfolders, some hidden or shadowed.
void fill(const XdgTree& tree) {
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = "org.example.App" + std::to_string(i);
    const int folder = i % 3;
    const std::string relative = (i % 7 == 0 ? "vendor/" : "") + id + ".desktop";
    const std::string extra = "Icon=" + id + "\nStartupWMClass=App" + std::to_string(i) +
                              (i % 11 == 0 ? "\nNoDisplay=true\n" : "\n") +
                              "Comment=An application\nCategories=Utility;\n";
    tree.app(folder, relative, "Application " + std::to_string(i), extra);
  }
}

void BM_FrontmostApp(benchmark::State& state) {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  auto display = X11Display::start({});
  if (!display) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  XdgTree tree;
  fill(tree);
  auto window = X11TestWindow::create((*display)->name(), {.instance = "app499",
                                                           .class_name = "Unlisted",
                                                           .title = "Window",
                                                           .pid = static_cast<uint32_t>(::getpid())});
  if (!window || !(*window)->focus()) {
    state.SkipWithError("could not focus a test window");
    return;
  }
  auto layer = tavrin_core::platform::desktop();
  tree.age_folders(std::chrono::hours(2));
  int minutes = 60;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      state.PauseTiming();
      tree.age_folders(std::chrono::minutes(++minutes));
      state.ResumeTiming();
    }
    auto front = layer->frontmost_app();
    if (!front) state.SkipWithError("no frontmost application");
    benchmark::DoNotOptimize(front);
  }
}
BENCHMARK(BM_FrontmostApp)->Arg(0)->Arg(1)->ArgName("changed")->Unit(benchmark::kMillisecond);

void BM_InstalledApplications(benchmark::State& state) {
  XdgTree tree;
  fill(tree);
  for (auto _ : state) {
    auto apps = tavrin_core::platform::linux::installed_applications();
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_InstalledApplications)->Unit(benchmark::kMillisecond);

}  // namespace
