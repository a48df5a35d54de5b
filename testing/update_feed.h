#pragma once
// A signed update feed and its package on a loopback HTTPS server, with the
// updater options that read it: the feed's manifest is signed by a key made
// here and names the package by its SHA-256 digest.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/updates/updater.h"
#include "testing/https_server.h"

namespace tavrin_testing {

class UpdateFeed {
 public:
  UpdateFeed();

  // Serves at "/feed" a manifest offering `version` as the package at
  // "/package" for `package_key`, and the package there.
  void offer(std::string_view version, std::string_view package_key = "linux-x86_64");
  // Updater options reading "/feed", installing over `appimage` when given.
  tavrin_core::updates::UpdaterOptions options(std::optional<std::filesystem::path> appimage) const;

  static std::string sha256_hex(std::string_view data);

  HttpsServer server;
  std::string package = "new program " + std::string(1000, 'x');
  tavrin_core::updates::VerifyingKey public_key{};

 private:
  std::array<unsigned char, 64> secret_{};
};

}  // namespace tavrin_testing
