// Sending events and publishing the snapshot.

#include "core/app/core.h"
#include "core/app/prompt_choices.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/sync/service.h"

namespace tavrin_core::app {

// False means the event was not taken by the channel. The callers here ignore that, so an event
// without a listener is simply dropped.
bool Core::emit(events::CoreEvent event) const {
  if (!events_.send(std::move(event))) {
    support::log::logger("tavrin_core::app").debug("no one is listening to the core's events");
    return false;
  }
  return true;
}

void Core::publish_state(const std::optional<state::AppStateSnapshot>& after, uint64_t sequence) {
  if (!after) return;
  // Compared and sent as one step.
  auto published = lock(published_state_);
  // Snapshots may arrive out of order from different threads. After 7 was sent, a late 6 or a
  // second 7 is dropped, so listeners never step back to older state.
  if (sequence <= *published) return;
  *published = sequence;
  emit(events::StateChanged{*after});
}

void Core::toast(std::string message, events::ToastKind kind) const {
  emit(events::Toast{std::move(message), kind});
}

void Core::open_url(std::string url) const { emit(events::OpenUrl{std::move(url)}); }

void Core::show_main_window(std::optional<events::MainWindowTarget> target) const {
  // Sent first, so the window is asked for before it is told where to go.
  emit(events::ShowMainWindow{});
  if (target) emit(events::NavigateMainWindow{std::move(*target)});
}

void Core::announce_data_change(models::DataTable table) {
  emit(events::DataChanged{table});
  if (table != models::DataTable::Prompts) return;
  auto options = prompt_options();
  // If the options cannot be read, the earlier onboarding choices stay.
  if (!options) return;
  update_state(
      [&](state::AppStateSnapshot& snapshot) { snapshot.onboarding_choices = featured_choices(*options); });
}

// Unlike announce_data_change alone, this also notifies sync of the change.
void Core::data_changed(models::DataTable table) {
  announce_data_change(table);
  sync_commands_.notify_change();
}

}  // namespace tavrin_core::app
