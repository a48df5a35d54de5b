// The Sync page end to end: real cores on their own data folders and
// credential stores against the loopback sync service. Turning sync on and
// saving the key, pairing a second computer by its code, declining and
// removing devices, recovering on a third folder, replacing the key,
// starting over, pausing and syncing now, each through the page, with the
// service's faults shown where the page shows them.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

#include "core/tests/sync_test_support.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/tests/settings_fixture.h"
#include "interface/ui/confirmation_dialog.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using features::settings::sync::SyncPage;
using tavrin_core::sync::SyncTiming;
using tavrin_core::sync::state::AddDeviceStep;
using tavrin_core::sync::state::JoinStep;
using tavrin_core::sync::state::SyncPhase;
using tavrin_core::sync::state::SyncState;
using tavrin_core::sync::testing_support::count_requests;
using tavrin_core::sync::testing_support::open_sync_core;
using tavrin_core::sync::testing_support::SyncCore;
using tavrin_testing::ScriptedReply;
using Kind = SyncPhase::Kind;

constexpr const char* kAccount = "txn-sync-page";

// One computer: a core with sync and the settings dialog on its Sync tab.
struct Computer {
  explicit Computer(tavrin_testing::SyncService& service) {
    auto timing = tavrin_core::sync::testing_support::fast_timing();
    timing.pairing = 100ms;
    timing.watch = 200ms;  // the adding computer hears of requests by itself
    sync = open_sync_core(service, kAccount, timing);
    host.emplace(tavrin_core::app::Opened{sync->core, std::move(*sync->events)});
    ui::confirmation_dialog::install(host->app());
    host->select_tab(SettingsTab::Sync);
  }
  ~Computer() { host.reset(); }

  SyncState state() const { return sync->state(); }
  fw::Entity<SyncPage> page() { return host->current_page<SyncPage>(); }
  const SyncPage& p() { return page().read(host->app()); }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return host->pump(done, limit);
  }
  bool shows(const fw::ElementId& id) { return host->find(id).has_value(); }
  bool shows_text(const std::string& text) { return host->shows(text); }
  // Whether assistive technology reads this text as a static text.
  bool reads_out(const std::string& text) {
    for (const auto& n : host->window->accessibility_nodes())
      if (n.props.role == fw::Role::Text && n.props.value == text) return true;
    return false;
  }
  void reopen_tab() {
    host->select_tab(SettingsTab::Audio);
    host->select_tab(SettingsTab::Sync);
  }
  std::string this_device_id() const {
    for (const auto& d : state().devices)
      if (d.is_this_device) return d.id;
    return {};
  }

  std::unique_ptr<SyncCore> sync;
  std::optional<SettingsHost> host;
};

class SyncPageEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& rejection : service_.rejections()) ADD_FAILURE() << rejection;
  }
  // Waits until both computers are true.
  bool both(Computer& a, Computer& b, const std::function<bool()>& done) {
    return tavrin_testing::eventually(
        [&] {
          a.host->frame();
          b.host->frame();
          return done();
        },
        15s);
  }

  tavrin_testing::SyncService service_;
};

