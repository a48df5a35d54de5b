#pragma once
// A list page (Sessions, Transcriptions) on a real core and store filled
// with many rows before AppState loads them, in an offscreen window.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/db/database.h"
#include "interface/app/state.h"
#include "interface/features/kit/local_time.h"
#include "interface/tests/core_and_state.h"
#include "interface/theme/theme.h"

namespace tavrin::bench {

template <class Page>
struct ListPageStand : testing::CoreAndState {
  framework::Entity<Page> page;
  framework::Window* w = nullptr;

  // `fill` writes the rows into the store's database; `loaded` tells when
  // AppState holds them all (a minute at the most).
  ListPageStand(std::int64_t now, const std::function<void(const std::filesystem::path&)>& fill,
                const std::function<bool(const state::AppState&)>& loaded) {
    using Clock = std::chrono::steady_clock;
    h.app->set_global(theme::Theme::for_appearance(false));
    h.app->set_global(features::kit::WallClock{[now] { return now; }});
    start([this] { return home.open(); },
          [&] { fill(home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME)); });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!loaded(state.read(*h.app)) || state.read(*h.app).loading()) {
      if (Clock::now() > deadline) throw std::runtime_error("timed out loading");
      h.app->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ListPageStand() { gate->close(); }
  ListPageStand(const ListPageStand&) = delete;
  ListPageStand& operator=(const ListPageStand&) = delete;

  framework::Window& open() {
    w = &h.open({1100, 800}, [this](framework::Window& win, framework::App& app) -> framework::AnyElement {
      if (!page) page = Page::create(state, win, app);
      return framework::AnyElement(framework::view(page));
    });
    return *w;
  }
  template <class F>
  void update(F fn) {
    page.update(*h.app, [&](Page& p, framework::Context<Page>& cx) { fn(p, cx); });
  }
  // Times a new page and its first frame; dropping the one before is not timed.
  void time_opening(benchmark::State& bench) {
    for (auto _ : bench) {
      bench.PauseTiming();
      if (w) h.app->close_window(*w);
      page = {};
      h.app->run_until_idle();
      bench.ResumeTiming();
      open();
    }
  }
};

}  // namespace tavrin::bench
