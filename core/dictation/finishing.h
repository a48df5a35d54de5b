#pragma once
// The finishing task of a stopped single dictation: it waits for the
// connection and the feed, takes the final transcript, runs the prompt
// processing on it and, while the dictation is still current, delivers the
// result (stored, then pasted or offered as a pending paste) or fails it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/reprocess.h"
#include "core/dictation/controller.h"
#include "core/dictation/failed.h"
#include "core/error.h"
#include "core/models.h"
#include "core/settings/settings.h"

namespace tavrin_core::dictation {

// The window in front when the dictation stopped and whether its
// application's defaults prevent auto-paste.
struct AtStop {
  platform::FrontWindow front;
  bool prevented = false;
};

// The above, asked on the blocking pool while the dictation finishes;
// nothing where it was not asked.
using FrontAtStop = std::optional<boost::asio::awaitable<runtime::TaskResult<AtStop>>>;

// The dictionary entries, read on the blocking pool while the transcript
// comes; nothing where the delivery reads them itself.
using DictionaryAhead =
    std::optional<boost::asio::awaitable<runtime::TaskResult<std::vector<models::DictionaryEntry>>>>;

// Reads an AtStop now.
AtStop read_at_stop(Host& host);

// The recording's audio, taken from the capture on the blocking pool.
using RecordedAudio = boost::asio::awaitable<std::vector<uint8_t>>;

struct Stopped {
  std::shared_ptr<Processing> processing;
  std::string language;
  std::optional<platform::FrontApp> source_app;
  // Its audio comes with `audio`.
  Recording recording;
  RecordedAudio audio;
  Clock::time_point stopped_at;
  TranscriptionHandle transcription;
  Connected connected;
  runtime::JoinHandle<void> feed_task;
  FrontAtStop front_at_stop;
  ClipboardAhead clipboard_ahead;
};

boost::asio::awaitable<void> finish(std::shared_ptr<Host> host, Generation generation, Options options,
                                    Stopped stopped);

// What a processed dictation gives on delivery.
struct Processed {
  api::ReprocessFinal result;
  std::string raw;
  std::chrono::nanoseconds processing_time{0};
};

// What the delivery of a dictation knows of it.
struct Delivered {
  std::shared_ptr<Processing> processing;
  Recording recording;
  std::string language;
  std::optional<platform::FrontApp> source_app;
  FrontAtStop front_at_stop;
  ClipboardAhead clipboard_ahead;
  DictionaryAhead dictionary = std::nullopt;
};

// The final transcript once the connection is up and the feed has drained,
// or why there is none. Every wait is bounded, so a stalled handshake or
// feed never leaves a dictation in Processing.
boost::asio::awaitable<std::expected<std::string, Failure>> final_transcript(
    const Connected& connected, runtime::JoinHandle<void> feed_task, TranscriptionHandle transcription,
    std::chrono::nanoseconds connection_limit, std::chrono::nanoseconds transcript_limit);

// The option the service chose when it is one of ours, else the
// dictation's own.
models::PromptOption option_used(Host& host, const Processing& processing, const api::ReprocessFinal& result);
// The dictionary entries; none when they cannot be read.
std::vector<models::DictionaryEntry> dictionary_entries(Host& host);
// The processed text with the dictionary replacements applied.
std::string final_text(const std::string& processed, const std::vector<models::DictionaryEntry>& entries);
// The record's three source fields, empty without an application.
void fill_source(models::Transcription& record, const std::optional<platform::FrontApp>& app);

// Stores the result and pastes it or offers it as a pending paste.
boost::asio::awaitable<void> deliver(std::shared_ptr<Host> host, Processed processed, Delivered dictation);

struct PasteDecision {
  bool paste = false;
  bool submit = false;  // Return after the paste
  bool operator==(const PasteDecision&) const = default;
};

// Whether to paste at once and press Return after it. The service's
// commands never paste where the application's defaults say not to, and
// Return in a terminal needs the user's own submit setting.
PasteDecision paste_decision(const api::VoiceCommands& commands, const settings::Settings& settings,
                             bool prevent_auto_paste, bool is_terminal);

// The text as it should be pasted after the text around the caret;
// `prevented` is whether the front application's defaults prevent auto-paste.
std::string fit_to_field(Host& host, const std::optional<platform::FrontApp>& front,
                         const settings::Settings& settings, const Processing& processing, std::string text,
                         bool prevented);

// The text processed with `option` over HTTP, dictionary replacements
// applied.
boost::asio::awaitable<std::expected<std::string, CommandError>> reprocess_text(Host& host, std::string text,
                                                                                models::PromptOption option);

// Re-processes the pending paste's raw transcript with another prompt on
// the runtime and returns at once.
void reprocess_pending_paste(const std::shared_ptr<Host>& host, std::string prompt_id);

}  // namespace tavrin_core::dictation
