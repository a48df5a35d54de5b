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
#include "core/dictation/limits.h"
#include "core/other_audio.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"
#include "core/sync/timing.h"
#include "core/updates/updater.h"

namespace tavrin_core::dictation {
class Controller;
}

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
  // Gives the dictation controller in place of the core's own (tests: a
  // handle whose channel a stand-in reads).
  std::function<std::shared_ptr<dictation::Controller>(const std::shared_ptr<Core>&)> controller;
  // Opens the system clipboard; called at the first clipboard use and again
  // after a failed open.
  ClipboardOpener clipboard = [] { return platform::open_clipboard(); };
  // The wait for the transcript of a retried recording.
  std::chrono::milliseconds retry_transcription_limit{90000};
  // The limits of its prompt processing.
  dictation::RetryLimits retry_processing;
  // The wait before a session summary is asked for, and the request's limit.
  std::chrono::milliseconds summary_delay{3000};
  std::chrono::milliseconds summary_limit{90000};
  // Whether the sync engine is opened (tests of other parts leave it out) and
  // the periods of its background work.
  bool open_sync = true;
  sync::SyncTiming sync_timing;
  // Built once; tests give their own feed, key and limits.
  std::function<updates::UpdaterOptions()> updater = updates::Updater::environment_options;
};

}  // namespace tavrin_core::app
