#pragma once
// The dictation session mode as the controller sees it: whether a session
// is live and capturing, its deadlines, its messages and its commands. The
// session itself (capture cut into utterances) lives behind these calls.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/dictation/messages.h"
#include "core/models.h"

namespace tavrin_core::dictation {

class Host;

class Sessions {
 public:
  bool is_live() const { return false; }
  bool is_capturing() const { return false; }
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const { return std::nullopt; }

  // Messages of a session that is no longer running are dropped.
  void handle(Host& host, Message message);
  void reach_deadlines(Host& host);

  // A new session, or the stored one continued.
  void start(Host& host, std::optional<models::TavrinSession> continued);
  void stop(Host& host);
  void toggle_pause(Host& host);
  void end(Host& host);
  void pick_up(Host& host, models::TavrinSession session,
               const std::shared_ptr<std::atomic<uint64_t>>& generation);
};

}  // namespace tavrin_core::dictation
