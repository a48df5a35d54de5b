#include "testing/x11_dictation.h"

#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/platform/linux.h"
#include "core/support/process.h"
#include "core/tests/app_speech_test_support.h"
#include "testing/alsa_config.h"
#include "testing/audio_fixtures.h"
#include "testing/clipboard_peers.h"
#include "testing/core_home.h"
#include "testing/processing_service.h"
#include "testing/pulseaudio.h"
#include "testing/realtime_service.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"
#include "testing/xdg_tree.h"

namespace tavrin_testing {

namespace {

using namespace std::chrono_literals;
using tavrin_core::support::ChildProcess;

constexpr uint8_t kControlR = 105, kKeyD = 40;
constexpr uint16_t kAltMask = 8;
// The ALSA name of the microphone the settings choose.
constexpr const char* kMicrophone = "pipewire";

}  // namespace

// Declared in the order they are needed; torn down the other way.
struct X11Dictation::Parts {
  TempDir dir;
  ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
  std::unique_ptr<PulseAudioServer> pulse;
  std::optional<ChildProcess> keeper;
  std::unique_ptr<AlsaConfig> alsa;
  std::unique_ptr<X11Display> display;
  // Made once the window manager runs, which needs the system's data
  // folders: the system folders then hold the window's desktop entry, and
  // the core's home takes over the user's data folder.
  std::optional<XdgTree> tree;
  std::optional<CoreHome> home;
  std::optional<ChildProcess> user_copy;
  std::unique_ptr<X11ClipboardApp> app;
};

X11Dictation::X11Dictation() : parts_(std::make_unique<Parts>()) {}

X11Dictation::~X11Dictation() {
  if (core_) {
    // A restore still waiting holds the core; let it put the text back.
    wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 5s);
  }
}

