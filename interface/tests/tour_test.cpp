// Tavrin as a user meets it: the built `tavrin` program on a private desktop
// (a private home, session bus, keyring, accessibility bus and tray watcher,
// pulseaudio whose microphone plays espeak-ng speech, the loopback speech,
// realtime and processing services), driven the way a user drives it.
// On Xvfb with openbox: the onboarding of a fresh home, the dictation key
// through XTEST into mousepad and lxterminal, a continuous session, the
// pages through the keyboard and AT-SPI, the tray's menu.
// On headless sway without XWayland and with a fake Hyprland's sockets: the
// program as a native Wayland client, its tray in waybar, its dictation
// command with the recording panel as a layer surface, its paste chord
// asked of Hyprland and typed by sway's virtual keyboard. Each tour is a list of named steps run in order;
// each step leaves a screenshot in the build folder's tour/<desktop>/.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/net/url.h"
#include "core/settings/preferences.h"
#include "core/support/process.h"
#include "sync_core/crypto.h"
#include "testing/audio_fixtures.h"
#include "testing/fake_hyprland.h"
#include "testing/processing_service.h"
#include "testing/pulseaudio.h"
#include "testing/realtime_service.h"
#include "testing/secret_service.h"
#include "testing/shortcuts_over_sway.h"
#include "testing/sqlite_cli.h"
#include "testing/status_notifier.h"
#include "testing/sync_service.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "testing/threads.h"
#include "testing/waybar.h"
#include "testing/wayland_display.h"
#include "testing/x11_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin_core::support::ChildProcess;
using tavrin_core::support::run_process;
using tavrin_testing::eventually;

const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";
const std::string kAtspi = std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/tour_atspi.py";
constexpr const char* kAppId = "app.tavrin.Tavrin";
constexpr uint8_t kControlR = 105, kKeyD = 40, kAltL = 64, kSpace = 65;
constexpr uint16_t kAltMask = 8;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Instructions a prompt can carry; the fake service then answers in capitals.
constexpr const char* kCapitals = "Answer in capitals.";

std::string capitals(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the realtime service hears in each dictation, and what it answers.
struct Speech {
  std::string ssml = "<speak>The quick brown fox jumps over the lazy dog.</speak>";
  std::string transcript = "the quick brown fox jumps over the lazy dog";
  std::string processed() const { return "Processed: " + transcript; }
  std::string in_capitals() const { return capitals(transcript); }
};

// One of the user's computers: a private home and runtime folder, a session
// bus of its own with an unlocked keyring and an accessibility bus, and the
// program started there. The tour runs on the first; a second joins its sync.
class Computer {
 public:
  static std::expected<std::unique_ptr<Computer>, std::string> start(const fs::path& root) {
    std::unique_ptr<Computer> c(new Computer(root));
    for (auto* folder : {&c->home_, &c->runtime_, &c->data_, &c->config_, &c->cache_, &c->work_}) {
      fs::create_directories(*folder);
      ::chmod(folder->c_str(), 0700);
    }
    // The bus and keyring start without a display (no unlock dialog); the
    // process talks to the newest bus while it lives, so the address is kept.
    auto keyring = tavrin_testing::SecretServiceSession::start();
    if (!keyring) return std::unexpected("keyring: " + keyring.error());
    c->keyring_ = std::move(*keyring);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) return std::unexpected("the keyring's bus has no address");
    c->bus_ = bus;
    // The bus starts nothing on demand: the accessibility bus is started here.
    auto launcher = ChildProcess::start(
        {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        {.env = {{"XDG_RUNTIME_DIR", c->runtime_.string()}, {"DBUS_SESSION_BUS_ADDRESS", c->bus_}},
         .stdout_file = {},
         .stderr_file = c->work_ / "at-spi.err"});
    if (!launcher) return std::unexpected(launcher.error());
    c->a11y_.emplace(std::move(*launcher));
    const bool a11y = eventually(
        [&] {
          auto asked = run_process({"gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus",
                                    "-m", "org.a11y.Bus.GetAddress"},
                                   {.env = {{"DBUS_SESSION_BUS_ADDRESS", c->bus_}}, .timeout = 5s});
          return asked && asked->success();
        },
        10s);
    if (!a11y)
      return std::unexpected("the accessibility bus did not start: " + read_text(c->work_ / "at-spi.err"));
    return c;
  }

  // Where the program finds its desktop and the services; `runtime` is the
  // runtime folder when the desktop keeps its sockets in its own.
  void place(tavrin_core::support::EnvOverrides desktop, std::string api_base_url,
             std::optional<fs::path> runtime = std::nullopt) {
    desktop_ = std::move(desktop);
    api_base_url_ = std::move(api_base_url);
    if (runtime) program_runtime_ = *runtime;
  }

  const std::string& bus() const { return bus_; }
  tavrin_core::support::EnvOverrides common_env() const {
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", data_.string()},
            {"XDG_CONFIG_HOME", config_.string()},
            {"XDG_CACHE_HOME", cache_.string()},
            {"USER", "tourist"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"GSETTINGS_BACKEND", "memory"},
            {"TAVRIN_API_BASE_URL", api_base_url_},
            {"SPDLOG_LEVEL", "info"}};
  }
  tavrin_core::support::EnvOverrides env() const {
    auto env = common_env();
    env.emplace_back("XDG_RUNTIME_DIR", runtime().string());
    env.insert(env.end(), desktop_.begin(), desktop_.end());
    return env;
  }

  fs::path data_folder() const { return data_ / kAppId; }
  fs::path database() const { return data_folder() / "Tavrin.sqlite"; }
  fs::path log() const { return work_ / "tavrin.log"; }
  std::string log_text() const { return read_text(log()); }
  const fs::path& work() const { return work_; }
  // The program's runtime folder.
  const fs::path& runtime() const { return program_runtime_; }

  std::expected<void, std::string> start_tavrin() {
    auto child = ChildProcess::start(
        {kProgram}, {.env = env(), .stdout_file = work_ / "tavrin.out", .stderr_file = log()});
    if (!child) return std::unexpected(child.error());
    tavrin_.emplace(std::move(*child));
    return {};
  }
  ChildProcess* tavrin() { return tavrin_ ? &*tavrin_ : nullptr; }

  // Runs secret-tool against this computer's keyring; its output.
  std::expected<std::string, std::string> secret_tool(
      const std::vector<std::string>& args, const std::optional<fs::path>& input = std::nullopt) const {
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran =
        run_process(argv, {.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}}, .timeout = 10s, .stdin_file = input});
    if (!ran) return std::unexpected(ran.error().message);
    if (!ran->success()) return std::unexpected("secret-tool " + args.front() + ": " + ran->err);
    return ran->out;
  }

  // Rows of the store, through the sqlite3 tool ("status|message" lines).
  std::vector<std::string> stored(const std::string& columns = "status, message") const {
    auto out = tavrin_testing::sqlite3_cli(
        database(), "SELECT " + columns + " FROM transcriptions ORDER BY createdAt, rowid;");
    std::vector<std::string> rows;
    if (!out) return rows;
    std::stringstream s(*out);
    for (std::string line; std::getline(s, line);) rows.push_back(line);
    return rows;
  }

  // Every accessible node of the program's (or that application's)
  // windows, one line each.
  std::string accessible_text(const std::string& app = "tavrin") const {
    auto ran =
        run_process({"/usr/bin/python3", kAtspi, "--app", app, "names"}, {.env = env(), .timeout = 20s});
    return ran && ran->success() ? ran->out : std::string();
  }
  // Presses the node of that name in the main window (of that role, the
  // nth of them in the reader's order).
  bool press_accessible(const std::string& name, const std::string& role = {}, int nth = 0) const {
    std::vector<std::string> argv{"/usr/bin/python3", kAtspi, "press", name, "Tavrin"};
    if (!role.empty()) argv.insert(argv.end(), {role, std::to_string(nth)});
    auto ran = run_process(argv, {.env = env(), .timeout = 20s});
    return ran && ran->success();
  }
  // The text inputs' texts, as a screen reader reads them ("name\ttext"),
  // or with "labels" the static texts, one a line.
  std::string input_texts(const char* which = "texts") const {
    auto ran = run_process({"/usr/bin/python3", kAtspi, which}, {.env = env(), .timeout = 20s});
    return ran && ran->success() ? ran->out : std::string();
  }

  void stop_tavrin() {
    if (tavrin_) tavrin_->stop();
  }
  ~Computer() { stop_tavrin(); }

 private:
  explicit Computer(const fs::path& root)
      : home_(root / "home"),
        runtime_(root / "runtime"),
        data_(home_ / ".local" / "share"),
        config_(home_ / ".config"),
        cache_(home_ / ".cache"),
        work_(root / "work"),
        program_runtime_(runtime_) {}

  fs::path home_, runtime_, data_, config_, cache_, work_, program_runtime_;
  std::unique_ptr<tavrin_testing::SecretServiceSession> keyring_;
  std::string bus_;
  std::optional<ChildProcess> a11y_;
  tavrin_core::support::EnvOverrides desktop_;
  std::string api_base_url_;
  std::optional<ChildProcess> tavrin_;
};

