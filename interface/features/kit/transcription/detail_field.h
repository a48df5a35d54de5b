#pragma once
// A labelled, scrolling text block of the detail views: the transcript of
// the detail sheet and the result of the re-processing modal. Its text may
// carry background highlights over byte ranges.

#include <optional>
#include <string>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::features::transcriptions::detail_field {

struct Highlight {
  size_t start = 0, end = 0;  // bytes of the text
  framework::Hsla background;
};

struct DetailField {
  std::vector<Highlight> highlights;
  framework::ElementId id;  // the scroll area's
  std::string text;
  std::optional<std::string> caption;
  std::optional<framework::AnyElement> footer;
  // Texts that may take this one's place: the field is as tall as the tallest.
  std::vector<std::string> reserved_for;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// The text's runs in `color` with the highlights' backgrounds; ranges are
// taken in order and clamped to the text.
std::vector<framework::TextRun> highlighted_runs(size_t length, const framework::Font& font,
                                                 framework::Hsla color,
                                                 const std::vector<Highlight>& highlights);

}  // namespace tavrin::features::transcriptions::detail_field
