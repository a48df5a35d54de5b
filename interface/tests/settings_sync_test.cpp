// The Sync page rendered from scripted sync states on a real core that runs
// without sync (the page's actions then meet the core's refusal): the groups
// of every phase, the controls' labels and enabling, the error fields and
// their prompts, the texts, and gallery pictures of every phase.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cstdlib>
#include <filesystem>

#include "core/support/log.h"
#include "core/support/time.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/settings/sync/parts.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/tests/settings_fixture.h"
#include "interface/ui/confirmation_dialog.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
namespace parts = features::settings::sync::parts;
using features::settings::sync::SyncPage;
using tavrin_core::support::log::Capture;
using tavrin_core::sync::state::AddDeviceStep;
using tavrin_core::sync::state::JoinStep;
using tavrin_core::sync::state::SyncDevice;
using tavrin_core::sync::state::SyncPhase;
using tavrin_core::sync::state::SyncState;
using Kind = SyncPhase::Kind;

// This is 2025-06-15 15:06:40 UTC, so the "2025-06-15T10:00:00Z" used in the gallery lies a little
// over five hours before it. Moving this value means checking each expected text that holds a
// literal date.
constexpr std::int64_t kNow = 1'750'000'000;  // a fixed wall clock for the relative texts
// The same sentence is expected in two roles: as the notice when there is no sync state, and as
// the error the core returns for an action. The logging test spells it out again inside its
// message, so both must change together.
constexpr const char* kCannotSync = "This copy of Tavrin can't run sync.";

// Leaves all other fields at their defaults, so a test sets just what its case is about: no key,
// no devices, no requests, not enrolled.
SyncState phase(Kind kind) {
  SyncState s;
  s.phase = SyncPhase::of(kind);
  return s;
}

// Takes the arguments in the order tests need them most, which differs from the struct: `removed`
// comes last here but stands before `this_device` in SyncDevice. A value in `removed` is what
// takes a device out of the page's list.
SyncDevice device(std::string id, std::string name, std::optional<std::string> last = std::nullopt,
                  bool this_device = false, std::optional<std::string> removed = std::nullopt) {
  return SyncDevice{std::move(id),   "account",          std::move(name),
                    std::move(last), std::move(removed), this_device};
}

// The dialog on the Sync tab of a core without sync, whose sync state the
// test writes into AppState itself.
struct SyncStand {
  // The order matters here. The prompt dialog and the fixed clock are installed before the Sync
  // tab is selected, so the page never draws a relative time from the real clock.
  explicit SyncStand(fw::Size size = {1100, 820}, bool dark = false, float scale = 1)
      : tz("TZ", "UTC"), host(home, size, dark, scale) {
    ui::confirmation_dialog::install(host.app());
    host.app().set_global(features::kit::WallClock{[] { return kNow; }});
    host.select_tab(SettingsTab::Sync);
  }
  fw::Entity<SyncPage> page() { return host.current_page<SyncPage>(); }
  // Replaces the whole sync state, where nullopt stands for a core that has none. The notify is
  // what tells the page to redraw, and settling afterwards lets callers look for elements at once.
  // The state is taken by value, so a test can keep its own copy, change one field and show it
  // again.
  void show(std::optional<SyncState> state) {
    host.state.update(host.app(), [&](state::AppState& s, fw::Context<state::AppState>& cx) {
      s.sync_state = std::move(state);
      cx.notify();
    });
    host.settle();
  }
  // Changes the page's own fields, such as kept errors and running flags, which show() does not
  // touch. This puts the page into a condition directly, without running the action that would
  // lead there.
  template <class F>
  void edit(F fn) {
    page().update(host.app(), [&](SyncPage& p, fw::Context<SyncPage>& cx) {
      fn(p, cx);
      cx.notify();
    });
    host.frame();
  }
  // Looks the page up on each call instead of keeping it, so waits that call this in a loop read
  // current values.
  const SyncPage& p() { return page().read(host.app()); }
  bool has(const fw::ElementId& id) { return host.find(id).has_value(); }

  // Declaration order is part of the setup: the time zone is set before the host exists, and the
  // home folder is there when the host is built from it. Destruction runs the other way, so the
  // host goes first, while its folder and environment still stand.
  tavrin_testing::ScopedEnv tz;
  tavrin_testing::CoreHome home;
  SettingsHost host;
};

