/*
 * Matches each text the core reports against the queue of edits sent to it, to tell an echo from a
 * text of the core's own.
 */
#include "interface/features/recording/panel/pending_text.h"

#include <algorithm>

namespace tavrin::features::recording::panel::pending_text {

bool PendingTextFollower::edited(const std::string& text) {
  // With edits still on their way, even a text equal to the last report must be sent. If the core
  // reported "a" and "ab" was sent, going back to "a" has to follow, or the core would end on
  // "ab".
  if (sent_edits.empty() && last_reported == text) return false;
  sent_edits.push_back(text);
  return true;
}

std::optional<std::string> PendingTextFollower::reported(const std::optional<std::string>& core_text,
                                                         const std::string& editor_text) {
  if (last_reported) {
    if (core_text == last_reported) return std::nullopt;
    if (!core_text) {
      last_reported.reset();
      return std::nullopt;
    }
  } else if (!core_text) {
    return std::nullopt;
  }
  last_reported = *core_text;
  auto echo = std::find(sent_edits.begin(), sent_edits.end(), *core_text);
  if (echo != sent_edits.end()) {
    // Our own edit coming back, with every older one; later ones are still on their way.
    sent_edits.erase(sent_edits.begin(), echo + 1);
    return std::nullopt;
  }
  sent_edits.clear();
  if (*core_text == editor_text) return std::nullopt;
  return *core_text;
}

}  // namespace tavrin::features::recording::panel::pending_text
