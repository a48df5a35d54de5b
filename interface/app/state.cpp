/*
 * Mirrors the core for the pages: one-off values are copied at creation, and a drain then applies
 * core events on the interface thread. Events either replace a mirrored value, start a list read,
 * go out as a WindowRequest, or call a hook. Slow reads run as coroutines on the core, and their
 * results come back through the post gate to be applied in an entity update. The bookkeeping in
 * Work has no lock, because the coroutines take copies of what they need and touch AppState only
 * through those posts.
 */
#include "interface/app/state.h"

#include <fmt/format.h>
#include <malloc.h>

#include <array>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/app/stored_values.h"
#include "interface/framework/application.h"

namespace tavrin::state {

namespace {

using framework::App;
using framework::Context;
using framework::WeakEntity;
using tavrin_core::CommandError;
using tavrin_core::app::Core;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::state"); }

// Puts a list read on the blocking pool into AppState on the interface thread.
using Store = std::function<void(AppState&)>;

// Wraps the outcome of a read in a function to be run later against AppState. A failed read is
// logged and leaves the shown list as it was. Copies of the result share one list and applying it
// is a swap, so a second call would put the old list back: apply each Store once.
template <class T>
Store store(std::expected<std::vector<T>, CommandError> listed, std::vector<T> AppState::*field,
            models::DataTable table) {
  // Shared, so that the copies the hand-over makes (an awaited outcome is
  // copied out) do not copy the list.
  auto held = std::make_shared<std::expected<std::vector<T>, CommandError>>(std::move(listed));
  return [held = std::move(held), field, table](AppState& s) {
    // The replaced list stays in here, to be freed off the interface thread.
    if (*held)
      std::swap(s.*field, **held);
    else
      log().error("could not load {}: {}", models::name(table), held->error().message());
  };
}

// Records whose numbers the pages show pass the interface's checks on the way in.
template <class T>
std::expected<std::vector<T>, CommandError> checked(std::expected<std::vector<T>, CommandError> listed) {
  // Called from load, so walking a long list costs the blocking pool and not the interface thread.
  // A failed read passes through untouched for store to log.
  if (listed)
    for (auto& record : *listed) stored::check(record);
  return listed;
}

// A part of the core that keeps the whole core alive.
template <class Part>
std::shared_ptr<Part> part(const std::shared_ptr<Core>& core, Part& (Core::*get)()) {
  // Shares the core's reference count but points at the part, so a page holding only the part
  // still keeps the core from being destroyed. The getter must return a reference that lives as
  // long as the core, not one to a temporary.
  return std::shared_ptr<Part>(core, &((*core).*get)());
}

// Runs on the blocking pool and reads only the core; nothing in AppState changes until the
// returned Store is called on the interface thread.
Store load(models::DataTable table, const Core& core) {
  switch (table) {
    case models::DataTable::Prompts: return store(checked(core.list_prompts()), &AppState::prompts, table);
    case models::DataTable::DictionaryEntries:
      return store(core.list_dictionary_entries(), &AppState::dictionary_entries, table);
    case models::DataTable::Transcriptions:
      // The counter moves in the same update as the list, so an observer cannot see a new list
      // under the old number.
      return [stored = store(checked(core.list_transcription_items()), &AppState::transcriptions, table)](
                 AppState& s) {
        stored(s);
        ++s.transcriptions_generation;
      };
    case models::DataTable::Sessions:
      return [stored = store(checked(core.list_sessions()), &AppState::sessions, table)](AppState& s) {
        stored(s);
        ++s.sessions_generation;
      };
    case models::DataTable::AppPromptDefaults:
      return store(core.list_app_prompt_defaults(), &AppState::app_prompt_defaults, table);
  }
  // Reached only by a value outside the cases above. It gives a Store that does nothing, since
  // calling an empty std::function would throw.
  return [](AppState&) {};
}

}  // namespace

// Kept out of the header so that pages do not depend on it. Dropping the drain held here ends
// event delivery, as its wake refers to it only weakly.
struct AppState::Work {
  std::shared_ptr<app::PostGate> gate;
  Hooks hooks;
  std::shared_ptr<app::ChannelDrain<events::CoreEvent>> events;
  // One table's reads: requested numbers the newest request, applied the newest result shown. The
  // single flag again stands for however many requests came in during a read.
  struct Reload {
    std::uint64_t requested = 0;
    std::uint64_t applied = 0;
    bool running = false;
    bool again = false;
  };
  // Indexed by the numeric value of DataTable, so the enum's values must stay within 0 to 4;
  // another table needs a larger array.
  std::array<Reload, 5> reloads;
  // Device refreshes may overlap, unlike the reads of one table, so a count of those running is
  // kept instead of a flag.
  std::uint64_t device_requests = 0;
  std::uint64_t devices_applied = 0;
  int devices_running = 0;
};

std::string_view name(const WindowRequest& request) {
  // Must keep the order of the alternatives in WindowRequest, because index() picks the name:
  // CloseRecordingWindow is the fourth alternative, index 3. A missing entry would still compile
  // and leave the last name empty.
  static constexpr std::array<std::string_view, std::variant_size_v<WindowRequest>> names = {
      "ShowMainWindow",
      "ResizeMainWindow",
      "OpenRecordingWindow",
      "CloseRecordingWindow",
      "RecordingWindowLayout",
      "RecordingWindowClickRegions",
      "Navigate",
      "Toast",
      "OpenSessionSettings",
      "CloseSessionSettings"};
  return names[request.index()];
}

framework::Entity<AppState> AppState::create(App& app, std::shared_ptr<Core> core,
                                             events::EventReceiver events,
                                             std::shared_ptr<app::PostGate> gate, Hooks hooks) {
  // Each hook is defaulted separately, so a caller may replace just one of them.
  if (!hooks.open_url)
    hooks.open_url = [](const std::string& url) {
      if (!framework::platform::open_url(url))
        log().warn("did not open {}: not an http, https or mailto address", url);
    };
  if (!hooks.exit)
    hooks.exit = [](const std::optional<std::filesystem::path>&) { framework::Application::quit(); };
  // The defaults hold the core by shared pointer, so a copy of the hooks in a running coroutine
  // keeps it alive.
  if (!hooks.list_microphones) hooks.list_microphones = [core] { return core->list_microphones(); };
  if (!hooks.list_audio_outputs) hooks.list_audio_outputs = [core] { return core->list_audio_outputs(); };

  auto entity = app.new_entity<AppState>();
  auto work = std::make_shared<Work>();
  work->gate = gate;
  work->hooks = std::move(hooks);
  // Started first: events the core queued before now are applied after
  // construction, in order.
  work->events = app::ChannelDrain<events::CoreEvent>::start(
      gate, std::move(events), [weak = entity.downgrade(), app = &app](events::CoreEvent&& event) {
        // The update's result is the handler's answer to the drain, and a false one ends it. The
        // weak handle keeps the drain from holding AppState alive.
        return weak.update(*app, [&](AppState& s, Context<AppState>& cx) {
          s.apply_event(std::move(event), cx);
          cx.notify();
        });
      });
  entity.update(app, [&](AppState& s, Context<AppState>& cx) {
    // The work and the core come first: the reloads and the device refresh at the end of this
    // update use both.
    s.work = work;
    s.core = core;
    s.runtime = std::shared_ptr<tavrin_core::runtime::Runtime>(core, &core->runtime());
    s.records = part(core, &Core::records);
    s.history = part(core, &Core::transcriptions);
    s.settings_commands = part(core, &Core::settings_commands);
    s.panel = part(core, &Core::recording_panel);
    s.controls = part(core, &Core::recording_controls);
    s.paste = part(core, &Core::paste);
    s.platform = part(core, &Core::permissions);
    s.onboarding = part(core, &Core::onboarding);
    s.reprocessing = part(core, &Core::reprocessing);
    s.summaries = part(core, &Core::session_summaries);
    s.queries = part(core, &Core::queries);
    s.backups = part(core, &Core::backups);
    s.sync = part(core, &Core::sync_commands);
    s.updates = part(core, &Core::updates);
    s.data_dir = core->data_dir();
    s.snapshot = core->get_app_state();
    s.settings = core->get_settings();
    s.sync_state = core->sync_state();
    s.permissions = core->get_permissions();
    for (auto table :
         {models::DataTable::Prompts, models::DataTable::Transcriptions, models::DataTable::Sessions,
          models::DataTable::DictionaryEntries, models::DataTable::AppPromptDefaults})
      s.reload(table, cx);
    s.refresh_audio_devices(cx);
  });
  return entity;
}

void AppState::apply_event(events::CoreEvent event, Context<AppState>& cx) {
  namespace wr = window_request;
  // The event is this function's own, so the branches may move its contents out. There is no final
  // else: a new event type without a branch compiles and is ignored.
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::DataChanged>) {
          reload(e.table, cx);
        } else if constexpr (std::is_same_v<E, events::SettingsChanged>) {
          settings = std::move(e.settings);
        } else if constexpr (std::is_same_v<E, events::StateChanged>) {
          snapshot = std::move(e.snapshot);
        } else if constexpr (std::is_same_v<E, events::PermissionsChanged>) {
          permissions = e.permissions;
        } else if constexpr (std::is_same_v<E, events::SyncChanged>) {
          sync_state = std::move(e.state);
        } else if constexpr (std::is_same_v<E, events::InputLevel>) {
          input_level_db = e.decibels;
        } else if constexpr (std::is_same_v<E, events::Toast>) {
          cx.emit(WindowRequest(wr::Toast{std::move(e.message), e.kind}));
        } else if constexpr (std::is_same_v<E, events::NavigateMainWindow>) {
          cx.emit(WindowRequest(wr::Navigate{std::move(e.target)}));
        } else if constexpr (std::is_same_v<E, events::ShowMainWindow>) {
          cx.emit(WindowRequest(wr::ShowMainWindow{}));
        } else if constexpr (std::is_same_v<E, events::ResizeMainWindow>) {
          cx.emit(WindowRequest(wr::ResizeMainWindow{e.width, e.height}));
        } else if constexpr (std::is_same_v<E, events::ShowRecordingPanel>) {
          cx.emit(WindowRequest(wr::OpenRecordingWindow{e.layout, e.takes_focus}));
        } else if constexpr (std::is_same_v<E, events::HideRecordingPanel>) {
          cx.emit(WindowRequest(wr::CloseRecordingWindow{}));
        } else if constexpr (std::is_same_v<E, events::RecordingPanelLayout>) {
          cx.emit(WindowRequest(wr::RecordingWindowLayout{e.layout}));
        } else if constexpr (std::is_same_v<E, events::RecordingPanelClickRegions>) {
          cx.emit(WindowRequest(wr::RecordingWindowClickRegions{std::move(e.regions)}));
        } else if constexpr (std::is_same_v<E, events::ShowSessionSettings>) {
          cx.emit(WindowRequest(wr::OpenSessionSettings{}));
        } else if constexpr (std::is_same_v<E, events::CloseSessionSettings>) {
          cx.emit(WindowRequest(wr::CloseSessionSettings{}));
        } else if constexpr (std::is_same_v<E, events::OpenUrl>) {
          work->hooks.open_url(e.url);
        } else if constexpr (std::is_same_v<E, events::Exit>) {
          // After this update: quitting runs observers that read AppState.
          cx.app().defer(
              [exit = work->hooks.exit, executable = std::move(e.executable)] { exit(executable); });
        }
      },
      event);
}

