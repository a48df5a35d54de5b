#pragma once
// The application's menus on a real core: a temporary home whose updater
// reads a loopback feed signed by a key made here, a dictation controller
// stand-in that records the commands it gets, AppState over the core's
// events, and an offscreen window that stands in for the main window (the
// prompt builder installed, as start-up does).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app/open.h"
#include "core/runtime/runtime.h"
#include "core/updates/updater.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/menu_bar/menu_bar.h"
#include "interface/framework/element.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/confirmation_dialog.h"
#include "sync_core/crypto.h"
#include "testing/controller_stand_in.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "testing/threads.h"

namespace tavrin::menu_bar_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An update feed on a loopback HTTPS server.
class UpdateFeed {
 public:
  UpdateFeed() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_.data(), secret_.data());
  }

  // Offers `version` with a package for this machine.
  void offer(std::string_view version) {
    nlohmann::ordered_json manifest;
    manifest["version"] = version;
    manifest["packages"]["linux-x86_64"] = {{"url", server_.base_url() + "/package"},
                                            {"sha256", sha256(package_)}};
    const auto text = manifest.dump();
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secret_.data());
    nlohmann::ordered_json feed;
    feed["manifest"] = text;
    feed["signature"] = tavrin_sync_core::crypto::base64_encode(signature);
    server_.on("/feed", tavrin_testing::ScriptedReply::json(200, feed.dump()));
    server_.on("/package", tavrin_testing::ScriptedReply::json(200, package_));
  }
  void fail(std::uint16_t status) { server_.on("/feed", tavrin_testing::ScriptedReply::json(status, "{}")); }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
    return server_.wait_for_requests(count, limit);
  }

  tavrin_core::updates::UpdaterOptions options(std::optional<fs::path> appimage) const {
    tavrin_core::updates::UpdaterOptions o;
    o.feed_url = server_.base_url() + "/feed";
    o.verifying_key = public_key_;
    o.tls = tavrin_testing::TestCa::shared().client_context();
    o.limits = {.connect = 2000ms, .read = 5000ms};
    if (appimage) o.installer.emplace(*appimage);
    return o;
  }

 private:
  static std::string sha256(std::string_view data) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out;
    for (auto byte : digest) out += fmt::format("{:02x}", byte);
    return out;
  }

  tavrin_testing::HttpsServer server_;
  tavrin_core::updates::VerifyingKey public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::string package_ = "new program " + std::string(1000, 'x');
};

struct ShellOptions {
  // Whether this copy can replace itself (an AppImage to replace).
  bool installer = true;
  // The session bus the tray is served on; without one, the core home's
  // unreachable bus.
  std::optional<std::string> bus;
  // Whether showing the main window opens one (false: as when it cannot open).
  bool main_window_opens = true;
};

class Shell {
 public:
  explicit Shell(ShellOptions options = {}) {
    feed.offer(tavrin_core::updates::current_app_version);
    { std::ofstream(appimage) << "old program"; }
    fs::permissions(appimage, fs::perms(0755));
    auto parts = home.parts();
    parts.controller = controller.factory();
    parts.updater = [this, installer = options.installer] {
      return feed.options(installer ? std::optional(appimage) : std::nullopt);
    };
    auto opened = tavrin_core::app::Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    // A copy that can replace itself checks quietly at start; checks take
    // turns, so one more ends after it, before a test sets the update state.
    if (options.installer) {
      EXPECT_TRUE(feed.wait_for_requests(1, 5s));
      EXPECT_TRUE(core->runtime().block_on(core->check_for_updates()));
    }
    state::Hooks state_hooks;
    state_hooks.open_url = [](const std::string&) {};
    state_hooks.exit = [this](const std::optional<fs::path>& executable) { exits.push_back(executable); };
    state = state::AppState::create(app(), core, std::move(opened->events), gate, std::move(state_hooks));
    requests_ = app().subscribe<state::WindowRequest>(
        state, [this](framework::App&, const state::WindowRequest& r) { requests.push_back(r); });
    app().set_global(theme::Theme::for_appearance(false));
    ui::confirmation_dialog::install(app());
    ui::confirmation_dialog::bind_keys(app());
    if (options.bus) bus_.emplace("DBUS_SESSION_BUS_ADDRESS", options.bus->c_str());
    main_window_opens_ = options.main_window_opens;
    bar.emplace(features::menu_bar::install(app(), state, gate, hooks()));
  }
  ~Shell() {
    bar.reset();
    pump([&] { return !state.read(app()).loading(); }, 10s);
    gate->close();
  }

