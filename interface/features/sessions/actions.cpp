// What the Sessions page does to whole sessions: selection mode, row clicks,
// the row menu with "Pick up", and the three confirmed deletions.

#include <fmt/format.h>

#include <unordered_set>

#include "core/app/commands/transcriptions.h"
#include "core/app/recording_controls.h"
#include "core/support/log.h"
#include "interface/features/kit/list_controls/page_controls.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/sessions/shown.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::sessions {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using ui::icon::IconName;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::sessions::actions"); }

}  // namespace

// Gives "1 Session", but "0 Sessions" and "3 Sessions".
std::string sessions_counted(std::size_t n) {
  return fmt::format("{} {}", n, n == 1 ? "Session" : "Sessions");
}

// The order is a contract with confirm_deletion, which reads the answer by index: 0 keeps the
// transcriptions, 1 deletes them too. For "2 Sessions" the first button reads "Delete 2 Sessions
// Only".
std::vector<std::string> deletion_answers(const std::string& what) {
  return {fmt::format("Delete {} Only", what), fmt::format("Delete {} and Transcriptions", what), "Cancel"};
}

void SessionsPage::toggle_selection_mode(Context<SessionsPage>& cx) {
  list_controls::toggle_selection_mode(*this);
  cx.notify();
}

void SessionsPage::select_all(Context<SessionsPage>& cx) {
  // The rows come from the page's current presentation, not straight from the sessions in the app
  // state.
  list_controls::select_rows(*this, shown(cx.app()).presentation.sessions);
  cx.notify();
}

void SessionsPage::clear_selection(Context<SessionsPage>& cx) {
  // Selection mode stays on, so the user can go on picking rows.
  selected_ids.clear();
  cx.notify();
}

void SessionsPage::session_clicked(const std::string& id, Window& window, Context<SessionsPage>& cx) {
  if (selection_mode) {
    // erase returns 0 when the id was not selected, and then it is inserted: one click selects,
    // the next deselects.
    if (!selected_ids.erase(id)) selected_ids.insert(id);
    cx.notify();
    return;
  }
  const auto& s = app_state.read(cx.app());
  // open_session takes its session by value, so the pointer into the app state is not needed once
  // the page starts to change. An id that is no longer stored opens nothing.
  for (const Session* session : list_model::sessions_by_most_recent_update(s.sessions))
    if (session->id == id) return open_session(*session, window, cx);
}

// Puts the query, selection and filter popover back to their defaults. It does not notify for the
// page; open_session does that once the detail is in place.
void SessionsPage::reset_list(Context<SessionsPage>& cx) {
  query = SessionListQuery{};
  selection_mode = false;
  selected_ids.clear();
  filter_popover_open = false;
  filter_section = FilterSection::Date;
  search_input.update(cx.app(), [](ui::text_input::TextInput& t, Context<ui::text_input::TextInput>& tcx) {
    if (!t.text().empty()) t.set_text("", tcx);
  });
}

void SessionsPage::open_session(Session session, Window& window, Context<SessionsPage>& cx) {
  reset_list(cx);
  open_transcription.reset();
  detail.reset();
  // Counted from the page's grouping of the transcriptions by session.
  shown(cx.app());
  // The session passed in may be an older copy, such as the one held by a menu entry, so the
  // stored one is preferred for the count. The call to shown above must stay first, because cache_
  // is read here.
  const Session* current = list_model::current_session(app_state.read(cx.app()).sessions, session.id);
  const std::size_t count = cache_->index().of(current ? *current : session).size();
  detail.emplace(SessionDetail::create(std::move(session), app_state, count, window, cx));
  cx.notify();
}

void SessionsPage::pick_up(Session session, Window& window, Context<SessionsPage>& cx) {
  // Copied out before the session is moved away, since the controls need the id afterwards.
  std::string id = session.id;
  open_session(std::move(session), window, cx);
  app_state.read(cx.app()).controls->pick_up_session(std::move(id));
}

void SessionsPage::show_session_menu(Session session, fw::Point at, Window& window,
                                     Context<SessionsPage>& cx) {
  using Page = SessionsPage;
  using ui::menu::MenuEntry;
  // The menu entries run later, so they hold the page weakly and carry their own copy of the
  // session.
  auto weak = cx.weak_entity();
  std::vector<MenuEntry> entries;
  auto pick = MenuEntry::item(
      "Pick up", list_controls::page_action(
                     weak, [session](Page& p, Window& w, Context<Page>& c) { p.pick_up(session, w, c); }));
  pick.icon = IconName::Play;
  entries.push_back(std::move(pick));
  entries.push_back(MenuEntry::separator());
  auto remove = MenuEntry::item(
      "Delete", list_controls::page_action(weak, [session](Page& p, Window& w, Context<Page>& c) {
        p.request_delete_session(session, w, c);
      }));
  remove.icon = IconName::Trash2;
  remove.kind = ui::menu::EntryKind::Destructive;
  entries.push_back(std::move(remove));
  ui::menu_list::open(std::move(entries), at, window, cx.app());
}