std::optional<std::string> X11Dictation::unavailable() {
  if (auto why = X11Display::unavailable({.window_manager = true})) return why;
  if (auto why = PulseAudioServer::unavailable()) return why;
  for (const char* tool : {"espeak-ng", "sox", "pacat", "xclip"}) {
    if (!have_tool(tool)) return std::string(tool) + " is not installed";
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<X11Dictation>, std::string> X11Dictation::start(const Options& options) {
  std::unique_ptr<X11Dictation> stand(new X11Dictation);
  Parts& p = *stand->parts_;

  // The microphone: 16-bit stereo at 48000 Hz (what the device opens),
  // paced by the sound server, speech and then silence.
  auto pulse = PulseAudioServer::start();
  if (!pulse) return std::unexpected("pulseaudio: " + pulse.error());
  p.pulse = std::move(*pulse);
  if (!make_speech_wav(options.ssml, p.dir / "speech.wav", 48000, 2) ||
      !run_tool({"sox", (p.dir / "speech.wav").string(), "-t", "raw", (p.dir / "speech.raw").string()}))
    return std::unexpected("could not make the speech fixture");
  // 48000 frames of four bytes a second.
  stand->speech_length_ =
      std::chrono::milliseconds(std::filesystem::file_size(p.dir / "speech.raw") * 1000 / (48000 * 4));
  // Without a stream on the monitor the first capture data takes seconds.
  // It asks for more latency than the microphone's reads, so the server
  // sends as often as those ask, as for a microphone recorded alone.
  auto keeper =
      ChildProcess::start({"pacat", "--record", "--device=stereo_sink.monitor", "--latency-msec=200"}, {});
  if (!keeper) return std::unexpected(keeper.error());
  p.keeper.emplace(std::move(*keeper));
  p.alsa = std::make_unique<AlsaConfig>(std::string("pcm.") + kMicrophone +
                                            " { type file slave.pcm \"pulse\" file \"/dev/null\" infile \"" +
                                            (p.dir / "speech.raw").string() + "\" }\n",
                                        AlsaConfig::Placement::OnTopOfSystem);

  auto display = X11Display::start({.window_manager = true});
  if (!display) return std::unexpected(display.error());
  p.display = std::move(*display);
  p.tree.emplace();
  p.home.emplace();

  // The window the text goes to, an application with a desktop entry.
  const auto entry = p.tree->app(1, "org.example.Notes.desktop", "Example Notes");
  const auto pid = static_cast<uint32_t>(::getpid());
  auto window = X11TestWindow::create(
      p.display->name(), {.instance = "notes", .class_name = "Notes", .title = "Untitled", .pid = pid});
  if (!window) return std::unexpected(window.error());
  stand->window_ = std::move(*window);
  if (auto active = stand->window_->activate(10s); !active) return std::unexpected(active.error());
  stand->target_ = tavrin_core::platform::FrontApp{"Example Notes", "org.example.Notes", entry.string(), pid};

  if (auto copied = stand->copy_elsewhere(options.clipboard, options.clipboard_type); !copied)
    return std::unexpected(copied.error());

  // The services answer at once: a client secret for every dictation, the
  // first turn's text, and the processing service's rewrite.
  stand->realtime_ = std::make_unique<RealtimeService>(TestCa::shared());
  stand->realtime_->grant_sessions(1'000'000);
  stand->realtime_->set_behaviour([text = options.transcript](std::size_t) {
    RealtimeService::Behaviour behaviour;
    behaviour.transcript = [text](std::size_t turn, const std::string&) {
      return turn == 0 ? text : std::string();
    };
    return behaviour;
  });
  stand->processing_ = std::make_unique<ProcessingService>(ProcessingService::Options{}, TestCa::shared());
  stand->realtime_->speech().on(ProcessingService::session_target,
                                ScriptedReply::json(200, stand->processing_->session_reply()));

  auto parts = p.home->parts();
  parts.desktop = [] { return tavrin_core::platform::Linux::from_environment(); };
  auto opened = tavrin_core::app::open_speech_core(std::move(parts), stand->realtime_->base_url(),
                                                   stand->realtime_->realtime_url());
  if (!opened) return std::unexpected(opened.error().message());
  stand->core_ = opened->core;
  stand->events_.emplace(std::move(opened->events));
  tavrin_core::settings::SettingsPatch microphone;
  microphone.selectedMicrophoneId = std::optional<std::string>(kMicrophone);
  if (auto updated = stand->core_->update_settings(std::move(microphone)); !updated)
    return std::unexpected(updated.error().message());

  // The listener reads raw key events once it has grabbed its shortcuts.
  // Seeing a grab is itself a grab for a moment, which can make the
  // listener's fail when both meet; handing the list over again retries.
  if (!wait_for_threads_named("tavrin-hotkeys", 1, 10s)) return std::unexpected("no listener thread");
  const bool grabbed = eventually(
      [&] {
        auto taken = p.display->grab_is_taken(kKeyD, kAltMask);
        if (taken && *taken) return true;
        stand->core_->set_recording_shortcut(false);
        return false;
      },
      10s);
  if (!grabbed) return std::unexpected("the listener never grabbed its shortcuts");
  return stand;
}

X11Display& X11Dictation::display() { return *parts_->display; }

std::filesystem::path X11Dictation::database_path() const {
  return parts_->home->data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
}

std::expected<void, std::string> X11Dictation::press_dictation_key() {
  return parts_->display->fake_key(kControlR, true);
}

std::expected<std::chrono::steady_clock::time_point, std::string> X11Dictation::release_dictation_key() {
  const auto sent = std::chrono::steady_clock::now();
  auto released = parts_->display->fake_key(kControlR, false);
  if (!released) return std::unexpected(released.error());
  return sent;
}

std::expected<void, std::string> X11Dictation::tap_keys(const std::vector<uint8_t>& keycodes,
                                                        std::chrono::milliseconds hold) {
  if (hold.count() == 0) {
    std::vector<X11Display::FakeKey> chord;
    for (auto key : keycodes) chord.push_back({key, true});
    for (auto key : keycodes) chord.push_back({key, false});
    return parts_->display->fake_keys(chord);
  }
  for (auto key : keycodes) {
    if (auto sent = parts_->display->fake_key(key, true); !sent) return sent;
    if (key != keycodes.back()) std::this_thread::sleep_for(hold);
  }
  for (auto key : keycodes)
    if (auto sent = parts_->display->fake_key(key, false); !sent) return sent;
  return {};
}

std::expected<void, std::string> X11Dictation::copy_elsewhere(const std::string& text,
                                                              const std::string& type) {
  Parts& p = *parts_;
  const std::optional<uint64_t> owners = core_ ? core_->paste().clipboard_owners() : std::nullopt;
  // Another application's text on the clipboard; it serves it until it
  // loses the selection.
  const auto copied = p.dir / "copied.txt";
  std::ofstream(copied, std::ios::binary) << text;
  std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-quiet"};
  if (!type.empty()) argv.insert(argv.end(), {"-t", type});
  argv.insert(argv.end(), {"-i", copied.string()});
  auto copy = ChildProcess::start(
      argv, {.env = {{"DISPLAY", p.display->name()}}, .stdout_file = {}, .stderr_file = {}});
  if (!copy) return std::unexpected(copy.error());
  p.user_copy.emplace(std::move(*copy));
  if (!copied_in(text, type, owners)) return std::unexpected("xclip never served the clipboard");
  return {};
}

std::expected<void, std::string> X11Dictation::copy_in_running_app(const std::string& text) {
  Parts& p = *parts_;
  if (!p.app) {
    auto started = X11ClipboardApp::start(p.display->name());
    if (!started) return std::unexpected(started.error());
    p.app = std::move(*started);
  }
  const std::optional<uint64_t> owners = core_ ? core_->paste().clipboard_owners() : std::nullopt;
  if (auto copied = p.app->copy(text); !copied) return copied;
  if (!copied_in(text, {}, owners)) return std::unexpected("the application never served the clipboard");
  return {};
}

bool X11Dictation::copied_in(const std::string& text, const std::string& type,
                             std::optional<uint64_t> owners_before) {
  return eventually(
      [&] {
        return clipboard(type) == text &&
               (!owners_before || core_->paste().clipboard_owners() != owners_before);
      },
      10s);
}

std::optional<std::string> X11Dictation::clipboard(const std::string& type) const {
  std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
  if (!type.empty()) argv.insert(argv.end(), {"-t", type});
  auto result =
      tavrin_core::support::run_process(argv, {.env = {{"DISPLAY", parts_->display->name()}}, .timeout = 5s});
  if (!result || !result->success()) return std::nullopt;
  return result->out;
}

bool X11Dictation::wait_for_state(
    const std::function<bool(const tavrin_core::state::AppStateSnapshot&)>& done,
    std::chrono::milliseconds limit) {
  return eventually([&] { return done(core_->app_state()); }, limit);
}

bool X11Dictation::wait_for_commit(std::size_t connection, std::chrono::milliseconds limit) {
  return realtime_->wait_until(
      [&] {
        for (const auto& m : realtime_->messages(connection))
          if (m.type == "input_audio_buffer.commit") return true;
        return false;
      },
      limit);
}

}  // namespace tavrin_testing