// Say request 1 starts a read, and requests 2 and 3 arrive while it runs. They only set again;
// when read 1 is applied, one more read starts as generation 3 and serves both.
void AppState::reload(models::DataTable table, Context<AppState>& cx) {
  auto& r = work->reloads[static_cast<std::size_t>(table)];
  ++r.requested;
  if (r.running) {
    r.again = true;
    return;
  }
  start_reload(table, cx);
}

void AppState::start_reload(models::DataTable table, Context<AppState>& cx) {
  auto& r = work->reloads[static_cast<std::size_t>(table)];
  r.running = true;
  r.again = false;
  // Taken as the read starts, so the result counts for the requests made up to now and not for
  // later ones.
  const std::uint64_t generation = r.requested;
  // Runs only from a post through the gate, which is closed before the App goes; that is what
  // keeps the bare app pointer valid here.
  auto finish = [weak = cx.weak_entity(), app = &cx.app(), table, generation](Store stored) {
    weak.update(*app, [&](AppState& s, Context<AppState>& cx) {
      auto& r = s.work->reloads[static_cast<std::size_t>(table)];
      r.running = false;
      if (generation > r.applied) {
        r.applied = generation;
        stored(s);
        cx.notify();
      }
      // Freeing 100,000 records takes longer than a frame. What they and
      // the read held goes back to the system, not kept in the readers'
      // heaps.
      s.core->spawn([retired = std::move(stored)]() mutable -> boost::asio::awaitable<void> {
        // Released before the trim; left to the end of the coroutine, the list would still be
        // allocated when malloc_trim looks for free memory.
        retired = nullptr;
        ::malloc_trim(0);
        co_return;
      });
      // Restarts within the same update that cleared running, so loading() sees no gap between the
      // two reads.
      if (r.again) s.start_reload(table, cx);
    });
  };
  // Captures the core and the gate but not this, as AppState may be gone before the read ends.
  core->spawn([core = core, gate = work->gate, table, finish]() -> boost::asio::awaitable<void> {
    auto reading = core->run_blocking([table](const std::shared_ptr<Core>& c) { return load(table, *c); });
    auto loaded = co_await std::move(reading);
    // A read that could not be run still yields a Store, so finish is called and clears running.
    // Without that, later reloads of this table would only set again and wait.
    Store stored = loaded ? std::move(*loaded) : Store([table, error = loaded.error().message()](AppState&) {
      log().error("could not load {}: {}", models::name(table), error);
    });
    gate->post([finish, stored = std::move(stored)]() mutable { finish(std::move(stored)); });
  });
}

