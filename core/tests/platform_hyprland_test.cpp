/*
 * Runs the Hyprland backend against a fake Hyprland and a fake Wayland compositor, comparing the
 * Lua it sends, the shortcuts it registers and the key events it delivers. A list goes in through
 * set_shortcuts; its names are registered with the compositor and its binds go to Hyprland in one
 * eval that replaces the previous ones. A press then travels from the compositor to the callback.
 * Binding needs a successful listen first. What happens on the backend's own threads is awaited
 * with eventually, while an eval caused by a direct call can be read as soon as the call returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/hyprland.h"
#include "core/platform/hyprland_replies.h"
#include "core/platform/linux.h"
#include "core/support/log.h"
#include "testing/fake_hyprland.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/wayland_display.h"

namespace tavrin_core::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shortcut::HotkeyShortcut;
using shortcut::KeyEvent;
using shortcut::KeyEventKind;
using shortcut::ShortcutModifier;
using M = shortcut::ShortcutModifier;
using support::log::Capture;
using tavrin_testing::eventually;
using tavrin_testing::FakeHyprland;
using tavrin_testing::FakeShortcutsCompositor;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;

// Every bind eval starts with this. The binds are kept in a Lua global that outlives the eval, so
// the next one can remove them before adding its own; "or {}" covers the first run, when the
// global does not exist yet. Removal and new binds share one request, so an empty list would leave
// just this text.
const std::string kPrefix =
    "for _, bind in ipairs(tavrin_binds or {}) do bind:remove() end tavrin_binds = {} ";

// The options land directly before the description, so a non-empty value must end with a comma and
// a space. The text has to match the backend's Lua character for character, trailing space
// included.
std::string bind_text(const std::string& keys, const std::string& name, const std::string& options = "") {
  return "table.insert(tavrin_binds, hl.bind(\"" + keys + "\", hl.dsp.global(\"tavrin:" + name + "\"), { " +
         options + "description = \"Tavrin\" })) ";
}

// Follows the numeric order of ShortcutKind, which is also the order in which binds and
// registrations are expected.
std::vector<HotkeyShortcut> default_list() {
  const auto defaults = shortcut::Shortcuts::defaults();
  std::vector<HotkeyShortcut> list;
  for (int kind = 0; kind < shortcut::shortcut_kind_count; ++kind)
    list.push_back(defaults.get(static_cast<shortcut::ShortcutKind>(kind)));
  return list;
}

// These go with a bind on a bare modifier key: the press still reaches the focused window, and it
// fires whatever other modifiers are down.
const std::string kModifierOptions = "non_consuming = true, ignore_mods = true, ";
// The constants build on one another and are initialised in order of declaration, so
// kModifierOptions has to stay above this line. The number after "code:" is the XKB keycode, the
// evdev code plus 8: right Ctrl is 97, giving 105, and D is 32, giving 40.
const std::string kControlRight = bind_text("code:105", "controlright", kModifierOptions);
// Alt+Space is left out because whether it is bound depends on Omarchy's setting. Its place is
// straight after the right Ctrl bind, so a test that wants it cuts this text at
// kControlRight.size() and inserts it there.
const std::string kDefaultsWithoutSpace =
    kControlRight + bind_text("ALT + code:40", "alt-keyd") +
    bind_text("ALT + SHIFT + code:40", "alt-shift-keyd") + bind_text("ALT + code:33", "alt-keyp") +
    bind_text("ALT + code:31", "alt-keyi") + bind_text("ALT + code:54", "alt-keyc");

// A fake Hyprland with its compositor, and the backend listening to both.
class HyprlandBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeHyprland::start();
    ASSERT_TRUE(fake) << fake.error();
    fake_ = std::move(*fake);
    auto compositor = FakeShortcutsCompositor::start();
    ASSERT_TRUE(compositor) << compositor.error();
    compositor_ = std::move(*compositor);
    // Built directly instead of through detect, so no probe shows up among the fake's requests.
    // The object is shared with the listener, and tests change its timeout later through this same
    // pointer.
    hyprland_ = std::make_shared<hyprland::Hyprland>(
        hyprland::Hyprland{.instance_folder = fake_->instance_folder(), .timeout = 2000ms});
  }

  void start_listening() {
    // The guard ends with this function, so listen has to connect to the compositor before it
    // returns.
    ScopedEnv wayland("WAYLAND_DISPLAY", compositor_->socket().c_str());
    auto callback =
        std::make_shared<const std::function<void(const KeyEvent&)>>([this](const KeyEvent& event) {
          // The callback runs on the backend's hotkeys thread while the test reads the same vector
          // through events(), which returns a copy made under this lock.
          std::lock_guard guard(mutex_);
          events_.push_back(event);
        });
    ASSERT_EQ(hyprland::listen(hyprland_, callback), (std::expected<void, std::string>{}));
    // Events sent before the backend has joined the event socket could be missed, so tests may
    // send them only after this wait.
    ASSERT_TRUE(fake_->wait_for_event_client(5s));
  }

  std::vector<KeyEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

  TempDir config_;
  // Points the configuration folder at an empty temporary one, so an Omarchy file of the user
  // running the tests has no effect. It reads config_ while being built and must stay declared
  // after it.
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().c_str()};
  std::unique_ptr<FakeHyprland> fake_;
  std::unique_ptr<FakeShortcutsCompositor> compositor_;
  std::shared_ptr<hyprland::Hyprland> hyprland_;
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
};

TEST_F(HyprlandBackendTest, DefaultShortcutsAreRegisteredAndBound) {
  start_listening();
  hyprland::set_shortcuts(*hyprland_, default_list());
  const std::string expected = kPrefix + kControlRight + bind_text("ALT + code:65", "alt-space") +
                               kDefaultsWithoutSpace.substr(kControlRight.size());
  ASSERT_EQ(fake_->evals(), std::vector<std::string>{expected});
  // Registrations reach the compositor over the Wayland connection, apart from the eval, and need
  // a wait.
  ASSERT_TRUE(eventually([&] { return compositor_->registrations().size() == 7; }));
  const std::vector<std::string> names = {"controlright", "alt-space", "alt-keyd", "alt-shift-keyd",
                                          "alt-keyp",     "alt-keyi",  "alt-keyc"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(compositor_->registrations()[i],
              (FakeShortcutsCompositor::Registration{names[i], "tavrin", "Tavrin", ""}));
  }
  // Registrations are never repeated for names already registered.
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt})});
  EXPECT_EQ(fake_->evals().back(), kPrefix + bind_text("ALT + code:40", "alt-keyd"));
  // A new name is registered after it, in order: nothing came in between.
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt}),
                                       HotkeyShortcut::create("KeyQ", {M::Ctrl, M::Meta})});
  // Waits for at least 8 and then checks for exactly 8: 7 defaults plus the new name. If KeyD had
  // been registered again by either call, its entry would come first and make the count 9.
  ASSERT_TRUE(eventually([&] { return compositor_->registrations().size() >= 8; }));
  EXPECT_EQ(compositor_->registrations().size(), 8u);
  EXPECT_EQ(compositor_->registrations().back().id, "ctrl-meta-keyq");
}

// The Omarchy file removes Alt+Space from the eval but not from the registrations, where it keeps
// index 1. The global tavrin:alt-space therefore exists for a bind made elsewhere.
TEST_F(HyprlandBackendTest, OmarchysDefaultDictationKeepsAltSpaceUnbound) {
  fs::create_directories(config_.path() / "omarchy/defaults");
  std::ofstream(config_.path() / "omarchy/defaults/dictation") << "tavrin\n";
  start_listening();
  hyprland::set_shortcuts(*hyprland_, default_list());
  EXPECT_EQ(fake_->evals(), std::vector<std::string>{kPrefix + kDefaultsWithoutSpace});
  ASSERT_TRUE(eventually([&] { return compositor_->registrations().size() == 7; }));
  EXPECT_EQ(compositor_->registrations()[1].id, "alt-space");

  // Another default dictation binds alt+Space again.
  std::ofstream(config_.path() / "omarchy/defaults/dictation") << "voxtype\n";
  // Takes no list: it binds the one kept from set_shortcuts and reads the Omarchy file anew, so
  // the changed content takes effect without a restart.
  hyprland::configure(*hyprland_);
  EXPECT_NE(fake_->evals().back().find("tavrin:alt-space"), std::string::npos);
}

TEST_F(HyprlandBackendTest, UnbindableShortcutsAreRegisteredButNeverBound) {
  start_listening();
  // Fn has no counterpart among the modifiers a bind can name, and the second key is no known key
  // at all. Its text holds a quote and Lua code that would end the string in the eval and run, so
  // a key may enter the Lua only as a looked-up code. Meta is written as SUPER there.
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyF", {M::Fn}),
                                       HotkeyShortcut::create("\") os.execute(\"x", {M::Alt}),
                                       HotkeyShortcut::create("KeyQ", {M::Ctrl, M::Meta})});
  EXPECT_EQ(fake_->evals(),
            std::vector<std::string>{kPrefix + bind_text("CTRL + SUPER + code:24", "ctrl-meta-keyq")});
  ASSERT_TRUE(eventually([&] { return compositor_->registrations().size() == 3; }));
  EXPECT_EQ(compositor_->registrations()[0].id, "fn-keyf");
}

TEST_F(HyprlandBackendTest, AConfigReloadBindsAgainAndOtherEventsDoNot) {
  start_listening();
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt})});
  ASSERT_EQ(fake_->evals().size(), 1u);
  // The reload line is split between two sends, so it counts only if the backend joins the pieces.
  // The complete lines around it must cause no eval.
  fake_->send_events("activewindow>>kitty,~\nworkspace>>2\nconfigrel");
  fake_->send_events("oaded>>\nopenwindow>>1,2,kitty,t\n");
  ASSERT_TRUE(eventually([&] { return fake_->evals().size() == 2; }));
  EXPECT_EQ(fake_->evals()[1], fake_->evals()[0]);
  // Events are handled in order: a later reload binds once more, and the
  // window event before it bound nothing.
  fake_->send_events("configreloaded>>\n");
  // Waiting for at least 3 and then checking for exactly 3 would expose an extra bind from the
  // openwindow line, which was handled before this reload.
  ASSERT_TRUE(eventually([&] { return fake_->evals().size() >= 3; }));
  EXPECT_EQ(fake_->evals().size(), 3u);
}

TEST_F(HyprlandBackendTest, PressesAndReleasesReachTheCallbackWithTheRegisteredModifiers) {
  start_listening();
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt, M::Shift}),
                                       HotkeyShortcut::create("ControlRight")});
  ASSERT_TRUE(eventually([&] { return compositor_->registrations().size() == 2; }));
  // The compositor names the shortcut, not the keys, so the key and modifiers in the event come
  // from the registered shortcut. No modifier key is pressed here, yet Alt and Shift are reported.
  ASSERT_TRUE(compositor_->press("alt-shift-keyd"));
  ASSERT_TRUE(compositor_->release("alt-shift-keyd"));
  ASSERT_TRUE(compositor_->press("controlright"));
  const std::vector<KeyEvent> expected = {{"KeyD", {M::Alt, M::Shift}, KeyEventKind::Down},
                                          {"KeyD", {M::Alt, M::Shift}, KeyEventKind::Up},
                                          {"ControlRight", {}, KeyEventKind::Down}};
  ASSERT_TRUE(eventually([&] { return events().size() == expected.size(); }));
  EXPECT_EQ(events(), expected);

  // The compositor going away ends the hotkeys thread with an error.
  Capture capture(spdlog::level::err);
  // The capture is already open, since the error is logged from the hotkeys thread at a moment the
  // test does not control.
  compositor_->drop_clients();
  EXPECT_TRUE(eventually([&] { return !capture.records_for("tavrin_core::platform::hyprland").empty(); }));
  EXPECT_TRUE(capture.records_for("tavrin_core::platform::hyprland")[0].message.starts_with(
      "the Wayland connection for hotkeys closed: "));
}

TEST_F(HyprlandBackendTest, AStalledOrRefusingHyprlandIsLoggedAndTheListKept) {
  start_listening();
  // Shortened only after listening has started, so the setup keeps its 2 s. The figure returns in
  // the warning below.
  hyprland_->timeout = 100ms;
  Capture capture(spdlog::level::warn);
  fake_->set_eval_answer(std::nullopt);
  // Returns nothing, so a failed bind shows only in the log. The list is stored even though this
  // eval goes unanswered, and the configure calls below rely on that.
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt})});
  EXPECT_TRUE(capture.contains(
      spdlog::level::warn, "tavrin_core::platform::hyprland",
      "could not bind Tavrin's shortcuts in Hyprland: Hyprland did not answer within 100 ms"));
  fake_->set_eval_answer("lua: attempt to index nil\n");
  hyprland::configure(*hyprland_);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::platform::hyprland",
                               "could not bind Tavrin's shortcuts in Hyprland: lua: attempt to index nil\n"));
  // The kept list is bound once Hyprland takes it.
  fake_->set_eval_answer("ok");
  hyprland::configure(*hyprland_);
  EXPECT_EQ(fake_->evals().back(), kPrefix + bind_text("ALT + code:40", "alt-keyd"));
}

// Reload events make the backend's event thread bind the kept list while the test thread replaces
// it. If reading the list and sending its eval could be interleaved with a newer set_shortcuts, an
// older list might be sent last and stay bound in Hyprland.
TEST_F(HyprlandBackendTest, ReloadsRacingNewListsNeverLeaveAnOlderListBound) {
  start_listening();
  const std::vector<HotkeyShortcut> first = {HotkeyShortcut::create("KeyD", {M::Alt})};
  const std::vector<HotkeyShortcut> last = {HotkeyShortcut::create("KeyP", {M::Ctrl})};
  std::atomic<bool> done{false};
  std::thread reloads([&] {
    while (!done) {
      fake_->send_events("configreloaded>>\n");
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 20; ++round) {
    hyprland::set_shortcuts(*hyprland_, first);
    hyprland::set_shortcuts(*hyprland_, {});
  }
  hyprland::set_shortcuts(*hyprland_, last);
  done = true;
  // No further reloads are sent after the join, so the number of evals can come to rest.
  reloads.join();
  // Let the event thread finish the reloads already sent.
  size_t seen = 0;
  // Two equal counts taken at least 50 ms apart mean the evals have settled. If the counts read
  // 60, 75 and 75, the third round succeeds; the first round compares with 0 and so fails as soon
  // as there is one eval.
  ASSERT_TRUE(eventually([&] {
    const size_t now = fake_->evals().size();
    const bool settled = now == seen;
    seen = now;
    std::this_thread::sleep_for(50ms);
    return settled;
  }));
  EXPECT_EQ(fake_->evals().back(), kPrefix + bind_text("CTRL + code:33", "ctrl-keyp"));
}

TEST_F(HyprlandBackendTest, WithoutTheShortcutsProtocolNothingIsBound) {
  auto bare = tavrin_testing::BareWaylandDisplay::start();
  ASSERT_TRUE(bare) << bare.error();
  ScopedEnv wayland("WAYLAND_DISPLAY", (*bare)->socket().c_str());
  auto callback = std::make_shared<const std::function<void(const KeyEvent&)>>([](const KeyEvent&) {});
  // The missing protocol is reported by listen itself, not later by its thread. After this failure
  // the backend must not send binds, as they would point to globals that no compositor has
  // registered.
  EXPECT_EQ(hyprland::listen(hyprland_, callback),
            std::unexpected(std::string("Hyprland offers no global shortcuts.")));
  hyprland::set_shortcuts(*hyprland_, default_list());
  hyprland::configure(*hyprland_);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(HyprlandBackendTest, KeystrokesAreDispatchedThroughHyprland) {
  const std::vector<std::pair<Keystroke, std::string>> cases = {
      {Keystroke::Paste, R"(hl.dispatch(hl.dsp.send_shortcut({ mods = "CTRL", key = "V" })))"},
      {Keystroke::TerminalPaste, R"(hl.dispatch(hl.dsp.send_shortcut({ mods = "CTRL SHIFT", key = "V" })))"},
      {Keystroke::Return, R"(hl.dispatch(hl.dsp.send_shortcut({ mods = "", key = "Return" })))"}};
  // No listener is started: keystrokes use the request socket alone and do not depend on the
  // shortcuts protocol. An answer other than ok becomes the error text.
  for (const auto& [keystroke, lua] : cases) {
    EXPECT_TRUE(hyprland::send_keystroke(*hyprland_, keystroke).has_value());
    EXPECT_EQ(fake_->evals().back(), lua);
  }
  fake_->set_eval_answer("no such dispatcher");
  EXPECT_EQ(hyprland::send_keystroke(*hyprland_, Keystroke::Return),
            std::unexpected(std::string("no such dispatcher")));
}

// The limit applies to the whole request, not to single reads, and the size of the answer is
// capped as well.
TEST_F(HyprlandBackendTest, RequestsEndWithinTheirLimitHoweverHyprlandAnswers) {
  const std::string window = R"({"class":"kitty","initialClass":"kitty","title":"t","pid":1})";
  struct Case {
    const char* fault;
    std::optional<std::string> answer;  // none: never answers
    std::chrono::milliseconds pace;
    std::chrono::milliseconds timeout;
    std::string error;
  };
  const Case cases[] = {
      // 62 bytes at 40 ms each take 2.5 s; each read waits 40 ms only.
      {"trickles", window, 40ms, 300ms, "Hyprland did not answer within 300 ms"},
      {"stalls", std::nullopt, 0ms, 300ms, "Hyprland did not answer within 300 ms"},
      // Time enough to send 4 MiB on a loaded machine: the size ends it.
      {"answers too much", std::string(hyprland::kLongestAnswer + 1, ' '), 0ms, 10s,
       "Hyprland's answer is longer than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    hyprland_->timeout = c.timeout;
    if (c.answer) fake_->set_active_window(*c.answer);
    // Without an answer the eval stalls, which is why that case goes through send_keystroke, while
    // the others read the active window.
    fake_->set_eval_answer(c.answer ? std::optional<std::string>("ok") : std::nullopt);
    fake_->set_answer_pace(c.pace);
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> error;
    if (c.answer) {
      if (auto read = hyprland::active_window(*hyprland_); !read) error = read.error();
    } else if (auto sent = hyprland::send_keystroke(*hyprland_, Keystroke::Paste); !sent) {
      error = sent.error();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, c.error);
    // For the trickling case this means under 1.5 s, well short of the more than 2 s the full
    // answer would need, so a limit restarted at each read would fail here.
    EXPECT_LT(took, c.timeout + 1200ms);
  }
  // A well-behaved answer after them is read whole.
  fake_->set_answer_pace(0ms);
  fake_->set_active_window(window);
  auto read = hyprland::active_window(*hyprland_);
  ASSERT_TRUE(read) << read.error();
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there is an active window.
  EXPECT_EQ(*read, (std::optional(WindowInfo{"kitty", "kitty", "t", 1u})));
}

TEST(HyprlandEventLines, LinesAreCutAtLineFeedsAndOverlongOnesDropped) {
  const size_t longest = hyprland::EventLines::kLongestLine;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // An unfinished tail is held back and not reported. In the last case the first piece is exactly
  // at the limit, "y" takes it over, and everything up to the next line feed is discarded; the
  // line after that is delivered as usual.
  const std::vector<Case> cases = {
      {"split across reads",
       {"work", "space>>2\nconfigrel", "oaded>>\n", "tail"},
       {"workspace>>2", "configreloaded>>"}},
      {"empty lines", {"\n\na\n"}, {"", "", "a"}},
      {"a line of the longest length",
       {std::string(longest, 'x') + "\nb\n"},
       {std::string(longest, 'x'), "b"}},
      {"an overlong line in one read", {std::string(longest + 1, 'x') + "\nb\n"}, {"b"}},
      {"an overlong line over many reads",
       {std::string(longest, 'x'), "y", std::string(longest, 'z'), "\nconfigreloaded>>\n"},
       {"configreloaded>>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hyprland::EventLines lines;
    std::vector<std::string> seen;
    for (const auto& piece : c.pieces) {
      lines.feed(piece, [&](std::string_view line) { seen.emplace_back(line); });
      // Holds after every piece, not just at the end, so an endless line cannot make the buffer
      // grow.
      EXPECT_LE(lines.held(), longest);
    }
    EXPECT_EQ(seen, c.lines);
  }
}

TEST_F(HyprlandBackendTest, AnEventStreamWithoutLineFeedsStaysBoundedAndReloadsStillBind) {
  start_listening();
  hyprland::set_shortcuts(*hyprland_, {HotkeyShortcut::create("KeyD", {M::Alt})});
  ASSERT_EQ(fake_->evals().size(), 1u);
  const std::string flood(1024 * 1024, 'x');
  for (int i = 0; i < 16; ++i) fake_->send_events(flood);
  // The leading line feed ends the 16 MiB line. Without it the reload text would be just more of
  // that line and bind nothing.
  fake_->send_events("\nconfigreloaded>>\n");
  ASSERT_TRUE(eventually([&] { return fake_->evals().size() == 2; }));
  EXPECT_EQ(fake_->evals()[1], fake_->evals()[0]);
}

TEST_F(HyprlandBackendTest, AnOmarchyFileThatIsNoRegularFileIsNotWaitedOn) {
  fs::create_directories(config_.path() / "omarchy/defaults");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open and read would hang the test.
  ASSERT_EQ(::mkfifo((config_.path() / "omarchy/defaults/dictation").c_str(), 0600), 0);
  EXPECT_FALSE(hyprland::omarchy_dictates_with_tavrin());
  fs::remove(config_.path() / "omarchy/defaults/dictation");
  fs::create_directories(config_.path() / "omarchy/defaults/dictation");
  EXPECT_FALSE(hyprland::omarchy_dictates_with_tavrin());
  fs::remove(config_.path() / "omarchy/defaults/dictation");
  // The leading space and the line feed do not count in the comparison.
  std::ofstream(config_.path() / "omarchy/defaults/dictation") << " tavrin\n";
  EXPECT_TRUE(hyprland::omarchy_dictates_with_tavrin());
}

TEST_F(HyprlandBackendTest, ActiveWindowReadsTheRecordStrictly) {
  const std::string record = R"("class":"kitty","initialClass":"Kitty","title":"~")";
  struct Case {
    std::string json;
    std::optional<std::optional<WindowInfo>> expected;  // none: an error
  };
  // An empty object is a successful read with no window, so it needs the typed empty optional; a
  // bare nullopt stands for an error. An unknown field such as address is ignored, but a missing
  // pid, a repeated title, trailing text or a pid in quotes is an error. A pid of -1 or
  // 4294967296, one past the 32-bit maximum, leaves just the pid empty. In WindowInfo,
  // initialClass comes before class.
  const std::vector<Case> cases = {
      {" {} \n", std::optional<WindowInfo>{}},
      {"{" + record + R"(,"pid":4242,"address":"0x1"})", WindowInfo{"Kitty", "kitty", "~", 4242u}},
      {"{" + record + R"(,"pid":-1})", WindowInfo{"Kitty", "kitty", "~", std::nullopt}},
      {"{" + record + R"(,"pid":4294967296})", WindowInfo{"Kitty", "kitty", "~", std::nullopt}},
      {"{" + record + "}", std::nullopt},
      {"{" + record + R"(,"pid":1,"title":"x"})", std::nullopt},
      {"{" + record + R"(,"pid":1} x)", std::nullopt},
      {"{" + record + R"(,"pid":"1"})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    fake_->set_active_window(json);
    auto window = hyprland::active_window(*hyprland_);
    if (expected) {
      ASSERT_TRUE(window.has_value()) << json << ": " << window.error();
      EXPECT_EQ(*window, *expected) << json;
    } else {
      EXPECT_FALSE(window.has_value()) << json;
    }
  }
  fake_->set_active_window("{" + record + "}");
  EXPECT_NE(hyprland::active_window(*hyprland_).error().find("struct ActiveWindow"), std::string::npos);
}

TEST_F(HyprlandBackendTest, OmarchyReportsHyprlandsRounding) {
  // The whole choice runs here, unlike in the other tests: the three variables lead the factory to
  // the fake, which has to accept the probe. OMARCHY_PATH then makes the environment report
  // Omarchy.
  ScopedEnv runtime("XDG_RUNTIME_DIR", fake_->runtime().c_str());
  ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", FakeHyprland::kSignature);
  ScopedEnv wayland("WAYLAND_DISPLAY", compositor_->socket().c_str());
  ScopedEnv omarchy("OMARCHY_PATH", config_.path().c_str());
  auto layer = Linux::from_environment();
  ASSERT_EQ(layer->kind(), Linux::Kind::Hyprland);
  fake_->set_rounding(R"({"option":"decoration:rounding","int":8,"set":true})");
  EXPECT_EQ(layer->environment(), (DesktopEnvironment{DesktopEnvironment::Kind::Omarchy, 8}));
  Capture capture(spdlog::level::warn);
  // The value is asked for anew at each environment() call, so this reply takes effect at once. A
  // negative rounding becomes 0 with a warning, which quotes the reply rewritten without its
  // spaces.
  fake_->set_rounding(R"({"option": "decoration:rounding", "int": -2})");
  EXPECT_EQ(layer->environment(), (DesktopEnvironment{DesktopEnvironment::Kind::Omarchy, 0}));
  EXPECT_TRUE(capture.contains(
      spdlog::level::warn, "tavrin_core::platform::linux",
      R"(could not read Hyprland's rounding: unexpected rounding option: {"option":"decoration:rounding","int":-2})"));
  EXPECT_EQ(layer->permissions(), models::Permissions{});
  // A window without a usable pid must still yield the front app.
  fake_->set_active_window(R"({"class":"kitty","initialClass":"kitty","title":"t","pid":-1})");
  auto app = layer->frontmost_app();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->bundle_identifier, "kitty");
}

}  // namespace
}  // namespace tavrin_core::platform
