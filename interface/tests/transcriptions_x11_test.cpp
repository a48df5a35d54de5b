// The row menu's Copy (opened by the pointer or from the keyboard) and the
// detail sheet's Copy, reached by keys alone,
// put the stored text on the X clipboard, where another application
// (xclip) reads it; a copy that fails shows nothing.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "interface/tests/keyboard_walk.h"
#include "interface/tests/transcriptions_fixture.h"
#include "testing/temp_dir.h"
#include "testing/x11_suite.h"

namespace tavrin::features::transcriptions {
namespace {

using testing_stand::PageStand;

class TranscriptionsX11 : public tavrin_testing::X11SuiteTest {
 protected:
  static void SetUpTestSuite() {
    X11SuiteTest::SetUpTestSuite();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  // What another application reads from the clipboard while our loop runs.
  std::string other_reads(framework::App& app) {
    const auto out = dir_.path() / "out", done = dir_.path() / "done";
    std::filesystem::remove(done);
    auto ran = display().run({"sh", "-c",
                              "(xclip -o -selection clipboard > '" + out.string() + "'; touch '" +
                                  done.string() + "') >/dev/null 2>&1 &"});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    EXPECT_TRUE(testing::process_events_until(app, [&] { return std::filesystem::exists(done); }));
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  tavrin_testing::TempDir dir_;
};

TEST_F(TranscriptionsX11, CopyFromTheRowMenuReachesAnotherApplication) {
  PageStand st;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto id = st.add("Dictated words for the clipboard \u2713", 30);
  auto& w = st.open();
  testing::press(w, testing::find_bounds(w, framework::ElementId(id))->center(),
                 framework::MouseButton::Right);
  auto menu = ui::menu_list::open_menu(*st.h.app);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->entries[0].label, "Copy");
  menu->choose(0, w, *st.h.app);
  st.frame();
  EXPECT_EQ(st.toasts(), std::vector<std::string>{"Copied"});
  EXPECT_EQ(other_reads(*st.h.app), "Dictated words for the clipboard \u2713");

  // The transcription went elsewhere before its Copy was chosen: nothing is copied or shown.
  testing::press(w, testing::find_bounds(w, framework::ElementId(id))->center(),
                 framework::MouseButton::Right);
  ASSERT_TRUE(st.core->delete_transcriptions(std::vector<std::string>{id}));
  ui::menu_list::open_menu(*st.h.app)->choose(0, w, *st.h.app);
  st.frame();
  EXPECT_EQ(st.toasts(), std::vector<std::string>{"Copied"});
  EXPECT_EQ(other_reads(*st.h.app), "Dictated words for the clipboard \u2713");
}

// Keys alone: Tab to a row, Return opens it, Tab to the sheet's Copy and
// Return copies the text; the button reads "Copied" in the accessible tree.
TEST_F(TranscriptionsX11, KeysAloneOpenARowAndCopyIt) {
  PageStand st;
  const std::string text = "Send the draft to Maria by Friday. Then book the room.";
  const auto id = st.add(text, 30);
  auto& w = st.open();
  const std::function<void()> frame = [&] { st.frame(); };
  auto walk_to = [&](const std::string& label) { return tavrin::testing::tab_to(w, label, 60, frame); };
  ASSERT_TRUE(walk_to(text));
  tavrin::testing::press_key(w, "enter", frame);
  ASSERT_TRUE(st.p().open_transcription);
  EXPECT_EQ(st.p().open_transcription->id, id);
  ASSERT_TRUE(walk_to("Copy"));
  tavrin::testing::press_key(w, "enter", frame);
  EXPECT_EQ(tavrin::testing::focused_label(w), "Copied");
  EXPECT_EQ(other_reads(*st.h.app), text);
}

// Shift+F10 or the Menu key on a focused row opens its menu; Down and Return
// choose Copy.
TEST_F(TranscriptionsX11, KeysAloneCopyFromTheRowMenu) {
  PageStand st;
  const std::string text = "Words copied from the row menu.";
  st.add(text, 30);
  auto& w = st.open();
  const std::function<void()> frame = [&] { st.frame(); };
  for (const char* keys : {"shift-f10", "menu"}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(tavrin::testing::tab_to(w, text, 60, frame));
    tavrin::testing::press_key(w, keys, frame);
    auto menu = ui::menu_list::open_menu(*st.h.app);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->entries[0].label, "Copy");
    tavrin::testing::press_key(w, "down", frame);
    tavrin::testing::press_key(w, "enter", frame);
    EXPECT_FALSE(ui::menu_list::open_menu(*st.h.app));
    ASSERT_FALSE(st.toasts().empty());
    EXPECT_EQ(st.toasts().back(), "Copied");
    EXPECT_EQ(other_reads(*st.h.app), text);
  }
}

}  // namespace
}  // namespace tavrin::features::transcriptions
