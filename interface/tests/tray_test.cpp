// The tray: the menu model, the glyphs, and the item served from the thread
// "tray" on a private session bus, seen by a host through D-Bus and driven
// by the real core (its snapshot, its update feed, its clipboard).

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/support/log.h"
#include "core/support/process.h"
#include "interface/features/menu_bar/menu.h"
#include "interface/platform/tray/bitmap.h"
#include "interface/platform/tray/linux/png.h"
#include "interface/platform/tray/linux/status_notifier_item.h"
#include "interface/tests/menu_bar_fixture.h"
#include "testing/dbus_session.h"
#include "testing/status_notifier.h"
#include "testing/x11_display.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using features::menu_bar::command::MenuBarCommand;
using features::menu_bar::menu::MenuBarEntry;
using features::menu_bar::menu::MenuBarMenu;
using menu_bar_testing::Shell;
using menu_bar_testing::ShellOptions;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::RecordingPhase;
using tavrin_core::state::SessionRecordingState;
using tavrin_core::state::UpdateState;
using tavrin_core::support::log::Capture;
namespace bitmap = platform::tray::bitmap;
namespace tray = platform::tray::linux;

// The menu as text: "-" for a separator, "(label)" for a disabled line.
std::vector<std::string> rows(const MenuBarMenu& menu) {
  // A disabled item is written like a status line, in parentheses, so the text alone can't tell
  // the two apart; tests that need the difference read the entry itself with std::get.
  std::vector<std::string> out;
  for (const auto& e : menu.entries) {
    if (const auto* s = std::get_if<MenuBarEntry::Status>(&e.value))
      out.push_back("(" + s->text + ")");
    else if (const auto* i = std::get_if<MenuBarEntry::Item>(&e.value))
      out.push_back(i->enabled ? i->label : "(" + i->label + ")");
    else
      out.push_back("-");
  }
  return out;
}

// Writes the layout fetched by a host in the same notation as the menu model, so one expected list
// serves for both. The separator test comes first, so the label and enabled flag of a separator
// row have no influence.
std::vector<std::string> rows(const std::vector<tavrin_testing::TrayMenuRow>& layout) {
  std::vector<std::string> out;
  for (const auto& r : layout)
    out.push_back(r.type == "separator" ? "-" : r.enabled ? r.label : "(" + r.label + ")");
  return out;
}

// The rows below the status line and any session entries. An idle menu has two rows before them,
// so "Copy Latest Transcription" has index 2 there and the update entry index 6.
const std::vector<std::string> kTail = {"Copy Latest Transcription", "Open Tavrin",    "-", "Settings",
                                        "Check for Updates...",      "Manage Account", "-", "Quit"};

