// The pointer moving over the rows of a main window's pages (the
// Transcriptions list, the Home page's lists, the prompts, the dictionary
// and the applications, the settings dialog's tabs) on a real core: it
// builds no element tree, and each frame it draws repaints only the rows
// whose hover changed, from the opaque box under them up, leaving the rest
// of the window as a whole repaint draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/main_window/hosted_view.h"
#include "interface/features/main_window/page.h"
#include "interface/features/settings/settings_tab.h"
#include "interface/features/settings/settings_view.h"
#include "interface/tests/hover_sweep.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/tests/main_window_fixture.h"
#include "interface/ui/hover.h"
#include "testing/stored_transcriptions.h"

namespace tavrin::features::main_window {
namespace {

using framework::Bounds;
using framework::Point;
using testing::MainWindowFixture;

constexpr int kStored = 300;

struct ListHover : ::testing::Test, MainWindowFixture {
  // The wall clock follows the test's clock, from the start of a minute, so
  // Home's minute tick comes where the test puts it.
  ListHover() {
    const framework::Instant started = app().now();
    app().set_global(kit::WallClock{[this, started] {
      return std::int64_t{1'766'016'000} +
             std::chrono::duration_cast<std::chrono::seconds>(app().now() - started).count();
    }});
  }
  void store_rows(int count) {
    const auto database = home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
    ASSERT_TRUE(tavrin_testing::add_transcription_rows(database, 1, count).has_value());
    core->emit(tavrin_core::events::DataChanged{tavrin_core::models::DataTable::Transcriptions});
    ASSERT_TRUE(pump([&] { return s().transcriptions.size() >= static_cast<std::size_t>(count); }));
  }
  // The transcription rows' ids.
  static std::vector<std::string> transcription_rows() {
    std::vector<std::string> ids;
    for (int i = 1; i <= kStored; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "B-%06d", i);
      ids.emplace_back(id);
    }
    return ids;
  }
  // The row of `rows` drawn last frame under `p`.
  std::optional<Bounds> row_at(const std::vector<std::string>& rows, Point p) {
    for (const auto& id : rows)
      if (auto b = bounds(id); b && b->contains(p)) return b;
    return std::nullopt;
  }
  // Shows `page` with the pointer resting on the sidebar's empty foot, away
  // from it, and nothing left to draw.
  void show(const std::string& page) {
    click("sidebar-" + page);
    ASSERT_EQ(title(view().current_page().kind()), page);
    park();
  }
  void park() {
    move({40, w->viewport_size().height - 10});
    rest();
    ASSERT_FALSE(w->needs_draw());
  }
  void sweep(const std::vector<std::string>& rows, const std::vector<Point>& points) {
    testing::sweep_rows(
        *w, app(), [&](Point p) { return row_at(rows, p); }, points);
  }
};

TEST_F(ListHover, APointerSweepOverTheRowsBuildsNoTreeAndRepaintsOnlyTheRowsItCrosses) {
  store_rows(kStored);
  open_window();
  show("Transcriptions");
  // Down and across the rows: onto the list from the sidebar, then from
  // row to row and within rows.
  const framework::Size size = w->viewport_size();
  std::vector<Point> points;
  for (int i = 0; i < 60; ++i)
    points.push_back({size.width / 2 + static_cast<float>(i % 2) * 40,
                      160 + static_cast<float>((i * 7) % static_cast<int>(size.height - 200))});
  sweep(transcription_rows(), points);
}

// A page whose rows take the pointer: what it stores, the page, and the ids
// of its rows; `to_end` scrolls the page to its end first; `open` shows
// what is not a page.
struct RowsCase {
  const char* page;
  std::function<void(ListHover&)> store;
  std::function<std::vector<std::string>(ListHover&)> rows;
  bool to_end = false;
  std::function<void(ListHover&)> open = nullptr;
  // Whether Enter on the focused row did what a click does.
  std::function<bool(ListHover&, const std::string& label)> entered = selected;

