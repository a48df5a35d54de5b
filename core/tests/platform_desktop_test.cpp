/*
 * Checks which desktop layer the environment leads to and what that layer then allows, along with
 * smaller pieces such as held-key tracking, terminal recognition and the socket request client.
 * The choice tests set WAYLAND_DISPLAY, XDG_RUNTIME_DIR and HYPRLAND_INSTANCE_SIGNATURE through
 * scoped guards and then build a layer, so the variables must be in place before the factory runs.
 * Where a Hyprland is needed, a local socket server plays its part, and a handler in the test
 * decides whether the probe is accepted, refused or left unanswered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/desktop.h"
#include "core/platform/hyprland.h"
#include "core/platform/linux.h"
#include "core/support/log.h"
#include "testing/temp_dir.h"
#include "testing/unix_socket_server.h"

namespace tavrin_core::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shortcut::KeyEvent;
using shortcut::KeyEventKind;
using shortcut::ModifierSet;
using shortcut::ShortcutModifier;
using support::log::Capture;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;
using tavrin_testing::UnixSocketServer;

constexpr auto Down = KeyEventKind::Down;
constexpr auto Up = KeyEventKind::Up;

// One HeldKeys object takes the whole sequence, so the order of the steps matters: the expected
// modifiers follow from the presses and releases before them. An event's own key is left out of
// its modifiers, which is why AltLeft going down reports none and why the second ShiftRight down,
// a repeat, still reports none.
TEST(HeldKeysTest, ModifiersAreTheOtherHeldModifierKeys) {
  struct Step {
    std::string key;
    KeyEventKind kind;
    KeyEvent expected;
  };
  const std::vector<Step> steps = {
      {"AltLeft", Down, {"AltLeft", {}, Down}},
      {"KeyD", Down, {"KeyD", {ShortcutModifier::Alt}, Down}},
      {"AltLeft", Up, {"AltLeft", {}, Up}},
      {"KeyD", Up, {"KeyD", {}, Up}},
      {"ShiftRight", Down, {"ShiftRight", {}, Down}},
      {"ShiftRight", Down, {"ShiftRight", {}, Down}},
      {"AltRight", Down, {"AltRight", {ShortcutModifier::Shift}, Down}},
      {"KeyX", Down, {"KeyX", {ShortcutModifier::Alt, ShortcutModifier::Shift}, Down}},
      // A held ordinary key adds no modifier; a release that was never pressed is harmless.
      {"KeyY", Down, {"KeyY", {ShortcutModifier::Alt, ShortcutModifier::Shift}, Down}},
      {"MetaLeft", Up, {"MetaLeft", {ShortcutModifier::Alt, ShortcutModifier::Shift}, Up}},
      {"ShiftRight", Up, {"ShiftRight", {ShortcutModifier::Alt}, Up}},
      {"ControlRight", Down, {"ControlRight", {ShortcutModifier::Alt}, Down}},
  };
  HeldKeys held;
  for (const Step& step : steps) EXPECT_EQ(held.event(step.key, step.kind), step.expected) << step.key;

  // Keys the server reports up are dropped.
  held.retain([](const std::string& key) { return key != "AltRight"; });
  // ControlRight, KeyX and KeyY are still held here, so Ctrl is the one modifier left. Had
  // AltRight survived the retain, KeyZ would report Alt as well.
  EXPECT_EQ(held.event("KeyZ", Down), (KeyEvent{"KeyZ", {ShortcutModifier::Ctrl}, Down}));
}

TEST(FrontAppTest, RecognisesTerminalsByIdentifier) {
  // Case does not count, and the name may follow a dotted prefix, as in org.kde.konsole or .foot.
  // Near misses such as konsole2, xterminal and terminal-notes must fail, so a plain substring
  // search would not do, and a trailing .EXE must not hide the name before it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"org.wezfurlong.wezterm", true},
      {"Kitty", true},
      {"terminal-notes", false},
      {"x.terminal", true},
      {"org.gnome.Console", true},
      {"com.mitchellh.ghostty", true},
      {"gnome-terminal-server", true},
      {"Alacritty.EXE", true},
      {"konsole2", false},
      {"xterminal", false},
      {".foot", true},
      {"", false},
      {"org.kde.konsole", true},
      {"KONSOLE", true},
      {"firefox", false},
  };
  for (const auto& [id, terminal] : cases) {
    EXPECT_EQ((FrontApp{"App", id, "", std::nullopt}.is_terminal()), terminal) << id;
  }
}

// A Hyprland instance folder with a request socket whose answers the test chooses.
class HyprlandIpc {
 public:
  explicit HyprlandIpc(UnixSocketServer::Handler handler) {
    // The last folder name has to equal the signature that the fixture below puts in the
    // environment, and the folder must exist before the server can create its socket file in it.
    fs::create_directories(dir_ / "hypr/sig");
    server_ = *UnixSocketServer::start(dir_.path() / "hypr/sig/.socket.sock", std::move(handler));
  }
  // Returned by value, so a c_str() taken from the result is valid only within the full expression
  // that calls this.
  const fs::path runtime() const { return dir_.path(); }
  std::vector<std::string> requests() const { return server_->requests(); }

 private:
  // Declared before the server and therefore destroyed after it: the socket's folder outlives the
  // server that uses it.
  TempDir dir_;
  std::unique_ptr<UnixSocketServer> server_;
};

// Gives the tests one known start: an instance signature is present, but no runtime directory and
// no Wayland display. This keeps the session that runs the tests from deciding the outcome; a test
// nests its own guards inside these to add what it needs.
class DesktopChoiceTest : public ::testing::Test {
 protected:
  ScopedEnv signature_{"HYPRLAND_INSTANCE_SIGNATURE", "sig"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

// The signature is still set here, so it must not be enough to select Hyprland by itself.
TEST_F(DesktopChoiceTest, EmptyOrUnsetWaylandDisplaySelectsX11) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv wayland("WAYLAND_DISPLAY", value);
    auto layer = Linux::from_environment();
    EXPECT_EQ(layer->kind(), Linux::Kind::X11);
    EXPECT_EQ(layer->display_server(), "x11");
    EXPECT_EQ(layer->permissions(), models::Permissions{});
  }
}

TEST_F(DesktopChoiceTest, OtherWaylandDesktopsHaveNoShortcutsOrKeystrokes) {
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
  // No instance folder named: no Hyprland.
  auto layer = desktop();
  EXPECT_EQ(layer->display_server(), "wayland");
  EXPECT_EQ(layer->permissions(),
            (models::Permissions{models::PermissionState::Granted, models::PermissionState::Unavailable,
                                 models::PermissionState::Unavailable}));
  const std::string refused = "Synthesized input is not available on this Wayland desktop yet.";
  EXPECT_EQ(layer->send_keystroke(Keystroke::Return), std::unexpected(refused));
  bool called = false;
  auto callback =
      std::make_shared<const std::function<void(const KeyEvent&)>>([&](const KeyEvent&) { called = true; });
  EXPECT_EQ(layer->listen_for_hotkeys(callback), std::unexpected(refused));
  layer->set_consumed_shortcuts({shortcut::HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt})});
  EXPECT_EQ(layer->frontmost_app(), std::nullopt);
  EXPECT_EQ(layer->environment(), DesktopEnvironment{});
  EXPECT_EQ(layer->focused_input(), FocusedInput::Unknown);
  EXPECT_EQ(layer->permission_settings_url(models::PermissionKind::Microphone), std::nullopt);
  EXPECT_FALSE(layer->has_light_taskbar());
  // Read last so that it covers the calls above: after a refused listen, setting consumed
  // shortcuts must not reach the callback either.
  EXPECT_FALSE(called);
}

TEST_F(DesktopChoiceTest, AHyprlandThatTakesLuaSelectsHyprland) {
  HyprlandIpc ipc([](const std::string&) { return std::optional<std::string>("ok\n"); });
  ScopedEnv runtime("XDG_RUNTIME_DIR", ipc.runtime().c_str());
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
  auto layer = Linux::from_environment();
  EXPECT_EQ(layer->kind(), Linux::Kind::Hyprland);
  EXPECT_EQ(layer->display_server(), "wayland");
  // Building the layer sends this one probe and nothing more.
  EXPECT_EQ(ipc.requests(), std::vector<std::string>{"eval return true"});
}

TEST_F(DesktopChoiceTest, AHyprlandThatRefusesTheProbeCountsAsAnotherWaylandDesktop) {
  HyprlandIpc ipc([](const std::string&) { return std::optional<std::string>("unknown request"); });
  ScopedEnv runtime("XDG_RUNTIME_DIR", ipc.runtime().c_str());
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
  // Opened before the factory runs, because the refusal is logged during that call. The layer is
  // still built, as the plain Wayland kind.
  Capture capture(spdlog::level::warn);
  auto layer = Linux::from_environment();
  EXPECT_EQ(layer->kind(), Linux::Kind::Wayland);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::platform::hyprland",
                               "Hyprland does not take Lua over IPC: unknown request"));
}

TEST_F(DesktopChoiceTest, NoSocketOrAStalledHyprlandEndsTheProbe) {
  {
    // The enclosing block ends this guard and capture before the stalled case starts, so the two
    // warnings cannot be confused.
    TempDir empty;
    ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().c_str());
    Capture capture(spdlog::level::warn);
    EXPECT_EQ(hyprland::detect(), std::nullopt);
    ASSERT_EQ(capture.records_for("tavrin_core::platform::hyprland").size(), 1u);
    EXPECT_EQ(capture.records_for("tavrin_core::platform::hyprland")[0].message,
              "Hyprland does not take Lua over IPC: No such file or directory");
  }
  // A handler that returns nullopt leaves the request unanswered, so the 100 ms given to detect is
  // what ends the wait, and the same figure shows up in the warning.
  HyprlandIpc ipc([](const std::string&) { return std::nullopt; });
  ScopedEnv runtime("XDG_RUNTIME_DIR", ipc.runtime().c_str());
  Capture capture(spdlog::level::warn);
  EXPECT_EQ(hyprland::detect(100ms), std::nullopt);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::platform::hyprland",
                               "Hyprland does not take Lua over IPC: Hyprland did not answer within 100 ms"));
}

TEST(HyprlandRequestTest, ReadsTheWholeAnswerAndChecksEval) {
  // Declared before the server because the handler captures it by reference. Its length would
  // expose a client that stops after a first partial read.
  const std::string big(20000, 'x');
  HyprlandIpc ipc([&](const std::string& request) -> std::optional<std::string> {
    if (request == "j/version") return big;
    return std::string(request == "eval return true" ? "  ok \n" : "error: nope\n");
  });
  const fs::path folder = ipc.runtime() / "hypr/sig";
  EXPECT_EQ(hyprland::request(folder, "j/version"), big);
  // The code arrives with "eval " put before it, which is what the handler compares. Spaces and
  // the line feed around ok do not spoil success, while a refusal is handed back unchanged, line
  // feed included.
  EXPECT_TRUE(hyprland::eval(folder, "return true").has_value());
  EXPECT_EQ(hyprland::eval(folder, "return false"), std::unexpected(std::string("error: nope\n")));
}

TEST(DeviceNameTest, IsTheKernelNodeName) {
  // With WAYLAND_DISPLAY unset the choice is X11 in whatever session the test runs; the guard is
  // needed just while the layer is built.
  auto layer = [] {
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    return desktop();
  }();
  char host[256] = {};
  // The buffer starts zeroed and one byte of it is held back, so the name is terminated even when
  // it fills the rest.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(layer->device_name(), *host ? std::string(host) : std::string("Linux PC"));
}

}  // namespace
}  // namespace tavrin_core::platform
