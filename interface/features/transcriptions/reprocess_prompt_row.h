#pragma once
// One prompt option of the re-processing modal's list: its name, its
// instructions on one line and a chevron; the list's end rows are rounded.

#include <string>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::transcriptions::reprocess_prompt_row {

struct ReprocessPromptRow {
  ui::ClickHandler on_click;
  std::string title;
  std::string detail;
  framework::ElementId id;
  bool first = false;
  bool last = false;

  static ReprocessPromptRow create(framework::ElementId id, std::string title, std::string detail,
                                   ui::ClickHandler on_click) {
    return ReprocessPromptRow{std::move(on_click), std::move(title), std::move(detail), std::move(id)};
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::transcriptions::reprocess_prompt_row