// The head is taken by value and extended in place, so the caller's list is unchanged; the shared
// entry lists can be reused from case to case.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Runs a table of snapshots through MenuBarMenu::create and compares the whole menu as text, so an
// entry that is missing, added or out of order fails the case.
TEST(TrayMenu, TheStatusLineAndTheSessionEntriesFollowTheSnapshot) {
  struct Case {
    const char* what;
    RecordingPhase::Kind phase;
    bool session;
    SessionRecordingState state;
    // Goes into pending_utterance_saves. With the state Listening, 2 turns the status into
    // "Processing", while 1 with Speaking leaves "Speaking".
    std::uint32_t processing;
    std::vector<std::string> head;
  };
  // Both lists end with a separator because kTail, which is appended directly after them, begins
  // with an ordinary entry.
  const std::vector<std::string> session_entries = {"Pause Session", "Stop Session", "Session Settings", "-"};
  const std::vector<std::string> paused_entries = {"Resume Session", "Stop Session", "Session Settings", "-"};
  const std::vector<Case> cases = {
      {"idle", RecordingPhase::Idle, false, SessionRecordingState::Inactive, 0, {"(Ready)", "-"}},
      {"processing", RecordingPhase::Processing, false, SessionRecordingState::Inactive, 0, {"(Ready)", "-"}},
      {"error", RecordingPhase::Error, false, SessionRecordingState::Inactive, 0, {"(Ready)", "-"}},
      {"a single dictation",
       RecordingPhase::Recording,
       false,
       SessionRecordingState::Inactive,
       0,
       {"(Dictating)", "-"}},
      {"a session waiting", RecordingPhase::Recording, true, SessionRecordingState::Inactive, 0,
       joined({"(Session \u00b7 Session)", "-"}, session_entries)},
      {"listening", RecordingPhase::Recording, true, SessionRecordingState::Listening, 0,
       joined({"(Session \u00b7 Listening)", "-"}, session_entries)},
      {"listening, speech still processed", RecordingPhase::Recording, true, SessionRecordingState::Listening,
       2, joined({"(Session \u00b7 Processing)", "-"}, session_entries)},
      {"speaking", RecordingPhase::Recording, true, SessionRecordingState::Speaking, 1,
       joined({"(Session \u00b7 Speaking)", "-"}, session_entries)},
      {"paused", RecordingPhase::Recording, true, SessionRecordingState::PausedListening, 0,
       joined({"(Session \u00b7 Paused)", "-"}, paused_entries)},
      {"paused mid-utterance", RecordingPhase::Recording, true, SessionRecordingState::PausedSpeaking, 0,
       joined({"(Session \u00b7 Paused with transcription)", "-"}, paused_entries)},
      // A session that is being finished is no running dictation any more.
      {"a session finishing",
       RecordingPhase::Processing,
       true,
       SessionRecordingState::Inactive,
       1,
       {"(Ready)", "-"}},
  };
  // A fresh snapshot for each case keeps fields set by an earlier case from leaking into the next.
  for (const auto& c : cases) {
    AppStateSnapshot s;
    s.recording_phase = c.phase;
    s.is_session = c.session;
    s.session_recording_state = c.state;
    s.pending_utterance_saves = c.processing;
    const auto menu = MenuBarMenu::create(s);
    EXPECT_EQ(rows(menu), joined(c.head, kTail)) << c.what;
    // The flag depends on the phase and not on is_session: the finishing session has is_session
    // true but phase Processing, and so must not count as recording.
    EXPECT_EQ(menu.recording, c.phase == RecordingPhase::Recording) << c.what;
  }
}

// Checks label and command together, because the same row changes its action: it installs when an
// update is ready and goes back to checking after a failure.
TEST(TrayMenu, TheUpdateEntryFollowsTheUpdateState) {
  struct Case {
    UpdateState state;
    std::string row;
    MenuBarCommand command;
  };
  for (const auto& c : std::vector<Case>{
           {UpdateState::Idle, "Check for Updates...", MenuBarCommand::CheckForUpdates},
           {UpdateState::ready("1.0.71"), "Restart to Update", MenuBarCommand::InstallUpdate},
           {UpdateState::installing("1.0.71"), "(Updating\u2026)", MenuBarCommand::InstallUpdate},
           {UpdateState::failed("disk full"), "Check for Updates...", MenuBarCommand::CheckForUpdates}}) {
    AppStateSnapshot s;
    s.update = c.state;
    const auto menu = MenuBarMenu::create(s);
    // These snapshots are otherwise idle, so the update entry stands at 2 head rows + 4 rows of
    // kTail = index 6.
    EXPECT_EQ(rows(menu)[6], c.row) << c.row;
    // std::get throws if the entry is no Item, so this also proves the kind of row. While
    // installing, the command stays InstallUpdate and the row is merely disabled, hence the
    // parentheses in its text.
    EXPECT_EQ(std::get<MenuBarEntry::Item>(menu.entries[6].value).command, c.command) << c.row;
  }
}

// Starts from equal menus and changes one thing at a time, so each comparison shows that this one
// difference is noticed, or that a field outside the menu is not.
TEST(TrayMenu, MenusAreEqualOnlyWithTheSameEntriesAndRecordingFlag) {
  const auto idle = MenuBarMenu::create({});
  auto recording_only = idle;
  recording_only.recording = true;
  EXPECT_NE(idle, recording_only) << "a change of only the recording flag is a change";
  AppStateSnapshot other;
  other.session_title = "Notes";
  other.session_elapsed_seconds = 12;
  EXPECT_EQ(idle, MenuBarMenu::create(other)) << "fields the menu does not show change nothing";
  auto relabelled = idle;
  // Index 2 is the first entry after the status line and the separator, "Copy Latest
  // Transcription"; std::get needs an Item there.
  std::get<MenuBarEntry::Item>(relabelled.entries[2].value).label = "Copy";
  EXPECT_NE(idle, relabelled);
  auto disabled = idle;
  std::get<MenuBarEntry::Item>(disabled.entries[2].value).enabled = false;
  EXPECT_NE(idle, disabled);
}

