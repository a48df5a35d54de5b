// Cut, copy and paste of a text input through the X clipboard, with xclip
// as the other application.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "interface/framework/application.h"
#include "interface/theme/theme.h"
#include "interface/ui/text_input.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"

namespace tavrin::ui::text_input {
namespace {

using namespace framework;

// Holds the one X server shared by the suite. It is null until SetUpTestSuite stores a started
// server here and stays null if the start fails, which is what SetUp checks.
std::unique_ptr<tavrin_testing::X11Display>& display() {
  static std::unique_ptr<tavrin_testing::X11Display> d;
  return d;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class X11Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = tavrin_testing::X11Display::start({});
    if (!d) {
      // A failed start is kept as text rather than reported here, so that SetUp can skip each test
      // with the reason.
      skip_reason() = d.error();
      return;
    }
    // The server must be stored first because DISPLAY takes its name from it, and the variables
    // must be set before a QGuiApplication is constructed, since Qt picks its platform plugin
    // then.
    display() = std::move(*d);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", display()->name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  static std::string& skip_reason() {
    static std::string r;
    return r;
  }
  void SetUp() override {
    if (!display()) GTEST_SKIP() << "no X display: " << skip_reason();
  }
  // What another application reads from the clipboard; our event loop runs
  // meanwhile, since this process owns the selection.
  std::string other_reads(App& app, const std::filesystem::path& dir) {
    // Each call gets its own file pair, out1 and done1, then out2 and done2. With shared names,
    // the second wait would end at once on the first call's marker.
    const std::string n = std::to_string(++reads_);
    const auto out = dir / ("out" + n);
    const auto done = dir / ("done" + n);
    // The trailing & lets run return while xclip still waits for this process to serve the
    // selection; waiting for it here would block the event loop that has to answer. The marker is
    // touched after xclip exits, so the output is complete once it exists. The semicolon creates
    // it even when xclip fails.
    auto ran = display()->run({"sh", "-c",
                               "(xclip -o -selection clipboard > '" + out.string() + "'; touch '" +
                                   done.string() + "') >/dev/null 2>&1 &"});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    EXPECT_TRUE(testing::process_events_until(app, [&] { return std::filesystem::exists(done); }));
    return read_file(out);
  }
  int reads_ = 0;
};

TEST_F(X11Clipboard, CutCopyAndPasteReachAnotherApplication) {
  testing::InterfaceHarness h;
  // On another platform plugin the clipboard would not be the X selection that xclip uses, so the
  // test stops here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  tavrin_testing::TempDir dir;
  auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
  auto edit = [&](auto fn) {
    input.update(*h.app, [&](TextInput& t, Context<TextInput>& cx) { fn(t, cx); });
  };
  edit([](TextInput& t, auto& cx) {
    t.set_text("copy me, cut me", cx);
    // The range is half-open: 0 to 7 covers the seven characters of "copy me".
    t.selected_range = {0, 7};
    t.copy(cx);
  });
  EXPECT_EQ(other_reads(*h.app, dir.path()), "copy me");
  edit([](TextInput& t, auto& cx) {
    // Offsets 9 to 15 are "cut me", after the comma at 7 and the space at 8. The nine characters
    // before it remain, trailing space included.
    t.selected_range = {9, 15};
    t.cut(cx);
  });
  EXPECT_EQ(input.read(*h.app).content, "copy me, ");
  EXPECT_EQ(other_reads(*h.app, dir.path()), "cut me");

  // The other application takes the clipboard; a paste reads what it offers.
  const auto source = dir.path() / "in.txt";
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // xclip reads it.
  std::ofstream(source) << "line one\r\nline two";
  // xclip stays to serve the selection, so it runs in the background.
  ASSERT_TRUE(display()->run(
      {"sh", "-c", "xclip -i -selection clipboard '" + source.string() + "' >/dev/null 2>&1 &"}));
  // Ownership changes asynchronously; pasting before the new text is visible could still insert
  // "cut me".
  EXPECT_TRUE(testing::process_events_until(
      *h.app, [] { return platform::read_clipboard() == "line one\r\nline two"; }));
  edit([](TextInput& t, auto& cx) { t.paste(cx); });
  // The paste lands where the cut left the cursor, and the "\r\n" pair becomes a single space in
  // the input.
  EXPECT_EQ(input.read(*h.app).content, "copy me, line one line two");
}

TEST_F(X11Clipboard, CtrlSuperSpaceInAFocusedInputStartsTheDesktopsCharacterPicker) {
  testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(false));
  bind_keys(*h.app);
  tavrin_testing::TempDir bin;
  const auto started = bin / "started";
  {
    // The inner scope closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(bin / "gnome-characters");
    script << "#!/bin/sh\ntouch '" << started.string() << "'\n";
  }
  // A stream creates the file without execute permission, so it is added here.
  std::filesystem::permissions(bin / "gnome-characters", std::filesystem::perms::owner_all);
  // The stub's directory comes first so that it wins over an installed program of the same name.
  // The system directories stay because the script itself needs touch.
  tavrin_testing::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
  auto& w = h.open(
      {200, 40}, [&](Window&, App&) -> AnyElement { return framework::view(input); }, /*platform=*/true);
  input.read(*h.app).focus_handle().focus(w);
  w.draw();
  ASSERT_TRUE(w.dispatch_key_down({*Keystroke::parse("ctrl-cmd-space"), false}));
  // The key press only launches a process, so the marker file is polled for instead of being
  // expected at once.
  EXPECT_TRUE(testing::process_events_until(*h.app, [&] { return std::filesystem::exists(started); }));
}

}  // namespace
}  // namespace tavrin::ui::text_input
