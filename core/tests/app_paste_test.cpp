/*
 * Drives a core through pastes, pending pastes and recording panel changes, and checks the result
 * from outside it. In the paste tests the core puts the text on a real clipboard and sends a chord
 * to the scripted desktop, while separate client processes copy and paste on the same display to
 * show what other applications would get. A restore runs some time after a successful paste, so
 * tests watch pending_clipboard_restores in the app state and wait for it to fall before they look
 * at the restored contents. The panel tests use no display: they change the core's state and read
 * the events it publishes. Each fixture opens a new core for its test, and anything the core must
 * find when it opens has to be arranged before that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/core.h"
#include "core/app/open.h"
#include "core/platform/clipboard.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "testing/clipboard_peers.h"
#include "testing/core_home.h"
#include "testing/suite_fixture.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/wayland_display.h"
#include "testing/x11_display.h"
#include "testing/x11_suite.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using platform::FrontApp;
using platform::Keystroke;
using support::ChildProcess;
using tavrin_testing::CoreHome;
using tavrin_testing::eventually;
using tavrin_testing::next_event;
using tavrin_testing::TempDir;
using tavrin_testing::X11Display;

// Pasting into this application is expected to send TerminalPaste, while kEditor gets the plain
// Paste. The process ids differ so that a test can put one or the other in front.
const FrontApp kTerminal{"Kitty", "kitty", "/usr/share/applications/kitty.desktop", 4242};
const FrontApp kEditor{"Editor", "org.example.Editor", "/usr/share/applications/e.desktop", 77};
// Bytes that start like a PNG, with every byte value in them.
std::string image_bytes() {
  // The hex escape ends at the P, which is not a hex digit, so the eight bytes are 0x89, the
  // letters PNG, then CR, LF, 0x1a and LF.
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  // 7 and 256 share no factor, so i * 7 % 256 takes each byte value once in 256 steps, and 4096
  // steps make 16 rounds. For example i = 37 gives 259 % 256 = 3. The first byte added is zero, so
  // code that treated the data as a C string would cut it off there.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  return bytes;
}

// A core whose clipboard is the CLIPBOARD of a private X server, where other
// applications (xclip) copy and paste; keystrokes go to the scripted desktop.
class PasteTest : public tavrin_testing::X11SuiteTest {
 protected:
  void SetUp() override {
    X11SuiteTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before the display is used.
    if (IsSkipped()) return;
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (package xclip)";
    OpenParts parts = home_.parts();
    // The core calls this when it needs a clipboard and has none open. It captures the fixture, so
    // a test can set open_failure_ after the core was opened and still change the next attempt.
    parts.clipboard = [this]() -> std::expected<std::unique_ptr<platform::Clipboard>, std::string> {
      // Counted before the failure check, so refused attempts count too.
      ++opens_;
      if (open_failure_) return std::unexpected(*open_failure_);
      return platform::open_x11_clipboard(display().name());
    };
    auto opened = Core::open(std::move(parts));
    // A failure here leaves SetUp with core_ still null, which TearDown allows for.
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = opened->core;
    events_.emplace(std::move(opened->events));
  }

  void TearDown() override {
    // Null after a skip or a failed SetUp, and in the shutdown test, which drops the core itself.
    // Otherwise the restores still waiting are allowed to finish before the core goes away.
    if (core_) {
      EXPECT_TRUE(restores_done());
    }
  }

  std::expected<void, CommandError> paste(std::string text, std::optional<FrontApp> app = std::nullopt,
                                          bool submit = false) {
    // The result has two layers: the outer one says whether the task ran to its end, the inner one
    // whether the paste worked. An outer error is turned into a CommandError with its display
    // text, so callers have one layer to check.
    auto done = core_->runtime().block_on(core_->paste_text(std::move(text), std::move(app), submit));
    if (!done) return std::unexpected(CommandError(done.error().display()));
    return *done;
  }

  bool restores_done() {
    return eventually([&] { return core_->app_state().pending_clipboard_restores == 0; });
  }

  // What another application pastes (as `type`, or as text): nothing when
  // the clipboard does not hold it.
  std::optional<std::string> pasted_elsewhere(const std::string& type = {}) {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    // Without a type xclip gets no -t and asks for text, so a clipboard holding just an image
    // gives nothing.
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    // The time limit keeps an owner that never answers from hanging the test.
    auto result = support::run_process(argv, {.env = {{"DISPLAY", display().name()}}, .timeout = 5s});
    // A process that did not start, ran out of time or exited with an error all give nullopt, so
    // nullopt means that nothing could be pasted, whatever the cause.
    if (!result || !result->success()) return std::nullopt;
    return result->out;
  }

  // Another application copying; it serves the clipboard until it loses it.
  ChildProcess copy_elsewhere(const std::string& bytes, const std::string& type = "UTF8_STRING") {
    // Each copy has its own file (copy0, copy1 and so on), so a later copy never rewrites the
    // input of an xclip that is still running.
    const auto file = dir_ / ("copy" + std::to_string(copies_++));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before xclip starts to read it.
    std::ofstream(file, std::ios::binary) << bytes;
    // -quiet keeps xclip in the foreground, so the child is the very process that owns the
    // selection. Without it xclip would fork, and the started process would exit at once.
    auto child =
        ChildProcess::start({"xclip", "-selection", "clipboard", "-quiet", "-t", type, "-i", file.string()},
                            {.env = {{"DISPLAY", display().name()}}, .stdout_file = {}, .stderr_file = {}});
    EXPECT_TRUE(child) << child.error();
    // Until xclip owns the clipboard, the earlier owner still answers.
    EXPECT_TRUE(eventually([&] {
      // The bytes are compared as well as the exit status, because an earlier owner may offer the
      // same type. Pass bytes that differ from what the clipboard already holds: equal ones would
      // end the wait before the new xclip owns it.
      auto served = support::run_process({"xclip", "-selection", "clipboard", "-o", "-t", type},
                                         {.env = {{"DISPLAY", display().name()}}});
      return served && served->success() && served->out == bytes;
    }));
    return std::move(*child);
  }

  TempDir dir_;
  int copies_ = 0;
  CoreHome home_;
  // Attempts to open the clipboard, failed ones included.
  int opens_ = 0;
  // While set, each attempt to open the clipboard fails with this text.
  std::optional<std::string> open_failure_;
  // Declared after home_, opens_ and open_failure_, so it is destroyed before them: the clipboard
  // callback given to the core reads those members through the fixture.
  std::shared_ptr<Core> core_;
  std::optional<events::EventReceiver> events_;
};

TEST_F(PasteTest, PasteLeavesTheTextSendsTheChordAndPutsTheEarlierTextBack) {
  ChildProcess user = copy_elsewhere("the user's own text");
  ASSERT_TRUE(paste("dictated words"));
  EXPECT_EQ(home_.desktop().keystrokes(), std::vector{Keystroke::Paste});
  // Read while the restore is still waiting, as the count of 1 on the next line confirms. The
  // restore delay has to be longer than this xclip run.
  EXPECT_EQ(pasted_elsewhere(), "dictated words");
  EXPECT_EQ(core_->app_state().pending_clipboard_restores, 1u);
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "the user's own text");
  // Remembering, copying and restoring shared one open clipboard.
  EXPECT_EQ(opens_, 1);
}

TEST_F(PasteTest, BurstOfPastesRestoresTheTextFromBeforeTheFirst) {
  ChildProcess user = copy_elsewhere("before the burst");
  ASSERT_TRUE(paste("first"));
  // Spaces the two restores apart, so that there is a moment with one done and one waiting for the
  // test to observe. It has to stay shorter than the restore delay, or the count below would not
  // be 2.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(paste("second"));
  EXPECT_EQ(core_->app_state().pending_clipboard_restores, 2u);
  // The first restore finds a newer paste and leaves the clipboard alone.
  ASSERT_TRUE(eventually([&] { return core_->app_state().pending_clipboard_restores == 1; }));
  EXPECT_EQ(pasted_elsewhere(), "second");
  ASSERT_TRUE(restores_done());
  // The second paste found "first" on the clipboard, which is the core's own text. Had it
  // remembered that as the user's, "first" would come back here.
  EXPECT_EQ(pasted_elsewhere(), "before the burst");
}

TEST_F(PasteTest, UserCopyDuringTheWaitSurvivesTheRestore) {
  ChildProcess before = copy_elsewhere("old");
  ASSERT_TRUE(paste("pasted"));
  // copy_elsewhere returns once xclip serves these bytes, so the core has lost the clipboard by
  // the time the restore is awaited.
  ChildProcess user = copy_elsewhere("copied by the user meanwhile");
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "copied by the user meanwhile");
}

// A clipboard read ahead of a paste is what it remembers only while no
// restore changed the clipboard after the read began, and no other
// application took it.
TEST_F(PasteTest, AReadAheadIsRememberedOnlyWhileNoRestoreOrOtherOwnerCameBetween) {
  // restore_between leaves an earlier paste's restore waiting when the read happens;
  // copied_between lets another application copy after the read. The third case has no earlier
  // paste, so each reason for dropping the read is tested by itself.
  struct Case {
    const char* name;
    bool restore_between;
    bool copied_between;
  };
  for (const Case& c : {Case{"fresh", false, false}, Case{"a restore came between", true, false},
                        Case{"the user copied between", false, true}}) {
    SCOPED_TRACE(c.name);
    // The case name makes the text differ in each round, which copy_elsewhere needs to recognise
    // the new owner.
    const std::string users = std::string("the user's text, ") + c.name;
    ChildProcess user = copy_elsewhere(users);
    if (c.restore_between) {
      ASSERT_TRUE(paste("an earlier dictation"));
    }
    // Read while the clipboard holds the user's text, or the earlier
    // dictation's that its restore is about to replace.
    auto ahead = core_->paste().read_paste_ahead();
    const std::string held = c.restore_between ? "an earlier dictation" : users;
    // The same text may be offered under several types, so one matching form is enough.
    EXPECT_TRUE(std::ranges::any_of(ahead.before.forms, [&](const auto& form) { return form.data == held; }));
    ASSERT_TRUE(ahead.owners);
    // In the second case this is the event that outdates the read: the restore replaces "an
    // earlier dictation", which the read holds, with the user's text. In the other two nothing is
    // waiting and the count is already zero.
    ASSERT_TRUE(restores_done());
    const std::string latest = c.copied_between ? "copied after the read" : users;
    // Declared outside the if so that the xclip handle lives until the end of the round, through
    // the paste and its restore.
    std::optional<ChildProcess> copied;
    if (c.copied_between) {
      copied = copy_elsewhere(latest);
      // The core has to have noticed the new owner first. Until then its owners still equal those
      // in the read, and the outdated read would look current.
      ASSERT_TRUE(eventually([&] { return core_->paste().clipboard_owners() != ahead.owners; }));
    }
    auto done =
        core_->runtime().block_on(core_->paste_text("dictated", std::nullopt, false, std::move(ahead)));
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(pasted_elsewhere(), "dictated");
    ASSERT_TRUE(restores_done());
    // Trusting the outdated read would bring back "an earlier dictation" in the second case and
    // the text from before the copy in the third.
    EXPECT_EQ(pasted_elsewhere(), latest);
  }
}

// The focus a read ahead found holds for the paste that follows it; one
// read before another paste began does not, and the desktop is asked.
TEST_F(PasteTest, AReadAheadsFocusHoldsOnlyForTheNextPaste) {
  ChildProcess user = copy_elsewhere("untouched");
  home_.desktop().set_focused_window(true);
  auto stale = core_->paste().read_paste_ahead();
  // The desktop reports a focused window and the read now says there is none, so the outcome shows
  // which of the two the paste believed.
  stale.has_focused_window = false;
  ASSERT_TRUE(paste("an earlier paste"));
  ASSERT_TRUE(restores_done());
  // The paste and restore in between outdated this read, so the desktop's answer counts and the
  // paste goes through.
  auto pasted = core_->runtime().block_on(core_->paste_text("asked again", std::nullopt, false, stale));
  ASSERT_TRUE(pasted && *pasted);
  EXPECT_EQ(home_.desktop().keystrokes(), (std::vector{Keystroke::Paste, Keystroke::Paste}));
  ASSERT_TRUE(restores_done());

  auto ahead = core_->paste().read_paste_ahead();
  // The same contradiction, but with no paste since the read: now the read's answer counts and the
  // paste is refused.
  ahead.has_focused_window = false;
  auto failed = core_->runtime().block_on(core_->paste_text("into nothing", std::nullopt, false, ahead));
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message(), "No window has the keyboard focus, so the text was not pasted.");
  // Still the two chords from the pastes that worked; the refused one sent none.
  EXPECT_EQ(home_.desktop().keystrokes().size(), 2u);
  EXPECT_EQ(pasted_elsewhere(), "untouched");
}

TEST_F(PasteTest, AnImageOnTheClipboardComesBackByteForByte) {
  const std::string image = image_bytes();
  ChildProcess owner = copy_elsewhere(image, "image/png");
  ASSERT_TRUE(paste("over an image"));
  EXPECT_EQ(pasted_elsewhere(), "over an image");
  ASSERT_TRUE(restores_done());
  // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
  EXPECT_TRUE(pasted_elsewhere("image/png") == image);
  // Asked for as text, the clipboard has nothing to give: the pasted text must not stay on offer
  // beside the restored image.
  EXPECT_EQ(pasted_elsewhere(), std::nullopt);
}

// After a restore the core itself serves the user's clipboard; the next
// pastes remember that and put it back again, until the user copies
// elsewhere, whose copy is what comes back then.
TEST_F(PasteTest, PastesAfterARestorePutBackWhatTheUserHad) {
  const std::string image = image_bytes();
  ChildProcess owner = copy_elsewhere(image, "image/png");
  // From the second round on, the image is served by the core and no longer by xclip, so the core
  // has to remember contents that it put there itself.
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(paste(text));
    EXPECT_EQ(pasted_elsewhere(), text);
    ASSERT_TRUE(restores_done()) << text;
    EXPECT_TRUE(pasted_elsewhere("image/png") == image) << text;
    EXPECT_EQ(pasted_elsewhere(), std::nullopt) << text;
  }
  ChildProcess user = copy_elsewhere("copied by the user");
  ASSERT_TRUE(paste("fourth"));
  EXPECT_EQ(pasted_elsewhere(), "fourth");
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "copied by the user");
  // The image remembered over the first three pastes must be gone once the user has copied
  // something else.
  EXPECT_EQ(pasted_elsewhere("image/png"), std::nullopt);
}

TEST_F(PasteTest, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
  // Clears through the core's own clipboard, so the paste finds nothing to remember and its
  // restore has to empty the clipboard again.
  ASSERT_TRUE(core_->with_clipboard([](platform::Clipboard& clipboard) { return clipboard.clear(); }));
  ASSERT_TRUE(paste("over nothing"));
  EXPECT_EQ(pasted_elsewhere(), "over nothing");
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), std::nullopt);
}

TEST_F(PasteTest, BeyondTheCapOnlyTheTextComesBack) {
  // Installed before the paste, since the message is logged while the clipboard is being read.
  support::log::Capture log(spdlog::level::info);
  // Another application offering a text and an image too large to keep.
  auto other = platform::open_x11_clipboard(display().name());
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->set_contents(
      {{.type = "UTF8_STRING", .data = "the text part", .property_type = {}, .format = 8},
       {.type = "image/png",
        .data = std::string(platform::kClipboardReadCap, 'x'),
        .property_type = {},
        .format = 8}}));
  ASSERT_TRUE(paste("dictated"));
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "the text part");
  EXPECT_EQ(pasted_elsewhere("image/png"), std::nullopt);
  EXPECT_TRUE(log.contains(spdlog::level::info, "tavrin_core::app",
                           "the clipboard holds more than 32 MiB; only its text is kept over the paste"));
}

TEST_F(PasteTest, ReturnFollowsOnlyForTheSameProcessAndVisibleText) {
  // front_pid is the process in front when the core decides about Return, with nullopt for none;
  // expected lists the keystrokes of this case alone.
  struct Case {
    std::string name;
    std::string text;
    std::optional<FrontApp> app;
    bool submit;
    std::optional<uint32_t> front_pid;
    std::vector<Keystroke> expected;
  };
  FrontApp editor{"Editor", "org.example.Editor", "/usr/share/applications/e.desktop", 77};
  FrontApp no_pid = editor;
  no_pid.pid.reset();
  // Return needs all of these: submit set, a process id in the target application, the same id in
  // front, and text that is more than white space. With kTerminal, 4242 in front gives
  // TerminalPaste and Return, while 5151 gives TerminalPaste alone. The white space case includes
  // U+3000, which a check for ASCII spaces would take for visible text.
  const std::vector<Case> cases = {
      {"terminal still in front",
       "make test",
       kTerminal,
       true,
       4242,
       {Keystroke::TerminalPaste, Keystroke::Return}},
      {"another process in front", "make test", kTerminal, true, 5151, {Keystroke::TerminalPaste}},
      {"nothing in front", "make test", kTerminal, true, std::nullopt, {Keystroke::TerminalPaste}},
      {"no process id", "send it", no_pid, true, 77, {Keystroke::Paste}},
      {"no application", "send it", std::nullopt, true, 77, {Keystroke::Paste}},
      {"only white space", " \t\n\u3000", editor, true, 77, {Keystroke::Paste}},
      {"not asked", "send it", editor, false, 77, {Keystroke::Paste}},
      {"editor asked", "send it", editor, true, 77, {Keystroke::Paste, Keystroke::Return}},
  };
  // The desktop keeps the keystrokes of all cases in one list, so this marks where the current
  // case begins. The first case adds two, so the second is compared from index 2.
  size_t before = 0;
  for (const Case& c : cases) {
    std::optional<FrontApp> front;
    // Name and id match none of the target applications, so a Return in the cases that expect one
    // rests on the process id alone.
    if (c.front_pid) front = FrontApp{"Front", "org.example.Front", "", *c.front_pid};
    home_.desktop().set_frontmost_app(front);
    ASSERT_TRUE(paste(c.text, c.app, c.submit)) << c.name;
    const auto all = home_.desktop().keystrokes();
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected)
        << c.name;
    before = all.size();
  }
}

TEST_F(PasteTest, FailedKeystrokePutsTheEarlierTextBackAtOnce) {
  ChildProcess user = copy_elsewhere("keep me");
  home_.desktop().fail_keystrokes("Synthesized input is not available on this Wayland desktop yet.");
  auto failed = paste("never pasted");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Synthesized input is not available on this Wayland desktop yet.");
  // Checked without waiting: the earlier text is back before the failed paste returns, and no
  // delayed restore was scheduled.
  EXPECT_EQ(core_->app_state().pending_clipboard_restores, 0u);
  EXPECT_EQ(pasted_elsewhere(), "keep me");

  // Nothing stale is remembered: the next paste restores what is there now.
  home_.desktop().fail_keystrokes(std::nullopt);
  ChildProcess later = copy_elsewhere("copied later");
  ASSERT_TRUE(paste("pasted later"));
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "copied later");
}

TEST_F(PasteTest, AHostileOwnerDelaysThePasteOnlyWithinTheReadLimit) {
  using tavrin_testing::HostileOwner;
  // The fixture opens its clipboard without options, so the defaults here are the limits in force.
  const platform::ClipboardOptions limits;
  for (HostileOwner behaviour :
       {HostileOwner::StreamsForever, HostileOwner::SilentAfterOneChunk, HostileOwner::SendsTooMuch}) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    auto owner = tavrin_testing::X11HostileOwner::start(display().name(), behaviour);
    ASSERT_TRUE(owner) << owner.error();
    const auto began = std::chrono::steady_clock::now();
    // The hostile owner holds the clipboard now, so what it sends is what the core tries to
    // remember before it pastes.
    ASSERT_TRUE(paste("past the hostile owner"));
    // Reading everything and then the text each end within the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2 * limits.read_limit + 2s);
    EXPECT_EQ(pasted_elsewhere(), "past the hostile owner");
    // Unreadable counts as no text: the pasted text is cleared, not kept.
    ASSERT_TRUE(restores_done());
    EXPECT_EQ(pasted_elsewhere(), std::nullopt);
  }
}

TEST_F(PasteTest, AtShutDownTheClipboardManagerKeepsWhatTheCoreOwns) {
  // Has to be running before the shutdown, because that is when the core hands its contents over.
  auto manager = tavrin_testing::X11ClipboardManager::start(display().name());
  ASSERT_TRUE(manager) << manager.error();
  ASSERT_TRUE(core_->copy_text("kept after the exit"));
  core_->shutdown();
  EXPECT_EQ((*manager)->saves(), 1);
  // The fixture lets go of the core first, so the text read below should come from the manager.
  // TearDown then finds core_ null and skips its wait.
  core_.reset();
  EXPECT_EQ(pasted_elsewhere(), "kept after the exit");
}

TEST_F(PasteTest, AFailedReturnStillPutsTheEarlierClipboardBack) {
  ChildProcess user = copy_elsewhere("keep me too");
  home_.desktop().set_frontmost_app(kEditor);
  // The chord itself still works. The text has therefore reached the application, and the restore
  // takes its usual delayed course instead of happening at once as after a failed chord.
  home_.desktop().fail_keystroke(Keystroke::Return, "Return could not be sent");
  auto failed = paste("send this", kEditor, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Return could not be sent");
  // The failed Return is not in the list; the chord before it is.
  EXPECT_EQ(home_.desktop().keystrokes(), std::vector{Keystroke::Paste});
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "keep me too");

  // Nothing stale is remembered: the next paste restores what is there now.
  home_.desktop().fail_keystroke(Keystroke::Return, std::nullopt);
  ChildProcess later = copy_elsewhere("a newer copy");
  ASSERT_TRUE(paste("sent", kEditor, true));
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "a newer copy");
}

TEST_F(PasteTest, WithNoFocusedWindowTheTextStaysAPendingPaste) {
  ChildProcess user = copy_elsewhere("untouched");
  home_.desktop().set_focused_window(false);
  auto failed = paste("into nothing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No window has the keyboard focus, so the text was not pasted.");
  EXPECT_TRUE(home_.desktop().keystrokes().empty());
  // The paste was refused before the clipboard was touched, so there is nothing to put back.
  EXPECT_EQ(core_->app_state().pending_clipboard_restores, 0u);
  EXPECT_EQ(pasted_elsewhere(), "untouched");

  // Offered for pasting, it stays offered while nothing has the focus.
  core_->show_pending_paste("into nothing", "raw words");
  // nullopt means the stored pending text. The outer result holds because the task ran; the inner
  // one carries the refusal.
  auto again = core_->runtime().block_on(core_->paste_pending_text(std::nullopt));
  ASSERT_TRUE(again);
  ASSERT_FALSE(*again);
  EXPECT_EQ(core_->app_state().pending_paste_text, "into nothing");
  EXPECT_TRUE(home_.desktop().keystrokes().empty());

  home_.desktop().set_focused_window(true);
  auto pasted = core_->runtime().block_on(core_->paste_pending_text(std::nullopt));
  ASSERT_TRUE(pasted && *pasted);
  EXPECT_EQ(home_.desktop().keystrokes(), std::vector{Keystroke::Paste});
  // The pending text is dropped when the paste succeeds, not when it is attempted.
  EXPECT_EQ(core_->app_state().pending_paste_text, std::nullopt);
  ASSERT_TRUE(restores_done());
  EXPECT_EQ(pasted_elsewhere(), "untouched");
}

TEST_F(PasteTest, ClipboardThatCannotOpenFailsAndIsTriedAgain) {
  open_failure_ = "no display";
  auto failed = paste("text");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not use the clipboard: no display");
  EXPECT_TRUE(home_.desktop().keystrokes().empty());
  // copy_text opens the clipboard by the same path, so it reports the same message.
  auto copy_failed = core_->copy_text("x");
  ASSERT_FALSE(copy_failed);
  EXPECT_EQ(copy_failed.error().message(), "Could not use the clipboard: no display");
  const int tries = opens_;
  EXPECT_GE(tries, 3);  // the read before the paste, its copy, and copy_text

  open_failure_.reset();
  ASSERT_TRUE(core_->copy_text("copied"));
  EXPECT_EQ(pasted_elsewhere(), "copied");
  // One new attempt was enough: a failed open is not remembered, and a successful one is kept.
  EXPECT_EQ(opens_, tries + 1);
}

TEST_F(PasteTest, PendingPastePastesTheEditedTextOrComesBack) {
  core_->show_pending_paste("first draft", "raw words");
  // Taken from the queue here, and also proof that offering a pending paste opens the panel with
  // the focus, so that the user can edit the text.
  auto shown = next_event<events::ShowRecordingPanel>(*events_, 1s);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->takes_focus);
  core_->update_pending_paste_text("edited draft");
  EXPECT_EQ(core_->app_state().pending_paste_text, "edited draft");

  home_.desktop().fail_keystrokes("keystrokes are blocked");
  // No text is given, so the paste uses "edited draft" from the update above.
  auto failed = core_->runtime().block_on(core_->paste_pending_text(std::nullopt));
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message(), "keystrokes are blocked");
  // The user's text is offered again.
  auto state = core_->app_state();
  EXPECT_EQ(state.pending_paste_text, "edited draft");
  // The source is still the one passed to show_pending_paste; editing changed the text alone.
  EXPECT_EQ(state.pending_paste_source, "raw words");
  EXPECT_TRUE(core_->is_recording_panel_shown());

  home_.desktop().fail_keystrokes(std::nullopt);
  // Text given here takes the place of the stored "edited draft".
  auto pasted = core_->runtime().block_on(core_->paste_pending_text(std::string("final words")));
  ASSERT_TRUE(pasted && *pasted);
  EXPECT_EQ(home_.desktop().keystrokes(), std::vector{Keystroke::Paste});
  EXPECT_EQ(pasted_elsewhere(), "final words");
  EXPECT_EQ(core_->app_state().pending_paste_text, std::nullopt);
  EXPECT_FALSE(core_->is_recording_panel_shown());

  // Nothing pending and nothing given: nothing happens.
  auto nothing = core_->runtime().block_on(core_->paste_pending_text(std::nullopt));
  ASSERT_TRUE(nothing && *nothing);
  EXPECT_EQ(home_.desktop().keystrokes().size(), 1u);
  // With nothing pending there is nothing to edit, and an update must not create a pending paste.
  core_->update_pending_paste_text("dropped");
  EXPECT_EQ(core_->app_state().pending_paste_text, std::nullopt);
}

// --- pasting on a wlroots compositor ---

class WaylandPasteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sway().start(); }
  static void TearDownTestSuite() { sway().stop(); }
  static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway>& sway() {
    // A function-local static is constructed on first use, which here is SetUpTestSuite.
    static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway> fixture;
    return fixture;
  }

  void SetUp() override {
    if (!sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    OpenParts parts = home_.parts();
    // Needs no capture, because sway() is static.
    parts.clipboard = [] { return platform::open_wayland_clipboard(sway()->socket()); };
    auto opened = Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = opened->core;
  }

  std::optional<std::string> pasted_elsewhere(const std::string& type) {
    auto result =
        support::run_process({"wl-paste", "-n", "-t", type}, {.env = sway()->client_env(), .timeout = 5s});
    if (!result || !result->success()) return std::nullopt;
    return result->out;
  }

  TempDir dir_;
  CoreHome home_;
  std::shared_ptr<Core> core_;
};

TEST_F(WaylandPasteTest, AnImageOnTheClipboardComesBackByteForByte) {
  const std::string image = image_bytes();
  std::ofstream(dir_ / "image.png", std::ios::binary) << image;
  // --foreground keeps wl-copy as the child that owns the clipboard. The image goes in through
  // standard input, from the file completed on the line above.
  auto owner = ChildProcess::start(
      {"wl-copy", "--foreground", "-t", "image/png"},
      {.env = sway()->client_env(), .stdout_file = {}, .stderr_file = {}, .stdin_file = dir_ / "image.png"});
  ASSERT_TRUE(owner) << owner.error();
  // wl-copy takes the clipboard some time after it starts; pasting earlier would remember an empty
  // one.
  ASSERT_TRUE(eventually([&] { return pasted_elsewhere("image/png") == image; }));

  auto pasted = core_->runtime().block_on(core_->paste_text("over an image", std::nullopt, false));
  ASSERT_TRUE(pasted && *pasted);
  EXPECT_EQ(pasted_elsewhere("text/plain"), "over an image");
  ASSERT_TRUE(eventually([&] { return core_->app_state().pending_clipboard_restores == 0; }));
  EXPECT_TRUE(pasted_elsewhere("image/png") == image);
  EXPECT_EQ(pasted_elsewhere("text/plain"), std::nullopt);
}

// --- the recording panel ---

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = home_.open();
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = opened->core;
    events_.emplace(std::move(opened->events));
  }

  CoreHome home_;
  std::shared_ptr<Core> core_;
  std::optional<events::EventReceiver> events_;
};

TEST_F(PanelTest, ShowAfterADelayedHideKeepsThePanel) {
  core_->show_recording_panel(false);
  ASSERT_TRUE(next_event<events::ShowRecordingPanel>(*events_, 1s));
  // The shown flag falls at once, but the event waits for the exit to finish. The two must be
  // checked separately.
  core_->hide_recording_panel_after_exit();
  EXPECT_FALSE(core_->is_recording_panel_shown());
  // Shown again while the hide waits.
  core_->show_recording_panel(false);
  EXPECT_TRUE(core_->is_recording_panel_shown());
  ASSERT_TRUE(next_event<events::ShowRecordingPanel>(*events_, 1s));
  // The window has to be longer than the exit delay, or a hide that was not cancelled could arrive
  // unseen afterwards.
  EXPECT_FALSE(next_event<events::HideRecordingPanel>(*events_, 900ms));

  // With no show in between the hide does arrive, so the silence above was due to the cancelled
  // hide.
  core_->hide_recording_panel_after_exit();
  EXPECT_TRUE(next_event<events::HideRecordingPanel>(*events_, 2s));
}

TEST_F(PanelTest, ShowCarriesTheLastReportedLayout) {
  const events::PanelLayout layout{events::PanelLayout::Kind::EdgeGlow, 640, 0};
  core_->set_recording_panel_layout(layout);
  auto reported = next_event<events::RecordingPanelLayout>(*events_, 1s);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->layout, layout);
  core_->show_recording_panel(true);
  auto shown = next_event<events::ShowRecordingPanel>(*events_, 1s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (events::ShowRecordingPanel{layout, true}));

  // nullopt has to reach the event as nullopt, not as an empty list of regions.
  core_->set_recording_panel_click_regions(std::nullopt);
  auto regions = next_event<events::RecordingPanelClickRegions>(*events_, 1s);
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->regions, std::nullopt);
}

TEST_F(PanelTest, DismissingThePendingPasteHidesAtOnce) {
  core_->show_pending_paste("text", "raw");
  ASSERT_TRUE(next_event<events::ShowRecordingPanel>(*events_, 1s));
  core_->dismiss_pending_paste();
  // The short limit separates this from hide_recording_panel_after_exit, whose event comes after a
  // delay.
  EXPECT_TRUE(next_event<events::HideRecordingPanel>(*events_, 100ms));
  EXPECT_FALSE(core_->is_recording_panel_shown());
  const auto state = core_->app_state();
  EXPECT_EQ(state.pending_paste_text, std::nullopt);
  EXPECT_EQ(state.pending_paste_source, std::nullopt);
}

TEST_F(PanelTest, SessionSettingsOpenOnlyDuringASession) {
  core_->show_dictation_session_settings();
  EXPECT_FALSE(next_event<events::ShowSessionSettings>(*events_, 100ms));
  core_->update_state([](state::AppStateSnapshot& state) { state.is_session = true; });
  core_->show_dictation_session_settings();
  EXPECT_TRUE(next_event<events::ShowSessionSettings>(*events_, 1s));
}

// A dismissal that arrives once a dictation has started (the error it was
// meant for is gone) leaves the recording alone.
TEST_F(PanelTest, DismissingChangesOnlyAnError) {
  core_->update_state([](state::AppStateSnapshot& state) {
    state.recording_phase = state::RecordingPhase::Recording;
    state.session_recording_state = state::SessionRecordingState::Listening;
  });
  core_->show_recording_panel(false);
  ASSERT_TRUE(next_event<events::ShowRecordingPanel>(*events_, 1s));
  // The phase is Recording, not an error, so this must change neither state nor panel. The wait
  // below also covers a delayed hide.
  core_->dismiss_recording_error();
  EXPECT_EQ(core_->app_state().recording_phase, state::RecordingPhase::Recording);
  EXPECT_EQ(core_->app_state().session_recording_state, state::SessionRecordingState::Listening);
  EXPECT_TRUE(core_->is_recording_panel_shown());
  EXPECT_FALSE(next_event<events::HideRecordingPanel>(*events_, 900ms));

  core_->update_state([](state::AppStateSnapshot& state) {
    state.recording_phase = state::RecordingPhase::error("No microphone.");
  });
  core_->dismiss_recording_error();
  EXPECT_EQ(core_->app_state().recording_phase, state::RecordingPhase::Idle);
  EXPECT_TRUE(next_event<events::HideRecordingPanel>(*events_, 2s));
}

// Uses no fixture because the preferences file has to exist before the core opens, and each round
// needs a home of its own.
TEST(RecordingErrorTest, ActionOpensTheFailedTranscriptionOnlyWithHistoryKept) {
  for (const bool history : {true, false}) {
    CoreHome home;
    std::filesystem::create_directories(home.data_folder());
    // For history = true this writes {"settings": {"isTranscriptionsEnabled": true}}. The
    // temporary stream closes with the statement, so the file is complete when the core opens.
    std::ofstream(home.data_folder() / "preferences.json")
        << R"({"settings": {"isTranscriptionsEnabled": )" << (history ? "true" : "false") << "}}";
    auto opened = home.open();
    ASSERT_TRUE(opened) << opened.error().message();
    auto core = opened->core;
    // Confirms that the file was read, so that the checks below do not run on a default value.
    ASSERT_EQ(core->get_settings().isTranscriptionsEnabled, history);
    core->update_state([](state::AppStateSnapshot& state) {
      state.recording_phase = state::RecordingPhase::error("The microphone stopped.");
      state.failed_transcription_id = "t-1";
      state.session_recording_state = state::SessionRecordingState::PausedListening;
    });
    core->show_recording_panel(true);
    core->handle_recording_error_action();

    const auto state = core->app_state();
    EXPECT_EQ(state.recording_phase, state::RecordingPhase::Idle);
    EXPECT_EQ(state.failed_transcription_id, std::nullopt);
    EXPECT_EQ(state.session_recording_state, state::SessionRecordingState::Inactive);
    EXPECT_FALSE(core->is_recording_panel_shown());
    std::optional<events::NavigateMainWindow> navigated;
    bool shown = false, hidden = false;
    // One deadline for the whole loop, so other events cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    // Stops at the hide event, so the main window events have to come before it. Without history,
    // the hide also marks the point by which neither of them had been sent.
    while (!hidden) {
      auto received = opened->events.recv_until(deadline);
      if (!received) break;
      if (std::holds_alternative<events::ShowMainWindow>(*received.value)) shown = true;
      if (auto* navigate = std::get_if<events::NavigateMainWindow>(&*received.value)) navigated = *navigate;
      if (std::holds_alternative<events::HideRecordingPanel>(*received.value)) hidden = true;
    }
    EXPECT_TRUE(hidden) << history;
    EXPECT_EQ(shown, history);
    if (history) {
      ASSERT_TRUE(navigated);
      EXPECT_EQ(navigated->target,
                (events::MainWindowTarget{.transcription_id = "t-1", .open_settings = false, .page = 1}));
    } else {
      EXPECT_FALSE(navigated);
    }
  }
}

}  // namespace
}  // namespace tavrin_core::app