  framework::App& app() { return *harness.app; }
  const state::AppState& s() { return state.read(app()); }

  // The hooks the menus get: a main window of our own, recorded URLs and quits.
  features::menu_bar::Hooks hooks() {
    features::menu_bar::Hooks h;
    h.show_main_window = [this](framework::App&) {
      ++shows;
      if (!main && main_window_opens_) open_main();
    };
    h.main_window = [this](framework::App&) { return main; };
    h.open_url = [this](const std::string& url) { urls.push_back(url); };
    h.quit = [this] { ++quits; };
    return h;
  }

  framework::Window& open_main() {
    main = &harness.open({800, 600}, [](framework::Window&, framework::App&) -> framework::AnyElement {
      return framework::div().id("main-content").size_full();
    });
    main_closed_ = main->on_closed([this](framework::App&) { main = nullptr; });
    return *main;
  }

  // Runs the interface thread's queue until `done` or the limit.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          return done();
        },
        limit);
  }

  // Changes the core's snapshot as the dictation controller would; true
  // once AppState has it.
  bool set_snapshot(const std::function<void(tavrin_core::state::AppStateSnapshot&)>& change) {
    core->update_state([&](tavrin_core::state::AppStateSnapshot& s) { change(s); });
    const auto wanted = core->app_state();
    return pump([&] { return s().snapshot == wanted; });
  }

  // Moves the injected clock on in frames and draws every window.
  void advance(double seconds) {
    for (double t = 0; t < seconds; t += 0.016) {
      app().advance_clock(
          std::chrono::duration_cast<framework::Duration>(std::chrono::duration<double>(0.016)));
      app().run_until_idle();
      for (auto* w : app().windows()) w->draw();
    }
  }

  // The texts the main window's last frame painted.
  std::vector<std::string> main_texts() {
    std::vector<std::string> out;
    if (!main) return out;
    main->draw();
    for (const auto& p : main->scene().primitives())
      if (const auto* t = std::get_if<framework::TextPrim>(&p)) out.push_back(t->text->text());
    return out;
  }
  bool main_shows(const std::string& text) {
    auto texts = main_texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Clicks the alert's only button with the mouse and waits out its fade.
  void click_ok() {
    ASSERT_TRUE(main);
    advance(0.3);
    auto id = main->global_id_for(framework::ElementId("confirmation-dialog-button", std::size_t{0}));
    ASSERT_TRUE(id) << "no alert button";
    const auto at = main->bounds_of(*id)->center();
    main->dispatch_mouse_move({at, std::nullopt, {}});
    main->dispatch_mouse_down({framework::MouseButton::Left, at, {}, 1});
    main->dispatch_mouse_up({framework::MouseButton::Left, at, {}, 1});
    advance(0.3);
  }

  // A key pressed in `window` through its real dispatch.
  bool press(framework::Window& window, std::string_view keys) {
    auto stroke = framework::Keystroke::parse(keys);
    EXPECT_TRUE(stroke);
    return stroke && window.dispatch_key_down({*stroke, false});
  }

  template <class T>
  int requests_of() const {
    int n = 0;
    for (const auto& r : requests) n += std::holds_alternative<T>(r);
    return n;
  }

  tavrin::testing::InterfaceHarness harness;
  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  UpdateFeed feed;
  tavrin_testing::TempDir apps;
  fs::path appimage = apps / "Tavrin.AppImage";
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(app());
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<state::AppState> state;
  std::optional<features::menu_bar::MenuBar> bar;
  framework::Window* main = nullptr;
  std::vector<state::WindowRequest> requests;
  std::vector<std::optional<fs::path>> exits;
  std::vector<std::string> urls;
  int shows = 0;
  int quits = 0;

 private:
  bool main_window_opens_ = true;
  std::optional<tavrin_testing::ScopedEnv> bus_;
  framework::Subscription requests_;
  framework::Subscription main_closed_;
};

}  // namespace tavrin::menu_bar_testing
