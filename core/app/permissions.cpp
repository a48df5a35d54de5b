// Permissions and platform information.

#include "core/app/permissions.h"

#include "core/app/application.h"
#include "core/app/core.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::app {

models::Permissions Permissions::refresh() {
  // A refresh that read the desktop before another one did never stores
  // over the newer answer, so a change is published once, never undone.
  const uint64_t ticket = ++reads_;
  // Read before the lock is taken, so a slow desktop call does not hold up other readers of the
  // stored value.
  const models::Permissions read = core_.desktop().permissions();
  std::optional<models::Permissions> changed;
  models::Permissions current;
  {
    auto stored = lock(stored_);
    // If refreshes 1 and 2 overlap and 2 stores first, 1 > 2 is false: the older reading is
    // dropped and refresh 1 returns the value of 2.
    if (ticket > stored->ticket) {
      stored->ticket = ticket;
      if (!(stored->value == read)) changed = read;
      stored->value = read;
    }
    current = stored->value;
  }
  // Sent after the lock is released, so receivers never run under it.
  if (changed) core_.emit(events::PermissionsChanged{*changed});
  return current;
}

models::Permissions Permissions::request(models::PermissionKind kind) {
  // The refresh follows at once; an answer the user gives later is picked up by the next poll in
  // watch().
  core_.desktop().request_permission(kind);
  return refresh();
}

bool Permissions::has_settings(models::PermissionKind kind) const {
  return core_.desktop().permission_settings_url(kind).has_value();
}

void Permissions::open_settings(models::PermissionKind kind) const {
  // Without a settings URL for this kind nothing is opened.
  if (auto url = core_.desktop().permission_settings_url(kind)) core_.open_url(std::move(*url));
}

PlatformInfo Permissions::platform_info() const {
  return PlatformInfo{
      .platform = "linux",
      .version = std::string(APPLICATION_VERSION),
      .display_server = core_.desktop().display_server(),
      .environment = core_.desktop().environment(),
  };
}

bool Permissions::has_light_taskbar() const { return core_.desktop().has_light_taskbar(); }

boost::asio::awaitable<void> Permissions::watch() {
  for (;;) {
    // Waits before the first refresh, since the constructor was already given a reading.
    auto waiting = runtime::sleep(poll_interval_);
    co_await std::move(waiting);
    refresh();
  }
}

}  // namespace tavrin_core::app