// Pixel (x, y) of an RGBA image.
std::array<int, 4> at(const bitmap::Rgba& image, int x, int y) {
  // Pixels lie row by row, four bytes each. In an image 64 wide, (52, 52) starts at byte (52 * 64
  // + 52) * 4 = 13520. Nothing checks the range, so x and y must lie inside the image. The cast
  // makes the multiplication run in size_t.
  const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Samples single pixels whose place in the glyph is known. The first argument of tray_glyph picks
// black bars over white ones, the second adds the red disc.
TEST(TrayGlyphs, BarsForEachTaskbarAndTheRecordingDot) {
  const auto white = bitmap::tray_glyph(false, false);
  const auto black = bitmap::tray_glyph(true, false);
  ASSERT_EQ(white.width, 64);
  ASSERT_EQ(white.height, 64);
  // The middle of the second bar (x 16..23, y 4..59), the gap beside it and
  // the space above the first bar (y 16..47).
  EXPECT_EQ(at(white, 20, 32), (std::array{255, 255, 255, 255}));
  EXPECT_EQ(at(black, 20, 32), (std::array{0, 0, 0, 255}));
  EXPECT_EQ(at(white, 14, 32)[3], 0);
  EXPECT_EQ(at(white, 8, 10)[3], 0);
  EXPECT_EQ(at(white, 8, 20)[3], 255);
  // Rounded ends: the corner pixel of a bar is only partly covered.
  EXPECT_GT(at(white, 18, 4)[3], 0);
  // The two bounds accept an alpha from 1 to 199, which excludes both a square corner (255) and
  // one cut away completely (0).
  EXPECT_LT(at(white, 18, 4)[3], 200);

  const auto recording = bitmap::tray_glyph(false, true);
  // A red disc of diameter 24 in the bottom-right corner: pure red at its
  // centre (52, 52), over the last bar's end as well.
  EXPECT_EQ(at(recording, 52, 52), (std::array{255, 0, 0, 255}));
  // The centre of this pixel is 7.5 from the disc's centre in both directions, about 10.6 in all,
  // which is inside the radius of 12.
  EXPECT_EQ(at(recording, 59, 59), (std::array{255, 0, 0, 255}));
  EXPECT_EQ(at(recording, 39, 52)[3], 0) << "the disc starts at x = 40";
  EXPECT_EQ(at(recording, 20, 32), at(white, 20, 32)) << "the rest of the glyph is unchanged";
  EXPECT_EQ(at(bitmap::tray_glyph(true, true), 52, 52), (std::array{255, 0, 0, 255}));

  // ARGB byte order: each pixel rotated right by one byte.
  const auto argb = bitmap::to_argb(recording);
  // The same offset as in at(), but into the reordered bytes: the red pixel 255, 0, 0, 255 in RGBA
  // must read 255, 255, 0, 0 with alpha first.
  const std::size_t centre = (52 * 64 + 52) * 4;
  EXPECT_EQ((std::array<int, 4>{argb[centre], argb[centre + 1], argb[centre + 2], argb[centre + 3]}),
            (std::array{255, 255, 0, 0}));
}

TEST(TrayGlyphs, DotsAreAntialiasedDiscsAndRoundTripAsPng) {
  // A disc of radius 5 fills the 10 x 10 image from edge to edge, so its centre is (5, 5) and the
  // border pixels are partly covered. For (0, 5), 0.47 * 255 is cut down to an alpha of 120.
  const auto dot = bitmap::dot(10, 10, 5.0f, {0x34, 0xC7, 0x59});
  EXPECT_EQ(at(dot, 5, 5), (std::array{0x34, 0xC7, 0x59, 255}));
  // The centre of the corner pixel is sqrt(4.5² + 4.5²) = 6.36 from the middle, more than the
  // radius of 5 by over a pixel, so no coverage is left.
  EXPECT_EQ(at(dot, 0, 0)[3], 0) << "the corner is outside the disc";
  // At (0, 5) the centre of the pixel is 4.53 from the disc's centre: 0.47 covered.
  EXPECT_EQ(at(dot, 0, 5)[3], static_cast<int>((5.0f - std::sqrt(4.5f * 4.5f + 0.5f * 0.5f)) * 255.0f));
  auto png = tray::png::encode(dot);
  ASSERT_TRUE(png);
  auto decoded = tray::png::decode(*png);
  ASSERT_TRUE(decoded);
  // The whole image is compared, so the partly transparent border pixels must come back with their
  // exact colour and alpha too.
  EXPECT_EQ(*decoded, dot);
  // Bytes that are no PNG give an empty result instead of an image.
  EXPECT_FALSE(tray::png::decode(std::vector<unsigned char>{1, 2, 3}));
}

// A private bus with a watcher of our own, and the menus installed on a
// real core with the tray served on that bus.
class TrayOnBus : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests may use the bus
  // without checking it again.
  void SetUp() override {
    if (auto why = tavrin_testing::DbusSession::unavailable()) GTEST_SKIP() << *why;
    auto started = tavrin_testing::DbusSession::start(false);
    ASSERT_TRUE(started) << started.error();
    bus = std::move(*started);
  }

  // A failed ASSERT leaves just this helper, not the calling test. The watcher is then still null,
  // and the failure is already recorded.
  void start_watcher() {
    auto started = tavrin_testing::FakeStatusNotifierWatcher::start();
    ASSERT_TRUE(started) << started.error();
    watcher = std::move(*started);
  }

  // Needs the bus from SetUp. The address is written into the helper's own copy of the options and
  // replaces whatever the caller put there.
  void start_shell(ShellOptions options = {}) {
    options.bus = bus->address();
    shell.emplace(options);
  }

  // Waits for the registration and connects a host to the item.
  void connect_host() {
    // Call this after start_watcher and start_shell: it needs a watcher to ask and an item that
    // registers with it. Waiting for the registration first means the service name is known to be
    // in use before the host connects to it.
    ASSERT_TRUE(watcher->wait_for_registrations(1, 5s));
    EXPECT_EQ(watcher->registrations().front(), service);
    auto connected = tavrin_testing::TrayHostClient::connect(service);
    ASSERT_TRUE(connected) << connected.error();
    host = std::move(*connected);
  }

  // Fetches the menu from the item again on every call. A failed fetch is recorded as a test
  // failure and gives an empty list, since a fatal ASSERT can't be used in a function that returns
  // a value.
  std::vector<tavrin_testing::TrayMenuRow> layout() {
    // Inside this function the local name hides the free functions called rows.
    auto rows = host->layout();
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<tavrin_testing::TrayMenuRow>{};
  }
  // The id of the row labelled `label`.
  std::int32_t id_of(const std::string& label) {
    // Looks in a freshly fetched layout, so the id belongs to the menu served now and the row must
    // already be there; wait with menu_reads after a change. The label is the plain one, without
    // the parentheses that rows() adds. A missing row fails the test and gives -1.
    for (const auto& r : layout())
      if (r.label == label) return r.id;
    ADD_FAILURE() << "no row " << label;
    return -1;
  }
  // Waits until the served menu reads `expected`.
  bool menu_reads(const std::vector<std::string>& expected) {
    // Each poll fetches the layout anew while the shell keeps being pumped, so a menu that arrives
    // late is still seen within the 5 seconds.
    return shell->pump([&] { return rows(layout()) == expected; }, 5s);
  }

  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Members are destroyed in reverse order: host, shell, watcher and then the bus, so the bus
  // outlives everything that talks over it. Keep the bus declared before the other three.
  std::unique_ptr<tavrin_testing::DbusSession> bus;
  std::unique_ptr<tavrin_testing::FakeStatusNotifierWatcher> watcher;
  std::optional<Shell> shell;
  std::unique_ptr<tavrin_testing::TrayHostClient> host;
};

