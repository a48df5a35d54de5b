// Device lists, installed applications and icons, kept off the caller's
// thread on the blocking pool. Each call is named before it is awaited:
// g++ 12 mishandles temporaries inside a co_await.

#include "core/app/queries.h"

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/audio/capture.h"
#include "core/platform/desktop.h"
#include "core/platform/system_audio.h"

namespace tavrin_core::app {

// Suspends the caller until the blocking job has finished; its list or CommandError is passed on
// unchanged.
boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>>
Queries::list_microphones() {
  auto listing = core_.run_blocking([](const std::shared_ptr<Core>&) { return audio::input_devices(); });
  co_return co_await std::move(listing);
}

boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>>
Queries::list_audio_outputs() {
  // Both system_audio() and outputs() run inside the job, so neither holds up the caller's thread.
  auto listing =
      core_.run_blocking([](const std::shared_ptr<Core>&) { return platform::system_audio()->outputs(); });
  co_return co_await std::move(listing);
}

boost::asio::awaitable<std::expected<std::vector<models::InstalledApplication>, CommandError>>
Queries::list_installed_applications() {
  // The job uses the Core it is handed instead of capturing this, and that shared_ptr keeps the
  // Core alive while the desktop is read.
  auto listing = core_.run_blocking(
      [](const std::shared_ptr<Core>& core) { return core->desktop().installed_applications(); });
  co_return co_await std::move(listing);
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> Queries::get_app_icon(
    std::string path) {
  // The path moves into the job, which therefore needs nothing from the caller's string.
  auto reading = core_.run_blocking(
      [path = std::move(path)](const std::shared_ptr<Core>& core) { return core->desktop().app_icon(path); });
  co_return co_await std::move(reading);
}

// The Core functions are not coroutines themselves: they return the awaitable, and no listing
// starts until it is awaited. The Core must live until then, as the awaitable refers to its
// queries_ member.
boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>>
Core::list_microphones() {
  return queries_.list_microphones();
}
boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>>
Core::list_audio_outputs() {
  return queries_.list_audio_outputs();
}
boost::asio::awaitable<std::expected<std::vector<models::InstalledApplication>, CommandError>>
Core::list_installed_applications() {
  return queries_.list_installed_applications();
}
// Moving the path into the inner coroutine's own parameter leaves no reference to this function's
// argument after it returns.
boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> Core::get_app_icon(
    std::string path) {
  return queries_.get_app_icon(std::move(path));
}

}  // namespace tavrin_core::app