// Where the tour runs: Xvfb with openbox, or headless sway with a fake
// Hyprland's sockets (its key chords typed into sway by wtype).
enum class Desktop { X11, Hyprland };

class Tour {
 public:
  static std::optional<std::string> unavailable(Desktop desktop) {
    if (desktop == Desktop::X11) {
      if (auto why =
              tavrin_testing::X11Display::unavailable({.window_manager = true, .unbound_keys = {"A-space"}}))
        return why;
    } else if (auto why = tavrin_testing::HeadlessSway::unavailable()) {
      return why;
    } else if (auto why = tavrin_testing::Waybar::unavailable()) {
      return why;
    }
    if (auto why = tavrin_testing::PulseAudioServer::unavailable()) return why;
    if (auto why = tavrin_testing::SecretServiceSession::unavailable()) return why;
    for (const char* tool : {"espeak-ng", "sox", "paplay", "pacat", "xdotool", "import", "mousepad",
                             "lxterminal", "sqlite3", "gdbus", "wtype", "grim"}) {
      if (!tavrin_testing::have_tool(tool)) return std::string(tool) + " is not installed";
    }
    if (::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) return "at-spi2-core is not installed";
    auto probe = run_process({"/usr/bin/python3", "-c", "import pyatspi"}, {{}, 10s});
    if (!probe || !probe->success()) return "python3-pyatspi is not installed";
    auto realtime =
        tavrin_core::net::parse_url(tavrin_core::api::ApiClient::from_environment().realtime_url());
    if (!realtime || realtime->scheme != "ws" || realtime->host != "127.0.0.1")
      return "this build's realtime address is not the loopback service (TAVRIN_REALTIME_URL)";
    return std::nullopt;
  }