// Calls the text functions directly, with no window or core. The zone is pinned to UTC so that the
// machine's own zone cannot shift a relative text.
TEST(SyncPageTexts, StatusLastSyncFailingChangesAndNames) {
  tavrin_testing::ScopedEnv tz("TZ", "UTC");
  struct Status {
    std::uint32_t waiting;
    std::optional<std::int64_t> last;
    std::string expected;
  };
  // With nothing waiting the first sentence is left out, and one change is singular. A time in the
  // future reads as "now", as with kNow + 3600, so clocks that disagree never give a negative age.
  // 180 seconds become 3 minutes, and 86400 seconds become "yesterday".
  for (const auto& c : std::vector<Status>{
           {0, std::nullopt, "Not synced yet."},
           {1, std::nullopt, "1 change waiting to sync. Not synced yet."},
           {2, std::nullopt, "2 changes waiting to sync. Not synced yet."},
           {0, kNow, "Last synced now."},
           {0, kNow - 86400, "Last synced yesterday."},
           {3, kNow + 3600, "3 changes waiting to sync. Last synced now."},
           {0, kNow - 180, "Last synced 3 minutes ago."},
       })
    EXPECT_EQ(parts::status_description(c.waiting, c.last, kNow), c.expected) << c.waiting;

  // Despite its name this is 7200 seconds before kNow, which is why "Synced 2 hours ago" is
  // expected below.
  const std::string now_text =
      tavrin_core::support::format_rfc3339(tavrin_core::support::UtcTime(std::chrono::seconds(kNow - 7200)));
  struct Last {
    std::optional<std::string> text;
    std::string expected;
  };
  // Text that is absent, empty, not a date or without an offset counts as never synced, since no
  // moment can be worked out from it. The 2099 entry has an offset, so it parses, and being in the
  // future it reads as "now".
  for (const auto& c : std::vector<Last>{{std::nullopt, "Hasn't synced yet"},
                                         {"", "Hasn't synced yet"},
                                         {"yesterday", "Hasn't synced yet"},
                                         {"2025-06-15T10:00:00", "Hasn't synced yet"},  // no offset
                                         {now_text, "Synced 2 hours ago"},
                                         {"2099-01-01T00:00:00+02:00", "Synced now"}})
    EXPECT_EQ(parts::last_synced(c.text, kNow), c.expected) << c.text.value_or("(none)");

  // The id is cut to its first eight characters, enough to tell records apart in one line, while a
  // shorter id such as "abc" stays whole.
  EXPECT_EQ(parts::failing_change("prompts", "0b9d2f7e-8c3a-4d61-9e55-2a7c1f0b3d4e", "bad record"),
            "prompts 0b9d2f7e: bad record");
  EXPECT_EQ(parts::failing_change("prompts", "abc", "bad record"), "prompts abc: bad record");
  // Nine two-byte letters come out as eight, so the cut counts characters. Cutting at eight bytes
  // would leave four letters here, and an odd byte limit would split one.
  EXPECT_EQ(parts::failing_change("dictionary", "ééééééééé", "x"), "dictionary éééééééé: x");
  // Without a kind the line starts at the id, with no leading space.
  EXPECT_EQ(parts::failing_change("", "5f1c0a9e27d4b3c8", "could not read the synced version: x"),
            "5f1c0a9e: could not read the synced version: x");

  // Control and text direction characters are dropped, because a direction override in a name
  // would reorder the words drawn around it.
  EXPECT_EQ(parts::shown_device_name("Desk\u202E\u0007top\u2066"), "Desktop");
  // Names are cut to 64 characters. In the next check the direction mark sits behind 70 letters,
  // so the result is the same 64. Accents and symbols pass through unchanged.
  EXPECT_EQ(parts::shown_device_name(std::string(70, 'a')), std::string(64, 'a'));
  EXPECT_EQ(parts::shown_device_name(std::string(70, 'a') + "\u200F"), std::string(64, 'a'));
  EXPECT_EQ(parts::shown_device_name("Café ☕"), "Café ☕");
}

TEST(SyncPage, WithoutASyncStateOnlyTheUnavailableNoticeShows) {
  SyncStand st;
  st.show(std::nullopt);
  EXPECT_TRUE(st.host.shows("Sync isn't available"));
  EXPECT_TRUE(st.host.shows(kCannotSync));
  EXPECT_TRUE(st.has("sync-notice"));
  // These ids come from different groups: turning on, joining, the running status and the fresh
  // key. Their absence shows that the notice stands in for the page's usual controls.
  for (const char* id : {"turn-on-sync-button", "join-sync", "sync-now", "recovery-key-saved"})
    EXPECT_FALSE(st.has(id)) << id;
}

