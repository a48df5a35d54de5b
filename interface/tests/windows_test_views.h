/*
 * Supplies the hooks that open, navigate and draw windows, with solid-colour content, and writes
 * down what each hook was asked to do. A test keeps the TestViews, hands the result of views() to
 * the code it exercises, then reads log to see what happened. Each hook holds the same Log, so
 * counts and lists from different windows meet in one place.
 */
#pragma once
// Plain views for window manager tests: a main window that records its
// navigations and a recording view that records every placement it is told.

#include <memory>
#include <optional>
#include <vector>

#include "interface/app/windows.h"

namespace tavrin::windows::testing {

namespace events = tavrin_core::events;
namespace models = tavrin_core::models;

struct TestViews {
  struct Log {
    int main_opened = 0;
    // Read at each open request, so a test can switch it between calls.
    bool main_fails = false;
    std::vector<events::MainWindowTarget> navigations;
    std::vector<features::recording::RecordingPlacement> placements;
    int recording_views = 0;
  };
  // Shared with each hook by pointer, so it stays alive as long as a hook does; copies of
  // TestViews share it too.
  std::shared_ptr<Log> log = std::make_shared<Log>();

  Views views() const {
    Views v;
    v.open_main_window =
        [log = log](framework::App& app,
                    const framework::Entity<state::AppState>&) -> std::optional<framework::WindowHandle> {
      // A refused open returns before the counter, so main_opened counts successes only.
      if (log->main_fails) return std::nullopt;
      ++log->main_opened;
      framework::WindowOptions o;
      o.bounds = {{0, 0}, {1250, 820}};
      o.title = "main";
      o.focus = false;
      auto& w = app.open_window(o, [](framework::Window&, framework::App&) -> framework::AnyElement {
        return framework::div().size_full().bg(framework::rgb(0x202020));
      });
      return framework::WindowHandle(w);
    };
    v.navigate_main_window = [log = log](framework::App&, const framework::WindowHandle&,
                                         const events::MainWindowTarget& t) {
      log->navigations.push_back(t);
    };
    v.recording_view = [log = log](const framework::Entity<state::AppState>&, framework::Window&,
                                   framework::App&) {
      ++log->recording_views;
      return recording_window::View{[](framework::Window&, framework::App&) -> framework::AnyElement {
                                      return framework::div().size_full().bg(framework::rgb(0x3060c0));
                                    },
                                    [log](const features::recording::RecordingPlacement& p, framework::App&) {
                                      log->placements.push_back(p);
                                    }};
    };
    return v;
  }
};

}  // namespace tavrin::windows::testing
