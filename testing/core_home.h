#pragma once
// A core opened on a temporary data home: XDG_DATA_HOME points at a private
// folder while this lives, the session bus is out of reach (the credential
// store keeps to its file), and the desktop is a ScriptedDesktop.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/core.h"
#include "core/app/open.h"
#include "core/events.h"
#include "testing/scripted_desktop.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class CoreHome {
 public:
  CoreHome();

  // The XDG data home, and the data folder inside it.
  const std::filesystem::path& data_home() const { return root_.path(); }
  std::filesystem::path data_folder() const;
  ScriptedDesktop& desktop() const { return *desktop_; }

  // The parts of a core on this home: the scripted desktop, a small runtime.
  tavrin_core::app::OpenParts parts() const;
  std::expected<tavrin_core::app::Opened, tavrin_core::CommandError> open() const;

 private:
  TempDir root_;
  ScopedEnv data_home_;
  ScopedEnv bus_;
  std::shared_ptr<ScriptedDesktop> desktop_;
};

// Every event already queued.
std::vector<tavrin_core::events::CoreEvent> drain(tavrin_core::events::EventReceiver& events);

// The tables of the DataChanged events among `events`, in order.
std::vector<tavrin_core::models::DataTable> data_changes(
    const std::vector<tavrin_core::events::CoreEvent>& events);

// The next event of type T, skipping others, within the time limit.
template <class T>
std::optional<T> next_event(tavrin_core::events::EventReceiver& events, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto received = events.recv_until(deadline);
    if (!received) return std::nullopt;
    if (auto* event = std::get_if<T>(&*received.value)) return std::move(*event);
  }
}

}  // namespace tavrin_testing
