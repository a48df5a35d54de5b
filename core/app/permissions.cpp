// Permissions and platform information.

#include "core/app/application.h"
#include "core/app/core.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::app {

models::Permissions Core::refresh_permissions() {
  // A refresh that read the desktop before another one did never stores
  // over the newer answer, so a change is published once, never undone.
  const uint64_t ticket = ++permission_reads_;
  const models::Permissions read = desktop_->permissions();
  std::optional<models::Permissions> changed;
  models::Permissions current;
  {
    auto stored = lock(permissions_);
    if (ticket > stored->ticket) {
      stored->ticket = ticket;
      if (!(stored->value == read)) changed = read;
      stored->value = read;
    }
    current = stored->value;
  }
  if (changed) emit(events::PermissionsChanged{*changed});
  return current;
}

models::Permissions Core::request_permission(models::PermissionKind kind) {
  desktop_->request_permission(kind);
  return refresh_permissions();
}

bool Core::has_permission_settings(models::PermissionKind kind) const {
  return desktop_->permission_settings_url(kind).has_value();
}

void Core::open_permission_settings(models::PermissionKind kind) const {
  if (auto url = desktop_->permission_settings_url(kind)) open_url(std::move(*url));
}

PlatformInfo Core::get_platform_info() const {
  return PlatformInfo{
      .platform = "linux",
      .version = std::string(APPLICATION_VERSION),
      .display_server = desktop_->display_server(),
      .environment = desktop_->environment(),
  };
}

bool Core::has_light_taskbar() const { return desktop_->has_light_taskbar(); }

boost::asio::awaitable<void> Core::watch_permissions() {
  for (;;) {
    auto waiting = runtime::sleep(permission_poll_interval_);
    co_await std::move(waiting);
    refresh_permissions();
  }
}

}  // namespace tavrin_core::app
