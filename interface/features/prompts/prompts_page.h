#pragma once
// The Prompts page: the stored prompts filtered by the header search, most
// used first with pinned ones in a card of their own, one prompt at a time
// in the side-panel editor, and a menu on every row.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/features/kit/editor/empty_state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/side_panel.h"
#include "interface/features/prompts/prompt_editor.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/header_search.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::prompts {

// One row of a card.
struct PromptRow {
  tavrin_core::models::Prompt prompt;
  std::vector<ui::menu::MenuEntry> menu;
  ui::ClickHandler on_click;
  bool selected = false;
  bool ends_list = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// One section of the list: an optional titled header, then rows or the empty state.
struct PromptsCard {
  std::vector<PromptRow> rows;
  kit::editor::ListEmptyState empty_state;
  std::optional<std::string> title;
  bool is_first = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

class PromptsPage {
 public:
  using Prompt = tavrin_core::models::Prompt;

  static framework::Entity<PromptsPage> create(const framework::Entity<state::AppState>& state,
                                               framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<PromptsPage>& cx);

  void open_prompt(std::string id, framework::Context<PromptsPage>& cx);
  void focus_search(framework::Window& window, framework::Context<PromptsPage>& cx);
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;

  void open(std::optional<Prompt> prompt, framework::Context<PromptsPage>& cx);
  void close_editor(framework::Context<PromptsPage>& cx);
  std::optional<std::string> selected_prompt_id(framework::App& app) const;
  void key_down(const framework::KeyDownEvent& e, framework::Window& window,
                framework::Context<PromptsPage>& cx);
  std::vector<ui::menu::MenuEntry> context_menu(const Prompt& prompt, framework::Context<PromptsPage>& cx);
  void toggle_prompt_pinned(const Prompt& prompt, framework::Context<PromptsPage>& cx);
  void duplicate_prompt(const std::string& id, framework::Context<PromptsPage>& cx);
  void delete_prompt(const std::string& id, framework::Context<PromptsPage>& cx);
  std::vector<PromptRow> rows(const std::vector<Prompt>& prompts, bool last_card,
                              framework::Context<PromptsPage>& cx);

  std::vector<framework::Subscription> listeners;
  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::header_search::HeaderSearch> search;
  std::optional<framework::Entity<PromptEditor>> editor;
  std::optional<framework::Subscription> editor_listener;
  framework::WindowId window_id = 0;

 private:
  // A row action's failure: logged, and told in a toast with the core's reason.
  void report(std::string_view what, const std::string& reason, framework::Context<PromptsPage>& cx);
};

}  // namespace tavrin::features::prompts
