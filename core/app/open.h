#pragma once
// What Core::open is built from. Core::open() uses the parts of the running
// system; tests give their own desktop, limits and addresses.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/client.h"
#include "core/app/application.h"
#include "core/app/core.h"
#include "core/other_audio.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::app {

struct OpenParts {
  std::function<std::optional<std::filesystem::path>()> data_directory = app::data_directory;
  // Chooses the desktop layer; called once.
  std::function<std::unique_ptr<platform::Desktop>()> desktop;
  std::function<api::ApiClient()> api = api::ApiClient::from_environment;
  other_audio::WorkerParts other_audio;
  runtime::RuntimeOptions runtime;
  std::chrono::milliseconds permission_poll_interval{400};
  std::chrono::milliseconds auto_reasoning_delay{1500};
  // Opens the system clipboard; called at the first clipboard use and again
  // after a failed open.
  ClipboardOpener clipboard = [] { return platform::open_clipboard(); };
};

}  // namespace tavrin_core::app
