#pragma once
// The desktop's permissions as last read, kept current by a poll, and what
// the core tells about the platform it runs on.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/app/lock.h"
#include "core/models.h"
#include "core/platform/desktop.h"

namespace tavrin_core::app {

class Core;

struct PlatformInfo {
  std::string platform;  // "linux"
  std::string version;
  std::string display_server;  // "x11" or "wayland"
  platform::DesktopEnvironment environment;

  bool operator==(const PlatformInfo&) const = default;
};

class Permissions {
 public:
  Permissions(Core& core, models::Permissions read, std::chrono::milliseconds poll_interval)
      : core_(core), stored_(Stored{std::move(read), 0}), poll_interval_(poll_interval) {}
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  // Reads the desktop's permissions; PermissionsChanged when they differ
  // from the stored ones.
  models::Permissions refresh();
  models::Permissions request(models::PermissionKind kind);
  bool has_settings(models::PermissionKind kind) const;
  void open_settings(models::PermissionKind kind) const;
  PlatformInfo platform_info() const;
  bool has_light_taskbar() const;
  // Refreshes every poll interval, for ever.
  boost::asio::awaitable<void> watch();

 private:
  struct Stored {
    models::Permissions value;
    uint64_t ticket = 0;  // of the refresh that stored them
  };
  Core& core_;
  Mutex<Stored> stored_;
  std::atomic<uint64_t> reads_{0};
  std::chrono::milliseconds poll_interval_;
};

}  // namespace tavrin_core::app