// Every phase, as groups and controls.
TEST(SyncPage, EachPhaseShowsItsGroupsInOrder) {
  // One stand serves all the cases, so the `hidden` lists also catch a group left behind by the
  // phase before. The page's own fields carry over from case to case as well.
  SyncStand st;
  struct Case {
    std::string name;
    // A function, so that each case can build its state in several steps right where it is listed.
    std::function<SyncState()> state;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases = {
      {"checking",
       [] { return phase(Kind::Checking); },
       {"sync-checking"},
       {"sync-recovery-key"},
       {"Checking sync…"}},
      {"checking with a fresh key",
       [] {
         auto s = phase(Kind::Checking);
         // The key group depends on this field and not on the phase, so it shows even while sync
         // is still being checked.
         s.new_recovery_key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ";
         return s;
       },
       {"sync-recovery-key", "copy-recovery-key", "recovery-key-saved", "sync-checking"},
       {},
       {"Save your recovery key", "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ", "Copy Key", "I Saved It"}},
      {"server notice, enrolled",
       [] {
         auto s = phase(Kind::ServerNotice);
         // Enrolment picks the wording. An enrolled computer is told that sync is paused and its
         // changes wait, while one that never joined is told that sync isn't available yet.
         s.is_enrolled = true;
         return s;
       },
       {"sync-notice"},
       {},
       {"Tavrin Sync is paused",
        "The server isn't offering sync right now. Your changes stay on this computer and sync when it's "
        "back."}},
      {"server notice, not enrolled",
       [] { return phase(Kind::ServerNotice); },
       {"sync-notice"},
       {},
       {"Tavrin Sync isn't available yet"}},
      {"off",
       [] { return phase(Kind::Off); },
       {"turn-on-sync", "turn-on-sync-button"},
       {"sync-departure"},
       {"Turn On"}},
      {"off after removal",
       [] {
         auto s = phase(Kind::Off);
         // The notice brings up the departure group above the offer to turn on. The plain "off"
         // case has no notice and must not show that group.
         s.notice = "This device was removed from Tavrin Sync. It kept its data.";
         return s;
       },
       {"sync-departure", "turn-on-sync"},
       {},
       {"Sync stopped on this computer", "This device was removed from Tavrin Sync. It kept its data."}},
      {"paused",
       [] { return phase(Kind::Paused); },
       {"resume-sync", "resume-sync-button"},
       {"turn-on-sync"},
       {"Tavrin Sync is off on this computer"}},
      {"failed",
       [] {
         SyncState s;
         s.phase = SyncPhase::failed("The sync service answered 503.");
         return s;
       },
       {"sync-failed", "sync-try-again"},
       {"sync-status"},
       {"Couldn't reach Tavrin Sync", "The sync service answered 503.", "Try Again"}},
      {"on, syncing, with failures",
       [] {
         auto s = phase(Kind::On);
         s.is_enrolled = true;
         // A running pass takes over the status line, so "Syncing…" is expected although four
         // changes are pending. The last error stays visible meanwhile.
         s.is_syncing = true;
         s.pending_changes = 4;
         s.last_error = "The sync service answered 500.";
         s.failing_changes = {{"prompts", "0b9d2f7e-8c3a-4d61-9e55-2a7c1f0b3d4e", "could not decrypt"}};
         // Three kinds of row: this computer gets a suffix and no remove button, another device
         // gets a remove button, and a device with a removal time gets no row at all.
         s.devices = {device("d1", "Desk", std::nullopt, true), device("d2", "Laptop"),
                      device("d3", "Old", std::nullopt, false, "2025-01-01T00:00:00Z")};
         return s;
       },
       {"sync-status", "sync-now", "new-sync-recovery-key-button", "turn-off-sync-button", "sync-devices",
        "sync-device-d1", "sync-device-d2", "remove-sync-device-d2", "add-sync-device"},
       {"sync-device-d3", "remove-sync-device-d1"},
       {"Syncing…", "The sync service answered 500.", "prompts 0b9d2f7e: could not decrypt",
        "Desk (this computer)", "Laptop", "Hasn't synced yet"}},
      {"on, two requests, one showing its code",
       [] {
         auto s = phase(Kind::On);
         s.is_enrolled = true;
         s.pending_changes = 1;
         s.devices = {device("d1", "Desk", std::nullopt, true)};
         s.join_requests = {{"p1", "Laptop"}, {"p2", "Tablet"}};
         // The step belongs to request p1 through its pairing id. That request shows the code and
         // a cancel button, while p2 keeps its own button for showing a code. With requests on the
         // page the general "add a device" row gives way.
         s.add_device_step = AddDeviceStep::showing_code("p1", "Laptop", "123 456");
         return s;
       },
       {"sync-join-request-p1", "sync-join-request-p2", "decline-sync-device-p1", "show-sync-code-p2",
        "cancel-adding-sync-device"},
       {"add-sync-device"},
       {"1 change waiting to sync. Not synced yet.", "Add “Laptop” to Tavrin Sync?", "123 456",
        "Enter this code on Laptop", "Waiting for Laptop…"}},
      {"on, device added",
       [] {
         auto s = phase(Kind::On);
         s.is_enrolled = true;
         // No device list is given, so the success text does not wait for the new device to appear
         // in it.
         s.add_device_step = AddDeviceStep::approved("Laptop");
         return s;
       },
       {"add-sync-device"},
       {"cancel-adding-sync-device"},
       {"Added Laptop. It's syncing now."}},
      {"on, the added device removed since",
       [] {
         auto s = phase(Kind::On);
         s.is_enrolled = true;
         s.devices = {device("d1", "Desk", std::nullopt, true),
                      device("d2", "Laptop", std::nullopt, false, "2025-01-01T00:00:00Z")};
         // The step still says approved, but the Laptop in the list has a removal time. The page
         // then goes back to the instructions, since "It's syncing now" would no longer be true.
         s.add_device_step = AddDeviceStep::approved("Laptop");
         return s;
       },
       {"add-sync-device"},
       {"sync-device-d2"},
       {"On your other computer, open Settings, then Sync, and choose Join. Its request appears here."}},
      {"on, adding failed",
       [] {
         auto s = phase(Kind::On);
         s.is_enrolled = true;
         // A failed attempt shows its message together with the instructions, so the user can
         // begin again from there.
         s.add_device_step = AddDeviceStep::failed("The code was wrong.");
         return s;
       },
       {"add-sync-device"},
       {},
       {"The code was wrong.",
        "On your other computer, open Settings, then Sync, and choose Join. Its request appears here."}},
      {"join, idle, with other devices",
       [] {
         auto s = phase(Kind::Join);
         // Desk is the device that could help here: d2 is this computer and d3 has been removed.
         // Its line joins the name and the last sync text with a dot.
         s.devices = {device("d1", "Desk", std::nullopt, false), device("d2", "Me", std::nullopt, true),
                      device("d3", "Gone", std::nullopt, false, "2025-01-01T00:00:00Z")};
         return s;
       },
       {"join-tavrin-sync", "join-sync", "sync-recovery-key", "recover-sync", "start-sync-over-button"},
       {"sync-code", "cancel-joining-sync"},
       {"Join from another device", "Desk · Hasn't synced yet", "Use your recovery key", "Start over"}},
      {"join, waiting for a code",
       [] {
         auto s = phase(Kind::Join);
         // Once the request is out, cancel replaces the join button. The code input waits for the
         // next step, when another device really shows a code.
         s.join_step = JoinStep::of(JoinStep::Kind::WaitingForCode);
         return s;
       },
       {"cancel-joining-sync"},
       {"join-sync", "sync-code"},
       {"Waiting for a device to show a code…"}},
      {"join, enter the code",
       [] {
         auto s = phase(Kind::Join);
         s.join_step = JoinStep::enter_code("Desk");
         return s;
       },
       {"sync-code", "enter-sync-code", "cancel-joining-sync"},
       {"join-sync"},
       {"Enter the code that Desk shows."}},
      {"join, failed",
       [] {
         auto s = phase(Kind::Join);
         // A failed join returns to the join button with the reason beside it, so trying again
         // needs no other step.
         s.join_step = JoinStep::failed("The other device declined.");
         return s;
       },
       {"join-sync"},
       {"sync-code"},
       {"The other device declined."}},
  };
  // The trace names the case in each failure, which the ids alone would not, as several cases
  // share them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st.show(c.state());
    for (const auto& id : c.shown) EXPECT_TRUE(st.has(id)) << id;
    for (const auto& id : c.hidden) EXPECT_FALSE(st.has(id)) << id;
    for (const auto& text : c.texts) EXPECT_TRUE(st.host.shows(text)) << text;
  }
}