  // The desktop and services; the program is started by the first step.
  static std::expected<std::unique_ptr<Tour>, std::string> prepare(Desktop desktop) {
    std::unique_ptr<Tour> t(new Tour);
    t->desktop_ = desktop;
    auto computer = Computer::start(t->dir_ / "desk");
    if (!computer) return std::unexpected(computer.error());
    t->desk_ = std::move(*computer);
    t->settings_env_ = std::make_unique<tavrin_testing::ScopedEnv>("GSETTINGS_BACKEND", "memory");
    // On sway the tray's host is waybar, its own watcher.
    if (desktop == Desktop::X11) {
      auto watcher = tavrin_testing::FakeStatusNotifierWatcher::start();
      if (!watcher) return std::unexpected("tray watcher: " + watcher.error());
      t->watcher_ = std::move(*watcher);
    }

    // The microphone: a null sink whose monitor is the default source.
    auto pulse =
        tavrin_testing::PulseAudioServer::start({{"speakers", 2, "front-left,front-right", "Speakers"},
                                                 {"mic_feed", 2, "front-left,front-right", "MicFeed"}},
                                                "speakers");
    if (!pulse) return std::unexpected("pulseaudio: " + pulse.error());
    t->pulse_ = std::move(*pulse);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"load-module", "module-remap-source", "master=mic_feed.monitor",
                                   "source_name=virtual_mic"},
          std::vector<std::string>{"set-default-source", "virtual_mic"}}) {
      if (auto done = t->pulse_->pactl(args); !done) return std::unexpected("pactl: " + done.error());
    }
    auto keeper = ChildProcess::start({"pacat", "--record", "--device=virtual_mic", "--latency-msec=10"}, {});
    if (!keeper) return std::unexpected(keeper.error());
    t->keeper_.emplace(std::move(*keeper));
    if (!tavrin_testing::make_speech_wav(t->speech_.ssml, t->work() / "speech.wav", 48000, 2))
      return std::unexpected("could not make the speech");

    if (desktop == Desktop::X11) {
      // openbox leaves Alt+Space, the prompted dictation's shortcut, to the program.
      auto display = tavrin_testing::X11Display::start({.window_manager = true, .unbound_keys = {"A-space"}});
      if (!display) return std::unexpected(display.error());
      t->display_ = std::move(*display);
    } else {
      // No XWayland: the program can only be a Wayland client.
      auto sway = tavrin_testing::HeadlessSway::start({.xwayland = false});
      if (!sway) return std::unexpected("sway: " + sway.error());
      t->sway_ = std::move(*sway);
      auto bar = tavrin_testing::Waybar::start(*t->sway_, t->desk_->bus());
      if (!bar) return std::unexpected("waybar: " + bar.error());
      t->bar_ = std::move(*bar);
      // The program's Wayland connections carry Hyprland's global shortcuts.
      auto shortcuts = tavrin_testing::ShortcutsOverSway::start(t->sway_->socket());
      if (!shortcuts) return std::unexpected("Hyprland's shortcuts: " + shortcuts.error());
      t->shortcuts_ = std::move(*shortcuts);
      auto hyprland = tavrin_testing::FakeHyprland::start();
      if (!hyprland) return std::unexpected("fake Hyprland: " + hyprland.error());
      t->hyprland_ = std::move(*hyprland);
      ::chmod(t->hyprland_->runtime().c_str(), 0700);
      // Hyprland types the chords it is asked to send: here sway's virtual
      // keyboard does, into the focused window.
      t->hyprland_->on_eval([t = t.get()](const std::string& lua) { t->type_chord(lua); });
    }

    // The services: the realtime socket where this build looks for it, the
    // speech service's HTTP endpoints in the clear on loopback (the program
    // trusts only its built-in roots).
    const auto port =
        tavrin_core::net::parse_url(tavrin_core::api::ApiClient::from_environment().realtime_url())->port;
    t->realtime_ = std::make_unique<tavrin_testing::RealtimeService>(
        tavrin_testing::RealtimeService::Options{.tls = false, .socket_port = port},
        tavrin_testing::TestCa::shared());
    t->realtime_->grant_sessions(1000);
    t->realtime_->set_behaviour([t = t.get()](std::size_t) {
      tavrin_testing::RealtimeService::Behaviour behaviour;
      behaviour.transcript = [text = t->speech_.transcript](std::size_t turn, const std::string&) {
        return turn == 0 ? text : std::string();
      };
      if (t->failing_) behaviour.failed_turns = {0, 1, 2, 3};
      return behaviour;
    });
    t->processing_ = std::make_unique<tavrin_testing::ProcessingService>(
        tavrin_testing::ProcessingService::Options{.socket_tls = false}, tavrin_testing::TestCa::shared());
    // Each prompt's reasoning level, asked once at start-up.
    t->realtime_->speech().on("/api/v1/prompts/reasoning",
                              tavrin_testing::ScriptedReply::json(200, R"({"reasoning":"fast"})"));
    t->realtime_->speech().on(tavrin_testing::ProcessingService::session_target,
                              tavrin_testing::ScriptedReply::json(200, t->processing_->session_reply()));
    // The service follows the prompt the dictation's session names: one
    // whose instructions ask for capitals gets them.
    t->processing_->after_finish([t = t.get()](const nlohmann::json& finish) {
      std::string text = "Processed: " + finish.value("raw_transcript", std::string());
      nlohmann::json extra = nlohmann::json::object();
      const auto session = t->last_processing_session();
      if (session.is_object() && session.contains("auto_prompts")) {
        for (const auto& candidate : session["auto_prompts"])
          if (candidate.value("instructions", std::string()).find(kCapitals) != std::string::npos)
            extra = {{"prompt_id", candidate.value("id", std::string())}};
      }
      if (extra.contains("prompt_id")) text = capitals(finish.value("raw_transcript", std::string()));
      extra["text"] = text;
      return std::vector<tavrin_testing::WsAction>{
          tavrin_testing::WsAction::text(tavrin_testing::ProcessingService::event(
              "result.final", t->processing_->options().session_id, extra))};
    });
    // The sync service's routes beside the speech service's, in the clear on
    // loopback like them.
    t->realtime_->speech().set_handler([sync = t->sync_.get()](const tavrin_testing::RecordedRequest& request)
                                           -> std::optional<tavrin_testing::ScriptedReply> {
      if (!request.target.starts_with("/api/v1/sync/")) return std::nullopt;
      return sync->answer(request);
    });
    t->desk_->place(t->desktop_env(), t->realtime_->base_url(),
                    t->hyprland_ ? std::optional(t->hyprland_->runtime()) : std::nullopt);
    return t;
  }

  // The desktop's side of a program's environment on this desktop.
  tavrin_core::support::EnvOverrides desktop_env() const {
    // The program finds Hyprland's sockets in its runtime folder and
    // chooses its platform itself: a native Wayland client.
    if (desktop_ == Desktop::Hyprland)
      return {{"HYPRLAND_INSTANCE_SIGNATURE", tavrin_testing::FakeHyprland::kSignature},
              {"WAYLAND_DISPLAY", shortcuts_->socket()},
              {"DISPLAY", ""},
              {"QT_QPA_PLATFORM", ""}};
    return {{"DISPLAY", display_->name()}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}};
  }
  // Another computer of the user's on this desktop and these services.
  std::expected<std::unique_ptr<Computer>, std::string> another_computer(const std::string& name) const {
    auto computer = Computer::start(dir_ / name);
    if (computer) (*computer)->place(desktop_env(), realtime_->base_url());
    return computer;
  }

  tavrin_core::support::EnvOverrides env() const { return desk_->env(); }
  // A Wayland client on sway (mousepad, wtype, grim).
  tavrin_core::support::EnvOverrides sway_client_env() const {
    auto env = desk_->common_env();
    auto client = sway_->client_env();
    env.insert(env.end(), client.begin(), client.end());
    env.emplace_back("GDK_BACKEND", "wayland");
    return env;
  }

  Computer& desk() { return *desk_; }
  const Computer& desk() const { return *desk_; }
  fs::path data_folder() const { return desk_->data_folder(); }
  fs::path database() const { return desk_->database(); }
  std::string log_text() const { return desk_->log_text(); }
  tavrin_testing::X11Display& display() { return *display_; }
  tavrin_testing::RealtimeService& realtime() { return *realtime_; }
  tavrin_testing::SyncService& sync() { return *sync_; }
  tavrin_testing::FakeStatusNotifierWatcher& watcher() { return *watcher_; }
  const Speech& speech() const { return speech_; }
  const fs::path& work() const { return desk_->work(); }
  // The program's runtime folder (on Hyprland the compositor's, which
  // holds its sockets).
  const fs::path& runtime() const { return desk_->runtime(); }
  Desktop desktop() const { return desktop_; }
  tavrin_testing::FakeHyprland& hyprland() { return *hyprland_; }
  tavrin_testing::HeadlessSway& sway() { return *sway_; }
  tavrin_testing::ShortcutsOverSway& shortcuts() { return *shortcuts_; }
  // On sway: the registered Hyprland shortcut the dictation key presses;
  // none runs the program's dictation command instead.
  std::optional<std::string> hyprland_shortcut;
  // The Wayland clipboard as another client reads it.
  std::string wayland_clipboard() const {
    auto clipboard = run_process({"wl-paste", "-n"}, {.env = sway_client_env(), .timeout = 3s});
    return clipboard && clipboard->success() ? clipboard->out : std::string();
  }

  // Types the chord of a Hyprland send_shortcut dispatch ("CTRL SHIFT", "V").
  void type_chord(const std::string& lua) {
    static const std::regex chord(R"re(send_shortcut\(\{ mods = "([A-Z ]*)", key = "([^"]+)" \}\))re");
    std::smatch found;
    if (!std::regex_search(lua, found, chord)) return;
    std::vector<std::string> argv{"wtype", "-s", "300"};
    std::stringstream mods(found[1].str());
    std::vector<std::string> held;
    for (std::string mod; mods >> mod;)
      held.push_back(mod == "CTRL" ? "ctrl" : mod == "SHIFT" ? "shift" : "alt");
    for (const auto& mod : held) argv.insert(argv.end(), {"-M", mod});
    std::string key = found[2].str();
    if (key.size() == 1) {
      argv.push_back(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])))));
    } else {
      argv.insert(argv.end(), {"-k", key});
    }
    for (const auto& mod : held) argv.insert(argv.end(), {"-m", mod});
    // What the chord pastes.
    const std::string clipboard = wayland_clipboard();
    {
      std::lock_guard lock(chords_mutex_);
      chords_.push_back({key, clipboard});
    }
    (void)run_process(argv, {.env = sway_client_env(), .timeout = 3s});
  }
  struct Chord {
    std::string key, clipboard;
  };
  std::vector<Chord> chords() const {
    std::lock_guard lock(chords_mutex_);
    return chords_;
  }

  void set_failing(bool failing) { failing_ = failing; }
  // Runs while the dictation key is held, once the speech has been heard.
  std::function<void()> during_dictation;

  // What the last dictation asked of the processing service.
  nlohmann::json last_processing_session() const {
    auto last = nlohmann::json::object();
    for (const auto& request : realtime_->speech().requests())
      if (request.target == tavrin_testing::ProcessingService::session_target)
        last = nlohmann::json::parse(request.body, nullptr, false);
    return last;
  }

  // Runs a client program on the desktop; its standard output.
  std::expected<std::string, std::string> run(std::vector<std::string> argv,
                                              std::chrono::milliseconds limit = 10s) const {
    auto overrides = env();
    overrides.emplace_back("LC_ALL", "C");
    auto ran = run_process(argv, {.env = overrides, .timeout = limit});
    if (!ran) return std::unexpected(argv[0] + ": " + ran.error().message);
    if (!ran->success()) return std::unexpected(argv[0] + ": " + ran->err);
    return ran->out;
  }

  std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv,
                                                 const std::string& log_name) const {
    return ChildProcess::start(argv, {.env = sway_ ? sway_client_env() : env(),
                                      .stdout_file = work() / (log_name + ".out"),
                                      .stderr_file = work() / (log_name + ".err")});
  }

  std::expected<void, std::string> start_tavrin() { return desk_->start_tavrin(); }
  ChildProcess* tavrin() { return desk_->tavrin(); }

  // The visible window of that class (or "--name" and a title pattern,
  // of that process) that the window manager manages, once it is mapped.
  std::optional<std::string> window_of_class(const std::string& class_name, std::chrono::milliseconds limit,
                                             const std::string& by = "--class",
                                             std::optional<pid_t> pid = {}) {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    if (pid) argv.insert(argv.end(), {"--all", "--pid", std::to_string(*pid)});
    argv.insert(argv.end(), {by, class_name});
    std::optional<std::string> id;
    eventually(
        [&] {
          auto out = run(argv);
          if (!out) return false;
          std::stringstream ids(*out);
          for (std::string window; ids >> window;) {
            // The program's panels and toasts are not managed.
            auto state = run({"xprop", "-id", window, "WM_STATE"});
            if (state && state->find("Normal") != std::string::npos) {
              id = window;
              return true;
            }
          }
          return false;
        },
        limit);
    return id;
  }
  std::expected<void, std::string> activate(const std::string& window) {
    auto done = run({"xdotool", "windowactivate", "--sync", window});
    if (!done) return std::unexpected(done.error());
    return {};
  }
  std::string window_name(const std::string& window) {
    auto out = run({"xdotool", "getwindowname", window});
    return out ? *out : std::string();
  }

  // Holds the dictation key while the microphone plays the speech, then lets
  // go once the service has the end of the speech. The realtime connection
  // the dictation used.
  std::expected<void, std::string> dictation_key(bool down) {
    if (display_) return display_->fake_key(kControlR, down);
    if (hyprland_shortcut) {
      if (!(down ? shortcuts_->press(*hyprland_shortcut) : shortcuts_->release(*hyprland_shortcut)))
        return std::unexpected("no shortcut " + *hyprland_shortcut + " is registered");
      return {};
    }
    // A binding of the compositor's runs the program's dictation command.
    auto ran = run_process({kProgram, "dictation", down ? "start" : "stop"}, {.env = env(), .timeout = 10s});
    if (!ran || !ran->success())
      return std::unexpected("tavrin dictation: " + (ran ? ran->err : ran.error().message));
    return {};
  }

  // With `alt_toggle`, Alt and that key start the dictation and end it
  // instead.
  std::expected<std::size_t, std::string> dictate(std::optional<uint8_t> alt_toggle = std::nullopt) {
    auto dictation_key = [&](bool down) -> std::expected<void, std::string> {
      if (!alt_toggle) return this->dictation_key(down);
      if (!alt_chord(*alt_toggle)) return std::unexpected("the shortcut could not be typed");
      return {};
    };
    const std::size_t connection = realtime_->socket().accepted_sockets();
    if (auto pressed = dictation_key(true); !pressed) return std::unexpected(pressed.error());
    bool commit = false;
    if (!realtime_->wait_until([&] { return realtime_->socket().accepted_sockets() > connection; }, 10s)) {
      (void)dictation_key(false);
      return std::unexpected("the dictation key opened no realtime connection");
    }
    auto played = run_process({"paplay", "--device=mic_feed", (work() / "speech.wav").string()}, {{}, 20s});
    if (played && played->success()) {
      commit = realtime_->wait_until(
          [&] {
            for (const auto& m : realtime_->messages(connection))
              if (m.type == "input_audio_buffer.commit") return true;
            return false;
          },
          10s);
    }
    if (commit && during_dictation) during_dictation();
    if (auto released = dictation_key(false); !released) return std::unexpected(released.error());
    if (!played || !played->success()) return std::unexpected("paplay could not play the speech");
    if (!commit) return std::unexpected("the speech never reached the realtime service");
    return connection;
  }

  // The microphone plays the speech once.
  bool speak() const {
    auto played = run_process({"paplay", "--device=mic_feed", (work() / "speech.wav").string()}, {{}, 20s});
    return played && played->success();
  }

  // Alt and that key, through XTEST.
  bool alt_chord(uint8_t key) const {
    return display_->fake_key(kAltL, true) && display_->fake_key(key, true) &&
           display_->fake_key(key, false) && display_->fake_key(kAltL, false);
  }
  // Alt+D, the session's shortcut.
  bool session_shortcut() const { return alt_chord(kKeyD); }

  std::vector<std::string> stored(const std::string& columns = "status, message") const {
    return desk_->stored(columns);
  }
  std::string accessible_text(const std::string& app = "tavrin") const { return desk_->accessible_text(app); }
  bool press_accessible(const std::string& name, const std::string& role = {}, int nth = 0) const {
    return desk_->press_accessible(name, role, nth);
  }

  // A screenshot of a moment within the running step, beside the step's own.
  void picture(const std::string& moment) const {
    if (!step_picture_.empty()) screenshot(step_picture_.string() + "-" + moment + ".png");
  }
  void set_step_picture(fs::path stem) { step_picture_ = std::move(stem); }

  void screenshot(const fs::path& png) const {
    fs::create_directories(png.parent_path());
    if (sway_) {
      (void)run_process({"grim", png.string()}, {.env = sway_client_env(), .timeout = 10s});
    } else {
      (void)run({"import", "-window", "root", png.string()});
    }
  }

  ~Tour() {
    if (desk_) desk_->stop_tavrin();
  }

 private:
  Tour() = default;
  tavrin_testing::TempDir dir_;
  Speech speech_;
  std::atomic<bool> failing_{false};
  std::unique_ptr<Computer> desk_;
  std::unique_ptr<tavrin_testing::ScopedEnv> settings_env_;
  std::unique_ptr<tavrin_testing::FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<tavrin_testing::PulseAudioServer> pulse_;
  std::optional<ChildProcess> keeper_;
  Desktop desktop_ = Desktop::X11;
  std::unique_ptr<tavrin_testing::X11Display> display_;
  std::unique_ptr<tavrin_testing::HeadlessSway> sway_;
  std::unique_ptr<tavrin_testing::Waybar> bar_;
  std::unique_ptr<tavrin_testing::ShortcutsOverSway> shortcuts_;
  std::unique_ptr<tavrin_testing::FakeHyprland> hyprland_;
  fs::path step_picture_;
  mutable std::mutex chords_mutex_;
  std::vector<Chord> chords_;

 public:
  // The target applications the steps start (declared last: stopped first).
  std::optional<ChildProcess> editor, terminal;
  std::optional<std::string> editor_window;
  std::unique_ptr<tavrin_testing::SyncService> sync_ = std::make_unique<tavrin_testing::SyncService>();
  std::unique_ptr<tavrin_testing::RealtimeService> realtime_;
  std::unique_ptr<tavrin_testing::ProcessingService> processing_;
};

