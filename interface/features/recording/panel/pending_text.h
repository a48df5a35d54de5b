#pragma once
// Keeps the paste editor and the core's copy of the pending text in step:
// echoes of the user's own edits never overwrite newer typing, and a text
// the core produced itself (a re-run's result) always replaces the editor's.

#include <deque>
#include <optional>
#include <string>

namespace tavrin::features::recording::panel::pending_text {

struct PendingTextFollower {
  std::deque<std::string> sent_edits;  // oldest first
  std::optional<std::string> last_reported;

  // Whether this edit must be sent to the core.
  bool edited(const std::string& text);
  // The text to put into the editor for what the core reported, if any.
  std::optional<std::string> reported(const std::optional<std::string>& core_text,
                                      const std::string& editor_text);
};

}  // namespace tavrin::features::recording::panel::pending_text