TEST(SyncPage, TheFreshKeyComesFirstAndDisablesCreateNewKey) {
  SyncStand st;
  auto s = phase(Kind::On);
  s.is_enrolled = true;
  s.new_recovery_key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ";
  st.show(s);
  // Presence is asserted first because the position checks below mean nothing for an element that
  // was not drawn.
  ASSERT_TRUE(st.has("sync-recovery-key") && st.has("sync-status") && st.has("sync-devices"));
  EXPECT_LT(st.host.of("sync-recovery-key").top(), st.host.of("sync-status").top());
  EXPECT_LT(st.host.of("sync-status").top(), st.host.of("sync-devices").top());
  // Create New Key does nothing while a key is shown.
  st.host.click("new-sync-recovery-key-button");
  // Proves little alone, so the same click is repeated below without the key and must open the
  // prompt. The key is then shown to be what held it back.
  EXPECT_FALSE(st.host.window->has_prompt());
  s.new_recovery_key.reset();
  st.show(s);
  st.host.click("new-sync-recovery-key-button");
  EXPECT_TRUE(st.host.window->has_prompt());
  EXPECT_TRUE(st.host.shows("Create a new recovery key?"));
  // Answer 1 is cancel, so the prompt is closed without starting the replacement.
  st.host.answer(1);
}