// The first pixmap of the item as RGBA (its bytes back from ARGB order).
bitmap::Rgba icon_of(const tavrin_testing::TrayItemView& view) {
  bitmap::Rgba image{view.icon_width, view.icon_height, std::vector<std::uint8_t>(view.icon_argb.size())};
  // The condition i + 3 < size keeps the reads inside the data when its length is no multiple of
  // four; leftover bytes stay zero in the image. The bytes 255, 255, 0, 0 become 255, 0, 0, 255.
  for (std::size_t i = 0; i + 3 < view.icon_argb.size(); i += 4) {
    image.pixels[i] = view.icon_argb[i + 1];
    image.pixels[i + 1] = view.icon_argb[i + 2];
    image.pixels[i + 2] = view.icon_argb[i + 3];
    image.pixels[i + 3] = view.icon_argb[i];
  }
  return image;
}

// Follows one item through idle, recording and paused, and counts the signals on the way, so that
// both a missing update and a needless one are noticed.
TEST_F(TrayOnBus, TheItemRegistersAndItsTitleIconAndMenuFollowTheCore) {
  start_watcher();
  start_shell();
  connect_host();
  auto item = host->item();
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "tavrin");
  EXPECT_EQ(item->title, "Tavrin");
  EXPECT_EQ(item->menu, "/MenuBar");
  EXPECT_EQ(item->tool_tip_text_length, 0u) << "no tool tip";
  ASSERT_EQ(item->icon_width, 64);
  ASSERT_EQ(item->icon_height, 64);
  EXPECT_EQ(icon_of(*item), bitmap::tray_glyph(false, false))
      << "the Linux taskbar counts as dark: white bars";
  // A version that can't be read becomes 0 and fails the comparison.
  EXPECT_EQ(host->menu_version().value_or(0), 3u);
  EXPECT_EQ(tavrin_testing::threads_named("tray"), 1) << "served from the thread \"tray\"";
  auto idle = layout();
  EXPECT_EQ(rows(idle), joined({"(Ready)", "-"}, kTail));
  // Guards the front() below, because layout() gives an empty list when the fetch fails.
  ASSERT_FALSE(idle.empty());
  auto dot = tray::png::decode(idle.front().icon_data);
  ASSERT_TRUE(dot) << "the status line carries a PNG";
  EXPECT_EQ(at(*dot, 5, 5), (std::array{0x34, 0xC7, 0x59, 255}));

  // A session starts: the core publishes its snapshot and the tray follows.
  ASSERT_TRUE(shell->set_snapshot([](AppStateSnapshot& s) {
    s.recording_phase = RecordingPhase::Recording;
    s.is_session = true;
    s.session_recording_state = SessionRecordingState::Listening;
  }));
  EXPECT_TRUE(host->wait_for_signals("NewIcon", 1, 5s));
  EXPECT_TRUE(host->wait_for_signals("NewTitle", 1, 5s));
  EXPECT_TRUE(host->wait_for_signals("LayoutUpdated", 1, 5s));
  // The signals announce that something changed; the host has to fetch the item again to see the
  // new title and icon.
  item = host->item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Tavrin dictating");
  EXPECT_EQ(icon_of(*item), bitmap::tray_glyph(false, true));
  auto recording = layout();
  EXPECT_EQ(rows(recording), joined({"(Session \u00b7 Listening)", "-", "Pause Session", "Stop Session",
                                     "Session Settings", "-"},
                                    kTail));
  dot = tray::png::decode(recording.front().icon_data);
  ASSERT_TRUE(dot);
  EXPECT_EQ(at(*dot, 5, 5), (std::array{0xFF, 0x3B, 0x30, 255}));

  // Input levels notify AppState ten times a second; the menu is not sent again.
  const int layouts = host->signals("LayoutUpdated");
  for (float level : {-40.0f, -30.0f, -20.0f}) shell->core->emit(tavrin_core::events::InputLevel{level});
  // The last of the three levels has reached the state, so the shell has had the notifications
  // that must not cause a new menu.
  ASSERT_TRUE(shell->pump([&] { return shell->s().input_level_db == -20.0f; }));
  // The elapsed time is part of the snapshot but not of the menu, so this publishes a change that
  // leaves the menu equal.
  ASSERT_TRUE(shell->set_snapshot([](AppStateSnapshot& s) { s.session_elapsed_seconds = 3; }));
  // The condition is never true, so this pumps for the full 300 ms and gives an unwanted signal
  // time to arrive before the counts are compared.
  shell->pump([] { return false; }, 300ms);
  EXPECT_EQ(host->signals("LayoutUpdated"), layouts);
  EXPECT_EQ(host->signals("NewIcon"), 1);

  // Pausing changes the entries only; the icon stays.
  ASSERT_TRUE(shell->set_snapshot(
      [](AppStateSnapshot& s) { s.session_recording_state = SessionRecordingState::PausedSpeaking; }));
  EXPECT_TRUE(menu_reads(joined({"(Session \u00b7 Paused with transcription)", "-", "Resume Session",
                                 "Stop Session", "Session Settings", "-"},
                                kTail)));
  // Exactly one more than before the pause. The count is read after menu_reads has seen the new
  // rows, and the icon count stays at 1 because the phase is still Recording.
  EXPECT_EQ(host->signals("LayoutUpdated"), layouts + 1);
  EXPECT_EQ(host->signals("NewIcon"), 1);

  // The watcher, the host and the bus are still alive here, so the thread has to end because the
  // shell goes away and not because its connection is lost.
  shell.reset();
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tray", 0, 2s)) << "dropping the menus ends the thread";
}