// One step of the tour: run in order, each followed by a screenshot; the
// tour stops at the first step that fails.
struct Step {
  std::string name;
  std::function<void(Tour&)> run;
};

void run_tour(Tour& tour, const std::string& platform, const std::vector<Step>& steps) {
  const fs::path pictures = fs::path(TAVRIN_BINARY_DIR) / "tour" / platform;
  fs::remove_all(pictures);
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + step.name);
    const auto started = std::chrono::steady_clock::now();
    ++n;
    const auto stem = pictures / fmt::format("{:02}-{}", n, step.name);
    tour.set_step_picture(stem);
    step.run(tour);
    tour.screenshot(stem.string() + ".png");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("tour %s: %s %s in %lld ms\n", platform.c_str(), step.name.c_str(),
                ::testing::Test::HasFailure() ? "FAILED" : "done", static_cast<long long>(ms.count()));
    if (::testing::Test::HasFailure()) {
      std::printf("tavrin's log:\n%s\n", tour.log_text().c_str());
      return;
    }
  }
}

// --- The steps on X11 -------------------------------------------------------

// The main window of the program on that computer (the tour's own first).
std::optional<std::string> main_window(Tour& t, Computer& c) {
  if (!c.tavrin()) return std::nullopt;
  return t.window_of_class("^Tavrin$", 10s, "--name", c.tavrin()->pid());
}
std::optional<std::string> main_window(Tour& t) { return main_window(t, t.desk()); }

// Whether a showing node of the program's windows has this name.
bool shows(const std::string& names, const std::string& name) {
  return names.find("\t" + name + "\n") != std::string::npos;
}

// The licence's transaction id, stored as the README tells a user to.
constexpr const char* kTransactionId = "T-TOUR-42";

void store_licence(const Computer& c) {
  const auto id_file = c.work() / "transaction_id";
  std::ofstream(id_file) << kTransactionId;
  auto stored = c.secret_tool({"store", "--label=Tavrin licence", "service", "app.tavrin.Tavrin.license",
                               "username", "transaction_id", "target", "default"},
                              id_file);
  ASSERT_TRUE(stored) << stored.error();
}

// The computer's identity as the program made it in its keyring, made
// known to the sync service as the licence service does for a device.
void register_for_sync(Tour& t, const Computer& c) {
  auto lookup = [&](const char* service, const char* account) -> std::optional<std::string> {
    auto found = c.secret_tool({"lookup", "service", service, "username", account});
    if (!found || found->empty()) return std::nullopt;
    return *found;
  };
  std::optional<std::string> id, key;
  ASSERT_TRUE(eventually(
      [&] {
        id = lookup("app.tavrin.Tavrin.device", "device_id");
        key = lookup("app.tavrin.Tavrin.activation", "activation_public_key");
        return id && key;
      },
      20s))
      << "the program made no identity in its keyring";
  auto bytes = tavrin_sync_core::crypto::base64_decode(*key);
  ASSERT_TRUE(bytes && bytes->size() == 32) << "a public key of another form: " << *key;
  tavrin_testing::DevicePublicKey public_key{};
  std::copy(bytes->begin(), bytes->end(), public_key.begin());
  t.sync().register_device(kTransactionId, *id, public_key);
}

// A first start that skips the onboarding: the preferences a finished
// onboarding leaves.
void prepare_onboarded_start(const Computer& c) {
  tavrin_core::settings::Preferences preferences;
  preferences.hasCompletedOnboarding = true;
  auto text = tavrin_core::settings::format_preferences(preferences);
  ASSERT_TRUE(text);
  fs::create_directories(c.data_folder());
  std::ofstream(c.data_folder() / "preferences.json", std::ios::binary) << *text;
  ASSERT_NO_FATAL_FAILURE(store_licence(c));
}

// The preferences as the program last wrote them.
std::optional<tavrin_core::settings::Preferences> stored_preferences(Tour& t) {
  auto parsed = tavrin_core::settings::parse_preferences(read_text(t.data_folder() / "preferences.json"));
  if (!parsed) return std::nullopt;
  return *parsed;
}

int stored_onboarding_step(Tour& t) {
  auto preferences = stored_preferences(t);
  return preferences ? preferences->onboardingLastStep : -1;
}

bool onboarding_completed(Tour& t) {
  auto preferences = stored_preferences(t);
  return preferences && preferences->hasCompletedOnboarding;
}

// A fresh home: the first start opens the onboarding in the main window.
void first_start(Tour& t) {
  ASSERT_NO_FATAL_FAILURE(store_licence(t.desk()));
  ASSERT_FALSE(fs::exists(t.data_folder() / "preferences.json"));
  ASSERT_TRUE(t.start_tavrin());
  ASSERT_TRUE(main_window(t)) << "the main window never opened";
  std::string names;
  ASSERT_TRUE(eventually(
      [&] {
        names = t.accessible_text();
        return shows(names, "Continue");
      },
      20s))
      << "no onboarding: " << names;
  // The listener grabs its shortcuts once it runs.
  ASSERT_TRUE(eventually(
      [&] {
        auto taken = t.display().grab_is_taken(kKeyD, kAltMask);
        return taken && *taken;
      },
      20s))
      << "the shortcuts were never grabbed";
  ASSERT_TRUE(t.watcher().wait_for_registrations(1, 20s)) << "the tray item never registered";
  EXPECT_TRUE(fs::exists(t.database()));
  ASSERT_NO_FATAL_FAILURE(register_for_sync(t, t.desk()));
}

// Presses Continue until the onboarding stores that step (a press while
// the button is still coming in does nothing).
bool continue_to(Tour& t, int step) {
  return eventually(
      [&] {
        if (stored_onboarding_step(t) == step) return true;
        (void)t.press_accessible("Continue");
        return eventually([&] { return stored_onboarding_step(t) == step; }, 2s);
      },
      20s);
}

void onboarding_welcome_and_permissions(Tour& t) {
  ASSERT_TRUE(continue_to(t, 1)) << "Welcome never moved on\n" << t.accessible_text();
  // The desktop grants all three permissions: Continue leads to the practice.
  ASSERT_TRUE(continue_to(t, 2)) << "Permissions never moved on\n" << t.accessible_text();
  EXPECT_FALSE(onboarding_completed(t));
}

