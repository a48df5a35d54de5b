#pragma once
// One stored transcription in the Transcriptions list: preview, relative
// time, the checkbox in selection mode, red text when the dictation failed,
// the highlight of the open one and the divider under every row but the last.

#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::transcriptions {

struct TranscriptionRow {
  ui::ClickHandler on_click;
  framework::MouseDownListener on_secondary_mouse_down;
  std::string preview;
  // The whole text, the row's accessible name (the preview is cut).
  std::string text;
  std::string time;
  std::string id;
  std::optional<bool> selection;  // nothing outside selection mode
  bool failed = false;
  bool open = false;
  bool divider = false;
  bool rounded_bottom = false;
  // A child laid over the row (the load-more sentinel or the reveal tracker).
  std::optional<framework::AnyElement> overlay;

  framework::AnyElement into_element() &&;
};

}  // namespace tavrin::features::transcriptions
