/*
 * Signs a small JSON manifest with an Ed25519 key and puts it, with the package, behind two server
 * routes. The constructor makes the key pair that offer() signs with, and options() hands out the
 * public half. offer() hashes `package` as it is during the call, so a test sets its content
 * first.
 */
#include "testing/update_feed.h"

#include <fmt/format.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sync_core/crypto.h"
#include "testing/test_ca.h"

namespace tavrin_testing {

// The header spells this size as 64, and the key pair call fills that many bytes of secret_.
static_assert(crypto_sign_SECRETKEYBYTES == 64);

UpdateFeed::UpdateFeed() {
  // A second start in the same process returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  crypto_sign_keypair(public_key.data(), secret_.data());
}

std::string UpdateFeed::sha256_hex(std::string_view data) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string out;
  // Zero padding keeps two digits per byte: 10 becomes "0a".
  for (auto byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

void UpdateFeed::offer(std::string_view version, std::string_view package_key) {
  nlohmann::ordered_json manifest;
  manifest["version"] = version;
  manifest["packages"][std::string(package_key)] = {{"url", server.base_url() + "/package"},
                                                    {"sha256", sha256_hex(package)}};
  // The signature covers these exact bytes, so the feed carries them as a string and not as a
  // nested object.
  const auto text = manifest.dump();
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), secret_.data());
  nlohmann::ordered_json feed;
  feed["manifest"] = text;
  feed["signature"] = tavrin_sync_core::crypto::base64_encode(signature);
  server.on("/feed", ScriptedReply::json(200, feed.dump()));
  server.on("/package", ScriptedReply::json(200, package));
}

tavrin_core::updates::UpdaterOptions UpdateFeed::options(
    std::optional<std::filesystem::path> appimage) const {
  using namespace std::chrono_literals;
  tavrin_core::updates::UpdaterOptions options;
  options.feed_url = server.base_url() + "/feed";
  options.verifying_key = public_key;
  options.tls = TestCa::shared().client_context();
  options.limits = {.connect = 2000ms, .read = 5000ms};
  if (appimage) options.installer.emplace(*appimage);
  return options;
}

}  // namespace tavrin_testing