std::shared_ptr<app::PostGate> AppState::post_gate() const { return work->gate; }

void AppState::refresh_audio_devices(Context<AppState>& cx) {
  // If refresh 2 finishes before refresh 1, devices_applied becomes 2, and the late result,
  // numbered 1, is dropped.
  const std::uint64_t generation = ++work->device_requests;
  ++work->devices_running;
  auto finish = [weak = cx.weak_entity(), app = &cx.app(), generation](DeviceList microphones,
                                                                       DeviceList outputs) {
    weak.update(*app, [&](AppState& s, Context<AppState>& cx) {
      // Counted down before the check for a stale result, or a dropped refresh would leave
      // loading() true.
      --s.work->devices_running;
      // A refresh that finishes after a newer one changes nothing.
      if (generation <= s.work->devices_applied) return;
      s.work->devices_applied = generation;
      // The two lists are taken separately: if one query fails, its old list stays and the other
      // is still replaced.
      if (microphones)
        s.microphones = std::move(*microphones);
      else
        log().error("could not list microphones: {}", microphones.error().message());
      if (outputs)
        s.audio_outputs = std::move(*outputs);
      else
        log().error("could not list audio outputs: {}", outputs.error().message());
      cx.notify();
    });
  };
  // The hooks are copied in so that they outlast AppState. Outputs are asked for only once the
  // microphones have been listed.
  core->spawn([hooks = work->hooks, gate = work->gate, finish]() -> boost::asio::awaitable<void> {
    auto listing_microphones = hooks.list_microphones();
    DeviceList microphones = co_await std::move(listing_microphones);
    auto listing_outputs = hooks.list_audio_outputs();
    DeviceList outputs = co_await std::move(listing_outputs);
    gate->post([finish, microphones = std::move(microphones), outputs = std::move(outputs)]() mutable {
      finish(std::move(microphones), std::move(outputs));
    });
  });
}

// A failure is only logged; observers are notified either way.
void AppState::complete_onboarding(Context<AppState>& cx) {
  if (auto done = core->complete_onboarding(); !done)
    log().error("could not finish onboarding: {}", done.error().message());
  cx.notify();
}

// Call on the interface thread. After the run loop ends, run_application polls this for up to 2 s
// while it keeps handling posts, since those posts are what clear the flags and the count.
bool AppState::loading() const {
  if (work->devices_running > 0) return true;
  for (const auto& r : work->reloads)
    if (r.running) return true;
  return false;
}

// The sample comes from the first choice whose id matches the practice prompt, with "Email" and
// "EMAIL" counting as equal. With no practice prompt, or none that matches, the general text is
// given.
std::string AppState::onboarding_prompt_placeholder() const {
  if (snapshot.practice_prompt_id) {
    for (const auto& choice : snapshot.onboarding_choices)
      if (tavrin_core::support::unicode::equals_ignoring_ascii_case(choice.option.id,
                                                                    *snapshot.practice_prompt_id))
        return fmt::format("Try saying: \u201c{}\u201d", choice.sample);
  }
  return "Your prompted result will appear here";
}

}  // namespace tavrin::state