// Built from kTail at start-up, so it must stay below it: globals in one source file are
// initialised in the order of their definitions.
const std::vector<std::string> kListening = joined(
    {"(Session \u00b7 Listening)", "-", "Pause Session", "Stop Session", "Session Settings", "-"}, kTail);

// Changes these three fields and leaves the rest of the snapshot as it was, so it can be passed to
// set_snapshot directly.
void listening(AppStateSnapshot& s) {
  s.recording_phase = RecordingPhase::Recording;
  s.is_session = true;
  s.session_recording_state = SessionRecordingState::Listening;
}

// Clicks entries from the host's side and checks the effect of each where it arrives: controller
// commands, core requests, window state, opened addresses and the quit counter.
TEST_F(TrayOnBus, EveryEntryDoesWhatItSaysWhicheverWayTheHostClicks) {
  start_watcher();
  start_shell();
  connect_host();
  ASSERT_TRUE(shell->set_snapshot(listening));
  ASSERT_TRUE(menu_reads(kListening));
  std::vector<std::string> commands;
  // Collects commands while pumping until enough have come, then compares the full list and
  // empties it for the next step. It counts on the controller handing out each command once, as
  // repeated polls would otherwise add duplicates. An empty expectation would be met at the first
  // poll, so the check for no command below waits by itself.
  auto commands_reach = [&](const std::vector<std::string>& expected) {
    shell->pump(
        [&] {
          for (auto& c : shell->controller.commands()) commands.push_back(c);
          return commands.size() >= expected.size();
        },
        5s);
    EXPECT_EQ(commands, expected);
    commands.clear();
  };

  // Version-3 hosts send groups; older ones single events.
  auto unknown = host->event_group({id_of("Pause Session")});
  ASSERT_TRUE(unknown) << unknown.error();
  // The reply to a group lists the ids the menu does not know, so an empty list means the click
  // was accepted.
  EXPECT_TRUE(unknown->empty());
  commands_reach({"ToggleSessionPause"});
  ASSERT_TRUE(host->event(id_of("Stop Session")));
  commands_reach({"ToggleSession"});

  // Two clicks in one group: both must take effect, not just the first.
  ASSERT_TRUE(host->event_group({id_of("Session Settings"), id_of("Open Tavrin")}));
  EXPECT_TRUE(shell->pump([&] {
    return shell->requests_of<state::window_request::OpenSessionSettings>() == 1 &&
           shell->requests_of<state::window_request::ShowMainWindow>() == 1;
  })) << "both go through the core's events";
  // Still 0 here; the Settings click below is what raises it to 1.
  EXPECT_EQ(shell->shows, 0) << "Open Tavrin asks the core, not the window manager";

  ASSERT_TRUE(host->event(id_of("Settings")));
  EXPECT_TRUE(shell->pump([&] { return shell->s().settings_open; }));
  EXPECT_EQ(shell->shows, 1);
  ASSERT_TRUE(host->event_group({id_of("Manage Account")}));
  EXPECT_TRUE(shell->pump([&] { return shell->urls.size() == 1; }));
  EXPECT_EQ(shell->urls, std::vector<std::string>{"https://tavrin.app/account"});

  // Ids the menu does not have are reported; a click on the status line does nothing.
  unknown = host->event_group({999, 1});
  ASSERT_TRUE(unknown);
  // Id 1 is not in the reply, as it belongs to a row of the menu, even though clicking it has no
  // effect.
  EXPECT_EQ(*unknown, std::vector<std::int32_t>{999});
  // A single event has no list of unknown ids to return, so the call itself fails.
  EXPECT_FALSE(host->event(999));
  EXPECT_TRUE(host->event(0, "opened")) << "hosts tell the root when the menu opens";

  // The session ends in the core before the menu heard of it: a late
  // "Stop Session" never starts a new one.
  const auto stop = id_of("Stop Session");
  // The id was looked up beforehand, because the row disappears once the menu follows the reset.
  // The reset is not waited for, so the click goes out right after it.
  shell->core->update_state([](AppStateSnapshot& s) { s = AppStateSnapshot{}; });
  ASSERT_TRUE(host->event(stop));
  shell->pump([] { return false; }, 300ms);
  for (auto& c : shell->controller.commands()) commands.push_back(c);
  // front() is evaluated just when the expectation fails, which is when the list has an element.
  EXPECT_TRUE(commands.empty()) << commands.front();
  EXPECT_TRUE(menu_reads(joined({"(Ready)", "-"}, kTail)));

  ASSERT_TRUE(host->event_group({id_of("Quit")}));
  EXPECT_TRUE(shell->pump([&] { return shell->quits == 1; }));
}

