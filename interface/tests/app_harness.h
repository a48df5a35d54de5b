#pragma once
// Runs the application in this process on the offscreen platform, as the
// tests of start-up and shut-down need it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/app/core.h"
#include "interface/app/app.h"
#include "interface/framework/keymap.h"
#include "testing/temp_dir.h"

namespace tavrin::app::harness {

// The built program, for later launches.
inline const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";

using Started = std::function<void(framework::App&, const framework::Entity<state::AppState>&)>;

// Runs the application until it quits; gives its status. Without an
// instance it receives no later launches.
inline int run_app(std::function<std::expected<tavrin_core::app::Opened, tavrin_core::CommandError>()> open,
                   Started started,
                   std::optional<tavrin_core::shortcut::DictationRequest> request = std::nullopt,
                   std::optional<platform::instance::FirstInstance> instance = std::nullopt) {
  tavrin_testing::ScopedEnv qt("QT_QPA_PLATFORM", "offscreen");
  if (!instance) {
    auto [sender, receiver] = tavrin_core::support::channel<platform::instance::LaunchArguments>();
    instance.emplace(platform::instance::FirstInstance{std::move(receiver), nullptr});
  }
  int argc = 1;
  char name[] = "tavrin";
  char* argv[] = {name, nullptr};
  StartupParts parts;
  parts.open_core = std::move(open);
  parts.started = std::move(started);
  return run(argc, argv, request, std::move(*instance), std::move(parts));
}

// Presses "ctrl-q" where no window has the focus: the binding without a key
// context resolves to Quit, whose handler is application-wide.
inline void press_ctrl_q(framework::App& app) {
  auto key = framework::Keystroke::parse("ctrl-q");
  ASSERT_TRUE(key);
  auto match = app.keymap().match({*key}, {});
  ASSERT_FALSE(match.bindings.empty());
  EXPECT_EQ(match.bindings.front()->action->name(), "tavrin::Quit");
  EXPECT_TRUE(app.dispatch_global_action(*match.bindings.front()->action));
}

// Runs fn once after `delay` on the interface thread.
inline void after(framework::App& app, std::chrono::milliseconds delay, std::function<void()> fn) {
  app.schedule(delay, std::move(fn)).detach();
}

}  // namespace tavrin::app::harness