// Holding the dictation key on the practice step: the text lands in the
// onboarding's composer, not in another application.
void onboarding_practice_dictation(Tour& t) {
  auto window = main_window(t);
  ASSERT_TRUE(window);
  ASSERT_TRUE(t.activate(*window));
  // The composer takes the keyboard focus once the page has slid in.
  ASSERT_TRUE(eventually([&] { return t.press_accessible("*", "text", 0); }, 10s)) << t.accessible_text();
  auto dictated = t.dictate();
  ASSERT_TRUE(dictated) << dictated.error();
  std::string texts;
  EXPECT_TRUE(eventually(
      [&] {
        texts = t.desk().input_texts();
        return texts.find("\t" + t.speech().processed() + "\n") != std::string::npos;
      },
      30s))
      << "the composer holds: " << texts;
  EXPECT_EQ(stored_onboarding_step(t), 2);
  // Kept in the history like any dictation, stored beside the paste.
  EXPECT_TRUE(eventually([&] { return !t.stored().empty(); }, 10s));
  EXPECT_EQ(t.stored(), std::vector<std::string>{"completed|" + t.speech().processed()});
}

// TryPrompt: Alt+Space starts a dictation with the practice prompt, Alt+Space
// again ends it, and the rewrite lands in the step's own input.
void onboarding_prompt_practice(Tour& t) {
  ASSERT_TRUE(continue_to(t, 3)) << t.accessible_text();
  auto window = main_window(t);
  ASSERT_TRUE(window);
  ASSERT_TRUE(t.activate(*window));
  // Once the first practice's page has slid out, the one input showing is
  // the prompt's, still empty.
  std::string texts;
  ASSERT_TRUE(eventually(
      [&] {
        texts = t.desk().input_texts();
        return std::ranges::count(texts, '\n') == 1 && texts.ends_with("\t\n");
      },
      10s))
      << texts;
  ASSERT_TRUE(eventually([&] { return t.press_accessible("*", "text", 0); }, 10s)) << t.accessible_text();
  auto dictated = t.dictate(kSpace);
  ASSERT_TRUE(dictated) << dictated.error();
  EXPECT_TRUE(eventually(
      [&] {
        texts = t.desk().input_texts();
        return texts.find("\t" + t.speech().processed() + "\n") != std::string::npos;
      },
      30s))
      << "the prompt's input holds: " << texts;
  EXPECT_EQ(stored_onboarding_step(t), 3);
  ASSERT_TRUE(eventually([&] { return t.stored().size() == 2; }, 10s))
      << ::testing::PrintToString(t.stored());
  // The dictation went out with the practice prompt rather than the
  // automatic choice.
  const auto session = t.last_processing_session();
  EXPECT_FALSE(session.value("instructions", std::string()).empty()) << session.dump();
  EXPECT_FALSE(session.contains("auto_prompts")) << session.dump();
}

// Continue on the last step finishes: the main window shows its main content.
void onboarding_finishes(Tour& t) {
  ASSERT_TRUE(eventually(
      [&] {
        if (onboarding_completed(t)) return true;
        (void)t.press_accessible("Continue");
        return eventually([&] { return onboarding_completed(t); }, 3s);
      },
      20s))
      << "the onboarding never completed\n"
      << t.accessible_text();
  std::string names;
  EXPECT_TRUE(eventually(
      [&] {
        names = t.accessible_text();
        return shows(names, "Home") && shows(names, "Sessions") && !shows(names, "Continue");
      },
      15s))
      << names;
}

// Saves the editor's text (ctrl+s) once its title shows a change; what the
// file then holds.
std::optional<std::string> save_editor(Tour& t, const fs::path& file) {
  if (!t.editor_window) return std::nullopt;
  const auto window = *t.editor_window;
  if (!eventually([&] { return t.window_name(window).starts_with("*"); }, 20s)) return std::nullopt;
  // Pressed again when a keystroke was lost.
  const bool saved = eventually(
      [&] {
        if (!t.activate(window) || !t.run({"xdotool", "key", "--clearmodifiers", "ctrl+s"})) return false;
        return eventually([&] { return !t.window_name(window).starts_with("*"); }, 2s);
      },
      15s);
  if (!saved) return std::nullopt;
  return read_text(file);
}

void dictate_into_editor(Tour& t) {
  const auto file = t.work() / "note.txt";
  auto editor = t.spawn({"mousepad", "--disable-server", file.string()}, "mousepad");
  ASSERT_TRUE(editor) << editor.error();
  t.editor.emplace(std::move(*editor));
  auto window = t.window_of_class("mousepad", 20s);
  ASSERT_TRUE(window) << "mousepad never showed its window";
  t.editor_window = window;
  ASSERT_TRUE(t.activate(*window));
  auto dictated = t.dictate();
  ASSERT_TRUE(dictated) << dictated.error();
  // The title gains its modified mark when the text lands; ctrl+s writes it.
  const auto text = save_editor(t, file);
  ASSERT_TRUE(text) << "the editor never received the text; title " << t.window_name(*window);
  EXPECT_EQ(*text, t.speech().processed());
}

void dictate_into_terminal(Tour& t) {
  const auto out = t.work() / "terminal.txt";
  auto terminal = t.spawn({"lxterminal", "-e", "sh", "-c", "cat > " + out.string()}, "lxterminal");
  ASSERT_TRUE(terminal) << terminal.error();
  t.terminal.emplace(std::move(*terminal));
  auto window = t.window_of_class("lxterminal", 20s);
  ASSERT_TRUE(window) << "lxterminal never showed its window";
  ASSERT_TRUE(t.activate(*window));
  const auto rows_before = t.stored().size();
  auto dictated = t.dictate();
  ASSERT_TRUE(dictated) << dictated.error();
  ASSERT_TRUE(eventually([&] { return t.stored().size() > rows_before; }, 20s)) << "nothing was stored";
  // Return is never pressed in a terminal unless asked: the line waits
  // there until the user ends it.
  ASSERT_TRUE(eventually(
      [&] {
        (void)t.activate(*window);
        (void)t.run({"xdotool", "key", "Return"});
        return read_text(out).find(t.speech().processed() + "\n") != std::string::npos;
      },
      15s))
      << "the terminal received \"" << read_text(out) << "\"";
  EXPECT_EQ(read_text(out), t.speech().processed() + "\n") << "one paste, one line";
}

// The page that "ctrl-N" opens in the main window.
void open_page(Tour& t, int n) {
  auto window = main_window(t);
  ASSERT_TRUE(window);
  ASSERT_TRUE(t.activate(*window));
  ASSERT_TRUE(t.run({"xdotool", "key", "--clearmodifiers", "ctrl+" + std::to_string(n)}));
}

// Opens the page "ctrl-N" names and waits until it shows both names. Only
// what is in view is read out, so with `scroll` the wheel moves the page
// down until they are.
void expect_page_shows(Tour& t, int page, const std::string& first, const std::string& second,
                       bool scroll = false) {
  ASSERT_NO_FATAL_FAILURE(open_page(t, page));
  const auto window = main_window(t);
  ASSERT_TRUE(window);
  std::string names;
  EXPECT_TRUE(eventually(
      [&] {
        names = t.accessible_text();
        if (shows(names, first) && shows(names, second)) return true;
        if (scroll) (void)t.run({"xdotool", "mousemove", "--window", *window, "700", "500", "click", "5"});
        return false;
      },
      15s))
      << names;
}

void transcriptions_page_and_home(Tour& t) {
  const auto rows = t.stored();
  // The two practice dictations, then the editor's and the terminal's.
  ASSERT_EQ(rows, std::vector<std::string>(4, "completed|" + t.speech().processed()));
  // Each row is a button named by its preview; Home lists the recent ones.
  expect_page_shows(t, 2, "Transcriptions", t.speech().processed());
  expect_page_shows(t, 1, "Open Transcriptions", t.speech().processed(), true);
}

void failed_dictation_keeps_its_audio(Tour& t) {
  ASSERT_TRUE(t.editor_window);
  ASSERT_TRUE(t.activate(*t.editor_window));
  t.set_failing(true);
  auto dictated = t.dictate();
  t.set_failing(false);
  ASSERT_TRUE(dictated) << dictated.error();
  ASSERT_TRUE(eventually([&] { return !t.stored().empty() && t.stored().back().starts_with("error|"); }, 30s))
      << "the dictation did not fail; rows: " << ::testing::PrintToString(t.stored());
  const auto audio = t.stored("audioFilePath");
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(fs::is_regular_file(audio.back())) << "no kept audio at " << audio.back();
  EXPECT_TRUE(audio.back().starts_with((t.data_folder() / "FailedTranscriptionAudio").string()))
      << audio.back();
}