// Goes through the update entry in order: a check that finds nothing, a check that finds a
// version, and the install. Each prompt is closed before the next step.
TEST_F(TrayOnBus, TheUpdateEntriesCheckShowTheResultAndInstall) {
  start_watcher();
  start_shell();
  connect_host();
  ASSERT_TRUE(host->event_group({id_of("Check for Updates...")}));
  // The main window may not exist before the check, so the pointer is tested before it is used.
  ASSERT_TRUE(shell->pump([&] { return shell->main && shell->main->has_prompt(); }));
  EXPECT_TRUE(shell->main_shows("You\u2019re up to date!"));
  EXPECT_TRUE(shell->main_shows("Tavrin 1.0.70 is currently the newest version available."));
  shell->click_ok();
  // The prompt must be gone before the second check, or the wait for the next one would succeed at
  // once on the old prompt.
  EXPECT_FALSE(shell->main->has_prompt());

  // From here on the feed has a version newer than the running 1.0.70, so the same menu entry now
  // leads to a different prompt.
  shell->feed.offer("1.0.71");
  ASSERT_TRUE(host->event(id_of("Check for Updates...")));
  ASSERT_TRUE(shell->pump([&] { return shell->main->has_prompt(); }));
  EXPECT_TRUE(shell->main_shows("A new version of Tavrin is ready to install!"));
  // Written out in full because the update row differs from the one in kTail.
  EXPECT_TRUE(menu_reads(joined({"(Ready)", "-", "Copy Latest Transcription", "Open Tavrin", "-", "Settings",
                                 "Restart to Update", "Manage Account", "-", "Quit"},
                                {})));
  shell->click_ok();

  ASSERT_TRUE(host->event_group({id_of("Restart to Update")}));
  EXPECT_TRUE(shell->pump([&] { return !shell->exits.empty(); }, 15s))
      << "the core installs and asks to restart";
  // The wait above does not stop the test when it runs out, so this guards front().
  ASSERT_FALSE(shell->exits.empty());
  EXPECT_EQ(shell->exits.front(), shell->appimage);
}

