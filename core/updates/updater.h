#pragma once
// The updater: the signed update feed, version comparison and the verified
// download of one package. When to check and how the package replaces the
// running AppImage is the core's business (core/app/updates.cpp).

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/net/http.h"
#include "core/net/tls.h"
#include "core/runtime/async_mutex.h"
#include "core/support/time.h"
#include "core/updates/feed.h"

namespace tavrin_core::runtime {
class Runtime;
}

namespace tavrin_core::updates {

inline constexpr std::string_view built_in_feed_url =
    "https://download.tavrin.app/releases/desktop/update.json";
inline constexpr std::string_view current_app_version = "1.0.70";

// Lowercase hexadecimal SHA-256 of the file.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

// The holder of the AppImage path that an installation replaces.
class Installer {
 public:
  explicit Installer(std::filesystem::path appimage) : appimage_(std::move(appimage)) {}

  // The manifest key of this build's package.
  static std::string package_key() { return std::string(build_package_key); }
  static std::string file_name(std::string_view version);

  const std::filesystem::path& appimage() const { return appimage_; }
  // Copies the package beside the AppImage with the AppImage's mode bits and
  // renames it over the AppImage; gives the AppImage's path.
  std::expected<std::filesystem::path, CommandError> install(const std::filesystem::path& package) const;

 private:
  std::filesystem::path appimage_;
};

// The result of one update check.
struct UpdateCheck {
  enum class Kind : uint8_t { UpToDate, Ready, Available };
  Kind kind = Kind::UpToDate;
  std::string version;  // the current version (UpToDate) or the offered one
  bool operator==(const UpdateCheck&) const = default;
};

struct UpdaterOptions {
  std::string feed_url{built_in_feed_url};
  std::string current_version{current_app_version};
  VerifyingKey verifying_key{};
  std::optional<Installer> installer;
  net::tls::Context tls;  // none: the shared one
  net::StreamLimits limits{};
};

class Updater {
 public:
  // The built-in feed and key, the installer from APPIMAGE. Stops the
  // program when a built-in value is broken.
  static Updater from_environment();
  static UpdaterOptions environment_options();
  explicit Updater(UpdaterOptions options);

  const std::string& feed_url() const { return options_.feed_url; }
  const std::string& current_version() const { return options_.current_version; }
  const std::optional<Installer>& installer() const { return options_.installer; }
  const VerifyingKey& verifying_key() const { return options_.verifying_key; }
  const std::string& user_agent() const { return user_agent_; }

  boost::asio::awaitable<std::expected<Manifest, CommandError>> manifest() const;
  // Leaves the package's verified file at `target` (a path inside a folder
  // that belongs to the download), reusing a correct file already there.
  boost::asio::awaitable<std::expected<void, CommandError>> download(
      runtime::Runtime& runtime, const Package& package, const std::filesystem::path& target) const;

  // One update job at a time.
  runtime::AsyncMutex& permit() const { return permit_; }
  std::optional<std::filesystem::path> take_prepared_package();
  void set_prepared_package(std::filesystem::path path);
  std::optional<support::UtcTime> last_check() const;
  void set_last_check(support::UtcTime time);
  // Stores `now` and gives true unless the last check began less than an
  // hour before `now` (a clock set back counts as due).
  bool claim_if_due(support::UtcTime now);

 private:
  std::vector<net::HttpHeader> headers() const;

  UpdaterOptions options_;
  std::string user_agent_;
  mutable runtime::AsyncMutex permit_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> prepared_package_;
  std::optional<support::UtcTime> last_check_;
};

}  // namespace tavrin_core::updates
