#pragma once
// The finishing task of a stopped single dictation: it waits for the
// connection and the feed, takes the final transcript, and hands it on
// while the dictation is still current, or fails it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/dictation/controller.h"
#include "core/dictation/failed.h"

namespace tavrin_core::dictation {

struct Stopped {
  std::shared_ptr<Processing> processing;
  std::string language;
  std::optional<platform::FrontApp> source_app;
  Recording recording;
  Clock::time_point stopped_at;
  TranscriptionHandle transcription;
  Connected connected;
  runtime::JoinHandle<void> feed_task;
};

boost::asio::awaitable<void> finish(std::shared_ptr<Host> host, Generation generation, Options options,
                                    Stopped stopped);

// The transcript of a current dictation goes on from here: its processing,
// storing and pasting.
boost::asio::awaitable<void> deliver_transcript(std::shared_ptr<Host> host, Stopped stopped, std::string raw);

}  // namespace tavrin_core::dictation
