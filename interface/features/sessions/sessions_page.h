#pragma once
// The main window's page of dictation sessions: the searchable, filterable
// and sortable list in date sections, bulk selection with the three
// confirmed deletions, a menu on every row, and one session's detail in
// place of the list with its editable title, summary, figures and a
// searchable timeline whose rows open a transcription's sheet in the
// main window's side panel.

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
#include "interface/features/kit/transcription/open_transcription.h"
#include "interface/features/sessions/list_model.h"
#include "interface/framework/uniform_list.h"
#include "interface/framework/window.h"
#include "interface/ui/header_search.h"
#include "interface/ui/popover.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::sessions {

using list_model::FilterChipId;
using list_model::FilterSection;
using list_model::Session;
using list_model::SessionListQuery;
using transcriptions::detail::open_transcription::OpenTranscription;

class SessionsPage;
struct ShownCache;

// One open session.
struct SessionDetail {
  Session session;  // as it was when opened; its id names the detail
  std::string title;
  framework::Entity<ui::text_input::TextInput> title_input;
  framework::Entity<ui::header_search::HeaderSearch> search;
  std::vector<framework::Subscription> listeners;
  std::size_t last_transcription_count = 0;
  // The detail's scroll position: header, figures and timeline scroll together.
  framework::UniformListScrollHandle scroll_handle;

  // Counts its transcriptions, asks the core for its summary at once, and
  // commits the title on Enter and when the title field loses the focus.
  // `transcription_count` is the number of its transcriptions now.
  static SessionDetail create(Session session, const framework::Entity<state::AppState>& state,
                              std::size_t transcription_count, framework::Window& window,
                              framework::Context<SessionsPage>& cx);
  void focus_search(framework::Window& window, framework::App& app) const;
};

class SessionsPage {
 public:
  static framework::Entity<SessionsPage> create(const framework::Entity<state::AppState>& app_state,
                                                framework::Window& window, framework::App& app);

  framework::AnyElement render(framework::Window& window, framework::Context<SessionsPage>& cx);
  // The main window's "ctrl-f".
  void focus_search(framework::Window& window, framework::Context<SessionsPage>& cx);

  // Applies `change`; when it changed the query, the selection keeps only
  // visible sessions and the page draws again.
  template <class F>
  void update_query(F&& change, framework::Context<SessionsPage>& cx) {
    SessionListQuery before = query;
    change(query);
    if (query == before) return;
    prune_selection_to_visible(cx.app());
    // The newest matches are at the top.
    list_scroll.set_offset({0, 0});
    cx.notify();
  }

  // What the list shows for the current data, query and day (rebuilt when one changed).
  struct Shown;
  const Shown& shown(framework::App& app);
  std::vector<std::string> filtered_session_ids(framework::App& app);
  // The open transcription's detail sheet, for the main window's right panel.
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;

  // List actions.
  void toggle_selection_mode(framework::Context<SessionsPage>& cx);
  void select_all(framework::Context<SessionsPage>& cx);
  void clear_selection(framework::Context<SessionsPage>& cx);
  void session_clicked(const std::string& id, framework::Window& window,
                       framework::Context<SessionsPage>& cx);
  void open_session(Session session, framework::Window& window, framework::Context<SessionsPage>& cx);
  void reset_list(framework::Context<SessionsPage>& cx);
  void show_session_menu(Session session, framework::Point at, framework::Window& window,
                         framework::Context<SessionsPage>& cx);
  // Opens the session and asks the core to record into it again.
  void pick_up(Session session, framework::Window& window, framework::Context<SessionsPage>& cx);
  void request_delete_session(const Session& session, framework::Window& window,
                              framework::Context<SessionsPage>& cx);
  void delete_selected_sessions(framework::Window& window, framework::Context<SessionsPage>& cx);
  void delete_all_filtered_sessions(framework::Window& window, framework::Context<SessionsPage>& cx);
  void finish_bulk_delete(std::vector<std::string> ids, bool with_transcriptions,
                          framework::Context<SessionsPage>& cx);
  // Through the core; true when the store took it. A failure is shown.
  bool delete_sessions(const std::vector<std::string>& ids, bool with_transcriptions,
                       framework::Context<SessionsPage>& cx);

  // Detail actions.
  void go_back(framework::Context<SessionsPage>& cx);
  void commit_title(framework::Context<SessionsPage>& cx);
  void toggle_transcription(const std::string& id, framework::Context<SessionsPage>& cx);
  void close_transcription(framework::Context<SessionsPage>& cx);

  std::optional<SessionDetail> detail;
  SessionListQuery query;
  std::vector<framework::Subscription> listeners;
  std::optional<OpenTranscription> open_transcription;
  framework::Entity<state::AppState> app_state;
  ui::popover::AnchorBounds filter_anchor;
  // The list's scroll position, its title and toolbar included.
  framework::ScrollHandle list_scroll;
  // Where the list's rows stood in the last frame.
  ui::popover::AnchorBounds list_rows_bounds;
  framework::Entity<ui::text_input::TextInput> search_input;
  std::set<std::string> selected_ids;
  bool selection_mode = false;
  bool filter_popover_open = false;
  // Where Escape gives the focus back when it closes the filter popover.
  framework::FocusHandle filter_popover_opener;
  FilterSection filter_section = FilterSection::Date;

 private:
  void data_changed(framework::Context<SessionsPage>& cx);
  void prune_selection_to_visible(framework::App& app);
  // The record the detail shows: the newest stored state, else its own copy.
  const Session& current_record(framework::App& app) const;
  framework::AnyElement render_controls(framework::Window& window, framework::Context<SessionsPage>& cx);
  framework::AnyElement render_list(framework::Window& window, framework::Context<SessionsPage>& cx);
  framework::AnyElement render_detail(framework::Window& window, framework::Context<SessionsPage>& cx);
  // The session's transcriptions matching the detail's search, kept while neither changes.
  std::shared_ptr<const list_model::SessionTranscriptionList> timeline(const Session& record,
                                                                       framework::App& app);
  framework::AnyElement render_timeline(std::shared_ptr<const list_model::SessionTranscriptionList> rows,
                                        framework::AnyElement header, framework::Window& window,
                                        framework::Context<SessionsPage>& cx);
  // Asks the question with the three answers for `what` ("Session", "3 Sessions");
  // on a deleting answer deletes those of `ids` still stored.
  void confirm_deletion(std::string message, std::string detail, const std::string& what,
                        std::vector<std::string> ids, bool bulk, framework::Window& window,
                        framework::Context<SessionsPage>& cx);

  std::shared_ptr<ShownCache> cache_;
  struct TimelineCache {
    std::shared_ptr<const list_model::TranscriptionsBySession> index;
    std::string session_id;
    std::string search;
    std::shared_ptr<const list_model::SessionTranscriptionList> list;
  } timeline_cache_;
  std::uint64_t known_sessions_generation_ = 0, known_transcriptions_generation_ = 0;
};

// Asks the core, on its blocking pool, to refresh the session's summary when it is missing or older
// than its transcriptions.
void refresh_session_summary(const state::AppState& state, std::string session_id, bool immediate);

// The three answers of a deletion question: "Delete {what} Only", "Delete
// {what} and Transcriptions", "Cancel".
std::vector<std::string> deletion_answers(const std::string& what);
// "1 Session", "3 Sessions".
std::string sessions_counted(std::size_t n);

}  // namespace tavrin::features::sessions
