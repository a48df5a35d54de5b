#pragma once
// The main window's page of stored transcriptions: one searchable,
// filterable and sortable list shown a page of rows at a time, bulk
// selection with confirmed deletions, and a menu on every row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/side_panel.h"
#include "interface/features/kit/transcription/list_model.h"
#include "interface/features/kit/transcription/open_transcription.h"
#include "interface/framework/uniform_list.h"
#include "interface/framework/window.h"
#include "interface/ui/popover.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::transcriptions {

using list_model::FilterSection;
using list_model::TranscriptionListPresentation;
using list_model::TranscriptionListQuery;

// The transcription whose detail is open.
using detail::open_transcription::OpenTranscription;

class TranscriptionsPage {
 public:
  static constexpr std::size_t kPageSize = 30;

  static framework::Entity<TranscriptionsPage> create(const framework::Entity<state::AppState>& app_state,
                                                      framework::Window& window, framework::App& app);

  framework::AnyElement render(framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  // Opens the transcription's detail (dropping any other).
  void show_transcription(std::string id, framework::Context<TranscriptionsPage>& cx);
  void close_transcription(framework::Context<TranscriptionsPage>& cx);
  // The main window's "ctrl-f": into the search box, outside selection mode.
  void focus_search(framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  // The open transcription's detail sheet, when the page has one to show.
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;

  // Applies `change` to the query; when that changed it, the paging starts
  // again and the selection keeps only visible rows.
  template <class F>
  void update_query(F&& change, framework::Context<TranscriptionsPage>& cx) {
    TranscriptionListQuery before = query;
    change(query);
    if (query == before) return;
    query_changed(cx);
  }
  // The presentation of the current list and query (rebuilt when either changed).
  const TranscriptionListPresentation& presentation(framework::App& app);
  // The toolbar's summary: "12 transcriptions · 1:02:05 total".
  static std::string summary_text(std::size_t visible, double total_seconds);
  std::vector<list_model::FilterOption> filter_options(FilterSection section, framework::App& app);

  // Actions: selection mode, bulk deletion, rows and their menu.
  void toggle_selection_mode(framework::Context<TranscriptionsPage>& cx);
  void select_all(framework::Context<TranscriptionsPage>& cx);
  void clear_selection(framework::Context<TranscriptionsPage>& cx);
  void request_bulk_delete(framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  void request_delete_all(framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  void row_clicked(const std::string& id, framework::Context<TranscriptionsPage>& cx);
  void show_row_menu(const std::string& id, bool failed, framework::Point at, framework::Window& window,
                     framework::Context<TranscriptionsPage>& cx);
  void copy_transcription(const std::string& id, framework::Context<TranscriptionsPage>& cx);
  void delete_from_menu(const std::string& id, framework::Context<TranscriptionsPage>& cx);

  // The next render brings the open transcription's row into view, then clears it.
  bool reveal_selected = false;

  TranscriptionListQuery query;
  std::vector<framework::Subscription> listeners;
  std::optional<OpenTranscription> open_transcription;
  framework::Entity<state::AppState> app_state;
  ui::popover::AnchorBounds filter_button_bounds;
  framework::Entity<ui::text_input::TextInput> search_input;
  framework::UniformListScrollHandle scroll_handle;
  std::size_t visible_limit = kPageSize;
  std::set<std::string> selected_ids;
  std::size_t known_transcription_count = 0;
  std::uint64_t known_generation = 0;
  bool selection_mode = false;
  bool filter_popover_open = false;
  // Where Escape gives the focus back when it closes the filter popover.
  framework::FocusHandle filter_popover_opener;
  FilterSection filter_section = FilterSection::Date;

 private:
  void query_changed(framework::Context<TranscriptionsPage>& cx);
  void data_changed(framework::Context<TranscriptionsPage>& cx);
  // Keeps in `selected_ids` only what is among the presentation's rows.
  void prune_selection_to_visible(framework::App& app);
  void reveal(framework::Context<TranscriptionsPage>& cx);
  framework::AnyElement render_controls(framework::Window& window,
                                        framework::Context<TranscriptionsPage>& cx);
  framework::AnyElement render_list(framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  // Checks, after the list is laid out, whether the row to reveal is in view.
  framework::AnyElement reveal_tracker(std::size_t index, framework::Context<TranscriptionsPage>& cx);
  // Asks to delete `ids`; on confirmation deletes those still stored.
  void confirm_delete(std::string message, std::string detail, std::vector<std::string> ids,
                      framework::Window& window, framework::Context<TranscriptionsPage>& cx);
  void finish_bulk_delete(std::vector<std::string> ids, framework::Context<TranscriptionsPage>& cx);
  // Through the core; true when the store took it. A failure is shown.
  bool delete_transcriptions(const std::vector<std::string>& ids, framework::Context<TranscriptionsPage>& cx);

  struct Cache;
  std::shared_ptr<Cache> cache_;
  // Where the row to reveal stands in the visible list, while one is revealed.
  std::optional<std::size_t> reveal_index_;
};

}  // namespace tavrin::features::transcriptions
