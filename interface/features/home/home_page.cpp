/*
 * Builds the page from the shared AppState and keeps it current. Creation subscribes to state
 * changes and starts a minute timer; both just notify, and render then works everything out from
 * the state, the clock and two caches. Clicks leave as PageEvents emitted by the page, except for
 * a new time range, which is stored on the page and notified.
 */
#include "interface/features/home/home_page.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "interface/features/home/ranking.h"
#include "interface/features/home/sections.h"
#include "interface/features/kit/key_naming.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/stats/badges.h"
#include "interface/features/kit/stats/dot_terrain.h"
#include "interface/ui/surfaces.h"

namespace tavrin::features::home {

using main_window::PageEvent;
using main_window::SidebarItem;
using settings::shortcuts::keys::KeyNaming;

// Holds a weak handle so that the timer does not keep the page alive. The app is taken by
// reference and must outlive the coroutine.
framework::Task<> tick_every_minute(framework::WeakEntity<HomePage> page, framework::App& app) {
  while (true) {
    // Read again on each round, so delays do not add up. At second 42 it sleeps 18 s and at second
    // 0 a full 60 s; the wait is at least 1 s, so the loop cannot spin.
    const std::int64_t s = kit::unix_now(app) % 60;
    co_await framework::sleep(app, std::chrono::seconds(60 - s));
    // Upgraded after the sleep, so no strong handle is held while waiting.
    auto strong = page.upgrade();
    if (!strong) co_return;
    strong.update(app, [](HomePage&, framework::Context<HomePage>& cx) { cx.notify(); });
  }
}

framework::Entity<HomePage> HomePage::create(const framework::Entity<state::AppState>& app_state,
                                             framework::Window&, framework::App& app) {
  auto page = app.new_entity<HomePage>();
  page.update(app, [&](HomePage& p, framework::Context<HomePage>& cx) {
    p.app_state = app_state;
    // The page stores this subscription itself, so the callback captures a weak handle to avoid
    // keeping its own owner alive.
    p.observations = app.observe(app_state, [weak = cx.weak_entity()](framework::App& a) {
      weak.update(a, [](HomePage&, framework::Context<HomePage>& c) { c.notify(); });
    });
    p.created_at = app.now();
    p.tick = tick_every_minute(cx.weak_entity(), app);
  });
  return page;
}

const char* HomePage::time_of_day(std::uint32_t second_of_day) {
  // Whole hours decide: 61199 s is still hour 16, "afternoon", while 61200 s is hour 17,
  // "evening". Evening runs past midnight up to 4:59.
  const std::uint32_t h = second_of_day / 3600;
  if (h >= 5 && h <= 11) return "morning";
  if (h >= 12 && h <= 16) return "afternoon";
  return "evening";
}

framework::AnyElement HomePage::render(framework::Window& window, framework::Context<HomePage>& cx) {
  framework::App& app = cx.app();
  const std::int64_t now = kit::unix_now(app);
  const auto local = kit::LocalTime::from_unix(now);
  const kit::CivilDate today = local.date;
  // Motion needs all three: no reduced-motion setting, an active window and a visible one. This
  // runs before the hero plate is built, which takes phase and animate.
  const bool animate =
      stats::advance_phase(phase, animating, created_at, app.now(),
                           !app.reduced_motion() && window.is_active() && window.is_visible());
  const auto& s = app_state.read(app);
  const auto& shortcuts = s.settings.shortcuts;
  const auto* layout = framework::keyboard_layout(app);
  const std::string hint = fmt::format("Hold {} or tap {} to dictate. {} opens a session.",
                                       KeyNaming::spoken(shortcuts.dictation, layout),
                                       KeyNaming::spoken(shortcuts.anchoredDictation, layout),
                                       KeyNaming::spoken(shortcuts.dictationSession, layout));
  // Both caches depend on this key. The day goes in with the list and its generation because the
  // results depend on the date even when no transcription changes.
  const auto key = change_key.get(s.transcriptions, s.transcriptions_generation, today);
  auto activity =
      activity_cache.get(key, [&] { return stats::ActivityGrid::create(s.transcriptions, today, 0); });
  std::shared_ptr<const stats::UsageSummary> summary;
  // Below five transcriptions the summary stays null and UsageSection receives it that way. The
  // range is part of the cache key, so a week's summary is not reused for the year.
  if (s.transcriptions.size() >= 5)
    summary = usage_cache.get({key, range},
                              [&] { return stats::UsageSummary::create(s.transcriptions, range, today); });
  // Copies the first ten in list order. The min matters for short lists: with 3 items it copies 3,
  // where begin() + 10 would run past the end.
  std::vector<tavrin_core::models::TranscriptionListItem> recent(
      s.transcriptions.begin(),
      s.transcriptions.begin() + std::min<std::size_t>(10, s.transcriptions.size()));

  // Handlers read AppState when clicked; the history pages exist only while it is on.
  auto weak = cx.weak_entity();
  auto emit = [weak](framework::App& a, PageEvent event, bool needs_history) {
    weak.update(a, [&](HomePage& p, framework::Context<HomePage>& c) {
      // Checked at click time, since the setting may have changed after the render that built the
      // handler; the event is then dropped.
      if (needs_history && !p.app_state.read(a).settings.isTranscriptionsEnabled) return;
      c.emit(std::move(event));
    });
  };
  // Wraps emit as a click handler for a fixed sidebar target.
  auto navigate = [emit](SidebarItem item, bool needs_history) -> ClickHandler {
    return [emit, item, needs_history](const framework::ClickEvent&, framework::Window&, framework::App& a) {
      emit(a, main_window::page_event::Navigate{item}, needs_history);
    };
  };

  auto column = framework::div().w_full();  // a block: its sections keep their heights
  column.add_child(
      HomeHeroPlate{{hint, time_of_day(local.second_of_day)}, activity, laid_out_width, phase, animate}
          .render(window, app));
  column.add_child(ui::hairline(app));
  // Choosing a range stores it and notifies; the next render then looks up the summary under the
  // new range.
  column.add_child(UsageSection{[weak](stats::TimeRange r, framework::App& a) {
                                  weak.update(a, [&](HomePage& p, framework::Context<HomePage>& c) {
                                    p.range = r;
                                    c.notify();
                                  });
                                },
                                navigate(SidebarItem::Stats, true), summary, range, !s.settings_open,
                                KeyNaming::spoken(shortcuts.dictation, layout)}
                       .render(window, app));
  column.add_child(ui::hairline(app));
  column.add_child(top_prompts_section(
      top_prompts(s.prompts),
      [emit](const std::string& id, framework::App& a) {
        // Prompts do not depend on the history setting, so this event is sent regardless of it.
        emit(a, main_window::page_event::OpenPrompt{id}, false);
      },
      navigate(SidebarItem::Prompts, false), window, app));
  column.add_child(ui::hairline(app));
  column.add_child(recent_transcriptions_section(
      std::move(recent), now,
      [emit](const std::string& id, framework::App& a) {
        // A transcription belongs to the history, so the event goes out only while that setting is
        // on.
        emit(a, main_window::page_event::OpenTranscription{id}, true);
      },
      navigate(SidebarItem::Transcriptions, true), window, app));
  return stats::card_page("home-page", std::move(column), window, app);
}

}  // namespace tavrin::features::home
