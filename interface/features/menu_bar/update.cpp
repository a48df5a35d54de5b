/*
 * Runs the update check away from the interface thread and brings its outcome back as an alert.
 * One task does the check, a second waits for it, folds the ways it can fail into one error text
 * and posts the alert through the gate. install_prepared picks between that check and the install
 * by the update state in the snapshot.
 */
#include "interface/features/menu_bar/update.h"

#include <boost/asio/awaitable.hpp>

#include "core/app/updates.h"
#include "core/runtime/runtime.h"
#include "core/updates/updater.h"
#include "interface/features/menu_bar/alert.h"
#include "interface/features/menu_bar/menu_bar.h"

namespace tavrin::features::menu_bar::update {

using tavrin_core::updates::UpdateCheck;

void check(const state::AppState& state, framework::App& app) {
  // The task takes its own copy of the updates handle, so it does not refer to state after the
  // call returns.
  auto checking = state.runtime->spawn([updates = state.updates]() { return updates->check(); });
  // A check that ends abnormally or is cancelled is reported as a failure too.
  state.runtime->spawn([checking, gate = post_gate(app), app = &app]() -> boost::asio::awaitable<void> {
    auto joining = checking.join();
    auto joined = co_await std::move(joining);
    // The empty error is a placeholder that each branch below replaces. The outer layer of joined
    // tells whether the task finished, the inner one whether the check succeeded, so the value
    // sits two dereferences deep.
    std::expected<UpdateCheck, std::string> result = std::unexpected(std::string());
    if (!joined)
      result = std::unexpected(joined.error().display());
    else if (!*joined)
      result = std::unexpected(joined->error().message());
    else
      result = **joined;
    gate->post([app, result] { alert::MenuBarAlert::update_check(result).show(*app); });
  });
}

void install_prepared(const framework::Entity<state::AppState>& state, framework::App& app) {
  const auto& s = state.read(app);
  if (s.snapshot.update.kind == tavrin_core::state::UpdateState::Failed)
    check(s, app);
  else
    s.updates->install();
}

}  // namespace tavrin::features::menu_bar::update
