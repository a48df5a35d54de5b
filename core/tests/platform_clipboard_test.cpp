/*
 * Exercises the X11 and Wayland clipboard backends through the same Clipboard interface, with the
 * desktops' command-line tools and small test clients playing the other side. The check_ functions
 * hold what both backends must do; each fixture opens a fresh clipboard per test and passes it in
 * with a Tools pair that wraps xclip or wl-copy and wl-paste. Content offered by a separate
 * process arrives at its own pace, so such reads are polled with eventually, while the effect of
 * the clipboard's own calls is mostly checked at once. Owners that stall, flood or announce too
 * much are read under small limits, and the tests check both the elapsed time and the exact error.
 * Fixture tests skip when the display server or tool they need is absent.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/clipboard.h"
#include "core/platform/x11.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "testing/clipboard_peers.h"
#include "testing/suite_fixture.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/wayland_display.h"
#include "testing/x11_display.h"
#include "testing/x11_suite.h"

namespace tavrin_core::platform {
namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
using support::EnvOverrides;
using support::ProcessOptions;
using support::run_process;
using tavrin_testing::BareWaylandDisplay;
using tavrin_testing::eventually;
using tavrin_testing::HeadlessSway;
using tavrin_testing::HostileOwner;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;
using tavrin_testing::X11Display;

// Between them these cover plain ASCII, characters of two to four UTF-8 bytes, and whitespace that
// a tool might trim or convert. The trailing space in the last one matters, since the comparisons
// are byte for byte.
const std::vector<std::string> kTexts = {
    "plain words",
    "Grüße, naïve café — 日本語のテキスト 🎤",
    "two\nlines\twith a tab and trailing space ",
};

// A text well above one request's worth, so it travels in chunks.
std::string large_text() {
  // Whole lines are appended until the size reaches 1,200,000 bytes, so the text never ends inside
  // a character. The numbering makes each line different, which lets a lost, repeated or swapped
  // chunk show up in a comparison, and the multi-byte letters mean a chunk boundary may fall
  // inside a character.
  std::string text;
  for (int line = 0; text.size() < 1'200'000; ++line) text += "line " + std::to_string(line) + " — ünïcödé\n";
  return text;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned and a tool can open the file. Writing to a name again replaces the old content,
// which the loop over kTexts relies on for in.txt.
std::filesystem::path write_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return dir / name;
}

// Bytes that start like a PNG; clipboard tools do not look further.
const std::string kImage = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x7f');

// A failed read and an empty clipboard both count as "not this text" rather than failing the test.
// That makes it fit for eventually, where early tries may meet either state before the expected
// text is there.
bool text_is(Clipboard& clipboard, const std::string& expected) {
  auto current = clipboard.text();
  return current && *current == expected;
}

// The checks both backends share, against the desktop's own clipboard tools.
struct Tools {
  // Runs the paste tool to its end with the extra arguments given and returns its output and exit
  // status; no arguments means the tool's default text form.
  std::function<support::ProcessResult(const std::vector<std::string>&)> paste;
  // Starts the copy tool on a file, offering it under the given type, or under the tool's default
  // when the type is empty. The tool serves the content from its own process, so the returned
  // ChildProcess has to stay in scope for as long as the content is to be read.
  std::function<ChildProcess(const std::filesystem::path&, const std::string&)> copy;
};

// Failed ASSERTs in this and the other check_ functions return from the helper alone, not from the
// test that called it. The tests therefore call these helpers as their last statement; code added
// after such a call would run even when the helper gave up.
void check_reads_what_another_client_copied(Clipboard& clipboard, const Tools& tools, const TempDir& dir) {
  for (const std::string& text : kTexts) {
    ChildProcess owner = tools.copy(write_file(dir, "in.txt", text), "");
    EXPECT_TRUE(eventually([&] { return text_is(clipboard, text); })) << text;
  }
}

void check_large_texts_travel_both_ways(Clipboard& clipboard, const Tools& tools, const TempDir& dir) {
  // Sizes are compared with EXPECT_EQ and contents with EXPECT_TRUE, so a mismatch reports two
  // numbers instead of printing over a megabyte of text twice.
  const std::string text = large_text();
  ASSERT_TRUE(clipboard.set_text(text));
  const auto pasted = tools.paste({});
  EXPECT_EQ(pasted.out.size(), text.size());
  EXPECT_TRUE(pasted.out == text);

  // The prefix makes this text six bytes longer than the one set above, so reading back our own
  // earlier text cannot pass for the other client's.
  const std::string other = "other " + text;
  ChildProcess owner = tools.copy(write_file(dir, "large.txt", other), "");
  // Read until the other text is there: a read during the hand-over can
  // find the earlier owner going.
  std::optional<std::string> seen;
  // Each successful read with text in it replaces seen, while a failed or empty one leaves it
  // alone. After a timeout seen still holds the last text that did arrive, so the size check below
  // can show how far off it was.
  EXPECT_TRUE(eventually([&] {
    auto current = clipboard.text();
    if (current && *current) seen = **current;
    return seen && *seen == other;
  }));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), other.size());
  EXPECT_TRUE(*seen == other);
}

void check_clear_leaves_nothing_to_paste(Clipboard& clipboard, const Tools& tools) {
  // Pasting before the clear proves that there was something to remove. Afterwards the two sides
  // report emptiness differently: the tool exits with a failure and prints nothing, whereas text()
  // succeeds and holds no value.
  ASSERT_TRUE(clipboard.set_text("soon gone"));
  ASSERT_EQ(tools.paste({}).out, "soon gone");
  ASSERT_TRUE(clipboard.clear());
  const auto pasted = tools.paste({});
  EXPECT_FALSE(pasted.success());
  EXPECT_EQ(pasted.out, "");
  auto current = clipboard.text();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, std::nullopt);
}

// Bounds the hostile owners are read with: small, so each case ends soon.
const ClipboardOptions kBounded{
    .read_timeout = 300ms, .read_limit = 1500ms, .max_bytes = 1u << 20, .hand_over_limit = 2000ms};

// One kind of misbehaving owner, the limits to read it with and the outcome expected. The expected
// message tells which limit ended the read: read_timeout gives "did not answer within", read_limit
// gives "did not finish within", and max_bytes gives the size message.
struct HostileCase {
  std::string name;
  HostileOwner behaviour;
  // The reads' bounds: only the silent owner's case gives a stall little time.
  ClipboardOptions options;
  // What a text read fails with.
  std::string text_error;
  // What a read of everything fails with; nothing: it reports too much.
  std::optional<std::string> contents_error;
};

// The messages repeat the numbers in the options beside them, so the two must change together:
// 3000 ms is the first case's read_limit, 300 ms is kBounded's read_timeout, and 1u << 20 is
// 1048576 bytes. The last case allows 10 s so that the size limit is reached before the time
// limit. kBounded has to stay defined above this vector, which copies it during initialisation.
const std::vector<HostileCase> kHostileCases = {
    {"streams for ever", HostileOwner::StreamsForever,
     ClipboardOptions{
         .read_timeout = 1000ms, .read_limit = 3000ms, .max_bytes = 1u << 20, .hand_over_limit = 2000ms},
     "the clipboard's owner did not finish within 3000 ms",
     "the clipboard's owner did not finish within 3000 ms"},
    {"silent after one chunk", HostileOwner::SilentAfterOneChunk, kBounded,
     "the clipboard's owner did not answer within 300 ms",
     "the clipboard's owner did not answer within 300 ms"},
    {"sends too much", HostileOwner::SendsTooMuch,
     ClipboardOptions{
         .read_timeout = 2000ms, .read_limit = 10s, .max_bytes = 1u << 20, .hand_over_limit = 2000ms},
     "the clipboard's text is larger than 1048576 bytes", std::nullopt},
};

// Each hostile owner in turn: both kinds of read end within their bound with
// the failure named, and the clipboard goes on working. `open` opens a
// clipboard that sees the owner `start` started.
template <class Owner>
void check_hostile_owners(const std::function<std::unique_ptr<Clipboard>(const ClipboardOptions&)>& open,
                          const std::function<std::unique_ptr<Owner>(HostileOwner)>& start) {
  // For each case the owner takes the clipboard first and the reading clipboard is opened
  // afterwards, so it also has to find an owner that was there before it. Both reads use the same
  // clipboard, which shows that a failed text read does not spoil the next one.
  for (const HostileCase& c : kHostileCases) {
    SCOPED_TRACE(c.name);
    // The bound plus time for a loaded machine.
    const auto bound = c.options.read_limit + 1500ms;
    // The start and open callbacks return null after recording a failure of their own, so the
    // checks here stop the loop before a null pointer is used.
    std::unique_ptr<Owner> owner = start(c.behaviour);
    ASSERT_TRUE(owner);
    std::unique_ptr<Clipboard> clipboard = open(c.options);
    ASSERT_TRUE(clipboard);

    auto began = std::chrono::steady_clock::now();
    auto text = clipboard->text();
    EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.text_error);

    began = std::chrono::steady_clock::now();
    // The cap passed here equals max_bytes in each case's options, so both kinds of read face the
    // same size limit, 1048576 bytes.
    auto contents = clipboard->contents(kBounded.max_bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
    if (c.contents_error) {
      ASSERT_FALSE(contents);
      EXPECT_EQ(contents.error(), *c.contents_error);
    } else {
      // Too much data is a normal result for contents(): the call succeeds, sets too_large and
      // returns no items, where text() reports an error. The count from sent() shows that more
      // than the cap really flowed, unlike an owner whose size is refused on its announcement.
      ASSERT_TRUE(contents) << contents.error();
      EXPECT_TRUE(contents->too_large);
      EXPECT_TRUE(contents->items.empty());
      EXPECT_GT(owner->sent(), kBounded.max_bytes);
    }

    // The owner goes away first, then the same clipboard takes over and reads its own text back,
    // so the earlier failures must have left it able to both write and read.
    owner.reset();
    ASSERT_TRUE(clipboard->set_text("after the hostile owner"));
    EXPECT_TRUE(eventually([&] { return text_is(*clipboard, "after the hostile owner"); }));
  }
}

// Everything another client offered comes back from a second clipboard,
// form for form, and the desktop's own tool pastes it byte for byte.
void check_contents_travel_whole(Clipboard& clipboard, Clipboard& other, const Tools& tools) {
  // The forms are an image with NUL bytes, a short markup text and a binary form of over a
  // megabyte, so short and chunked transfers are mixed in one offer. The explicit length 4 is
  // needed because the binary prefix starts with a NUL, at which a plain string literal would end.
  const std::vector<ClipboardItem> offered = {
      {.type = "image/png", .data = kImage, .property_type = {}, .format = 8},
      {.type = "text/html", .data = "<b>bold</b>", .property_type = {}, .format = 8},
      {.type = "application/x-binary",
       .data = std::string("\x00\x01\x02\xff", 4) + large_text(),
       .property_type = {},
       .format = 8},
  };
  ASSERT_TRUE(other.set_contents(offered));
  ClipboardContents contents;
  // The offer comes from a second connection, so reads are repeated until one returns as many
  // forms as were offered. contents is replaced on each successful read, and the last of those is
  // the one checked below.
  ASSERT_TRUE(eventually([&] {
    auto read = clipboard.contents(kClipboardReadCap);
    if (read) contents = std::move(*read);
    return read && contents.items.size() == offered.size();
  }));
  EXPECT_FALSE(contents.too_large);
  // Forms are compared by index, so the order in which they were offered has to survive as well.
  for (size_t i = 0; i < offered.size(); ++i) {
    EXPECT_EQ(contents.items[i].type, offered[i].type);
    EXPECT_TRUE(contents.items[i].data == offered[i].data) << offered[i].type;
  }

  // Put back by the first clipboard, which takes it from the second.
  ASSERT_TRUE(clipboard.set_text("in between"));
  ASSERT_TRUE(clipboard.set_contents(contents.items));
  EXPECT_EQ(tools.paste({"-t", "image/png"}).out, kImage);
  EXPECT_EQ(tools.paste({"-t", "text/html"}).out, "<b>bold</b>");
  EXPECT_TRUE(tools.paste({"-t", "application/x-binary"}).out == offered[2].data);
  // Read back from itself, large forms included.
  auto again = clipboard.contents(kClipboardReadCap);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->items.size(), offered.size());
  for (size_t i = 0; i < offered.size(); ++i) EXPECT_TRUE(again->items[i].data == offered[i].data) << i;
  // No text form was offered, so there is no text.
  auto text = clipboard.text();
  // An offer without a text form has to come back as success with no value; an error here would
  // mean that a clipboard holding just an image looks broken.
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::nullopt);
}

void check_reads_an_image_whole(Clipboard& clipboard, const Tools& tools, const TempDir& dir) {
  ChildProcess owner = tools.copy(write_file(dir, "image.png", kImage), "image/png");
  std::optional<ClipboardContents> contents;
  // The image is looked for among the forms instead of expecting exactly one, since a copy tool
  // may offer others beside it. contents is filled before its items are searched, and the search
  // runs only when that read succeeded.
  ASSERT_TRUE(eventually([&] {
    auto read = clipboard.contents(kClipboardReadCap);
    if (read) contents = std::move(*read);
    return read && std::any_of(contents->items.begin(), contents->items.end(),
                               [](const ClipboardItem& item) { return item.type == "image/png"; });
  }));
  for (const ClipboardItem& item : contents->items) {
    if (item.type == "image/png") {
      EXPECT_EQ(item.data, kImage);
    }
  }
  // Too small a cap: nothing is read.
  auto capped = clipboard.contents(kImage.size() - 1);
  // kImage is 16 + 64 = 80 bytes long, so the cap of 79 is one byte short. The call still succeeds
  // and says so through too_large.
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_TRUE(capped->too_large);
}

// Every new owner is counted: another client's take once it is announced,
// this clipboard's own change by the time it returns.
void check_counts_each_new_owner(Clipboard& clipboard, const Tools& tools, const TempDir& dir) {
  ASSERT_TRUE(clipboard.set_text("ours"));
  const auto ours = clipboard.owners();
  ASSERT_TRUE(ours);
  ChildProcess owner = tools.copy(write_file(dir, "theirs.txt", "theirs"), "");
  // The count is compared with "greater than" rather than "one more", so the check holds even if a
  // tool takes the clipboard more than once.
  ASSERT_TRUE(eventually([&] { return clipboard.owners() > ours; }));
  ASSERT_TRUE(eventually([&] { return text_is(clipboard, "theirs"); }));
  // This count is read after "theirs" has become readable, so the tool's take is already in it.
  // Read earlier, a late announcement of that take could raise the count and make the last check
  // pass without our own change being counted.
  const auto theirs = clipboard.owners();
  ASSERT_TRUE(clipboard.set_text("ours again"));
  EXPECT_GT(clipboard.owners(), theirs);
}

// --- X11 ---

class X11ClipboardTest : public tavrin_testing::X11SuiteTest {
 protected:
  // A skip in the base SetUp returns from that function alone, so IsSkipped has to be asked before
  // going on; otherwise this would open a clipboard on a display that is not there. A missing
  // xclip skips the test as well.
  void SetUp() override {
    X11SuiteTest::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (package xclip)";
    auto clipboard = open_x11_clipboard(display().name(), {.read_timeout = 2000ms});
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(*clipboard);
  }

  // Points the tools at the test's own display, so they neither read nor change the clipboard of
  // the session the tests are run from.
  static EnvOverrides env() { return {{"DISPLAY", display().name()}}; }

  // A tool that cannot be run or exceeds 10 s is recorded as a failure and yields an empty result,
  // because a function that returns a value cannot use ASSERT. A tool that runs and exits with an
  // error is an ordinary result, which the clear check depends on.
  static support::ProcessResult xclip_out(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto result = run_process(argv, ProcessOptions{.env = env(), .timeout = 10s});
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : support::ProcessResult{};
  }

  // xclip serving `file` as the clipboard (in the foreground) until it loses it.
  static ChildProcess xclip_in(const std::filesystem::path& file, const std::string& type) {
    // The option -quiet keeps xclip from forking into the background. Without it the started
    // process would exit at once, and the ChildProcess would no longer stand for the one serving
    // the clipboard.
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-quiet", "-i"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    argv.push_back(file.string());
    auto child = ChildProcess::start(argv, {.env = env(), .stdout_file = {}, .stderr_file = {}});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  static Tools tools() { return {xclip_out, xclip_in}; }

  TempDir dir_;
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, OtherClientsPasteWhatWasSetInEveryTextForm) {
  for (const std::string& text : kTexts) {
    ASSERT_TRUE(clipboard_->set_text(text));
    EXPECT_EQ(xclip_out({}).out, text);
    EXPECT_EQ(xclip_out({"-t", "UTF8_STRING"}).out, text);
    EXPECT_EQ(xclip_out({"-t", "text/plain;charset=utf-8"}).out, text);
    EXPECT_EQ(xclip_out({"-t", "TEXT"}).out, text);
    EXPECT_TRUE(text_is(*clipboard_, text));
  }
  const std::string targets = xclip_out({"-t", "TARGETS"}).out;
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_NE(targets.find(target), std::string::npos) << target << " missing from " << targets;
}

// STRING is the Latin-1 form, so the text is converted: é shrinks from two UTF-8 bytes to the
// single byte e9, and 日, which Latin-1 lacks, becomes a question mark. The 9 bytes set here are
// pasted as 6.
TEST_F(X11ClipboardTest, StringTargetGetsLatin1) {
  ASSERT_TRUE(clipboard_->set_text("café 日"));
  EXPECT_EQ(xclip_out({"-t", "STRING"}).out, "caf\xe9 ?");
}

TEST_F(X11ClipboardTest, ReadsWhatAnotherClientCopied) {
  check_reads_what_another_client_copied(*clipboard_, tools(), dir_);
}

TEST_F(X11ClipboardTest, CountsEachNewOwner) { check_counts_each_new_owner(*clipboard_, tools(), dir_); }

// The count starts with the open: a take the moment after it is counted.
TEST_F(X11ClipboardTest, AnOwnerRightAfterTheOpenIsCounted) {
  // The copying client is already running before the loop, so no process start delays its take.
  // Each of the 20 rounds opens a new clipboard to meet the moment after opening again, and the
  // round number in the text keeps an earlier round's content from matching.
  auto app = tavrin_testing::X11ClipboardApp::start(display().name());
  ASSERT_TRUE(app) << app.error();
  for (int round = 0; round < 20; ++round) {
    auto opened = open_x11_clipboard(display().name(), {.read_timeout = 2000ms});
    ASSERT_TRUE(opened) << opened.error();
    Clipboard& clipboard = **opened;
    const auto before = clipboard.owners();
    ASSERT_TRUE(before);
    ASSERT_TRUE((*app)->copy("taken at once " + std::to_string(round)));
    EXPECT_TRUE(eventually([&] { return text_is(clipboard, "taken at once " + std::to_string(round)); }));
    EXPECT_GT(clipboard.owners(), before) << "round " << round;
  }
}

TEST_F(X11ClipboardTest, LargeTextsTravelInChunksBothWays) {
  check_large_texts_travel_both_ways(*clipboard_, tools(), dir_);
}

// The text set first would show up if a read returned stale content. Once xclip sees image/png
// among the targets the server has the new owner, so the single read after it is not polled.
TEST_F(X11ClipboardTest, ImageOnTheClipboardIsNoText) {
  ASSERT_TRUE(clipboard_->set_text("before the image"));
  ChildProcess owner = xclip_in(write_file(dir_, "image.png", kImage), "image/png");
  ASSERT_TRUE(eventually([&] {
    return xclip_out({"-t", "TARGETS"}).out.find("image/png") != std::string::npos;
  }));
  auto current = clipboard_->text();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, std::nullopt);
}

TEST_F(X11ClipboardTest, ClearLeavesNothingToPaste) {
  check_clear_leaves_nothing_to_paste(*clipboard_, tools());
}

// The inner block ends the other owner by letting its ChildProcess go out of scope. With no owner
// left the read must succeed with no value, and a later set_text must still be able to take the
// clipboard.
TEST_F(X11ClipboardTest, AnotherClientTakingTheClipboardEndsOurOwnership) {
  ASSERT_TRUE(clipboard_->set_text("ours"));
  {
    ChildProcess owner = xclip_in(write_file(dir_, "theirs.txt", "theirs"), "");
    ASSERT_TRUE(eventually([&] { return text_is(*clipboard_, "theirs"); }));
  }
  // The other owner is gone; our old text must not come back.
  auto current = clipboard_->text();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, std::nullopt);
  ASSERT_TRUE(clipboard_->set_text("ours again"));
  EXPECT_EQ(xclip_out({}).out, "ours again");
}

// An X server ignores a request for ownership whose timestamp is earlier than the selection's last
// change. Taking the clipboard back with the time of our own earlier change would therefore have
// no effect, and the paste at the end would still give "theirs".
TEST_F(X11ClipboardTest, TakingTheClipboardBackFromANewerOwnerSucceeds) {
  ASSERT_TRUE(clipboard_->set_text("ours"));
  // Read by another client only: nothing reaches our window after our own change.
  ChildProcess owner = xclip_in(write_file(dir_, "theirs.txt", "theirs"), "");
  ASSERT_TRUE(eventually([&] { return xclip_out({}).out == "theirs"; }));
  ASSERT_TRUE(clipboard_->set_text("ours again"));
  EXPECT_EQ(xclip_out({}).out, "ours again");
}

// What we own reads back from ourselves exactly as another client of the
// server reads it: the same forms, order, types, formats, bytes and cap.
TEST_F(X11ClipboardTest, WhatWeOwnReadsBackAsAnotherClientReadsIt) {
  auto other = open_x11_clipboard(display().name(), {});
  ASSERT_TRUE(other) << other.error();
  // Nine bytes do not divide into units of either size: 16-bit units use 8 of them as four units,
  // 32-bit units use 8 as two, and one byte is left over each time.
  const std::string pairs("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  struct Case {
    const char* what;
    std::vector<ClipboardItem> items;
  };
  // A case without items stands for a plain set_text with the second of kTexts, so the forms a
  // text is offered in are compared too.
  const std::vector<Case> cases = {
      {"a text", {}},
      {"an image and html",
       {{.type = "image/png", .data = kImage, .property_type = {}, .format = 8},
        {.type = "text/html", .data = "<b>bold</b>", .property_type = "UTF8_STRING", .format = 8}}},
      {"units of 16 and 32 bits, cut to whole units",
       {{.type = "application/x-pairs", .data = pairs, .property_type = "INTEGER", .format = 16},
        {.type = "application/x-quads", .data = pairs, .property_type = "CARDINAL", .format = 32},
        {.type = "UTF8_STRING", .data = "words too", .property_type = {}, .format = 8}}},
      {"a form sent in chunks",
       {{.type = "text/plain", .data = large_text(), .property_type = {}, .format = 8}}},
  };
  for (const Case& c : cases) {
    if (c.items.empty()) {
      ASSERT_TRUE(clipboard_->set_text(kTexts[1])) << c.what;
    } else {
      ASSERT_TRUE(clipboard_->set_contents(c.items)) << c.what;
    }
    // The second cap of 20 bytes makes both readers decide what is too large. In the case with
    // units the forms hold 8, 8 and 9 bytes, each below 20 but 25 together, so the two must also
    // agree on how they count against the cap.
    for (size_t cap : {kClipboardReadCap, size_t{20}}) {
      auto ours = clipboard_->contents(cap);
      auto theirs = (*other)->contents(cap);
      ASSERT_TRUE(ours && theirs) << c.what;
      EXPECT_EQ(ours->too_large, theirs->too_large) << c.what << " cap " << cap;
      EXPECT_TRUE(ours->items == theirs->items) << c.what << " cap " << cap;
      if (cap == kClipboardReadCap) {
        EXPECT_FALSE(ours->items.empty()) << c.what;
      }
    }
    // Where no text form was offered both sides hold no value, and that counts as equal.
    auto ours = clipboard_->text();
    auto theirs = (*other)->text();
    ASSERT_TRUE(ours && theirs) << c.what;
    EXPECT_EQ(*ours, *theirs) << c.what;
  }
}

// Right after another client took the clipboard, before our window heard
// of it, a read gets the new owner's content, never what we served.
TEST_F(X11ClipboardTest, AReadRightAfterAnotherTookTheClipboardGetsTheirs) {
  auto other = open_x11_clipboard(display().name(), {});
  ASSERT_TRUE(other) << other.error();
  for (int round = 0; round < 20; ++round) {
    const std::string mine = "ours " + std::to_string(round), theirs = "theirs " + std::to_string(round);
    ASSERT_TRUE(clipboard_->set_text(mine));
    ASSERT_TRUE(text_is(*clipboard_, mine)) << round;
    ASSERT_TRUE((*other)->set_text(theirs));
    // Read once and not polled: a retry would hide a first read that still returned the text we
    // had been serving.
    auto read = clipboard_->text();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, theirs) << round;
  }
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersEndsTheReadInTime) {
  auto clipboard = open_x11_clipboard(display().name(), {.read_timeout = 200ms});
  ASSERT_TRUE(clipboard) << clipboard.error();
  // A client that takes the clipboard and then never reads its events.
  x11::ConnectionPtr silent(xcb_connect(display().name().c_str(), nullptr));
  ASSERT_FALSE(x11::connection_error(silent.get()));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent.get())).data;
  const xcb_window_t window = xcb_generate_id(silent.get());
  xcb_create_window(silent.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(silent.get(), window, x11::intern(silent.get(), "CLIPBOARD"), XCB_CURRENT_TIME);
  // xcb buffers requests, so waiting for any reply sends them and shows that the server has
  // handled those before it. Without this round trip the read below could start before the silent
  // window owns the clipboard. The reply is allocated by xcb and has to be freed by the caller.
  free(xcb_get_input_focus_reply(silent.get(), xcb_get_input_focus(silent.get()), nullptr));

  auto current = (*clipboard)->text();
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), "the clipboard's owner did not answer within 200 ms");
  // The connection stays usable for the next operation.
  ASSERT_TRUE((*clipboard)->set_text("after the stall"));
  EXPECT_TRUE(text_is(**clipboard, "after the stall"));
}

TEST_F(X11ClipboardTest, HostileOwnersEndEveryReadWithinItsBounds) {
  check_hostile_owners<tavrin_testing::X11HostileOwner>(
      [](const ClipboardOptions& options) {
        auto opened = open_x11_clipboard(display().name(), options);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : nullptr;
      },
      [](HostileOwner behaviour) {
        auto owner = tavrin_testing::X11HostileOwner::start(display().name(), behaviour);
        EXPECT_TRUE(owner) << owner.error();
        return owner ? std::move(*owner) : nullptr;
      });
}

// Both reads must refuse on the announced size: text() with an error, contents() by succeeding
// with too_large set and no items. The limit on sent() at the end is 1048576 / 2 = 524288 bytes,
// which is exactly two chunks of 262144.
TEST_F(X11ClipboardTest, AnOwnerThatAnnouncesMoreThanTheCapIsNotRead) {
  auto owner = tavrin_testing::X11HostileOwner::start(display().name(), HostileOwner::AnnouncesTooMuch);
  ASSERT_TRUE(owner) << owner.error();
  auto clipboard = open_x11_clipboard(display().name(), kBounded);
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto text = (*clipboard)->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the clipboard's text is larger than 1048576 bytes");
  auto contents = (*clipboard)->contents(kBounded.max_bytes);
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_TRUE(contents->too_large);
  EXPECT_TRUE(contents->items.empty());
  // At most the chunk that each read's deletion of the notice asked for
  // (two of 256 KiB), not the cap's worth.
  EXPECT_LE((*owner)->sent(), kBounded.max_bytes / 2);
}

TEST_F(X11ClipboardTest, EveryFormTravelsWhole) {
  auto other = open_x11_clipboard(display().name(), {});
  ASSERT_TRUE(other) << other.error();
  check_contents_travel_whole(*clipboard_, **other, tools());
}

TEST_F(X11ClipboardTest, AnImageIsReadWhole) { check_reads_an_image_whole(*clipboard_, tools(), dir_); }

// Runs hand_over in three situations: no manager, one that never answers and one that works. Each
// has its own scope, so the silent manager is gone before the working one starts, and the log
// capture spans all three.
TEST_F(X11ClipboardTest, AClipboardManagerKeepsWhatWeOwnedAfterWeClose) {
  support::log::Capture log(spdlog::level::info);
  {
    // No manager: nothing to wait for.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard_->set_text("nobody keeps this"));
    clipboard_->hand_over();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  }
  {
    // A manager that never answers is waited for only so long.
    auto silent = tavrin_testing::X11ClipboardManager::start(display().name(), false);
    ASSERT_TRUE(silent) << silent.error();
    auto clipboard = open_x11_clipboard(display().name(), {.hand_over_limit = 300ms});
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->set_text("not kept"));
    const auto began = std::chrono::steady_clock::now();
    (*clipboard)->hand_over();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_TRUE(log.contains(spdlog::level::warn, "tavrin_core::platform::clipboard",
                             "the clipboard manager did not take the clipboard within 300 ms"));
  }
  // The manager is declared outside the next block so that it outlives the clipboard closed at the
  // block's end. The saves() check directly after hand_over() is not polled, so the save has to be
  // complete when that call returns.
  auto manager = tavrin_testing::X11ClipboardManager::start(display().name());
  ASSERT_TRUE(manager) << manager.error();
  {
    auto clipboard = open_x11_clipboard(display().name(), {});
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE(
        (*clipboard)
            ->set_contents({{.type = "image/png", .data = kImage, .property_type = {}, .format = 8},
                            {.type = "text/html", .data = "<i>kept</i>", .property_type = {}, .format = 8}}));
    (*clipboard)->hand_over();
    EXPECT_EQ((*manager)->saves(), 1);
    EXPECT_TRUE(log.contains(spdlog::level::info, "tavrin_core::platform::clipboard",
                             "handed the clipboard to the clipboard manager"));
  }
  // Our connection is closed; the manager serves what we had.
  EXPECT_EQ(xclip_out({"-t", "image/png"}).out, kImage);
  EXPECT_EQ(xclip_out({"-t", "text/html"}).out, "<i>kept</i>");
}

// Uses a display of its own because it kills the server, which would take a shared one away from
// the other tests.
TEST(X11ClipboardServerTest, LostServerFailsEveryOperation) {
  if (auto missing = X11Display::unavailable({})) GTEST_SKIP() << *missing;
  auto display = X11Display::start({});
  ASSERT_TRUE(display) << display.error();
  auto clipboard = open_x11_clipboard((*display)->name(), {.read_timeout = 2000ms});
  ASSERT_TRUE(clipboard) << clipboard.error();
  ASSERT_TRUE((*clipboard)->set_text("kept while the server lives"));
  // Linux keeps at most 15 characters of a thread's name, hence the cut-off spelling. Seeing one
  // such thread here gives meaning to the count of zero at the end.
  ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-clipboar", 1, 2s));
  auto killed = (*display)->kill_server();
  if (!killed) GTEST_SKIP() << "the display's number cannot be kept: " << killed.error();
  // The loss is noticed with some delay, so text() is polled until it fails; from then on the
  // other operations have to fail at the first call.
  ASSERT_TRUE(eventually([&] { return !(*clipboard)->text().has_value(); }));
  EXPECT_FALSE((*clipboard)->set_text("x"));
  EXPECT_FALSE((*clipboard)->clear());
  // The arrow reaches the unique_ptr inside the result, so this destroys the clipboard itself. Its
  // thread must end although the server is already gone.
  clipboard->reset();
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-clipboar", 0, 2s));
}

TEST(X11ClipboardServerTest, OpeningWithoutAServerFails) {
  TempDir dir;
  auto clipboard = open_x11_clipboard(":987", {});
  ASSERT_FALSE(clipboard);
  EXPECT_FALSE(clipboard.error().empty());
}

// --- Wayland ---

class WaylandClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sway().start(); }
  static void TearDownTestSuite() { sway().stop(); }
  // One headless sway serves the whole suite, started before its first test and stopped after its
  // last. Tests share that compositor but open their own clipboard, so each has to set the content
  // it goes on to read.
  static tavrin_testing::SuiteFixture<HeadlessSway>& sway() {
    static tavrin_testing::SuiteFixture<HeadlessSway> fixture;
    return fixture;
  }

  void SetUp() override {
    if (!sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    auto clipboard = open_wayland_clipboard(sway()->socket(), {.read_timeout = 2000ms});
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(*clipboard);
  }

  // The option -n stops wl-paste from adding a newline after the content, which would break the
  // byte-for-byte comparisons. As with xclip_out, a tool that cannot be run is recorded as a
  // failure and gives an empty result.
  static support::ProcessResult wl_paste(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"wl-paste", "-n"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto result = run_process(argv, ProcessOptions{.env = sway()->client_env(), .timeout = 10s});
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : support::ProcessResult{};
  }

  static ChildProcess wl_copy(const std::filesystem::path& file, const std::string& type) {
    // With --foreground the started process is the one that serves the content, so its pid can be
    // stopped and continued by a test. The content itself goes in through standard input.
    std::vector<std::string> argv = {"wl-copy", "--foreground"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    auto child = ChildProcess::start(
        argv, {.env = sway()->client_env(), .stdout_file = {}, .stderr_file = {}, .stdin_file = file});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  static Tools tools() { return {wl_paste, wl_copy}; }

  TempDir dir_;
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(WaylandClipboardTest, OtherClientsPasteWhatWasSet) {
  for (const std::string& text : kTexts) {
    ASSERT_TRUE(clipboard_->set_text(text));
    EXPECT_EQ(wl_paste({}).out, text);
    EXPECT_EQ(wl_paste({"-t", "UTF8_STRING"}).out, text);
    EXPECT_TRUE(text_is(*clipboard_, text));
  }
  const std::string types = wl_paste({"-l"}).out;
  for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"})
    EXPECT_NE(types.find(type), std::string::npos) << type << " missing from " << types;
}

TEST_F(WaylandClipboardTest, ReadsWhatAnotherClientCopied) {
  check_reads_what_another_client_copied(*clipboard_, tools(), dir_);
}

TEST_F(WaylandClipboardTest, CountsEachNewOwner) { check_counts_each_new_owner(*clipboard_, tools(), dir_); }

TEST_F(WaylandClipboardTest, LargeTextsTravelBothWays) {
  check_large_texts_travel_both_ways(*clipboard_, tools(), dir_);
}

TEST_F(WaylandClipboardTest, ImageOnTheClipboardIsNoText) {
  ASSERT_TRUE(clipboard_->set_text("before the image"));
  ChildProcess owner = wl_copy(write_file(dir_, "image.png", kImage), "image/png");
  ASSERT_TRUE(eventually([&] { return wl_paste({"-l"}).out == "image/png\n"; }));
  // Unlike on X11 the read is polled here: the compositor tells each client about a new selection
  // separately, so wl-paste seeing the image does not show that our connection has heard of it.
  ASSERT_TRUE(eventually([&] {
    auto current = clipboard_->text();
    return current && !current->has_value();
  }));
}

TEST_F(WaylandClipboardTest, ClearLeavesNothingToPaste) {
  check_clear_leaves_nothing_to_paste(*clipboard_, tools());
}

TEST_F(WaylandClipboardTest, OwnerThatNeverAnswersEndsTheReadInTime) {
  auto clipboard = open_wayland_clipboard(sway()->socket(), {.read_timeout = 200ms});
  ASSERT_TRUE(clipboard) << clipboard.error();
  // wl-copy stopped by SIGSTOP keeps its offer but never writes.
  ChildProcess owner = wl_copy(write_file(dir_, "stalled.txt", "stalled"), "");
  // Waiting for the text first makes sure that wl-copy owns the clipboard and can answer, so the
  // later failure comes from the stop and not from a slow start.
  ASSERT_TRUE(eventually([&] { return text_is(**clipboard, "stalled"); }));
  ASSERT_EQ(::kill(owner.pid(), SIGSTOP), 0);
  // The result is kept and the process continued before anything is asserted, since a failing
  // ASSERT would return and leave the child stopped.
  auto current = (*clipboard)->text();
  ::kill(owner.pid(), SIGCONT);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), "the clipboard's owner did not answer within 200 ms");
}

TEST_F(WaylandClipboardTest, HostileSourcesEndEveryReadWithinItsBounds) {
  check_hostile_owners<tavrin_testing::WaylandHostileSource>(
      [](const ClipboardOptions& options) {
        auto opened = open_wayland_clipboard(sway()->socket(), options);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : nullptr;
      },
      [](HostileOwner behaviour) {
        auto owner = tavrin_testing::WaylandHostileSource::start(sway()->socket(), behaviour);
        EXPECT_TRUE(owner) << owner.error();
        return owner ? std::move(*owner) : nullptr;
      });
}

TEST_F(WaylandClipboardTest, EveryFormTravelsWhole) {
  auto other = open_wayland_clipboard(sway()->socket(), {});
  ASSERT_TRUE(other) << other.error();
  check_contents_travel_whole(*clipboard_, **other, tools());
}

TEST_F(WaylandClipboardTest, AnImageIsReadWhole) { check_reads_an_image_whole(*clipboard_, tools(), dir_); }

// The display has to stay up for both attempts. The second goes through open_clipboard(), and
// getting the same error as the direct open shows that the environment variable led it to the
// Wayland backend.
TEST(WaylandClipboardDesktopTest, DesktopWithoutDataControlCannotUseTheClipboard) {
  auto bare = BareWaylandDisplay::start();
  ASSERT_TRUE(bare) << bare.error();
  auto clipboard = open_wayland_clipboard((*bare)->socket(), {});
  ASSERT_FALSE(clipboard);
  EXPECT_EQ(clipboard_failure_message(clipboard.error()),
            "Could not use the clipboard: this Wayland desktop offers no clipboard access "
            "(zwlr_data_control_manager_v1)");

  // The session's WAYLAND_DISPLAY chooses the Wayland backend.
  ScopedEnv wayland("WAYLAND_DISPLAY", (*bare)->socket().c_str());
  auto chosen = open_clipboard();
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), clipboard.error());
}

TEST(WaylandClipboardDesktopTest, NoCompositorFailsToOpen) {
  TempDir dir;
  // The socket path lies in a fresh temporary directory where nothing is created, so no running
  // compositor can answer on it.
  auto clipboard = open_wayland_clipboard((dir / "wayland-9").string(), {});
  ASSERT_FALSE(clipboard);
  EXPECT_NE(clipboard.error().find("could not reach the Wayland compositor"), std::string::npos)
      << clipboard.error();
}

}  // namespace
}  // namespace tavrin_core::platform
