/*
 * Sets up the surroundings of a core on a temporary folder and opens it there, with helpers that
 * pick apart the events it sends. The environment variables are set on construction, before a core
 * can be opened through this object. Repeated opens use the same folder and desktop, so a second
 * core finds what the first one stored.
 */
#include "testing/core_home.h"

namespace tavrin_testing {

// Members are initialised in declaration order, so root_ has its path before data_home_ uses it,
// and root_ is destroyed after both variables.
CoreHome::CoreHome()
    : data_home_("XDG_DATA_HOME", root_.path().c_str()),
      bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-test-bus"),
      desktop_(ScriptedDesktop::create()) {}

std::filesystem::path CoreHome::data_folder() const {
  return root_.path() / std::string(tavrin_core::app::APPLICATION_ID);
}

tavrin_core::app::OpenParts CoreHome::parts() const {
  tavrin_core::app::OpenParts parts;
  parts.desktop = desktop_->factory();
  parts.runtime.workers = 2;
  parts.runtime.blocking_threads = 2;
  // Sync tests turn it on with their own service.
  parts.open_sync = false;
  // No update feed: the loopback discard port answers nothing.
  parts.updater = [] {
    // The environment is read when the core calls this function, not when parts() runs; the feed
    // and installer are then replaced.
    auto options = tavrin_core::updates::Updater::environment_options();
    options.feed_url = "https://127.0.0.1:9/releases/desktop/update.json";
    options.installer.reset();
    return options;
  };
  return parts;
}

std::expected<tavrin_core::app::Opened, tavrin_core::CommandError> CoreHome::open() const {
  return tavrin_core::app::Core::open(parts());
}

std::vector<tavrin_core::events::CoreEvent> drain(tavrin_core::events::EventReceiver& events) {
  std::vector<tavrin_core::events::CoreEvent> out;
  while (auto received = events.try_recv()) out.push_back(std::move(*received.value));
  return out;
}

std::vector<tavrin_core::models::DataTable> data_changes(
    const std::vector<tavrin_core::events::CoreEvent>& events) {
  // One entry per event: a table changed twice appears twice.
  std::vector<tavrin_core::models::DataTable> tables;
  for (const auto& event : events) {
    if (const auto* changed = std::get_if<tavrin_core::events::DataChanged>(&event))
      tables.push_back(changed->table);
  }
  return tables;
}

}  // namespace tavrin_testing
