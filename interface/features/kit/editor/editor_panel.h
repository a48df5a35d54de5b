#pragma once
// The side-panel layout shared by the record editors: a header with the
// title and a close button, a scrolling body of fields and an optional
// footer bar of actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::kit::editor {

class EditorPanel {
 public:
  EditorPanel(std::string id, std::string title, ui::ClickHandler on_close)
      : id(std::move(id)), title(std::move(title)), on_close(std::move(on_close)) {}
  EditorPanel(EditorPanel&&) noexcept = default;
  // `x = std::move(x).child(..)` assigns a panel to itself: it keeps everything.
  EditorPanel& operator=(EditorPanel&& o) noexcept;

  EditorPanel&& child(framework::AnyElement element) &&;
  // Absent elements add nothing.
  EditorPanel&& children(std::vector<std::optional<framework::AnyElement>> elements) &&;
  // Replaces any footer set before.
  EditorPanel&& footer(std::vector<framework::AnyElement> elements) &&;
  EditorPanel&& leading(framework::AnyElement element) &&;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

  std::vector<framework::AnyElement> body;
  std::optional<std::vector<framework::AnyElement>> footer_elements;
  std::string id;
  std::string title;
  ui::ClickHandler on_close;
  std::optional<framework::AnyElement> leading_element;
};

// The red message under an invalid field (11.5) or at the bottom of a panel (12).
framework::AnyElement error_message(std::string text, float size);
// A failure sentence ("Failed to save prompt.") followed by the core's reason, when it gave one.
std::string failure_text(std::string_view sentence, const std::optional<std::string>& reason);

}  // namespace tavrin::features::kit::editor
