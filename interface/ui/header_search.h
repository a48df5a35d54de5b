#pragma once

// The page header's search: a button that opens into a search field.

#include <string>
#include <vector>

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::ui::search_field {

// A search icon, the input and a clear button while there is text, in the field chrome.
struct SearchField {
  framework::ElementId id;
  framework::Entity<text_input::TextInput> input;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::ui::search_field

namespace tavrin::ui::header_search {

// The query changed; read it with HeaderSearch::query.
struct QueryChanged {};

// The page header's search: a button that springs open into a search
// field and closes again when the field loses the focus while empty.
class HeaderSearch {
 public:
  explicit HeaderSearch(framework::App& app);
  static framework::Entity<HeaderSearch> create(framework::Window& window, framework::App& app);
  static std::string query(const framework::Entity<HeaderSearch>& search, framework::App& app);
  static void expand(const framework::Entity<HeaderSearch>& search, framework::Window& window,
                     framework::App& app);

  framework::AnyElement render(framework::Window& window, framework::Context<HeaderSearch>& cx);

  std::vector<framework::Subscription> listeners;
  framework::Entity<text_input::TextInput> input;
  bool expanded = false;
};

}  // namespace tavrin::ui::header_search
