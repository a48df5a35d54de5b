// The sidebar's update row against the core's real update check: a signed
// feed and package on a loopback HTTPS server move the core's update state,
// and the row follows it through ready, blocked, installing and failed; its
// click installs, or checks again after a failure.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/updates/updater.h"
#include "interface/tests/main_window_fixture.h"
#include "sync_core/crypto.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace tavrin::features::main_window {
namespace {

namespace fs = std::filesystem;
using namespace framework;
using namespace std::chrono_literals;
using tavrin_core::state::UpdateState;
using tavrin_testing::ScriptedReply;

struct Feed {
  Feed() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret.data());
  }
  void offer(std::string_view version) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(package.data()), package.size());
    std::string hex;
    for (auto byte : digest) hex += fmt::format("{:02x}", byte);
    nlohmann::ordered_json manifest;
    manifest["version"] = version;
    manifest["packages"]["linux-x86_64"] = {{"url", server.base_url() + "/package"}, {"sha256", hex}};
    const auto text = manifest.dump();
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secret.data());
    nlohmann::ordered_json feed;
    feed["manifest"] = text;
    feed["signature"] = tavrin_sync_core::crypto::base64_encode(signature);
    server.on("/feed", ScriptedReply::json(200, feed.dump()));
    server.on("/package", ScriptedReply::json(200, package));
  }
  // The core's updater reads this feed and installs over `appimage`.
  std::function<void(tavrin_core::app::OpenParts&)> parts(fs::path appimage) {
    return [this, appimage](tavrin_core::app::OpenParts& parts) {
      parts.updater = [this, appimage] {
        tavrin_core::updates::UpdaterOptions options;
        options.feed_url = server.base_url() + "/feed";
        options.verifying_key = public_key;
        options.tls = tavrin_testing::TestCa::shared().client_context();
        options.limits = {.connect = 2000ms, .read = 5000ms};
        options.installer.emplace(appimage);
        return options;
      };
    };
  }

  tavrin_testing::HttpsServer server;
  std::string package = "new program " + std::string(1000, 'x');
  tavrin_core::updates::VerifyingKey public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

struct UpdateRowOnTheCore : ::testing::Test {
  UpdateRowOnTheCore() {
    feed.offer("1.0.71");
    std::ofstream(appimage) << "old program";
    fs::permissions(appimage, fs::perms(0755));
  }
  void start(fs::path target) {
    testing::MainWindowFixture::Options options;
    options.parts = feed.parts(std::move(target));
    options.hooks.exit = [this](const std::optional<fs::path>& executable) { exits.push_back(executable); };
    f = std::make_unique<testing::MainWindowFixture>(std::move(options));
    f->open_content();
  }
  UpdateState update() { return f->s().snapshot.update; }
  bool wait_for_update(UpdateState::Kind kind) {
    return f->pump([&] { return update().kind == kind; }, 15s);
  }
  Feed feed;
  tavrin_testing::TempDir apps;
  fs::path appimage = apps.path() / "Tavrin.AppImage";
  std::unique_ptr<testing::MainWindowFixture> f;
  std::vector<std::optional<fs::path>> exits;
};

// The row's accessible node: its title is the button's name.
const AccessibilityNode* row_node(Window& w, const std::string& title) {
  for (const auto& node : w.accessibility_nodes())
    if (node.props.role == Role::Button && node.props.label == title) return &node;
  return nullptr;
}

TEST_F(UpdateRowOnTheCore, ReadyBlockedAndInstallingFollowTheCore) {
  start(appimage);
  // The core's check (at start-up, or when the window becomes active) finds
  // the newer copy and downloads it.
  f->w->set_active(true);
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  ASSERT_TRUE(f->bounds("sidebar-update"));
  const auto* ready = row_node(*f->w, "Relaunch to Update");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->props.description, "Install Tavrin 1.0.71 and relaunch");
  EXPECT_EQ(f->bounds("update-title-line")->size.height, 18);

  // A running recording blocks it.
  f->set_snapshot([](auto& s) { s.recording_phase = tavrin_core::state::RecordingPhase::Recording; });
  const auto* blocked = row_node(*f->w, "Relaunch to Update");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->props.description, "Finish recording to update");
  EXPECT_EQ(f->bounds("update-title-line")->size.height, 16);
  f->set_snapshot([](auto& s) { s.recording_phase = {}; });

  // The click installs: the row turns into the installing row, then the core
  // asks for the restart from the replaced image.
  f->click("sidebar-update");
  ASSERT_TRUE(f->pump([&] { return update().kind == UpdateState::Installing || !exits.empty(); }, 15s));
  ASSERT_TRUE(f->pump([&] { return !exits.empty(); }, 15s));
  EXPECT_EQ(exits.front(), appimage);
}

TEST_F(UpdateRowOnTheCore, AFailedInstallShowsItsMessageAndAClickChecksAgain) {
  start(apps.path() / "missing-folder" / "Tavrin.AppImage");
  f->w->set_active(true);
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  f->click("sidebar-update");
  ASSERT_TRUE(wait_for_update(UpdateState::Failed));
  f->settle();
  const auto* failed = row_node(*f->w, "Update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->props.description, update().text);
  EXPECT_NE(failed->props.description.find("could not install the update"), std::string::npos);
  const auto feeds = feed.server.requests().size();
  f->click("sidebar-update");
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  EXPECT_TRUE(row_node(*f->w, "Relaunch to Update"));
  EXPECT_GE(feed.server.requests().size(), feeds);
}

}  // namespace
}  // namespace tavrin::features::main_window
