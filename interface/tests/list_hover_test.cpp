// The pointer moving over the Transcriptions list of a main window on a
// real core: it builds no element tree, and each frame it draws repaints
// only the rows whose hover changed, from the opaque box under them up,
// leaving the rest of the window as a whole repaint draws it.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/db/database.h"
#include "interface/features/main_window/page.h"
#include "interface/tests/frame_pixels.h"
#include "interface/tests/main_window_fixture.h"
#include "testing/stored_transcriptions.h"

namespace tavrin::features::main_window {
namespace {

using namespace std::chrono_literals;
using framework::Bounds;
using framework::Point;
using testing::MainWindowFixture;

constexpr int kStored = 300;

using testing::device_of;
using testing::same_outside;
QImage whole(const framework::Window& w) { return testing::whole_frame(w); }

struct ListHover : ::testing::Test, MainWindowFixture {
  void store_rows(int count) {
    const auto database = home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
    ASSERT_TRUE(tavrin_testing::add_transcription_rows(database, 1, count).has_value());
    core->emit(tavrin_core::events::DataChanged{tavrin_core::models::DataTable::Transcriptions});
    ASSERT_TRUE(pump([&] { return s().transcriptions.size() >= static_cast<std::size_t>(count); }));
  }
  // The row drawn last frame under `p`, by its transcription's id.
  std::optional<std::pair<std::string, Bounds>> row_at(Point p) {
    for (int i = 1; i <= kStored; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "B-%06d", i);
      if (auto b = bounds(id); b && b->contains(p)) return std::pair{std::string(id), *b};
    }
    return std::nullopt;
  }
};

TEST_F(ListHover, APointerSweepOverTheRowsBuildsNoTreeAndRepaintsOnlyTheRowsItCrosses) {
  store_rows(kStored);
  open_window();
  click("sidebar-Transcriptions");
  ASSERT_EQ(title(view().current_page().kind()), "Transcriptions");
  // The pointer rests on the sidebar's empty foot, away from the page.
  const framework::Size size = w->viewport_size();
  move({40, size.height - 10});
  rest();
  ASSERT_FALSE(w->needs_draw());
  QImage shown = whole(*w);
  (void)w->take_damage();
  const auto built = w->frame_count();

  // Down and across the rows, as a hand moves the pointer: onto the list
  // from the sidebar, then from row to row and within rows.
  std::optional<Bounds> lit;
  int repainted = 0;
  for (int i = 0; i < 60; ++i) {
    const Point to{size.width / 2 + static_cast<float>(i % 2) * 40,
                   160 + static_cast<float>((i * 7) % static_cast<int>(size.height - 200))};
    const auto row = row_at(to);
    w->dispatch_mouse_move({to, std::nullopt, {}});
    EXPECT_FALSE(w->needs_draw()) << i;
    // The fills fade in and out in frames of their own until they rest.
    QRect rows;
    for (const auto& b : {lit, row ? std::optional(row->second) : std::nullopt})
      if (b) rows |= device_of(*b, w->scale_factor());
    for (int frame = 0; frame < 30 && w->needs_layer_frame(); ++frame) {
      app().advance_clock(16ms);
      app().run_until_idle();
      ASSERT_FALSE(w->needs_draw()) << i << " " << frame;
      w->draw_layers();
      const auto changed = w->take_damage();
      if (!changed) continue;
      const QRect area(changed->x, changed->y, changed->width, changed->height);
      EXPECT_TRUE(rows.contains(area)) << i << " " << frame;
      // Painted from the list's box up: what lies under it is left alone.
      EXPECT_TRUE(framework::covering(w->scene(), *changed, w->scale_factor())) << i << " " << frame;
      const QImage before = shown;
      w->paint_presented(shown, *changed, w->scale_factor(), false);
      EXPECT_TRUE(same_outside(shown, before, area)) << i << " " << frame;
      ++repainted;
    }
    EXPECT_FALSE(w->needs_layer_frame()) << i;
    lit = row ? std::optional(row->second) : std::nullopt;
  }
  EXPECT_EQ(w->frame_count(), built);
  EXPECT_GT(repainted, 0);
  // What the frames presented is what a whole frame draws now.
  w->refresh();
  w->draw();
  EXPECT_EQ(shown, whole(*w));
}

}  // namespace
}  // namespace tavrin::features::main_window