  static bool selected(ListHover& t, const std::string& label) {
    for (const auto& n : t.w->accessibility_nodes())
      if (n.props.label == label && n.props.selected) return true;
    return false;
  }
};

std::vector<std::string> prefixed(const char* prefix, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(prefix + id);
  return out;
}

template <class Record>
std::vector<std::string> ids_of(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

const std::vector<RowsCase>& rows_cases() {
  static const std::vector<RowsCase> cases = {
      {"Home", [](ListHover& t) { t.store_rows(kStored); },
       [](ListHover& t) {
         auto rows = prefixed("top-prompt-", ids_of(t.s().prompts));
         for (auto& id : prefixed("recent-transcription-", ListHover::transcription_rows()))
           rows.push_back(id);
         return rows;
       },
       true, nullptr,
       [](ListHover& t, const std::string&) { return title(t.view().current_page().kind()) != "Home"; }},
      {"Prompts", [](ListHover&) {},
       [](ListHover& t) { return prefixed("prompt-row-", ids_of(t.s().prompts)); }},
      {"Dictionary",
       [](ListHover& t) {
         for (int i = 0; i < 12; ++i)
           ASSERT_TRUE(
               t.core->create_dictionary_entry("word " + std::to_string(i), "Word", false, false, false));
         ASSERT_TRUE(t.pump([&] { return t.s().dictionary_entries.size() == 12; }));
       },
       [](ListHover& t) { return prefixed("dictionary-row-", ids_of(t.s().dictionary_entries)); }},
      {"Apps",
       [](ListHover& t) {
         for (int i = 0; i < 12; ++i)
           ASSERT_TRUE(t.core->create_app_prompt_default(
               {"Editor " + std::to_string(i), "org.example.editor" + std::to_string(i),
                (t.home.data_folder() / ("editor-" + std::to_string(i))).string()}));
         ASSERT_TRUE(t.pump([&] { return t.s().app_prompt_defaults.size() == 12; }));
       },
       [](ListHover& t) { return prefixed("app-row-", ids_of(t.s().app_prompt_defaults)); }},
      // Last: the dialog stays open over the pages.
      {"Settings", [](ListHover&) {},
       [](ListHover&) {
         std::vector<std::string> rows;
         for (auto tab : settings::all_tabs)
           rows.push_back("settings-tab-" + std::string(settings::label(tab)));
         return rows;
       },
       false,
       [](ListHover& t) {
         t.click("sidebar-settings");
         t.park();
       }},
  };
  return cases;
}

// By the keyboard alone: Tab reaches a row in view, which shows the focus
// ring, and Enter does what a click does.
void keyboard(ListHover& t, const std::vector<std::string>& rows, const RowsCase& c) {
  const Bounds view{{0, 0}, t.w->viewport_size()};
  std::string label;
  Bounds row;
  for (const auto& id : rows)
    if (auto b = t.bounds(id); b && view.contains(b->center()))
      for (const auto& n : t.w->accessibility_nodes())
        if (label.empty() && n.focusable && n.bounds == *b) label = n.props.label, row = *b;
  ASSERT_FALSE(label.empty());
  ASSERT_TRUE(testing::tab_to(*t.w, label, 80, [&] { t.settle(); })) << label;
  // Where the row is now: the focus may have scrolled it.
  for (const auto& n : t.w->accessibility_nodes())
    if (n.focused) row = n.bounds;
  const auto ring = ui::focus_ring(t.app()).color;
  bool ringed = false;
  for (const auto& prim : t.w->scene().primitives())
    if (auto* q = std::get_if<framework::QuadPrim>(&prim);
        q && q->border_color == ring && q->bounds.contains(row.center()))
      ringed = true;
  EXPECT_TRUE(ringed) << label;
  testing::press_key(*t.w, "enter", [&] { t.rest(); });
  EXPECT_TRUE(c.entered(t, label)) << label;
}

TEST_F(ListHover, APointerOverTheRowsOfEveryOtherPageBuildsNoTree) {
  // The settings dialog's real view; no onboarding, so the pages show.
  install_views(app(), {.settings =
                            [](const framework::Entity<state::AppState>& state, framework::Window& window,
                               framework::App& app) {
                              return hosted(settings::SettingsView::create(state, window, app),
                                            &settings::SettingsView::surface);
                            },
                        .onboarding = {}});
  for (const auto& c : rows_cases()) c.store(*this);
  ASSERT_FALSE(HasFatalFailure());
  open_window();
  for (const auto& c : rows_cases()) {
    SCOPED_TRACE(c.page);
    if (c.open)
      c.open(*this);
    else
      show(c.page);
    if (c.to_end) {
      const framework::Size size = w->viewport_size();
      w->dispatch_scroll_wheel({{size.width / 2, size.height / 2}, {0, -100000}, false, {}});
      show(c.page);
    }
    // What showing the page started (a reload, the list of devices) is in
    // before the pointer moves: on a loaded machine it came mid-sweep.
    settle_loads();
    // Home rebuilds on its minute tick: the sweep starts just past one and
    // ends well before the next.
    advance(static_cast<double>(60 - kit::unix_now(app()) % 60) + 0.5);
    park();
    // The rows in view, top to bottom: the pointer goes down through them,
    // along and across each.
    const auto rows = c.rows(*this);
    const Bounds view{{0, 0}, w->viewport_size()};
    float x = 0, top = view.bottom(), bottom = 0;
    for (const auto& id : rows)
      if (auto b = bounds(id); b && view.contains(b->center()))
        x = b->center().x, top = std::min(top, b->top()), bottom = std::max(bottom, b->bottom());
    ASSERT_LT(top, bottom) << "no row in view";
    const auto points = testing::points_down(x, top, bottom, 48);
    sweep(rows, points);
    keyboard(*this, rows, c);
  }
}

}  // namespace
}  // namespace tavrin::features::main_window
