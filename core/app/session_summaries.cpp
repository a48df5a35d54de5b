// Session summaries: deciding whether a session's summary is stale,
// debouncing the requests per session, and asking the speech service.

#include "core/app/session_summaries.h"

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/db/database.h"
#include "core/runtime/within.h"
#include "core/session_summary.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

using session_summary::SessionSummaryContent;
using State = state::SessionSummaryRefreshState;

// Ids that differ only in ASCII case share one key, and so one waiting task and one request.
std::string key_of(std::string_view session_id) { return support::unicode::ascii_lower(session_id); }

}  // namespace

// Schedules a summary only when the stored one is missing or out of date. An unknown session, a
// failed lookup or a session without eligible transcriptions ends quietly, with the refresh state
// untouched.
void SessionSummaries::refresh(std::string_view session_id, bool immediate) {
  auto found = core_.database().find_session(session_id);
  if (!found || !*found) return;
  const models::TavrinSession session = std::move(**found);
  auto transcriptions = core_.database().session_transcriptions(session.id);
  // A failed read counts as an empty list here and ends at the next check.
  auto eligible = session_summary::summary_transcriptions(
      transcriptions ? std::move(*transcriptions) : std::vector<models::Transcription>{});
  if (eligible.empty()) return;
  support::UtcTime latest = eligible.front().createdAt;
  for (const auto& t : eligible) latest = std::max(latest, t.createdAt);
  // A session still active is left alone unless the caller asks for an immediate refresh.
  if (!immediate && core_.is_active_session(session.id)) return;
  const auto content = SessionSummaryContent::of(session);
  // A summary from 10:00 is stale once a transcription from 10:05 exists; with equal times it
  // still counts as current.
  if (content.is_empty() || !session.summary_updated_at || *session.summary_updated_at < latest) {
    schedule(session.id, immediate);
  }
}

void SessionSummaries::set_refresh_state(std::string_view session_id, State refresh) {
  core_.update_state([&](state::AppStateSnapshot& snapshot) {
    // One entry per session, whatever the case of the id asked with.
    auto& states = snapshot.session_summary_refresh;
    auto at = std::find_if(states.begin(), states.end(), [&](const auto& entry) {
      return support::unicode::equals_ignoring_ascii_case(entry.first, session_id);
    });
    if (at == states.end()) {
      states.emplace(std::string(session_id), std::move(refresh));
    } else {
      at->second = std::move(refresh);
    }
  });
}

// Starts the delay anew with each request, so a burst for one session ends in a single call. A
// request already sent is not cancelled but followed by one more run.
void SessionSummaries::schedule(std::string_view session_id, bool immediate) {
  // Set before the lock is taken, so the state update does not run under it; the session reads as
  // refreshing during the delay too.
  set_refresh_state(session_id, State::Refreshing);
  const std::string key = key_of(session_id);
  auto refreshes = lock(refreshes_);
  if (auto waiting = refreshes->tasks.find(key); waiting != refreshes->tasks.end()) {
    waiting->second.cancel();
    refreshes->tasks.erase(waiting);
  }
  if (refreshes->in_flight.contains(key)) {
    // A set, so several requests during one call lead to one rerun.
    refreshes->rerun_requested.insert(key);
    return;
  }
  const uint64_t ticket = ++refreshes->tickets;
  const std::chrono::nanoseconds delay = immediate ? std::chrono::nanoseconds(0) : delay_;
  auto task = core_.spawn(perform(key, std::string(session_id), delay, ticket));
  // Stored under the same lock that covers the spawn, so the task finds its own entry when it
  // wakes. The ticket tells that entry from a later one under the same key.
  refreshes->tasks[key] = Refreshes::Waiting{[task] { task.cancel(); }, ticket};
}

boost::asio::awaitable<void> SessionSummaries::perform(std::string key, std::string session_id,
                                                       std::chrono::nanoseconds delay, uint64_t ticket) {
  // Keeps the Core alive across the suspensions below.
  auto self = core_.shared_from_this();
  // Always suspends first, also without a delay: a task started from the
  // runtime may begin inline, while its scheduler still holds the lock.
  auto waiting = runtime::sleep(delay);
  co_await std::move(waiting);
  {
    auto refreshes = lock(refreshes_);
    auto waiting = refreshes->tasks.find(key);
    // Replaced while it waited: a newer task has the session now.
    if (waiting == refreshes->tasks.end() || waiting->second.ticket != ticket) co_return;
    // From here schedule() can no longer cancel this task; the in_flight entry takes over and
    // turns new requests into a rerun.
    refreshes->tasks.erase(waiting);
    if (!refreshes->in_flight.insert(key).second) {
      refreshes->rerun_requested.insert(key);
      co_return;
    }
  }
  // The lock is released before the request, which may take as long as limit_ allows.
  auto requesting = request(session_id);
  auto outcome = co_await std::move(requesting);
  // Idle also covers a request that ended early because there was nothing to summarize or no
  // authorization.
  set_refresh_state(session_id, outcome ? State(State::Idle) : State::failed(outcome.error().description()));
  bool rerun = false;
  {
    auto refreshes = lock(refreshes_);
    // Both marks are cleared in one locked step, so a request made meanwhile either is seen here
    // as a rerun or finds the session free and starts its own task.
    refreshes->in_flight.erase(key);
    rerun = refreshes->rerun_requested.erase(key) > 0;
  }
  // Must come after the in_flight entry is gone: otherwise schedule() would only note another
  // rerun, with no task left to act on it. It also takes the lock itself.
  if (rerun) schedule(session_id, true);
}

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<void, Failure>> SessionSummaries::request(std::string session_id) {
  auto authorization = core_.paid_authorization();
  // Without authorization this ends as a success, so no failure is shown for the session.
  if (!authorization) co_return std::expected<void, Failure>{};
  // Read again by id, since the session may have changed or gone during the delay.
  auto found = core_.database().find_session(session_id);
  if (!found) co_return std::unexpected(Failure::other(found.error().message));
  if (!*found) co_return std::expected<void, Failure>{};
  models::TavrinSession session = std::move(**found);
  auto transcriptions = core_.database().session_transcriptions(session.id);
  // Reported as a failure here, unlike in refresh(), because the session already shows as
  // refreshing.
  if (!transcriptions) co_return std::unexpected(Failure::other(transcriptions.error().message));
  auto eligible = session_summary::summary_transcriptions(std::move(*transcriptions));
  if (eligible.empty()) co_return std::expected<void, Failure>{};
  auto payload = session_summary::summary_payload(session, eligible);
  auto asking = runtime::within(limit_, core_.api().create_session_summary(*authorization, payload));
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Moves the session away, so the payload has to be built before this.
  auto stored = SessionSummaryContent::from(*reply).stored_on(std::move(session), support::now_utc());
  if (auto saved = core_.database().save_session_summary(stored); !saved) {
    co_return std::unexpected(Failure::other(saved.error().message));
  }
  // Announced only once the summary is saved, so those who read the table again find it there.
  core_.data_changed(models::DataTable::Sessions);
  co_return std::expected<void, Failure>{};
}
#pragma GCC diagnostic pop

}  // namespace tavrin_core::app