// The failed row opens its detail sheet; Retry transcribes the kept audio.
void retry_from_the_detail_sheet(Tour& t) {
  const auto audio = t.stored("audioFilePath").back();
  open_page(t, 2);
  std::string names;
  ASSERT_TRUE(eventually(
      [&] {
        names = t.accessible_text();
        return shows(names, "Transcriptions") && shows(names, "Transcription failed");
      },
      15s));
  ASSERT_TRUE(t.press_accessible("Transcription failed"));
  ASSERT_TRUE(eventually([&] { return t.press_accessible("Retry"); }, 15s)) << t.accessible_text();
  EXPECT_TRUE(eventually([&] { return t.stored().back() == "completed|" + t.speech().processed(); }, 30s))
      << ::testing::PrintToString(t.stored());
  EXPECT_TRUE(eventually([&] { return !fs::exists(audio); }, 10s)) << "the kept audio stayed";
  EXPECT_EQ(t.stored().size(), 5u) << "the retry rewrites the failed record in place";
}

// A dictation at the end of the editor's text; what the saved note holds.
std::optional<std::string> dictate_at_the_end_of_the_note(Tour& t) {
  if (!t.editor_window || !t.activate(*t.editor_window) ||
      !t.run({"xdotool", "key", "--clearmodifiers", "ctrl+End"}) || !t.dictate())
    return std::nullopt;
  return save_editor(t, t.work() / "note.txt");
}

// The Prompts page: the Email prompt's instructions edited; the next
// dictation's session carries them and the service follows them.
void prompt_edit_rewrites_the_next_dictation(Tour& t) {
  open_page(t, 5);
  ASSERT_TRUE(eventually([&] { return t.press_accessible("Email"); }, 10s)) << t.accessible_text();
  // The editor's instructions input, named as a screen reader hears it.
  ASSERT_TRUE(eventually([&] { return t.press_accessible("Instructions", "text"); }, 10s))
      << t.accessible_text();
  ASSERT_TRUE(t.run({"xdotool", "key", "--clearmodifiers", "ctrl+End"}));
  ASSERT_TRUE(t.run({"xdotool", "type", "--delay", "20", std::string(" ") + kCapitals}));
  // Saved shortly after the last keystroke.
  ASSERT_TRUE(eventually(
      [&] {
        auto rows = tavrin_testing::sqlite3_cli(t.database(),
                                                "SELECT instructions FROM prompts WHERE name = 'Email';");
        return rows && rows->find(kCapitals) != std::string::npos;
      },
      10s))
      << "the edit was never stored\n"
      << t.accessible_text();

  const auto text = dictate_at_the_end_of_the_note(t);
  ASSERT_TRUE(text) << "the editor never received the text";
  EXPECT_TRUE(text->ends_with(t.speech().in_capitals())) << *text;
  EXPECT_EQ(t.stored("mode_name, message").back(), "Email|" + t.speech().in_capitals());
}