TEST_F(SyncPageEndToEnd, TurnOnSaveTheKeyPairDeclineRemoveRecoverReplaceAndStartOver) {
  Computer desk(service_);
  ASSERT_TRUE(desk.until([&] { return desk.shows("turn-on-sync-button"); }));

  // Turning on fails while the service refuses, and says so under the row.
  service_.fail_next("POST", "/space", ScriptedReply::json(503, R"({"error":"unavailable"})"));
  desk.host->click("turn-on-sync-button");
  ASSERT_TRUE(desk.until([&] { return desk.p().turn_on_error && !desk.p().is_turning_on; }));
  EXPECT_TRUE(desk.shows_text(*desk.p().turn_on_error));
  EXPECT_TRUE(desk.shows("turn-on-sync-button"));

  // Then it works: the fresh key comes first, above the status.
  desk.host->click("turn-on-sync-button");
  ASSERT_TRUE(desk.until([&] { return desk.shows("sync-recovery-key") && desk.shows("sync-status"); }));
  const std::string key = *desk.state().new_recovery_key;
  EXPECT_FALSE(desk.p().turn_on_error);
  EXPECT_TRUE(desk.shows_text(key));
  EXPECT_TRUE(desk.reads_out(key));
  EXPECT_LT(desk.host->of("sync-recovery-key").top(), desk.host->of("sync-status").top());
  desk.host->click("copy-recovery-key");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), key);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint").toStdString(),
            "secret");
  desk.host->click("recovery-key-saved");
  ASSERT_TRUE(desk.until([&] { return !desk.shows("sync-recovery-key"); }));
  EXPECT_FALSE(desk.state().new_recovery_key);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

  // A second computer joins with the code the first shows.
  Computer laptop(service_);
  ASSERT_TRUE(laptop.until([&] { return laptop.shows("join-sync"); }));
  laptop.host->click("join-sync");
  ASSERT_TRUE(both(desk, laptop, [&] { return !desk.state().join_requests.empty(); }));
  const std::string pairing = desk.state().join_requests.front().pairing_id;
  ASSERT_TRUE(desk.until([&] { return desk.shows("show-sync-code-" + pairing); }));
  desk.host->click("show-sync-code-" + pairing);
  ASSERT_TRUE(both(desk, laptop, [&] {
    return desk.state().add_device_step.kind == AddDeviceStep::Kind::ShowingCode &&
           laptop.state().join_step.kind == JoinStep::Kind::EnterCode;
  }));
  const std::string code = desk.state().add_device_step.code;
  // The state comes first; the window shows it in a later frame.
  ASSERT_TRUE(desk.until([&] { return desk.shows_text(code); }));
  EXPECT_TRUE(desk.reads_out(code)) << "a screen reader cannot read the code out";
  EXPECT_TRUE(desk.shows("cancel-adding-sync-device"));
  laptop.host->frame();
  ASSERT_TRUE(laptop.shows("sync-code"));
  laptop.host->click("sync-code");
  laptop.host->type(code);  // as shown, with its space
  // A second Enter while the first code is checked is refused by the core.
  service_.slow_next("POST", "/pairings/" + pairing + "/answer", 600ms);
  laptop.host->press("enter");
  laptop.host->press("enter");
  ASSERT_TRUE(laptop.until([&] { return laptop.p().code_error == "A code is already being checked."; }));
  ASSERT_TRUE(both(desk, laptop, [&] {
    return desk.state().add_device_step.kind == AddDeviceStep::Kind::Approved &&
           laptop.state().phase.kind == Kind::On;
  }));
  EXPECT_EQ(count_requests(service_, "POST", "/pairings/" + pairing + "/answer"), 1u);
  ASSERT_TRUE(laptop.until([&] { return !laptop.p().code_error && laptop.shows("sync-status"); }));
  ASSERT_TRUE(laptop.until([&] { return !laptop.this_device_id().empty(); }));
  const std::string laptop_id = laptop.this_device_id();
  ASSERT_TRUE(desk.until([&] { return desk.shows("sync-device-" + laptop_id); }));
  EXPECT_TRUE(desk.until([&] { return desk.host->text_starting("Added ").has_value(); }));

  // A code typed when nothing waits for one.
  laptop.page().update(laptop.host->app(), [&](SyncPage& p, auto& cx) {
    p.code_input.update(cx.app(), [](auto& input, auto& icx) { input.set_text("123456", icx); });
    p.enter_code(cx);
  });
  ASSERT_TRUE(laptop.until([&] { return laptop.p().code_error.has_value(); }));
  EXPECT_EQ(*laptop.p().code_error, "No device is waiting for a code.");

  // A third computer asks and is declined.
  Computer tablet(service_);
  ASSERT_TRUE(tablet.until([&] { return tablet.shows("join-sync"); }));
  tablet.host->click("join-sync");
  std::string declined;
  ASSERT_TRUE(both(desk, tablet, [&] {
    for (const auto& r : desk.state().join_requests) declined = r.pairing_id;
    return !declined.empty() && desk.shows("decline-sync-device-" + declined);
  }));
  desk.host->click("decline-sync-device-" + declined);
  ASSERT_TRUE(both(desk, tablet, [&] {
    return desk.state().join_requests.empty() && tablet.state().join_step.kind == JoinStep::Kind::Failed;
  }));
  tablet.host->frame();
  EXPECT_TRUE(tablet.shows_text(tablet.state().join_step.message));
  EXPECT_TRUE(tablet.shows("join-sync"));

  // It joins with the recovery key instead, typed in lower case without hyphens.
  std::string typed;
  for (char c : key)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  service_.fail_next("POST", "/devices/recover", ScriptedReply::json(500, R"({"error":"internal"})"));
  tablet.host->click("sync-recovery-key");
  tablet.host->type(typed);
  tablet.host->click("recover-sync");
  ASSERT_TRUE(tablet.until([&] { return tablet.p().recovery_error && !tablet.p().is_recovering; }));
  EXPECT_TRUE(tablet.shows_text(*tablet.p().recovery_error));
  EXPECT_EQ(tablet.p().recovery_key_input.read(tablet.host->app()).text(), "");
  tablet.host->click("sync-recovery-key");
  tablet.host->type(typed);
  tablet.host->press("enter");
  ASSERT_TRUE(tablet.until([&] {
    return !tablet.p().is_recovering && tablet.state().phase.kind == Kind::On && tablet.shows("sync-status");
  }));
  EXPECT_FALSE(tablet.p().recovery_error);
  EXPECT_EQ(tablet.p().recovery_key_input.read(tablet.host->app()).text(), "");

  // Removing the laptop: a refusal first, then the removal.
  desk.reopen_tab();
  ASSERT_TRUE(desk.until([&] { return desk.shows("remove-sync-device-" + laptop_id); }));
  service_.fail_next("DELETE", "/devices/" + laptop_id, ScriptedReply::json(500, R"({"error":"internal"})"));
  desk.host->click("remove-sync-device-" + laptop_id);
  EXPECT_TRUE(desk.until([&] { return desk.host->text_starting("Remove ").has_value(); }));
  desk.host->answer(0);
  ASSERT_TRUE(desk.until([&] { return desk.p().remove_error.has_value(); }));
  EXPECT_TRUE(desk.shows_text(*desk.p().remove_error));
  desk.host->click("remove-sync-device-" + laptop_id);
  desk.host->answer(0);
  ASSERT_TRUE(desk.until([&] { return !desk.p().remove_error && !desk.shows("sync-device-" + laptop_id); }));
  // The laptop learns of it when its page asks again.
  laptop.reopen_tab();
  ASSERT_TRUE(laptop.until([&] { return laptop.shows("sync-departure"); }));
  EXPECT_TRUE(laptop.shows_text("Sync stopped on this computer"));

  // A new recovery key: refused once, then shown first again.
  desk.reopen_tab();
  ASSERT_TRUE(desk.until([&] { return desk.shows("new-sync-recovery-key-button"); }));
  service_.fail_next("POST", "/recovery-key", ScriptedReply::json(500, R"({"error":"internal"})"));
  desk.host->click("new-sync-recovery-key-button");
  EXPECT_TRUE(desk.shows_text("Create a new recovery key?"));
  desk.host->answer(0);
  ASSERT_TRUE(desk.until([&] { return desk.p().replace_key_error.has_value(); }));
  EXPECT_TRUE(desk.shows_text(*desk.p().replace_key_error));
  desk.host->click("new-sync-recovery-key-button");
  desk.host->answer(0);
  ASSERT_TRUE(desk.until([&] { return desk.state().new_recovery_key && desk.shows("sync-recovery-key"); }));
  EXPECT_NE(*desk.state().new_recovery_key, key);
  EXPECT_FALSE(desk.p().replace_key_error);
  desk.host->click("recovery-key-saved");
  ASSERT_TRUE(desk.until([&] { return !desk.shows("sync-recovery-key"); }));

  // Sync now: a failing pass shows its error under the status, the next clears it.
  service_.fail_next("GET", "/changes", ScriptedReply::json(500, R"({"error":"internal"})"));
  desk.host->click("sync-now");
  ASSERT_TRUE(desk.until([&] { return desk.state().last_error.has_value() && !desk.state().is_syncing; }));
  EXPECT_TRUE(desk.until([&] { return desk.shows_text(*desk.state().last_error); }));
  desk.host->click("sync-now");
  ASSERT_TRUE(desk.until(
      [&] { return !desk.state().last_error && desk.state().last_synced && !desk.state().is_syncing; }));
  EXPECT_TRUE(desk.until([&] { return desk.host->text_starting("Last synced").has_value(); }));

  // Pause and resume.
  desk.host->click("turn-off-sync-button");
  ASSERT_TRUE(desk.until([&] { return desk.shows("resume-sync-button"); }));
  desk.host->click("resume-sync-button");
  ASSERT_TRUE(desk.until([&] { return desk.shows("sync-status"); }));

  // The removed laptop starts the space over: refused once, then done.
  ASSERT_TRUE(laptop.until([&] { return laptop.shows("start-sync-over-button"); }));
  service_.fail_next("DELETE", "/space", ScriptedReply::json(500, R"({"error":"internal"})"));
  laptop.host->click("start-sync-over-button");
  EXPECT_TRUE(laptop.shows_text("Start Tavrin Sync over?"));
  laptop.host->answer(0);
  ASSERT_TRUE(laptop.until([&] { return laptop.p().start_over_error.has_value(); }));
  EXPECT_TRUE(laptop.shows_text(*laptop.p().start_over_error));
  const auto old_space = service_.space_id(kAccount);
  laptop.host->click("start-sync-over-button");
  laptop.host->answer(0);
  ASSERT_TRUE(
      laptop.until([&] { return !laptop.p().start_over_error && laptop.shows("turn-on-sync-button"); }));
  EXPECT_NE(service_.space_id(kAccount), old_space);
  // The desk hears that the space was started over.
  desk.reopen_tab();
  ASSERT_TRUE(desk.until([&] { return desk.shows("sync-departure"); }, 15s));
}

}  // namespace
}  // namespace tavrin::testing
