// The core's update checks and the installation of a prepared package.
#include "core/app/updates.h"

#include <fmt/format.h>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/updates/updater.h"

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;
using updates::UpdateCheck;

// Looks up the newest version, downloads its package when this copy has an installer, and later
// installs it on request. User checks and the hourly quiet loop both end in find(), which holds
// the updater's permit so that one lookup runs at a time. The update field of the app state links
// the two halves: find() sets it to Ready, and install() acts only on Ready. Installation runs as
// a spawned task and ends either in an Exit event carrying the installed path or in a failed
// state.
spdlog::logger& log() { return support::log::logger("tavrin_core::updates"); }

constexpr std::chrono::seconds check_interval{3600};
constexpr std::string_view nothing_prepared = "No downloaded update is waiting to be installed.";

// The version of a prepared or installing update.
std::optional<std::string> prepared_version(const state::UpdateState& update) {
  // Installing counts as well, so a check made during an installation neither downloads again nor
  // resets the state.
  if (update.kind == state::UpdateState::Ready || update.kind == state::UpdateState::Installing)
    return update.text;
  return std::nullopt;
}

}  // namespace

// Every early error return leaves the app state as it was; only the up-to-date and downloaded
// outcomes change it.
boost::asio::awaitable<std::expected<UpdateCheck, CommandError>> Updates::find() {
  auto updater = updater_;
  auto locking = updater->permit().lock();
  auto permit = co_await std::move(locking);

  // Read after the permit is obtained: a caller that waited behind a successful download sees
  // Ready here and returns that version without fetching again.
  if (auto version = prepared_version(core_.app_state().update))
    co_return UpdateCheck{UpdateCheck::Kind::Ready, *version};
  // Recorded before the fetch, so a check that fails counts as a check too.
  updater->set_last_check(support::now_utc());

  auto fetching = updater->manifest();
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return std::unexpected(manifest.error());
  auto newer = updates::is_newer(manifest->version, updater->current_version());
  if (!newer) co_return std::unexpected(newer.error());

  if (!*newer) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link at this path is found and
    // removed. The error_code overloads keep filesystem failures from throwing; a failed removal
    // is only logged.
    if (fs::exists(fs::symlink_status(dir(), error))) {
      fs::remove_all(dir(), error);
      if (error) log().warn("could not remove the installed update's package: {}", error.message());
    }
    // Idle also replaces the message of an earlier failed installation.
    core_.update_state([](state::AppStateSnapshot& snapshot) { snapshot.update = state::UpdateState::Idle; });
    co_return UpdateCheck{UpdateCheck::Kind::UpToDate, updater->current_version()};
  }

  const auto& installer = updater->installer();
  // Without an installer the lookup yields end(), so both cases below report Available and leave
  // the state alone.
  auto package =
      installer ? manifest->packages.find(updates::Installer::package_key()) : manifest->packages.end();
  if (!installer || package == manifest->packages.end())
    co_return UpdateCheck{UpdateCheck::Kind::Available, manifest->version};

  auto target = dir() / updates::Installer::file_name(manifest->version);
  auto downloading = updater->download(core_.runtime(), package->second, target);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return std::unexpected(downloaded.error());
  // The package is recorded before Ready is published, because install() may run as soon as Ready
  // is visible and needs it.
  updater->set_prepared_package(target);
  core_.update_state([&](state::AppStateSnapshot& snapshot) {
    snapshot.update = state::UpdateState::ready(manifest->version);
  });
  co_return UpdateCheck{UpdateCheck::Kind::Ready, manifest->version};
}

// Runs find() as a task of its own; a task that fails to join becomes a CommandError, otherwise
// find()'s own result is passed on.
boost::asio::awaitable<std::expected<UpdateCheck, CommandError>> Updates::check() {
  auto job = core_.spawn([self = core_.shared_from_this()] { return self->updates().find(); });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(CommandError(joined.error().display()));
  co_return std::move(*joined);
}

void Updates::check_if_due() {
  if (!updater_->installer()) return;
  if (prepared_version(core_.app_state().update)) return;
  // Asked last, so the claim is not made when there is no installer or an update is already
  // prepared.
  if (!updater_->claim_if_due(support::now_utc())) return;
  core_.spawn([self = core_.shared_from_this()]() -> boost::asio::awaitable<void> {
    auto checking = self->updates().find();
    auto checked = co_await std::move(checking);
    if (!checked) log().warn("the quiet update check failed: {}", checked.error().message());
  });
}

// Checks once at the start, then after each sleep. The check is spawned, so a slow one does not
// delay the loop.
boost::asio::awaitable<void> Updates::open() {
  while (true) {
    check_if_due();
    co_await runtime::sleep(check_interval);
  }
}

void Updates::install() {
  struct Decision {
    bool start = false;
    std::optional<state::UpdateBlocker> blocker;
  };
  // The test for Ready and the move to Installing share one callback, so a second call finds
  // Installing and returns silently. A blocker leaves Ready in place, and the user can try again.
  auto decision = core_.update_state([](state::AppStateSnapshot& snapshot) {
    Decision d;
    if (snapshot.update.kind != state::UpdateState::Ready) return d;
    d.blocker = snapshot.update_blocker();
    if (d.blocker) return d;
    snapshot.update = state::UpdateState::installing(snapshot.update.text);
    d.start = true;
    return d;
  });
  if (decision.blocker)
    core_.toast(std::string(state::message(*decision.blocker)), events::ToastKind::Notice);
  if (!decision.start) return;
  core_.spawn([self = core_.shared_from_this()]() -> boost::asio::awaitable<void> {
    co_await runtime::sleep(std::chrono::seconds(1));
    auto installing = self->run_blocking(
        [](const std::shared_ptr<Core>& core) { return core->updates().install_prepared(); });
    auto installed = co_await std::move(installing);
    std::expected<fs::path, CommandError> outcome =
        installed ? std::move(*installed) : std::unexpected(installed.error());
    // A restart nobody receives leaves the new file unused: that is a failure too.
    if (outcome && !self->emit(events::Exit{*outcome}))
      outcome = std::unexpected(CommandError("no one is listening to the core's events"));
    // On success the state stays Installing; only a failure replaces it, which lets later checks
    // search again.
    if (outcome) co_return;
    log().error("could not install the update: {}", outcome.error().message());
    self->update_state([&](state::AppStateSnapshot& snapshot) {
      snapshot.update = state::UpdateState::failed(
          fmt::format("Tavrin could not install the update: {}", outcome.error().message()));
    });
  });
}

std::expected<fs::path, CommandError> Updates::install_prepared() {
  auto package = updater_->take_prepared_package();
  if (!package || !updater_->installer()) return std::unexpected(CommandError(std::string(nothing_prepared)));
  return updater_->installer()->install(*package);
}

boost::asio::awaitable<std::expected<UpdateCheck, CommandError>> Core::check_for_updates() {
  return updates_.check();
}

boost::asio::awaitable<std::expected<UpdateCheck, CommandError>> Core::find_update() {
  return updates_.find();
}

fs::path Updates::dir() const { return core_.data_dir() / "Updates"; }

}  // namespace tavrin_core::app
