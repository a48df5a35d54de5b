/*
 * Gives the dictation controller a host whose answers a test scripts and whose calls it can read
 * back. Setters store answers under `mutex_`; the controller's calls read them, or go to a real
 * database in a temporary folder, and many leave a short text through record(). State changes take
 * a separate path through update_state(), which keeps a history of snapshots. Both wake
 * `changed_`, on which wait_until() sleeps. The mutex is not recursive, so a method has to release
 * it before it calls record() or another method that locks.
 */
#include "testing/recording_host.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/credentials/identity.h"
#include "core/prompt_selection.h"
#include "core/support/unicode.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/test_ca.h"

namespace tavrin_testing {

using namespace tavrin_core;

std::shared_ptr<RecordingHost> RecordingHost::create(api::ApiClient api) {
  return std::make_shared<RecordingHost>(std::move(api));
}

std::shared_ptr<RecordingHost> RecordingHost::against(RealtimeService& service,
                                                      ProcessingService& processing) {
  // One HTTPS server answers for both services, so the processing session's reply is registered on
  // the speech server. The client's TLS context comes from TestCa::shared(), so a `service` using
  // TLS needs a certificate from that same authority.
  service.speech().on(ProcessingService::session_target,
                      ScriptedReply::json(200, processing.session_reply()));
  auto host = create(api::ApiClient(service.base_url(), service.realtime_url(),
                                    net::HttpClient(TestCa::shared().client_context())));
  host->set_authorization(api::PaidAuthorization{"txn-1", "device-1", proof::SigningKey::generate()});
  return host;
}

RecordingHost::RecordingHost(api::ApiClient api) : data_dir_(dir_ / "data"), api_(std::move(api)) {
  // The folder must exist before the database file can be opened in it. A failure here throws, as
  // a constructor has no result to return.
  std::filesystem::create_directories(data_dir_);
  auto opened = db::Database::open(data_dir_ / "Tavrin.sqlite");
  if (!opened) throw std::runtime_error("could not open the test store: " + opened.error().message);
  database_.emplace(std::move(*opened));
  auto made = runtime::Runtime::create({.workers = 2, .blocking_threads = 2});
  if (!made) throw std::runtime_error("could not start the test runtime");
  runtime_ = std::move(*made);
}

RecordingHost::~RecordingHost() { runtime_.reset(); }

// Notifies after the lock is released, so that a woken waiter can take the mutex at once. The
// caller must not hold `mutex_`.
void RecordingHost::record(std::string call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void RecordingHost::set_settings(settings::Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void RecordingHost::set_source(audio::Source source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

void RecordingHost::set_authorization(std::optional<api::PaidAuthorization> authorization) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(authorization);
}

void RecordingHost::set_capture_environment(audio::CaptureEnvironment environment) {
  std::lock_guard lock(mutex_);
  capture_environment_ = std::move(environment);
}

std::vector<std::string> RecordingHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Compares whole texts: counting "paste hi" leaves out "paste hi + Return".
std::size_t RecordingHost::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

std::size_t RecordingHost::level_count() const {
  std::lock_guard lock(mutex_);
  return levels_;
}

std::vector<state::AppStateSnapshot> RecordingHost::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

// Entry i belongs to entry i of published(). The two calls lock separately, so one list can be
// longer if a snapshot is published between them.
std::vector<std::chrono::steady_clock::time_point> RecordingHost::published_at() const {
  std::lock_guard lock(mutex_);
  return published_at_;
}

// A snapshot is published for a change in any field, so neighbours often share a phase. Only
// adjacent repeats are folded: A, A, B, A gives A, B, A.
std::vector<state::RecordingPhase::Kind> RecordingHost::phases() const {
  std::vector<state::RecordingPhase::Kind> phases;
  for (const auto& snapshot : published()) {
    if (phases.empty() || phases.back() != snapshot.recording_phase.kind)
      phases.push_back(snapshot.recording_phase.kind);
  }
  return phases;
}

// Runs `done` without the lock, because conditions call methods such as count() that take it. A
// change can therefore slip in between the check and the wait, and some, such as levels, do not
// notify, so each sleep is capped at 20 ms. With a limit of 50 ms and no notifications, the checks
// come at about 0, 20, 40 and 50 ms, the last one deciding the result.
bool RecordingHost::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (changed_.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
  }
}

// Looks at the current phase only, so one that comes and goes between two checks can be missed;
// phases() still has it. The cast is needed because app_state() is not const, though it only
// reads.
bool RecordingHost::wait_for_phase(state::RecordingPhase::Kind phase, std::chrono::milliseconds limit) const {
  return wait_until(
      [&] { return const_cast<RecordingHost*>(this)->app_state().recording_phase.kind == phase; }, limit);
}

state::AppStateSnapshot RecordingHost::app_state() {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

// `change` runs under `mutex_`, so it must not call locking methods of this host. A change that
// leaves the snapshot equal publishes nothing and wakes nobody. Snapshot and time are added under
// one lock to keep the two lists in step.
void RecordingHost::update_state(const std::function<void(state::AppStateSnapshot&)>& change) {
  {
    std::lock_guard lock(mutex_);
    auto before = snapshot_;
    change(snapshot_);
    if (snapshot_ == before) return;
    published_.push_back(snapshot_);
    published_at_.push_back(std::chrono::steady_clock::now());
  }
  changed_.notify_all();
}

void RecordingHost::emit_input_level(float decibels) {
  // This exact level is logged so that its place among the other calls can be checked; others only
  // raise a counter. It returns before the lock below because record() takes the same mutex.
  if (decibels == -50.0f) {
    record("level -50");
    return;
  }
  std::lock_guard lock(mutex_);
  ++levels_;
}

void RecordingHost::data_changed(models::DataTable table) {
  record(fmt::format("data {}", static_cast<int>(table)));
}

settings::Settings RecordingHost::preferences() {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::expected<api::PaidAuthorization, CommandError> RecordingHost::paid_authorization() {
  std::lock_guard lock(mutex_);
  if (!authorization_)
    return std::unexpected(CommandError(std::string(tavrin_core::credentials::no_transaction_id_message)));
  return *authorization_;
}

audio::Source RecordingHost::audio_source() {
  std::lock_guard lock(mutex_);
  // Without a scripted source, the microphone follows the settings as they are at the time of this
  // call.
  return source_ ? *source_ : audio::Source::microphone(settings_.selectedMicrophoneId);
}

audio::CaptureEnvironment RecordingHost::capture_environment() {
  std::lock_guard lock(mutex_);
  return capture_environment_;
}

std::expected<std::vector<models::PromptOption>, CommandError> RecordingHost::prompt_options() {
  auto prompts = database_->list_prompts();
  if (!prompts) return std::unexpected(CommandError(prompts.error().message));
  return prompt_selection::prompt_options(*prompts);
}

std::optional<models::PromptOption> RecordingHost::prompt_option(std::string_view id) {
  auto options = prompt_options();
  if (!options) return std::nullopt;
  const auto* found = prompt_selection::prompt_option(id, *options);
  // `found` points into the local list, so the option is copied out before that list goes.
  return found ? std::optional(*found) : std::nullopt;
}

// Goes through all defaults by bundle identifier, ignoring ASCII case, before trying any path, so
// an identifier match late in the list beats an earlier path match. Paths must match exactly. An
// empty identifier or path is skipped, or it would match a default that has none. A failed read of
// the store gives the same result as no match.
std::optional<models::AppPromptDefault> RecordingHost::app_prompt_default(const platform::FrontApp& app) {
  auto defaults = database_->list_app_prompt_defaults();
  if (!defaults) return std::nullopt;
  const auto bundle = support::unicode::ascii_lower(app.bundle_identifier);
  for (const auto& d : *defaults) {
    if (!bundle.empty() && support::unicode::ascii_lower(d.bundleIdentifier) == bundle) return d;
  }
  for (const auto& d : *defaults) {
    if (!app.path.empty() && d.appPath == app.path) return d;
  }
  return std::nullopt;
}

bool RecordingHost::is_auto_paste_prevented(const std::optional<platform::FrontApp>& app) {
  if (!app) return false;
  auto defaults = app_prompt_default(*app);
  return defaults && defaults->preventAutoPaste;
}

void RecordingHost::increment_prompt_usage(std::string_view id) { record(fmt::format("usage {}", id)); }

// With transcriptions disabled nothing is stored or recorded. A failed save is recorded but
// announces no data change; a successful one records "save" and then "data".
bool RecordingHost::save_transcription(models::Transcription transcription) {
  if (!preferences().isTranscriptionsEnabled) return false;
  auto saved = database_->save_transcription(transcription);
  if (!saved) {
    record("save failed: " + saved.error().message);
    return false;
  }
  record(fmt::format("save {}", transcription.status));
  data_changed(models::DataTable::Transcriptions);
  return true;
}

void RecordingHost::show_recording_panel(uint8_t mode) { record(fmt::format("panel {}", mode)); }

void RecordingHost::hide_recording_panel_after_exit() { record("hide panel"); }

// The state is set before anything is recorded, so a test that waits for the "pending paste" call
// already finds the text in app_state(). The call "panel 1" follows it.
void RecordingHost::show_pending_paste(std::string text, std::string raw_text) {
  update_state([&](state::AppStateSnapshot& s) {
    s.pending_paste_text = text;
    s.pending_paste_source = raw_text;
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
  });
  record("pending paste " + text);
  show_recording_panel(1);
}

void RecordingHost::update_practice_progress(dictation::PracticeChange change) {
  if (auto* start = std::get_if<dictation::PracticeStart>(&change)) {
    record(fmt::format("practice start {} {}", start->generation, start->is_anchored));
  } else if (auto* end = std::get_if<dictation::PracticeEnd>(&change)) {
    record(fmt::format("practice end {} {}", end->generation, end->delivery ? "delivered" : "failed"));
  } else {
    record("practice cancel");
  }
}

// The body starts only when the coroutine is awaited, so an unawaited paste leaves no record. The
// error is copied in its own scope to release the lock before record(). A scripted failure is
// recorded like a success, and stays in force until fail_pastes() is given an empty value.
boost::asio::awaitable<std::expected<void, CommandError>> RecordingHost::paste_text(
    std::string text, std::optional<platform::FrontApp>, bool submit,
    std::optional<platform::PasteReadAhead>) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    error = paste_error_;
  }
  record(fmt::format("paste {}{}", text, submit ? " + Return" : ""));
  if (error) co_return std::unexpected(CommandError(*error));
  co_return std::expected<void, CommandError>{};
}

void RecordingHost::fail_pastes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  paste_error_ = std::move(error);
}

void RecordingHost::quiet_other_audio(const settings::Settings&) { record("quiet"); }

void RecordingHost::restore_other_audio(std::chrono::nanoseconds fade, std::optional<audio::Cue> cue) {
  // The cast cuts off fractions of a millisecond: a fade of 1.9 ms is recorded as "1ms".
  record(fmt::format("restore {}ms {}", std::chrono::duration_cast<std::chrono::milliseconds>(fade).count(),
                     cue ? audio::cue_name(*cue) : "none"));
}

// `id` is copied, not moved, into the field because the text recorded below still needs it. The
// start time is not kept.
void RecordingHost::set_active_session(std::optional<std::string> id, support::UtcTime) {
  {
    std::lock_guard lock(mutex_);
    active_session_ = id;
  }
  record(id ? "active session " + *id : "no active session");
}

bool RecordingHost::is_active_session(std::string_view id) {
  std::lock_guard lock(mutex_);
  return active_session_ && support::unicode::equals_ignoring_ascii_case(*active_session_, id);
}

bool RecordingHost::has_active_session() { return active_session().has_value(); }

std::optional<std::string> RecordingHost::active_session() const {
  std::lock_guard lock(mutex_);
  return active_session_;
}

// Only the request is recorded, no summary is made; the "schedule" prefix below tells the two
// kinds apart.
void RecordingHost::refresh_session_summary(std::string id, bool immediate) {
  record(fmt::format("summary {} {}", id, immediate ? "immediate" : "later"));
}

void RecordingHost::schedule_session_summary_refresh(std::string id, bool immediate) {
  record(fmt::format("schedule summary {} {}", id, immediate ? "immediate" : "later"));
}

void RecordingHost::close_session_settings() { record("close session settings"); }

void RecordingHost::play_cue(audio::Cue cue) { record(fmt::format("cue {}", audio::cue_name(cue))); }

}  // namespace tavrin_testing
