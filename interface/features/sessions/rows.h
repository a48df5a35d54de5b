#pragma once
// The rows and empty states of the Sessions page and the session detail:
// a session in the list, a transcription on the detail's timeline, the
// "In progress" badge and the two empty states.

#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::features::sessions {

// The green "In progress" pill, in three sizes.
struct InProgressBadge {
  float text_size = 11;
  float padding_x = 8;
  float padding_y = 4;
  framework::AnyElement render() const;
};

struct SessionRow {
  std::string id;
  std::string title;
  std::string meta;
  std::string duration;
  std::optional<bool> selection;  // nothing outside selection mode
  bool in_progress = false;
  bool divider = false;
  bool rounded_bottom = false;
  ui::ClickHandler on_click;
  framework::MouseDownListener on_secondary_mouse_down;

  // The laid-out height of every row, in logical pixels.
  static float height();
  framework::AnyElement into_element() &&;
};

struct SessionsEmptyState {
  std::string title;
  std::string description;
  ui::icon::IconName icon = ui::icon::IconName::Layers;

  // "No sessions yet" when nothing is stored, else "No matching sessions".
  static SessionsEmptyState for_list(bool nothing_stored);
  framework::AnyElement render(framework::App& app) const;
};

struct TimelineRow {
  std::string id;
  std::string time;
  std::string preview;
  // The whole text, the row's accessible name (the preview is cut).
  std::string text;
  std::string date;
  bool expanded = false;
  bool first = false;
  ui::ClickHandler on_click;

  framework::AnyElement into_element() &&;
};

struct SessionTranscriptionsEmptyState {
  std::string message;
  ui::icon::IconName icon = ui::icon::IconName::FileText;

  framework::AnyElement render(framework::App& app) const;
};

}  // namespace tavrin::features::sessions