// The core runs without sync: each kept error shows where its action lives.
TEST(SyncPage, ActionsThatKeepTheirErrorShowTheCoresRefusal) {
  SyncStand st;
  // The phase is chosen for its controls: the turn-on button is drawn in Off, the start-over and
  // recovery controls in Join, and the device rows in On.
  st.show(phase(Kind::Off));
  st.host.click("turn-on-sync-button");
  // The answer arrives later than the click, so the wait covers both the flag going down and the
  // error being set.
  ASSERT_TRUE(st.host.pump([&] { return !st.p().is_turning_on && st.p().turn_on_error; }));
  EXPECT_EQ(*st.p().turn_on_error, kCannotSync);
  EXPECT_TRUE(st.host.shows(kCannotSync));

  // Cancel, and a prompt closed without an answer, leave the old error.
  st.show(phase(Kind::Join));
  // Planted by hand so that "left alone" can be told apart from "cleared" and from "replaced by
  // the refusal".
  st.edit([](SyncPage& p, auto&) { p.start_over_error = "earlier failure"; });
  st.host.click("start-sync-over-button");
  EXPECT_TRUE(st.host.shows("Start Tavrin Sync over?"));
  st.host.answer(1);
  // The condition is never true, so this simply runs the app for 200 ms. A refusal wrongly
  // triggered by the cancelled prompt would have that time to arrive and overwrite the old error.
  st.host.pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(st.p().start_over_error, "earlier failure");
  EXPECT_TRUE(st.host.shows("earlier failure"));
  // Confirming keeps the old error until the new result replaces it.
  st.host.click("start-sync-over-button");
  st.host.answer(0);
  // Waits for the new text and not just for an error, because "earlier failure" is already there
  // and would end the wait at once.
  ASSERT_TRUE(st.host.pump([&] { return st.p().start_over_error == std::string(kCannotSync); }));

  // The recovery key: blank input does nothing; a refusal keeps no key in the input.
  st.host.click("sync-recovery-key");
  st.host.type("   ");
  st.host.press("enter");
  EXPECT_FALSE(st.p().is_recovering);
  EXPECT_FALSE(st.p().recovery_error);
  st.host.type("abcd");
  st.host.press("enter");
  // The flag falls when the refusal is in. By then the error is set and the typed key is gone from
  // the input.
  ASSERT_TRUE(st.host.pump([&] { return !st.p().is_recovering; }));
  EXPECT_EQ(st.p().recovery_error, std::string(kCannotSync));
  EXPECT_EQ(st.p().recovery_key_input.read(st.host.app()).text(), "");

  // Removing a device, confirmed.
  auto on = phase(Kind::On);
  on.is_enrolled = true;
  // Two devices are needed, because this computer's own row has no remove button.
  on.devices = {device("d1", "Desk", std::nullopt, true), device("d2", "Laptop")};
  st.show(on);
  st.host.click("remove-sync-device-d2");
  EXPECT_TRUE(st.host.shows("Remove Laptop from Tavrin Sync?"));
  st.host.answer(0);
  ASSERT_TRUE(st.host.pump([&] { return st.p().remove_error.has_value(); }));
  EXPECT_TRUE(st.host.shows(kCannotSync));
}