// Goes the whole way from a stored transcription to the text another program pastes, and is
// skipped where no X display or xclip can be had.
TEST_F(TrayOnBus, CopyLatestTranscriptionPutsItOnTheClipboard) {
  tavrin_testing::X11Display::Options x11{};
  if (auto why = tavrin_testing::X11Display::unavailable(x11)) GTEST_SKIP() << *why;
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (package xclip)";
  auto display = tavrin_testing::X11Display::start(x11);
  ASSERT_TRUE(display) << display.error();
  // xclip reads the X selection, so a Wayland session inherited from the environment must not
  // receive the copy instead. The variable is changed before the shell starts.
  tavrin_testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  start_watcher();
  start_shell();
  connect_host();
  ASSERT_TRUE(shell->core->save_transcription(
      tavrin_core::models::Transcription::create("Meet at noon by the river.", "meet at noon by the river")));
  ASSERT_TRUE(host->event_group({id_of("Copy Latest Transcription")}));
  std::string pasted;
  EXPECT_TRUE(shell->pump(
      [&] {
        // A failed run counts as empty text, so polling goes on until the copy has arrived or 10
        // seconds are over. The last text read is kept outside the lambda for the failure message.
        auto out = tavrin_core::support::run_process({"xclip", "-selection", "clipboard", "-o"});
        pasted = out && out->success() ? out->out : "";
        return pasted == "Meet at noon by the river.";
      },
      10s))
      << pasted;
}

