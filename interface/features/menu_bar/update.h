#pragma once
// The user's update check with its alert, and the install behind the
// sidebar's update row.

#include <memory>

#include "interface/app/state.h"
#include "interface/framework/app.h"

namespace tavrin::features::menu_bar::update {

// Starts the check on the core's runtime and returns at once; its result is
// shown in an alert. Every call is a check of its own.
void check(const state::AppState& state, framework::App& app);

// After a failed update, checks again; otherwise installs the downloaded one.
void install_prepared(const framework::Entity<state::AppState>& state, framework::App& app);

}  // namespace tavrin::features::menu_bar::update