// Settings, App page: "Submit after each transcription" makes the next
// dictation press Return after its paste.
void settings_change_takes_effect(Tour& t) {
  auto window = main_window(t);
  ASSERT_TRUE(window);
  ASSERT_TRUE(t.activate(*window));
  ASSERT_TRUE(t.run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"}));
  ASSERT_TRUE(eventually([&] { return t.press_accessible("App"); }, 10s)) << t.accessible_text();
  ASSERT_TRUE(eventually([&] { return t.press_accessible("Submit after each transcription"); }, 10s))
      << t.accessible_text();
  ASSERT_TRUE(eventually(
      [&] {
        return read_text(t.data_folder() / "preferences.json")
                   .find("\"shouldSubmitAfterTranscription\": true") != std::string::npos;
      },
      10s))
      << read_text(t.data_folder() / "preferences.json");
  ASSERT_TRUE(t.run({"xdotool", "key", "Escape"}));

  auto text = dictate_at_the_end_of_the_note(t);
  ASSERT_TRUE(text) << "the editor never received the text";
  // The Return follows the paste a moment later: a save in between is
  // made again once the title shows the change.
  eventually(
      [&] {
        if (text && text->ends_with("\n")) return true;
        if (auto again = save_editor(t, t.work() / "note.txt")) text = again;
        return false;
      },
      10s);
  EXPECT_TRUE(text->starts_with(t.speech().processed())) << *text;
  EXPECT_TRUE(text->ends_with("\n")) << "no Return after the paste: \"" << *text << "\"";
}

// The settings dialog of the program on that computer, on the Sync page.
void open_sync_page(Tour& t, Computer& c) {
  auto window = main_window(t, c);
  ASSERT_TRUE(window);
  // Asked again when the keystroke came before the window took it.
  ASSERT_TRUE(eventually(
      [&] {
        if (!t.activate(*window) || !t.run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"}))
          return false;
        return eventually([&] { return c.press_accessible("Sync"); }, 3s);
      },
      15s))
      << c.accessible_text() << c.log_text();
}

// The pairing code a Sync page shows ("123 456"), read as a screen reader does.
std::optional<std::string> shown_code(const Computer& c) {
  static const std::regex code(R"((?:^|\n)(\d{3} \d{3})\n)");
  const auto labels = c.input_texts("labels");
  std::smatch found;
  if (!std::regex_search(labels, found, code)) return std::nullopt;
  return found[1].str();
}

// The Email prompt's instructions in that computer's store.
std::string email_instructions(const Computer& c) {
  auto rows =
      tavrin_testing::sqlite3_cli(c.database(), "SELECT instructions FROM prompts WHERE name = 'Email';");
  return rows ? *rows : std::string();
}

// The desk turns sync on from its Sync page and its key is saved. A second
// computer of the user's, on a home of its own, asks to join from its Sync
// page; the desk shows a code for it, which is typed there; the second
// computer then holds the prompt edited on the desk, on its Prompts page.
void second_device_joins_through_sync(Tour& t) {
  Computer& desk = t.desk();
  ASSERT_NO_FATAL_FAILURE(open_sync_page(t, desk));
  ASSERT_TRUE(eventually([&] { return desk.press_accessible("Turn On"); }, 15s)) << desk.accessible_text();
  // The fresh recovery key is shown until the user says it is saved.
  ASSERT_TRUE(eventually([&] { return desk.press_accessible("I Saved It"); }, 20s)) << desk.accessible_text();
  ASSERT_TRUE(eventually([&] { return shows(desk.accessible_text(), "Sync Now"); }, 10s))
      << desk.accessible_text();
  ASSERT_TRUE(t.sync().space_id(kTransactionId)) << "no space was made";

  auto laptop = t.another_computer("laptop");
  ASSERT_TRUE(laptop) << laptop.error();
  Computer& second = **laptop;
  ASSERT_NO_FATAL_FAILURE(prepare_onboarded_start(second));
  ASSERT_TRUE(second.start_tavrin());
  ASSERT_NO_FATAL_FAILURE(register_for_sync(t, second));
  ASSERT_TRUE(main_window(t, second)) << "the second computer's window never opened\n" << second.log_text();
  ASSERT_NO_FATAL_FAILURE(open_sync_page(t, second));
  ASSERT_TRUE(eventually([&] { return second.press_accessible("Join"); }, 15s)) << second.accessible_text();

  // The desk hears of the request by itself and shows a code on request.
  ASSERT_TRUE(eventually([&] { return desk.press_accessible("Show Code"); }, 30s)) << desk.accessible_text();
  std::optional<std::string> code;
  ASSERT_TRUE(eventually([&] { return bool(code = shown_code(desk)); }, 15s)) << desk.input_texts("labels");
  if (auto desk_window = main_window(t); desk_window && t.activate(*desk_window)) t.picture("code-shown");

  // The second computer asks for the code once the desk offers it; it is
  // typed as shown, with its space.
  auto second_window = main_window(t, second);
  ASSERT_TRUE(second_window);
  ASSERT_TRUE(eventually([&] { return shows(second.accessible_text(), "000 000"); }, 20s))
      << second.accessible_text();
  // Typed into the focused code field; typed again when keystrokes went
  // astray.
  ASSERT_TRUE(eventually(
      [&] {
        if (!t.activate(*second_window) || !second.press_accessible("000 000", "text")) return false;
        (void)t.run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        (void)t.run({"xdotool", "type", "--delay", "20", *code});
        return eventually(
            [&] { return second.input_texts().find("000 000\t" + *code + "\n") != std::string::npos; }, 3s);
      },
      20s))
      << second.input_texts();
  ASSERT_TRUE(t.run({"xdotool", "key", "Return"}));
  ASSERT_TRUE(
      eventually([&] { return email_instructions(second).find(kCapitals) != std::string::npos; }, 40s))
      << "the prompt never reached the second computer: " << email_instructions(second) << "\n"
      << second.accessible_text() << ::testing::PrintToString(t.sync().rejections());
  ASSERT_TRUE(eventually([&] { return shows(second.accessible_text(), "Sync Now"); }, 10s))
      << second.accessible_text();
  EXPECT_EQ(t.sync().devices(kTransactionId).size(), 2u);
  // The second computer's own copy of the built-in prompt did not win.
  EXPECT_NE(email_instructions(desk).find(kCapitals), std::string::npos) << email_instructions(desk);

  // The user sees it there: Prompts, Email.
  ASSERT_TRUE(t.activate(*second_window));
  ASSERT_TRUE(t.run({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(t.run({"xdotool", "key", "--clearmodifiers", "ctrl+5"}));
  ASSERT_TRUE(eventually([&] { return second.press_accessible("Email"); }, 10s)) << second.accessible_text();
  std::string texts;
  EXPECT_TRUE(eventually(
      [&] {
        texts = second.input_texts();
        return texts.find(kCapitals) != std::string::npos;
      },
      10s))
      << texts;
  t.picture("prompt-received");
  // The desk's settings close; the second computer stops with the step.
  auto desk_window = main_window(t);
  ASSERT_TRUE(desk_window);
  ASSERT_TRUE(t.activate(*desk_window));
  ASSERT_TRUE(t.run({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(eventually([&] { return !shows(desk.accessible_text(), "Sync Now"); }, 10s));
}

// The tray menu's labels as a host reads them.
std::vector<std::string> tray_labels(Tour& t) {
  std::vector<std::string> labels;
  auto client = tavrin_testing::TrayHostClient::connect(t.watcher().registrations().front());
  if (!client) return labels;
  auto rows = (*client)->layout();
  if (!rows) return labels;
  for (const auto& row : *rows) labels.push_back(row.label);
  return labels;
}

bool tray_shows(Tour& t, const std::string& label) {
  const auto labels = tray_labels(t);
  return std::ranges::find(labels, label) != labels.end();
}

// Clicks the tray menu's item of that label, as a host does.
bool click_tray(Tour& t, const std::string& label) {
  auto client = tavrin_testing::TrayHostClient::connect(t.watcher().registrations().front());
  if (!client) return false;
  auto rows = (*client)->layout();
  if (!rows) return false;
  for (const auto& row : *rows)
    if (row.label == label) return bool((*client)->event_group({row.id}));
  return false;
}

// The session's status as the tray menu shows it.
const std::string kSessionPaused = "Session \u00b7 Paused";

// Utterances stored for a session.
int session_utterances(Tour& t) {
  auto out = tavrin_testing::sqlite3_cli(t.database(),
                                         "SELECT count(*) FROM transcriptions WHERE session_id IS NOT NULL;");
  return out ? std::atoi(out->c_str()) : -1;
}

// Alt+D starts a session; the tray pauses it, and a paused session does
// not wake to speech (a silence pause would), then the tray resumes it.
void session_paused_from_the_tray(Tour& t) {
  ASSERT_TRUE(t.editor_window);
  ASSERT_TRUE(t.activate(*t.editor_window));
  ASSERT_TRUE(t.session_shortcut());
  ASSERT_TRUE(eventually([&] { return tray_shows(t, "Pause Session"); }, 15s))
      << "no session in the tray menu: " << ::testing::PrintToString(tray_labels(t));
  ASSERT_TRUE(click_tray(t, "Pause Session"));
  ASSERT_TRUE(
      eventually([&] { return tray_shows(t, kSessionPaused) && tray_shows(t, "Resume Session"); }, 10s))
      << ::testing::PrintToString(tray_labels(t));
  const auto connections = t.realtime().socket().accepted_sockets();
  ASSERT_TRUE(t.speak());
  EXPECT_EQ(t.realtime().socket().accepted_sockets(), connections) << "the paused session heard the speech";
  EXPECT_TRUE(tray_shows(t, kSessionPaused)) << ::testing::PrintToString(tray_labels(t));
  EXPECT_EQ(session_utterances(t), 0);
  ASSERT_TRUE(click_tray(t, "Resume Session"));
  ASSERT_TRUE(eventually([&] { return tray_shows(t, "Pause Session"); }, 10s))
      << ::testing::PrintToString(tray_labels(t));
}

// Two utterances, each stored as it ends; Alt+D ends the session.
void session_with_two_utterances(Tour& t) {
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(t.speak());
    ASSERT_TRUE(eventually([&] { return session_utterances(t) == n; }, 30s))
        << "utterance " << n
        << " was not stored; rows: " << ::testing::PrintToString(t.stored("session_id, status"));
  }
  ASSERT_TRUE(t.activate(*t.editor_window));
  ASSERT_TRUE(t.session_shortcut());
  ASSERT_TRUE(eventually([&] { return !tray_shows(t, "Stop Session"); }, 15s))
      << ::testing::PrintToString(tray_labels(t));
  // The end is stored once the session has wound down.
  std::optional<std::string> sessions;
  EXPECT_TRUE(eventually(
      [&] {
        sessions = tavrin_testing::sqlite3_cli(
            t.database(),
            "SELECT s.endedAt IS NOT NULL, count(u.id), min(u.status), max(u.status) FROM sessions s "
            "JOIN transcriptions u ON u.session_id = s.id GROUP BY s.id;");
        return sessions == "1|2|completed|completed\n";
      },
      10s))
      << "not one ended session holding both utterances: " << sessions.value_or("(no store)");
}

void sessions_page_lists_the_session(Tour& t) {
  auto title = tavrin_testing::sqlite3_cli(t.database(), "SELECT title FROM sessions;");
  ASSERT_TRUE(title && !title->empty());
  title->pop_back();
  expect_page_shows(t, 3, "Sessions", *title);
}

void tray_quits(Tour& t) {
  const auto service = t.watcher().registrations().front();
  auto client = tavrin_testing::TrayHostClient::connect(service);
  ASSERT_TRUE(client) << client.error();
  auto rows = (*client)->layout();
  ASSERT_TRUE(rows) << rows.error();
  std::optional<std::int32_t> quit;
  for (const auto& row : *rows)
    if (row.label == "Quit") quit = row.id;
  ASSERT_TRUE(quit) << "no Quit in the tray menu";
  ASSERT_TRUE((*client)->event_group({*quit}));
  EXPECT_TRUE(eventually([&] { return !t.tavrin()->running(); }, 15s)) << "the program did not quit";
  EXPECT_FALSE(fs::exists(t.runtime() / "app.tavrin.Tavrin-tourist.sock"));
}

// --- The steps on Hyprland (headless sway) ------------------------------------

// Pixels of `image` in the rows [top, bottom) that differ from `other`'s.
int differing_pixels(const QImage& image, const QImage& other, int top, int bottom) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min({bottom, image.height(), other.height()}); ++y)
    for (int x = 0; x < std::min(image.width(), other.width()); ++x) {
      const QColor a = image.pixelColor(x, y), b = other.pixelColor(x, y);
      n += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
    }
  return n;
}

QImage grim(Tour& t, const std::string& name) {
  const auto path = t.work() / (name + ".png");
  t.screenshot(path);
  return QImage(QString::fromStdString(path.string()));
}

void first_start_on_hyprland(Tour& t) {
  ASSERT_NO_FATAL_FAILURE(prepare_onboarded_start(t.desk()));
  ASSERT_TRUE(t.start_tavrin());
  ASSERT_TRUE(eventually([&] { return t.log_text().find("started after") != std::string::npos; }, 20s))
      << t.log_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(t.runtime() / "app.tavrin.Tavrin-tourist.sock"); }, 10s));
  // The desktop layer took the compositor for Hyprland: it asked it over Lua.
  EXPECT_TRUE(eventually([&] { return !t.hyprland().evals().empty(); }, 10s));
  // A native Wayland client (sway runs no X server): the main window is an
  // xdg_shell view; sway decorates it, and the window's own caption buttons
  // give way.
  std::optional<nlohmann::json> view;
  ASSERT_TRUE(eventually([&] { return (view = t.sway().view(kAppId)).has_value(); }, 20s)) << t.log_text();
  EXPECT_EQ((*view)["shell"], "xdg_shell");
  EXPECT_EQ((*view)["name"], "Tavrin");
  EXPECT_TRUE(eventually(
      [&] { return t.log_text().find("the compositor draws the server-side frame") != std::string::npos; },
      10s))
      << t.log_text();
  // It registered its shortcuts with Hyprland on its own Wayland
  // connection, the dictation key (Right Ctrl) among them.
  EXPECT_TRUE(eventually(
      [&] {
        const auto ids = t.shortcuts().registered();
        return std::find(ids.begin(), ids.end(), "controlright") != ids.end();
      },
      10s))
      << t.log_text();
}

// "Open Tavrin" in the tray's menu, as waybar sends a click on its row.
void open_from_the_tray(Tour& t) {
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(t.tavrin()->pid()) + "-1";
  auto client = tavrin_testing::TrayHostClient::connect(service);
  ASSERT_TRUE(client) << client.error();
  auto rows = (*client)->layout();
  ASSERT_TRUE(rows) << rows.error();
  std::optional<std::int32_t> open;
  for (const auto& row : *rows)
    if (row.label == "Open Tavrin") open = row.id;
  ASSERT_TRUE(open) << "no \"Open Tavrin\" in the tray menu";
  ASSERT_TRUE((*client)->event_group({*open}));
}

void tray_in_waybar(Tour& t) {
  // waybar draws the item's glyph, white bars on its dark strip.
  int white = 0;
  EXPECT_TRUE(eventually(
      [&] {
        const QImage shot = grim(t, "bar");
        white = 0;
        for (int y = 0; y < std::min(shot.height(), tavrin_testing::Waybar::kHeight); ++y)
          for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
          }
        return white > 100;
      },
      20s))
      << white << " white pixels in the bar";
  // Its menu, as the bar sends a click on a row: "Open Tavrin" brings the
  // main window forward.
  ASSERT_NO_FATAL_FAILURE(open_from_the_tray(t));
  EXPECT_TRUE(eventually(
      [&] { return t.log_text().find("the main window comes forward") != std::string::npos; }, 10s))
      << t.log_text();
}

// The main window asked forward while mousepad has the focus.
void main_window_comes_forward_on_hyprland(Tour& t) {
  auto focused = [&](const char* app_id) {
    auto view = t.sway().view(app_id);
    return view && (*view)["focused"] == true;
  };
  ASSERT_TRUE(eventually([&] { return focused("mousepad"); }, 10s));
  ASSERT_NO_FATAL_FAILURE(open_from_the_tray(t));
  // sway's default answer to an activation it is asked for is to mark the
  // window urgent; either way it heard the request.
  std::optional<nlohmann::json> view;
  EXPECT_TRUE(eventually(
      [&] {
        view = t.sway().view(kAppId);
        return view && ((*view)["focused"] == true || (*view)["urgent"] == true);
      },
      10s))
      << (view ? view->dump() : std::string("no view"));
}

void dictate_into_editor_on_hyprland(Tour& t) {
  const auto file = t.work() / "note.txt";
  auto editor = t.spawn({"mousepad", "--disable-server", file.string()}, "mousepad");
  ASSERT_TRUE(editor) << editor.error();
  const auto pid = editor->pid();
  t.editor.emplace(std::move(*editor));
  // Shown once its window is in the accessibility tree; sway focuses it.
  ASSERT_TRUE(
      eventually([&] { return t.accessible_text("mousepad").find("frame") != std::string::npos; }, 20s))
      << "mousepad never showed its window";
  t.hyprland().set_active_window(R"({"class":"org.xfce.mousepad","initialClass":"org.xfce.mousepad",)"
                                 R"("title":"note.txt - Mousepad","pid":)" +
                                 std::to_string(pid) + "}");
  // While the key is held the recording panel is a layer surface over the
  // bottom of the output.
  const QImage before = grim(t, "before-dictation");
  QImage during;
  bool panel_read = false;
  std::string read;
  t.during_dictation = [&] {
    eventually(
        [&] {
          return t.log_text().find("layer surface \"tavrin-recording-panel\" on the overlay layer") !=
                 std::string::npos;
        },
        10s);
    // Its first frames may still be on their way.
    eventually(
        [&] {
          during = grim(t, "during-dictation");
          return differing_pixels(during, before, before.height() - 200, before.height()) > 500;
        },
        10s);
    t.picture("recording");
    // A screen reader finds it among Tavrin's windows, listening.
    panel_read = eventually(
        [&] {
          read = t.accessible_text();
          return read.find("0\tframe\tDictation\n") != std::string::npos &&
                 read.find("\tpanel\tListening\n") != std::string::npos;
        },
        10s);
  };
  auto dictated = t.dictate();
  t.during_dictation = nullptr;
  ASSERT_TRUE(dictated) << dictated.error();
  EXPECT_NE(t.log_text().find("layer surface \"tavrin-recording-panel\" on the overlay layer"),
            std::string::npos)
      << t.log_text();
  EXPECT_TRUE(panel_read) << "the recording panel is not in the accessible tree:\n" << read;
  EXPECT_GT(differing_pixels(during, before, before.height() - 200, before.height()), 500)
      << "nothing drawn along the bottom of the output while recording";
  // The paste: Hyprland is asked for ctrl+V while the Wayland clipboard
  // holds the text, and the text stays there.
  ASSERT_TRUE(eventually([&] { return !t.chords().empty(); }, 20s)) << "no paste chord was sent";
  EXPECT_EQ(t.chords().front().key, "V");
  EXPECT_EQ(t.chords().front().clipboard, t.speech().processed());
  ASSERT_TRUE(eventually([&] { return t.stored().size() == 1; }, 10s));
  EXPECT_EQ(t.stored().front(), "completed|" + t.speech().processed());
  EXPECT_EQ(t.wayland_clipboard(), t.speech().processed());
}

// The dictation key as Hyprland delivers it: the bound key's shortcut is
// pressed while the speech plays and released after.
void dictate_with_the_shortcut_on_hyprland(Tour& t) {
  ASSERT_TRUE(t.editor) << "mousepad is not running";
  const std::size_t chords = t.chords().size();
  t.hyprland_shortcut = "controlright";
  auto dictated = t.dictate();
  t.hyprland_shortcut.reset();
  ASSERT_TRUE(dictated) << dictated.error();
  ASSERT_TRUE(eventually([&] { return t.chords().size() > chords; }, 20s)) << "no paste chord was sent";
  EXPECT_EQ(t.chords().back().key, "V");
  EXPECT_EQ(t.chords().back().clipboard, t.speech().processed());
  ASSERT_TRUE(eventually([&] { return t.stored().size() == 2; }, 10s));
  EXPECT_EQ(t.stored().back(), "completed|" + t.speech().processed());
  EXPECT_EQ(t.wayland_clipboard(), t.speech().processed());
}

// The native window as a screen reader meets it: its tree lists the
// dictations, and a press on the sidebar's entry opens the page.
void transcriptions_through_accessibility_on_hyprland(Tour& t) {
  ASSERT_TRUE(eventually([&] { return t.press_accessible("Transcriptions"); }, 10s)) << t.accessible_text();
  std::string names;
  EXPECT_TRUE(eventually(
      [&] {
        names = t.accessible_text();
        return shows(names, "Transcriptions") && shows(names, t.speech().processed());
      },
      15s))
      << names;
}

void quits_on_a_signal(Tour& t) {
  ASSERT_TRUE(t.tavrin());
  ::kill(t.tavrin()->pid(), SIGTERM);
  EXPECT_TRUE(eventually([&] { return !t.tavrin()->running(); }, 15s)) << "the program did not quit";
  EXPECT_FALSE(fs::exists(t.runtime() / "app.tavrin.Tavrin-tourist.sock"));
}

// The realtime socket's port is fixed in the build: one tour at a time on
// this machine (another test executable's too).
class TourLock {
 public:
  TourLock() : fd_(::open("/tmp/tavrin-tour.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~TourLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TourLock(const TourLock&) = delete;
  TourLock& operator=(const TourLock&) = delete;

 private:
  int fd_;
};

void take_tour(Desktop desktop, const std::string& platform, const std::vector<Step>& steps) {
  if (auto why = Tour::unavailable(desktop)) GTEST_SKIP() << *why;
  TourLock one_at_a_time;
  auto tour = Tour::prepare(desktop);
  ASSERT_TRUE(tour) << tour.error();
  run_tour(**tour, platform, steps);
}

TEST(Tour, OnHyprland) {
  take_tour(Desktop::Hyprland, "hyprland",
            {
                {"first-start", first_start_on_hyprland},
                {"tray-in-waybar", tray_in_waybar},
                {"dictation-into-mousepad", dictate_into_editor_on_hyprland},
                {"dictation-with-the-shortcut", dictate_with_the_shortcut_on_hyprland},
                {"main-window-forward", main_window_comes_forward_on_hyprland},
                {"transcriptions-page", transcriptions_through_accessibility_on_hyprland},
                {"quit", quits_on_a_signal},
            });
}

TEST(Tour, OnX11) {
  take_tour(Desktop::X11, "x11",
            {
                {"first-start", first_start},
                {"onboarding-welcome-permissions", onboarding_welcome_and_permissions},
                {"onboarding-practice", onboarding_practice_dictation},
                {"onboarding-prompt-practice", onboarding_prompt_practice},
                {"onboarding-finish", onboarding_finishes},
                {"dictation-into-mousepad", dictate_into_editor},
                {"dictation-into-lxterminal", dictate_into_terminal},
                {"transcriptions-and-home", transcriptions_page_and_home},
                {"failed-dictation", failed_dictation_keeps_its_audio},
                {"retry-from-detail-sheet", retry_from_the_detail_sheet},
                {"prompt-edit", prompt_edit_rewrites_the_next_dictation},
                {"settings-change", settings_change_takes_effect},
                {"second-device-joins", second_device_joins_through_sync},
                {"session-paused-from-tray", session_paused_from_the_tray},
                {"session-two-utterances", session_with_two_utterances},
                {"sessions-page", sessions_page_lists_the_session},
                {"tray-quit", tray_quits},
            });
}

}  // namespace