// The warnings "could not add Tavrin to the system tray: {}" logged so far.
std::size_t tray_warnings(const Capture& logs) {
  // Adds the result of each test as 0 or 1. The message is matched by its beginning because the
  // reason after the colon varies.
  std::size_t n = 0;
  for (const auto& r : logs.records_for("tavrin::platform::tray"))
    n += r.level == spdlog::level::warn && r.message.starts_with("could not add Tavrin to the system tray: ");
  return n;
}

TEST_F(TrayOnBus, WithoutAWatcherItWarnsAndShowsOnceAWatcherComes) {
  // Capturing starts before the shell, so a warning logged during its start-up is not missed.
  Capture logs(spdlog::level::warn);
  start_shell();
  EXPECT_TRUE(tavrin_testing::eventually([&] { return tray_warnings(logs) == 1; }));
  // The rest of the application works on.
  ASSERT_TRUE(shell->set_snapshot(listening));
  // The session was published before this watcher existed, so the host connecting next can get the
  // session rows only if the tray kept the latest menu.
  start_watcher();
  connect_host();
  EXPECT_TRUE(menu_reads(kListening)) << "the menu sent while nobody watched is the one served";

  // The bar restarts: a new watcher, which is told of the item again.
  watcher.reset();
  // The new watcher starts with no registrations, so the one it receives can't be left over from
  // the first.
  start_watcher();
  EXPECT_TRUE(watcher->wait_for_registrations(1, 5s));
  EXPECT_EQ(watcher->registrations(), std::vector<std::string>{service});
  // Neither the late watcher nor the restart has logged a second warning.
  EXPECT_EQ(tray_warnings(logs), 1u);
}

TEST(TrayWithoutBus, TheApplicationRunsOnAndLaterMenusAreDropped) {
  // Capturing has to begin before the shell is built, as in the test above.
  Capture logs(spdlog::level::warn);
  // The core home's bus address leads nowhere.
  Shell shell;
  EXPECT_TRUE(tavrin_testing::eventually([&] { return tray_warnings(logs) == 1; }));
  ASSERT_TRUE(shell.set_snapshot(listening));
  // Together with the line before, this changes the menu twice after the tray has failed, which
  // gives two chances for a repeated warning.
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s = AppStateSnapshot{}; }));
  shell.pump([] { return false; }, 200ms);
  EXPECT_EQ(tray_warnings(logs), 1u) << "logged once; later menus go nowhere, silently";
  // The application menu works without a tray.
  ASSERT_TRUE(shell.press(shell.open_main(), "ctrl-,"));
  EXPECT_TRUE(shell.pump([&] { return shell.s().settings_open; }));
}

}  // namespace
}  // namespace tavrin
