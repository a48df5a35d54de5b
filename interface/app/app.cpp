#include "interface/app/app.h"

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app/core.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "core/updates/updater.h"
#include "interface/app/post_gate.h"
#include "interface/app/windows.h"
#include "interface/assets/assets.h"
#include "interface/features/main_window/hosted_view.h"
#include "interface/features/main_window/main_content.h"
#include "interface/features/main_window/main_window.h"
#include "interface/features/menu_bar/menu_bar.h"
#include "interface/features/onboarding/onboarding_view.h"
#include "interface/features/settings/settings_view.h"
#include "interface/framework/appearance.h"
#include "interface/framework/application.h"
#include "interface/framework/platform_choice.h"
#include "interface/framework/text_system.h"
#include "interface/platform/signals.h"
#include "interface/theme/theme.h"
#include "interface/ui/blurred_glyphs.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/text_input.h"

extern char** environ;

namespace tavrin::app {

namespace {

using namespace std::chrono_literals;
using tavrin_core::app::Core;
namespace instance = platform::instance;

// Set in a restarted image: the old instance's pid, which must end first.
constexpr const char* kWaitForPid = "TAVRIN_WAIT_FOR_PID";

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::app"); }

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// What start-up made and the run loop keeps.
struct Running {
  std::shared_ptr<PostGate> gate;
  std::shared_ptr<Core> core;
  framework::Entity<state::AppState> state;
  std::shared_ptr<ChannelDrain<instance::LaunchArguments>> launches;
  std::optional<features::menu_bar::MenuBar> menu_bar;
  framework::Entity<windows::Windows> windows;
  framework::Subscription quit_hook;
  framework::Subscription appearance;
  bool shut_down = false;
  std::unique_ptr<instance::Listener> listener;

