// The tray in the running application: start-up serves the item on the
// session bus, and the tray's "Quit" ends the run loop like "ctrl-q".

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "interface/framework/application.h"
#include "interface/tests/app_harness.h"
#include "testing/core_home.h"
#include "testing/dbus_session.h"
#include "testing/status_notifier.h"
#include "testing/threads.h"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;

TEST(TrayInTheApplication, StartUpServesTheItemAndItsQuitEndsTheApplication) {
  if (auto why = tavrin_testing::DbusSession::unavailable()) GTEST_SKIP() << *why;
  auto bus = tavrin_testing::DbusSession::start(false);
  ASSERT_TRUE(bus) << bus.error();
  auto watcher = tavrin_testing::FakeStatusNotifierWatcher::start();
  ASSERT_TRUE(watcher) << watcher.error();
  tavrin_testing::CoreHome home;
  std::optional<tavrin_testing::ScopedEnv> tray_bus;
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  std::atomic<bool> clicked{false};
  std::thread host;
  const auto started_at = std::chrono::steady_clock::now();
  const int status = harness::run_app(
      [&] {
        auto opened = home.open();
        // The core keeps off the bus; the tray, started next, is served on it.
        tray_bus.emplace("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().c_str());
        return opened;
      },
      [&](framework::App& app, const framework::Entity<state::AppState>&) {
        // Never hangs: a tray that takes no click still ends the test.
        harness::after(app, 15000ms, [] { framework::Application::quit(); });
        host = std::thread([&] {
          if (!(*watcher)->wait_for_registrations(1, 10s)) return;
          auto client = tavrin_testing::TrayHostClient::connect(service);
          if (!client) return;
          auto rows = (*client)->layout();
          if (!rows) return;
          for (const auto& r : *rows)
            if (r.label == "Quit") clicked = (*client)->event_group({r.id}).has_value();
        });
      });
  if (host.joinable()) host.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(clicked);
  EXPECT_EQ((*watcher)->registrations(), std::vector<std::string>{service});
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, 20s);
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tray", 0, 2s))
      << "the tray thread ends with the application";
}

}  // namespace
}  // namespace tavrin::app