// Asks about one session with bulk off, so an answer here does not end selection mode.
void SessionsPage::request_delete_session(const Session& session, Window& window, Context<SessionsPage>& cx) {
  confirm_deletion(
      "Delete transcriptions in this session?",
      fmt::format("You can keep the transcriptions as regular transcriptions, or delete them with {}.",
                  session.title),
      "Session", {session.id}, false, window, cx);
}

void SessionsPage::delete_selected_sessions(Window& window, Context<SessionsPage>& cx) {
  const std::size_t n = selected_ids.size();
  if (n == 0) return;
  std::vector<std::string> ids;
  // Walks the stored sessions and not the selected ids, so the list follows the order of most
  // recent update and leaves out an id that is no longer stored.
  for (const Session* s : list_model::sessions_by_most_recent_update(app_state.read(cx.app()).sessions))
    if (selected_ids.contains(s->id)) ids.push_back(s->id);
  confirm_deletion(
      "Delete selected sessions?",
      "You can keep linked transcriptions as regular transcriptions, or delete them with the selected "
      "sessions.",
      sessions_counted(n), std::move(ids), true, window, cx);
}

void SessionsPage::delete_all_filtered_sessions(Window& window, Context<SessionsPage>& cx) {
  // The sessions asked about: one recorded while the question is open is never deleted with them.
  auto ids = filtered_session_ids(cx.app());
  if (ids.empty()) return;
  // Read before the call: the order in which arguments are evaluated is not fixed, so a count
  // taken beside std::move(ids) could see an emptied vector.
  const std::size_t n = ids.size();
  confirm_deletion(
      "Delete all matching sessions?",
      "This applies to every session in the current results, including rows outside the visible area.",
      sessions_counted(n), std::move(ids), true, window, cx);
}

// Shared by the three deletions. It returns as soon as the prompt is up; the work happens in the
// answer callback, which checks the ids against the sessions stored by then.
void SessionsPage::confirm_deletion(std::string message, std::string detail_text, const std::string& what,
                                    std::vector<std::string> ids, bool bulk, Window& window,
                                    Context<SessionsPage>& cx) {
  auto answers = deletion_answers(what);
  fw::PromptRequest request{
      fw::PromptLevel::Warning,
      std::move(message),
      std::move(detail_text),
      {fw::PromptButton(answers[0]), fw::PromptButton(answers[1]), fw::PromptButton::cancel(answers[2])}};
  window.prompt(std::move(request),
                [weak = cx.weak_entity(), ids = std::move(ids), bulk, app = &cx.app()](int answer) mutable {
                  // Cancel and any other value leave everything as it is.
                  if (answer != 0 && answer != 1) return;
                  const bool with_transcriptions = answer == 1;
                  weak.update(*app, [&](SessionsPage& p, Context<SessionsPage>& c) {
                    // The two sets view strings owned by ids and by the app state, so neither may
                    // change while they are in use. still_stored holds copies, because the
                    // deletion that follows can change the state's list.
                    std::unordered_set<std::string_view> asked(ids.begin(), ids.end());
                    std::vector<std::string> still_stored;
                    std::unordered_set<std::string_view> seen;
                    // Drops ids that have disappeared since the question, and repeated ones: asked
                    // about a, b and c with a, a and c stored, it keeps a and c.
                    for (const auto& s : p.app_state.read(*app).sessions)
                      if (asked.contains(s.id) && seen.insert(s.id).second) still_stored.push_back(s.id);
                    // A bulk deletion also ends selection mode, and finish_bulk_delete checks for
                    // an empty list itself.
                    if (bulk)
                      p.finish_bulk_delete(std::move(still_stored), with_transcriptions, c);
                    else if (!still_stored.empty())
                      p.delete_sessions(still_stored, with_transcriptions, c);
                  });
                });
}

void SessionsPage::finish_bulk_delete(std::vector<std::string> ids, bool with_transcriptions,
                                      Context<SessionsPage>& cx) {
  if (ids.empty()) return;
  // On failure the selection and its mode stay, so the user can try again without picking the rows
  // anew.
  if (!delete_sessions(ids, with_transcriptions, cx)) return;
  selected_ids.clear();
  selection_mode = false;
  cx.notify();
}

bool SessionsPage::delete_sessions(const std::vector<std::string>& ids, bool with_transcriptions,
                                   Context<SessionsPage>& cx) {
  // Nothing to delete counts as success and does not reach the store.
  if (ids.empty()) return true;
  // The store goes first; the selection and the open detail are touched only after it reports
  // success.
  auto deleted = app_state.read(cx.app()).history->delete_sessions(ids, with_transcriptions);
  if (!deleted) {
    // Nothing is shown as deleted that the store still holds.
    log().error("could not delete sessions: {}", deleted.error().message());
    cx.emit(PageEvent(main_window::page_event::Toast{deleted.error().message()}));
    cx.notify();
    return false;
  }
  for (const auto& id : ids) selected_ids.erase(id);
  // A detail whose session was just deleted is closed along with its open transcription; a detail
  // of another session stays open.
  if (detail && std::find(ids.begin(), ids.end(), detail->session.id) != ids.end()) {
    detail.reset();
    open_transcription.reset();
  }
  cx.notify();
  return true;
}

}  // namespace tavrin::features::sessions