  void shutdown_core() {
    if (core && !std::exchange(shut_down, true)) core->shutdown();
  }
};

void install_theme(framework::App& app, framework::Appearance appearance) {
  app.set_global(theme::Theme::for_appearance(appearance == framework::Appearance::Dark));
  app.refresh_all_windows();
}

// Starts the installed image once this process has gone; false when it
// could not be started.
bool start_after_exit(const std::filesystem::path& executable) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind(std::string(kWaitForPid) + "=", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back(std::string(kWaitForPid) + "=" + std::to_string(::getpid()));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  // This process blocks its quit signals; the new image must not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const bool started = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, env.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  return started;
}

// Exit from the core: quit, or restart into the update the updater installed.
void exit_app(Running& running, const std::optional<std::filesystem::path>& executable) {
  if (!executable) return framework::Application::quit();
  const auto& installer = running.core->updater().installer();
  if (!installer || installer->appimage() != *executable) {
    log().error("will not restart from {}: it is not the update this copy installed", executable->string());
    return;
  }
  // The new image must find no listener and the audio put back.
  running.listener.reset();
  running.shutdown_core();
  if (!start_after_exit(*executable))
    log().error("could not restart from {}: {}", executable->string(), std::strerror(errno));
  framework::Application::quit();
}

void serve_launch(Running& running, framework::App& app, const instance::LaunchArguments& arguments) {
  if (auto request = tavrin_core::shortcut::dictation_request_from_arguments(arguments))
    running.state.read(app).core->handle_dictation_request(*request);
  else
    windows::show_main_window(app);
}

void start(framework::App& app, Running& running,
           std::optional<tavrin_core::shortcut::DictationRequest> request,
           std::optional<instance::LaunchReceiver> launches, StartupParts& parts) {
  // Blurred glyphs are rasterised by the platform's text system.
  app.set_global(ui::blurred_glyphs::PlatformText{&app.text_system()});
  if (auto fonts = app.text_system().add_fonts(assets::Assets::load_fonts()); !fonts)
    log().error("could not load fonts: {}", fonts.error());
  install_theme(app, framework::system_appearance(app));
  running.appearance = framework::observe_appearance(
      app, [](framework::Appearance appearance, framework::App& app) { install_theme(app, appearance); });
  bind_keys(app);
  ui::confirmation_dialog::install(app);
  install_main_window_views(app);

  auto opened = parts.open_core ? parts.open_core() : Core::open();
  if (!opened) {
    log().error("could not open Tavrin's data: {}", opened.error().message());
    quit_after_launch(app);
    return;
  }
  log().info("core open after {} ms", ms_since(parts.process_start));
  running.core = opened->core;
  state::Hooks hooks;
  hooks.exit = [&running](const std::optional<std::filesystem::path>& executable) {
    exit_app(running, executable);
  };
  running.state =
      state::AppState::create(app, opened->core, std::move(opened->events), running.gate, std::move(hooks));
  running.quit_hook = framework::platform::on_quit([&running] { running.shutdown_core(); });
  running.menu_bar = features::menu_bar::install(app, running.state, running.gate);
  running.windows = windows::Windows::start(app, running.state, !request);
  if (request) running.core->handle_dictation_request(*request);
  running.launches = ChannelDrain<instance::LaunchArguments>::start(
      running.gate, std::move(*launches), [&running, &app](instance::LaunchArguments&& arguments) {
        serve_launch(running, app, arguments);
        return true;
      });
  log().info("started after {} ms", ms_since(parts.process_start));
  if (parts.started) parts.started(app, running.state);
}

// Waits (bounded) for the instance this image replaces to end.
void wait_for_replaced_instance() {
  const char* value = std::getenv(kWaitForPid);
  if (!value) return;
  const long pid = std::strtol(value, nullptr, 10);
  ::unsetenv(kWaitForPid);
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
    if (std::chrono::steady_clock::now() > deadline) {
      log().warn("the instance this one replaces (pid {}) has not ended after 10 s", pid);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

void install_main_window_views(framework::App& app) {
  namespace mw = features::main_window;
  using features::settings::SettingsView;
  mw::install_views(
      app, {.settings =
                [](const framework::Entity<state::AppState>& state, framework::Window& window,
                   framework::App& app) {
                  auto view = SettingsView::create(state, window, app);
                  return mw::hosted(view, &SettingsView::surface);
                },
            .onboarding =
                [](const framework::Entity<state::AppState>& state, framework::Window& window,
                   framework::App& app) {
                  return mw::hosted(features::onboarding::OnboardingView::create(state, window, app));
                }});
}

void bind_keys(framework::App& app) {
  // In the keymap's order: text editing, the main content's shortcuts, the
  // modal's Escape, menus, focus moves, dialogs, then Quit.
  ui::text_input::bind_keys(app);
  features::main_window::bind_keys(app);
  ui::modal_overlay::bind_keys(app);
  ui::menu_list::bind_keys(app);
  features::main_window::bind_window_keys(app);
  ui::confirmation_dialog::bind_keys(app);
  app.actions().add<Quit>();
  app.bind_keys({framework::KeyBinding("ctrl-q", Quit{})});
  app.on_action<Quit>([](const Quit&, framework::App&) { framework::Application::quit(); });
}

void quit_after_launch(framework::App& app) {
  app.post([] { framework::Application::quit(); });
}

namespace {

struct Ran {
  int status = 0;
  std::shared_ptr<Core> core;
};

Ran run_application(int& argc, char** argv, std::optional<tavrin_core::shortcut::DictationRequest> request,
                    instance::FirstInstance instance, StartupParts parts) {
  framework::Application application(argc, argv);
  framework::App& app = application.app();
  app.set_asset_source(std::make_shared<assets::Assets>());
  Running running;
  running.gate = PostGate::open(app);
  running.listener = std::move(instance.listener);
  std::optional<instance::LaunchReceiver> launches(std::move(instance.launches));
  // A signal quits like ctrl-q: the quit hook shuts the core down.
  auto quit_signals = platform::signals::QuitSignals::watch([](int) { framework::Application::quit(); });
  app.post([&] { start(app, running, request, std::move(launches), parts); });
  const int status = application.run();
  // Reads still running would go on while the process exits.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (running.state && running.state.read(app).loading() && std::chrono::steady_clock::now() < deadline) {
    app.run_until_idle();
    std::this_thread::sleep_for(5ms);
  }
  running.gate->close();
  Ran ran{status, std::move(running.core)};
  running = Running{};
  return ran;
}

}  // namespace

int run(int& argc, char** argv, std::optional<tavrin_core::shortcut::DictationRequest> request,
        instance::FirstInstance instance, StartupParts parts) {
  Ran ran = run_application(argc, argv, request, std::move(instance), std::move(parts));
  // Once the windows are gone: a dictation still recording or finishing is
  // stored, then the core's threads end and its database closes.
  if (ran.core) ran.core->close();
  return ran.status;
}

int main(int argc, char** argv) {
  const auto process_start = std::chrono::steady_clock::now();
  // Blocks of a mebibyte or more (pictures, a list's buffers) get maps of
  // their own that go back when freed, and a heap gives back what lies free
  // at its top past 4 MiB (a frame's own blocks, below that, stay). Left to
  // itself the allocator raises both bounds past the largest block freed so
  // far (a list read's megabytes), and its heaps keep what they no longer use.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
  // Before any thread starts, so that only the interface thread reads them.
  platform::signals::block_quit_signals();
  wait_for_replaced_instance();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(tavrin_core::support::unicode::lossy_utf8(argv[i]));
  auto first = instance::claim(arguments);
  if (!first) return 0;
  auto request = tavrin_core::shortcut::dictation_request_from_arguments(arguments);
  if (request == tavrin_core::shortcut::DictationRequest::Stop) return 0;
  // Qt would abort without a display it can use.
  if (auto platform = framework::choose_platform(); !platform) {
    log().error("cannot connect to a display: {}", platform.error());
    return 1;
  }
  StartupParts parts;
  parts.process_start = process_start;
  run(argc, argv, request, std::move(*first), std::move(parts));
  return 0;
}

}  // namespace tavrin::app
