#pragma once
// Failed and cancelled single dictations: the failure's message in the
// recording panel with the audio kept for a retry, and the tear-down of a
// cancelled recording.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dictation/controller.h"
#include "core/dictation/recording.h"
#include "core/failure.h"
#include "core/platform/desktop.h"

namespace tavrin_core::dictation {

class Host;

// Whole seconds plus nanoseconds divided by 10^9, as records store them.
double duration_seconds(std::chrono::nanoseconds duration);

// Nothing was said: a service answer "No speech detected" counts as well.
bool is_quiet(const Failure& failure);

// Runs in the finishing task.
void fail(Host& host, Failure failure, const Recording& recording, const std::string& prompt_name,
          const std::string& language, const std::optional<platform::FrontApp>& source_app);
// Keeps the recording with a failed transcription for a retry (when
// transcriptions are kept); gives the record's id.
std::optional<std::string> keep_failed_recording(Host& host, const Recording& recording,
                                                 const std::string& prompt_name, const std::string& language,
                                                 const std::optional<platform::FrontApp>& source_app);
// The failure's message in the panel (mode 1), naming the kept record.
void show_failure(Host& host, const std::string& message, const std::optional<std::string>& kept_id);
void present_error(Host& host, const std::string& message);
void reset_after_cancel(Host& host);

// Closes the live transcription, then the prompt processing.
boost::asio::awaitable<void> cancel_live(TranscriptionHandle transcription,
                                         std::shared_ptr<Processing> processing);

// Runs on the controller thread.
void cancel(const std::shared_ptr<Host>& host, Active active, const Generation& generation);

}  // namespace tavrin_core::dictation