// Actions whose failure is not kept are logged.
TEST(SyncPage, OtherActionsOnlyLogTheirFailure) {
  SyncStand st;
  // Starts after the stand is built, so records written while the page opened are not counted.
  Capture capture;
  auto on = phase(Kind::On);
  on.is_enrolled = true;
  st.show(on);
  st.host.click("sync-now");
  st.host.click("turn-off-sync-button");
  // Counts afresh over everything captured on each call, so it can be polled. The whole message
  // must match, which keeps other records of the same log target out.
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& r : capture.records_for("tavrin::features::settings::sync"))
      if (r.message == "sync command failed: This copy of Tavrin can't run sync.") ++n;
    return n;
  };
  // Sync Now and Turn Off (the page's own refresh ran before the capture).
  ASSERT_TRUE(st.host.pump([&] { return failures() >= 2; }));
  // Neither action has a place on the page for its error, so the refusal must not turn up there.
  EXPECT_FALSE(st.host.shows(kCannotSync));
}

TEST(SyncPage, CopyKeyOffersTheSecretHintAndClearsTheClipboardAfterItsLimit) {
  SyncStand st;
  auto s = phase(Kind::On);
  s.is_enrolled = true;
  s.new_recovery_key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ";
  st.show(s);
  st.host.click("copy-recovery-key");
  EXPECT_TRUE(st.host.shows("Copied"));
  auto* clipboard = QGuiApplication::clipboard();
  // Guards the dereference of the same pointer two lines below.
  ASSERT_TRUE(clipboard->mimeData());
  EXPECT_EQ(clipboard->text().toStdString(), *s.new_recovery_key);
  // Clipboard managers that know this hint keep the entry out of their history, where the key
  // would outlive the clearing checked next.
  EXPECT_EQ(clipboard->mimeData()->data("x-kde-passwordManagerHint").toStdString(), "secret");
  // The app's clock is moved by hand, so no real minute passes. The key is still there at 59
  // seconds and gone at 61, which places the limit between the two.
  st.host.app().advance_clock(std::chrono::seconds(59));
  st.host.frame();
  EXPECT_EQ(clipboard->text().toStdString(), *s.new_recovery_key);
  st.host.app().advance_clock(std::chrono::seconds(2));
  st.host.frame();
  EXPECT_TRUE(clipboard->text().isEmpty());

  // Something else copied meanwhile is left alone.
  st.host.click("copy-recovery-key");
  // The time limit still runs out for the key copied before, but by then the clipboard holds other
  // text. Clearing without comparing would destroy what the user copied since.
  clipboard->setText("unrelated");
  st.host.app().advance_clock(std::chrono::seconds(61));
  st.host.frame();
  EXPECT_EQ(clipboard->text().toStdString(), "unrelated");

  // I Saved It clears the flag; the next fresh key reads "Copy Key" again.
  st.host.click("copy-recovery-key");
  // Saving clears the clipboard at once, without waiting for the time limit.
  st.host.click("recovery-key-saved");
  EXPECT_FALSE(st.p().copied_recovery_key);
  EXPECT_TRUE(clipboard->text().isEmpty());
  // Showing the same key again stands for the next fresh one. Had the copied flag survived, the
  // button would still read "Copied".
  st.show(s);
  EXPECT_TRUE(st.host.shows("Copy Key"));
}

TEST(SyncPage, TheCodeAndKeyButtonsFollowTheTypedText) {
  SyncStand st;
  auto s = phase(Kind::Join);
  s.join_step = JoinStep::enter_code("Desk");
  st.show(s);
  // Planted so that an attempt with blank text would be noticed: a real submission would replace
  // or clear it.
  st.edit([](SyncPage& p, auto&) { p.code_error = "earlier"; });
  EXPECT_TRUE(st.host.shows("earlier"));
  // Blank text: the button and Enter do nothing, and the old error stays.
  st.host.click("sync-code");
  st.host.type("  ");
  st.host.press("enter");
  st.host.click("enter-sync-code");
  EXPECT_EQ(st.p().code_error, "earlier");
  // A leftover error is not shown outside the code step.
  s.join_step = JoinStep::of(JoinStep::Kind::WaitingForCode);
  // The error is still in the page's field and is merely not drawn, as this step has no code input
  // to put it under.
  st.show(s);
  EXPECT_FALSE(st.host.shows("earlier"));
  // While a recovery runs its button reads "Joining…" and a second Enter is ignored.
  st.edit([](SyncPage& p, auto&) { p.is_recovering = true; });
  st.host.click("sync-recovery-key");
  st.host.type("abcd");
  EXPECT_TRUE(st.host.shows("Joining…"));
  st.host.press("enter");
  st.host.pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(st.p().recovery_error);
  // A submission empties the input, as the refusal test shows, so text that is still there means
  // the second Enter started nothing.
  EXPECT_EQ(st.p().recovery_key_input.read(st.host.app()).text(), "abcd");
  st.edit([](SyncPage& p, auto&) { p.is_recovering = false; });
  // The join button empties the code input and clears its error.
  s.join_step = JoinStep::of(JoinStep::Kind::Idle);
  st.show(s);
  st.host.click("join-sync");
  // Checked straight after the click with no waiting, so the old error and text must go when the
  // join starts and not when the core answers.
  EXPECT_FALSE(st.p().code_error);
  EXPECT_EQ(st.p().code_input.read(st.host.app()).text(), "");
}

// Writes ten states in two themes, twenty pictures in all, for people to look at. The test itself
// checks that each file was saved and compares no pixels.
TEST(SyncPageGallery, EveryPhaseLightAndDark) {
  const fs::path dir = fs::path(kBuildDir) / "gallery";
  fs::create_directories(dir);
  SyncState key_first = phase(Kind::On);
  key_first.is_enrolled = true;
  key_first.new_recovery_key = "K7QF-2MXD-9RTB-W4HA-PL3N-ZC8V-JE";
  key_first.devices = {device("d1", "Desk", std::nullopt, true)};
  SyncState on = phase(Kind::On);
  on.is_enrolled = true;
  on.pending_changes = 2;
  // Three hundred seconds before the fixed clock, so the picture shows the same relative time on
  // every run.
  on.last_synced = tavrin_core::support::UtcTime(std::chrono::seconds(kNow - 300));
  on.devices = {device("d1", "Desk", std::nullopt, true), device("d2", "Laptop", "2025-06-15T10:00:00Z")};
  on.join_requests = {{"p1", "Tablet"}};
  // A copy of the running state, because the code step refers to request p1 and that request has
  // to be in the list for the code to have a place.
  SyncState showing = on;
  showing.add_device_step = AddDeviceStep::showing_code("p1", "Tablet", "482 913");
  SyncState off = phase(Kind::Off);
  off.notice = "This device was removed from Tavrin Sync. It kept its data.";
  SyncState join = phase(Kind::Join);
  join.devices = {device("d1", "Desk", "2025-06-15T10:00:00Z")};
  SyncState enter = join;
  enter.join_step = JoinStep::enter_code("Desk");
  SyncState failed;
  failed.phase = SyncPhase::failed("The sync service answered 503.");
  SyncState notice = phase(Kind::ServerNotice);
  const std::vector<std::pair<std::string, SyncState>> shots = {{"checking", phase(Kind::Checking)},
                                                                {"notice", notice},
                                                                {"off", off},
                                                                {"join", join},
                                                                {"join-code", enter},
                                                                {"paused", phase(Kind::Paused)},
                                                                {"on", on},
                                                                {"on-code", showing},
                                                                {"on-key", key_first},
                                                                {"failed", failed}};
  for (bool dark : {false, true}) {
    // The theme is fixed when the stand is built, so each one needs its own. The states within a
    // theme share it and are drawn in turn.
    SyncStand st({1100, 820}, dark);
    for (const auto& [name, state] : shots) {
      st.show(state);
      const auto file = dir / fmt::format("settings-sync-{}-{}@1x.png", name, dark ? "dark" : "light");
      EXPECT_TRUE(st.host.h.image(*st.host.window).save(QString::fromStdString(file.string()), "PNG"))
          << file;
    }
  }
}

}  // namespace
}  // namespace tavrin::testing
