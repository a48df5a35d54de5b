// Layer-shell windows on real compositors: headless sway places them by
// anchors, margins and exclusive zone (seen in a grim screenshot), sends
// pointer input from a virtual pointer and keys typed with wtype into the same
// dispatch as Qt windows; weston, which has no layer shell, gets a pop-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/support/log.h"
#include "core/support/process.h"
#include "interface/framework/platform_window.h"
#include "interface/theme/theme.h"
#include "interface/ui/text_input.h"
#include "testing/input_method.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"
#include "testing/virtual_pointer.h"
#include "testing/wayland_display.h"

namespace tavrin::framework {
namespace {

namespace support = tavrin_core::support;

// Bound to ctrl-s in the key test, in the "Editor" context that open_bar puts on its root element.
TAVRIN_ACTION(Save, "editor::Save");

// Keeps dispatching the application's events while it waits, because the state that `done` looks
// at changes only as those events are handled. The result is false when `ms` milliseconds pass
// first.
bool wait_for(App& app, const std::function<bool()>& done, int ms = 5000) {
  return testing::process_events_until(app, done, ms);
}
// For checks that something does not happen: there is no condition to wait for, so events are
// handled for a fixed time and the state is compared afterwards.
void pump(App& app, int ms) { testing::process_events_for(app, ms); }

// Each channel may differ by at most 7, so a red of 0xd0 (208) matches 201 to 215. Alpha is not
// compared.
bool near_colour(QRgb pixel, QRgb want) {
  return std::abs(qRed(pixel) - qRed(want)) < 8 && std::abs(qGreen(pixel) - qGreen(want)) < 8 &&
         std::abs(qBlue(pixel) - qBlue(want)) < 8;
}

// These two must stay equal to the colours open_bar paints with, rgb(0xd04040) and rgb(0x40a040);
// the screenshot checks find the bar and its button by them.
constexpr QRgb kBar = 0xffd04040;
constexpr QRgb kButton = 0xff40a040;

// One sway serves the whole suite, while each test gets its own application and environment. What
// a test changes in the compositor itself, such as the output scale, therefore has to be put back
// before the next test.
class LayerSurfaceOnSway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sway().start(); }
  static void TearDownTestSuite() { sway().stop(); }
  // A function-local static is built on first use, so the suite's set-up, the tests and the
  // tear-down all reach the same instance.
  static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway>& sway() {
    static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway> fixture;
    return fixture;
  }

  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so the bodies may use
    // sway() without asking again.
    if (!sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    // Set before a test opens its first window, so that the window goes to this sway and not to
    // the desktop the tests were started from.
    env_ = std::make_unique<tavrin_testing::ScopedEnv>("WAYLAND_DISPLAY", sway()->socket().c_str());
  }

  support::EnvOverrides client_env() const { return sway()->client_env(); }

  // Waits for the program to end, up to ten seconds, and handles no window events meanwhile. A
  // program that needs this client to respond while it runs has to be started as a ChildProcess
  // instead, as the key test does with wtype.
  std::expected<support::ProcessResult, support::ProcessError> run(const std::vector<std::string>& argv) {
    return support::run_process(argv, {client_env(), std::chrono::seconds(10)});
  }

  // The whole output as grim captures it.
  QImage screenshot(bool with_cursor = false) {
    // Every capture overwrites the same file.
    auto path = (sway()->runtime_dir() / "shot.png").string();
    auto r = with_cursor ? run({"grim", "-c", path}) : run({"grim", path});
    // Leaves before the file is read, so a failed capture yields a null image and not the previous
    // picture. Callers test isNull() and try again inside wait_for.
    if (!r || !r->success()) return {};
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  }

  // Sway puts its process id into the name of its IPC socket, so the socket is searched by prefix
  // in the runtime folder and passed with -s instead of being taken from the environment.
  std::expected<support::ProcessResult, support::ProcessError> swaymsg(std::vector<std::string> args) {
    std::string socket;
    for (auto& e : std::filesystem::directory_iterator(sway()->runtime_dir()))
      if (e.path().filename().string().starts_with("sway-ipc.")) socket = e.path().string();
    // The program and socket go in front of the caller's arguments: {"-t", "get_workspaces", "-r"}
    // is run as swaymsg -s SOCKET -t get_workspaces -r.
    args.insert(args.begin(), {"swaymsg", "-s", socket});
    return run(args);
  }

  // The rectangle sway leaves to windows on the output's workspace.
  std::optional<Bounds> workspace_area() {
    auto r = swaymsg({"-t", "get_workspaces", "-r"});
    if (!r || !r->success()) return std::nullopt;
    // With exceptions turned off, text that is not JSON gives a discarded value; that is not an
    // array, so the next line turns it into nullopt.
    auto spaces = nlohmann::json::parse(r->out, nullptr, false);
    if (!spaces.is_array() || spaces.empty()) return std::nullopt;
    // The first workspace listed stands for the output. Its rectangle is already reduced by the
    // exclusive zones, which is what the callers compare with the full height of the output.
    auto& rect = spaces[0]["rect"];
    return Bounds{{rect["x"].get<float>(), rect["y"].get<float>()},
                  {rect["width"].get<float>(), rect["height"].get<float>()}};
  }

  // A 60 px high surface along the bottom edge.
  static WindowOptions along_the_bottom(const char* scope, KeyboardInteractivity keyboard) {
    WindowOptions o;
    o.kind = WindowKind::LayerShell;
    // Only the height of 60 survives: being anchored to both left and right stretches the surface,
    // so its width becomes that of the output and not 400.
    o.bounds = {{0, 0}, {400, 60}};
    o.layer_shell.scope = scope;
    o.layer_shell.layer = Layer::Top;
    o.layer_shell.anchors = anchor::kBottom | anchor::kLeft | anchor::kRight;
    o.layer_shell.keyboard_interactivity = keyboard;
    return o;
  }

  // A bar along the bottom edge, 20 px above it, reserving its height; its
  // left 200 px are a button.
  Window& open_bar(const std::shared_ptr<int>& clicks, std::optional<FocusHandle> focus = std::nullopt,
                   std::shared_ptr<std::string> typed = nullptr) {
    // The keyboard is requested only when there is an element to focus. The pointer tests pass no
    // focus and so leave the keyboard alone.
    WindowOptions o = along_the_bottom(
        "tavrin-test-bar", focus ? KeyboardInteractivity::Exclusive : KeyboardInteractivity::None);
    // Sway adds the margin on the anchored edge to the zone, so 60 + 20 = 80 px are taken from the
    // workspace.
    o.layer_shell.exclusive_zone = 60;
    o.layer_shell.margins.bottom = 20;
    // Captures by value: the closure and the handlers made in it hold their own shares of `clicks`
    // and `typed`, so the counters stay valid as long as the window can call them.
    return h.app->open_window(o, [=](Window&, App&) -> AnyElement {
      auto root = div()
                      .id("root")
                      .size_full()
                      .bg(rgb(0xd04040))
                      .key_context("Editor")
                      .on_key_down([typed](const KeyDownEvent& e, Window&, App&) {
                        // `typed` is null for the tests that pass no text buffer, so it is checked
                        // before each use.
                        if (typed) *typed += e.keystroke.key_char;
                      });
      return std::move(root)
          .when_some(focus, [](StatefulDiv&& d, const FocusHandle& f) { return std::move(d).track_focus(f); })
          .child(div()
                     .id("button")
                     .absolute()
                     .left(px(0))
                     .top(px(0))
                     .w(px(200))
                     .h_full()
                     .bg(rgb(0x40a040))
                     .cursor_pointer()
                     .on_click([clicks](const ClickEvent&, Window&, App&) { ++*clicks; }));
    });
  }

  testing::InterfaceHarness h;
  // Declared after `h` and so destroyed before it: the old WAYLAND_DISPLAY is back before the
  // application goes.
  std::unique_ptr<tavrin_testing::ScopedEnv> env_;
};

TEST_F(LayerSurfaceOnSway, AppearsWhereItsAnchorsAndMarginsPutItAndReservesItsZone) {
  auto clicks = std::make_shared<int>(0);
  Window& bar = open_bar(clicks);
  ASSERT_TRUE(bar.is_layer_surface());
  // A layer surface is driven without a Qt window, so there is no QWindow behind it; the fallback
  // tests check the opposite.
  EXPECT_EQ(bar.platform()->qwindow(), nullptr);
  // The display is known only once the compositor has reported it, and the next line dereferences
  // it.
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0 && bar.display().has_value(); }));
  const auto output = bar.display()->bounds;
  // Guarantees that w / 2 lies to the right of the 200 px button, so the samples taken there see
  // the bar's own colour.
  ASSERT_GT(output.size.width, 400);
  // Stretched between the left and right anchors.
  EXPECT_EQ(bar.viewport_size(), (Size{output.size.width, 60}));
  // The top edge is 60 px of height plus 20 px of margin above the bottom of the output. On an
  // output 720 px high that would be y = 640.
  EXPECT_EQ(bar.bounds(), (Bounds{{0, output.size.height - 80}, {output.size.width, 60}}));

  const int w = static_cast<int>(output.size.width), ht = static_cast<int>(output.size.height);
  QImage shot;
  // A painted frame is not yet a frame on the screen, so captures are repeated until the bar
  // shows. Row ht - 50 is the middle of the bar, which covers rows ht - 80 to ht - 21.
  ASSERT_TRUE(wait_for(*h.app, [&] {
    shot = screenshot();
    return !shot.isNull() && near_colour(shot.pixel(w / 2, ht - 50), kBar);
  })) << "the bar never showed at the bottom of the screenshot";
  ASSERT_EQ(shot.width(), w);
  EXPECT_TRUE(near_colour(shot.pixel(100, ht - 50), kButton));
  // One row below the top edge in the last column, and on the next line the bottom row in the
  // first column: together they show that the bar reaches its corners.
  EXPECT_TRUE(near_colour(shot.pixel(w - 1, ht - 79), kBar));
  EXPECT_TRUE(near_colour(shot.pixel(0, ht - 21), kButton));
  // Nothing of it in the bottom margin or above it.
  EXPECT_FALSE(near_colour(shot.pixel(w / 2, ht - 10), kBar));
  // Five rows above the bar's top edge at ht - 80.
  EXPECT_FALSE(near_colour(shot.pixel(w / 2, ht - 85), kBar));

  // Windows get the rest: the zone and the margin below it are reserved.
  auto area = workspace_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->size.height, output.size.height - 80);
  EXPECT_EQ(area->origin.y, 0);
}

TEST_F(LayerSurfaceOnSway, TakesClicksInItsInputRegionAndLetsThemThroughElsewhere) {
  auto clicks = std::make_shared<int>(0);
  // Positions of the presses that reach the background surface, in its own coordinates.
  auto below = std::make_shared<std::vector<Point>>();
  WindowOptions back;
  back.kind = WindowKind::LayerShell;
  back.layer_shell.scope = "tavrin-test-background";
  back.layer_shell.layer = Layer::Background;
  back.layer_shell.anchors = anchor::kTop | anchor::kBottom | anchor::kLeft | anchor::kRight;
  // Under the bar too, not only in the area the bar leaves to others.
  back.layer_shell.exclusive_zone = -1;
  Window& background = h.app->open_window(back, [below](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0x202020))
        .on_mouse_down(MouseButton::Left,
                       [below](const MouseDownEvent& e, Window&, App&) { below->push_back(e.position); });
  });
  Window& bar = open_bar(clicks);
  ASSERT_TRUE(background.is_layer_surface());
  // Both surfaces must have painted before the pointer moves, or a click could miss one simply
  // because it is not there yet.
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0 && background.frame_count() > 0; }));
  // Given in the bar's own coordinates, this is exactly the button's rectangle; the rest of the
  // bar stays visible but takes no pointer input.
  bar.set_input_region(std::vector<Bounds>{{{0, 0}, {200, 60}}});
  const auto output = bar.display()->bounds;
  const auto w = static_cast<std::uint32_t>(output.size.width),
             ht = static_cast<std::uint32_t>(output.size.height);

  auto pointer = tavrin_testing::VirtualPointer::connect(sway()->socket());
  ASSERT_TRUE(pointer) << pointer.error();
  // Inside the region: the button under it is clicked.
  ASSERT_TRUE((*pointer)->move_to(100, ht - 50, w, ht));
  // The bar's top is at ht - 80, so output row ht - 50 is its row 30. Waiting for the position
  // makes sure the motion has arrived before the button is pressed.
  ASSERT_TRUE(wait_for(*h.app,
                       [&] {
                         return bar.mouse_position() == Point{100, 30};
                       }))
      << "the bar never saw the pointer; it is at " << bar.mouse_position().x << ","
      << bar.mouse_position().y;
  ASSERT_TRUE((*pointer)->click());
  EXPECT_TRUE(wait_for(*h.app, [&] { return *clicks == 1; }));
  EXPECT_TRUE(below->empty());

  // Over the bar but outside the region: the click reaches the surface below.
  ASSERT_TRUE((*pointer)->move_to(w / 2, ht - 50, w, ht));
  ASSERT_TRUE((*pointer)->click());
  ASSERT_TRUE(wait_for(*h.app, [&] { return !below->empty(); })) << "the click did not pass through";
  // The background covers the whole output from its origin, so its local position equals the
  // output position the pointer was sent to.
  EXPECT_EQ(below->front(), (Point{static_cast<float>(w / 2), static_cast<float>(ht - 50)}));
  // Leaves time for a click wrongly delivered to the bar to arrive before the count is compared.
  pump(*h.app, 100);
  EXPECT_EQ(*clicks, 1);

  // No region again: the whole bar takes clicks.
  bar.set_input_region(std::nullopt);
  // Lets the changed region reach the compositor before the next click, which would otherwise
  // still be judged by the old one.
  pump(*h.app, 100);
  ASSERT_TRUE((*pointer)->move_to(w / 2 + 10, ht - 40, w, ht));
  ASSERT_TRUE((*pointer)->click());
  pump(*h.app, 300);
  // This point is on the bar but outside the button, so `clicks` would not show the press. The
  // evidence is that the background has received no second one.
  EXPECT_EQ(below->size(), 1u);
}

TEST_F(LayerSurfaceOnSway, TypedKeysReachTheFocusedElementAndItsBindings) {
  auto clicks = std::make_shared<int>(0);
  auto typed = std::make_shared<std::string>();
  auto saves = std::make_shared<int>(0);
  // The binding applies in the "Editor" context, so it fires only if the keys are dispatched
  // through the focused root of the bar.
  h.app->bind_keys({KeyBinding("ctrl-s", Save{}, "Editor")});
  h.app->on_action<Save>([saves](const Save&, App&) { ++*saves; });
  FocusHandle focus = h.app->focus_handle();
  Window& bar = open_bar(clicks, focus, typed);
  focus.focus(bar);
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0; }));

  // wtype runs while this loop keeps dispatching, so the keyboard the
  // compositor announces is bound before the keys come.
  auto type = [&](std::vector<std::string> argv) {
    support::ChildProcess::Options o;
    o.env = client_env();
    auto child = support::ChildProcess::start(argv, o);
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE(wait_for(
        *h.app, [&] { return !child->running(); }, 10000))
        << "wtype did not finish";
  };
  std::vector<std::string> seen;
  // The interceptor stays active as long as `sub` holds the subscription; assigning an empty one
  // further down ends it.
  auto sub = h.app->intercept_keystrokes(
      [&](const InterceptedKey& k, Window&, App&) { seen.push_back(testing::describe(k)); });
  // The -s 300 makes wtype wait 300 ms before it types, which gives this client time to bind the
  // new keyboard.
  type({"wtype", "-s", "300", "hello"});
  EXPECT_TRUE(wait_for(*h.app, [&] { return *typed == "hello"; })) << "typed: " << *typed;
  // The last release can come after the text is complete.
  EXPECT_TRUE(wait_for(*h.app, [&] { return !seen.empty() && seen.back() == "up o"; }))
      << ::testing::PrintToString(seen);
  // Cleared only after the release of "o" has been seen; a late release would otherwise become the
  // first entry of the next sequence.
  seen.clear();
  type({"wtype", "-s", "300", "-M", "ctrl", "s", "-m", "ctrl"});
  EXPECT_TRUE(wait_for(*h.app, [&] { return *saves == 1; }));
  // ctrl-s is consumed as a command and must not add an "s" to the text.
  EXPECT_EQ(*typed, "hello");
  // The interceptor saw the change of modifiers, the press and the release.
  EXPECT_TRUE(wait_for(*h.app, [&] { return seen.size() >= 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"mods ctrl-", "down ctrl-s", "up ctrl-s", "mods "}));
  sub = {};

  // A key held past the compositor's repeat delay (600 ms here) repeats
  // until it is let go.
  typed->clear();
  // -P presses and -p releases. The key is down for 800 ms, longer than the 600 ms delay, so at
  // least one repeat must follow the first "x".
  type({"wtype", "-s", "300", "-P", "x", "-s", "800", "-p", "x"});
  pump(*h.app, 200);
  EXPECT_GE(typed->size(), 2u) << *typed;
  EXPECT_EQ(*typed, std::string(typed->size(), 'x'));
  // The key is up by now, so a length that still grows during the next 300 ms would mean that the
  // repeat was not stopped.
  const auto after = typed->size();
  pump(*h.app, 300);
  EXPECT_EQ(typed->size(), after);
}

// The compositor's input method composes into a text field of a layer
// surface: it hears the text around the caret (without what is being
// composed), its preedit shows marked, its commits and deletions land in the
// text, and it stops when the field loses the focus.
TEST_F(LayerSurfaceOnSway, ATextFieldComposesThroughTheCompositorsInputMethod) {
  auto im = tavrin_testing::InputMethod::connect(sway()->socket());
  ASSERT_TRUE(im) << im.error();
  h.app->set_global(theme::Theme::for_appearance(false));
  ui::text_input::bind_keys(*h.app);
  auto input = h.app->new_entity<ui::text_input::TextInput>(ui::text_input::TextInput(*h.app));
  input.update(*h.app, [](ui::text_input::TextInput& t, Context<ui::text_input::TextInput>& cx) {
    t.set_text("Hello ", cx);
  });
  auto& w = h.app->open_window(along_the_bottom("tavrin-test-field", KeyboardInteractivity::Exclusive),
                               [input](Window&, App&) -> AnyElement {
                                 return div()
                                     .size_full()
                                     .p(px(10))
                                     .bg(rgb(0xffffff))
                                     .text_size(px(16))
                                     .line_height(px(20))
                                     .child(view(input));
                               });
  ASSERT_TRUE(wait_for(*h.app, [&] { return w.frame_count() > 0; }));
  input.read(*h.app).focus.focus(w);
  w.draw();
  // A reference into the entity, which `input` keeps alive, so the later checks see the field's
  // current state without fetching it again.
  const auto& t = input.read(*h.app);
  // Reads the input method's side anew on each call, so a wait_for condition that uses it sees
  // fresh state every time round.
  auto told = [&]() -> const tavrin_testing::InputMethod::Told& { return (*im)->read(); };
  auto content = [&] { return "content \"" + t.content + "\", told \"" + told().surrounding + "\""; };

  ASSERT_TRUE(wait_for(*h.app, [&] { return told().active && told().surrounding == "Hello "; })) << content();
  // Offsets count bytes. "Hello " has six, and with nothing selected the cursor and the anchor
  // agree.
  EXPECT_EQ(told().cursor, 6u);
  EXPECT_EQ(told().anchor, 6u);

  ASSERT_TRUE((*im)->send({.preedit = "ni", .preedit_cursor = 2}));
  ASSERT_TRUE(wait_for(*h.app, [&] { return t.content == "Hello ni" && t.marked_range; })) << content();
  // The two bytes of "ni" follow the six of "Hello ", so 6 to 8 is marked, and the preedit cursor
  // of 2 puts the caret at 6 + 2 = 8.
  EXPECT_EQ(*t.marked_range, (ui::text_input::Range{6, 8}));
  EXPECT_EQ(t.selected_range, (ui::text_input::Range{8, 8}));

  // The commit takes the preedit's place; what was composed is never told
  // back as text.
  ASSERT_TRUE((*im)->send({.commit = "\u4f60\u597d"}));
  ASSERT_TRUE(wait_for(*h.app, [&] {
    return t.content == "Hello \u4f60\u597d" && !t.marked_range && told().surrounding == t.content;
  })) << content();
  // Each of the two committed characters takes three bytes in UTF-8: 6 + 2 * 3 = 12.
  EXPECT_EQ(told().cursor, 12u);

  // Deleting the six bytes before the caret and committing in their place.
  ASSERT_TRUE((*im)->send({.delete_before = 6, .commit = "\u4e16\u754c"}));
  ASSERT_TRUE(wait_for(*h.app, [&] {
    return t.content == "Hello \u4e16\u754c" && told().surrounding == t.content;
  })) << content();

  // The field losing the focus stops the input method.
  ASSERT_TRUE((*im)->send({.preedit = "ma", .preedit_cursor = 2}));
  // The focus is taken away only once a composition is under way, so the test covers a field that
  // is left in the middle of composing.
  ASSERT_TRUE(wait_for(*h.app, [&] { return t.marked_range.has_value(); })) << content();
  w.blur();
  w.draw();
  EXPECT_TRUE(wait_for(*h.app, [&] { return !told().active; })) << content();
}

TEST_F(LayerSurfaceOnSway, ClosingTheWindowRemovesTheSurface) {
  auto clicks = std::make_shared<int>(0);
  Window& bar = open_bar(clicks);
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0; }));
  // A copy, taken while the window exists; `bar` is not used again after close_window.
  const auto output = bar.display()->bounds;
  const int w = static_cast<int>(output.size.width), ht = static_cast<int>(output.size.height);
  // The bar has to be seen first, or its absence after closing would prove nothing.
  ASSERT_TRUE(wait_for(*h.app, [&] {
    auto shot = screenshot();
    return !shot.isNull() && near_colour(shot.pixel(w / 2, ht - 50), kBar);
  }));
  h.app->close_window(bar);
  h.app->run_until_idle();
  EXPECT_TRUE(h.app->windows().empty());
  EXPECT_TRUE(wait_for(*h.app, [&] {
    auto shot = screenshot();
    return !shot.isNull() && !near_colour(shot.pixel(w / 2, ht - 50), kBar);
  }));
  auto area = workspace_area();
  ASSERT_TRUE(area);
  // The full height is back: closing has also released the 80 px that were reserved.
  EXPECT_EQ(area->size.height, output.size.height);
}

// The cursors the client asks for, as libwayland logs its requests
// ("wl_pointer@10.set_cursor(6, wl_surface@15, 8, 5)"): its standard error
// goes to a file while this lives. (Headless sway draws no cursor into
// screenshots.)
class RequestLog {
 public:
  // libwayland looks at WAYLAND_DEBUG when a client connects, so the log has to be created before
  // the test opens its window.
  explicit RequestLog(std::filesystem::path path) : path_(std::move(path)), env_("WAYLAND_DEBUG", "client") {
    // Text still buffered belongs to the old standard error and is written out before descriptor 2
    // is switched; restore() does the same in the other direction.
    std::fflush(stderr);
    // Keeps the original standard error open under another number so that restore() can put it
    // back.
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~RequestLog() { restore(); }
  // May be called early by the test and again by the destructor: the first call sets saved_ to -1
  // and later ones return at once.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  // The hotspots of the set_cursor requests that name a cursor surface.
  std::vector<std::pair<int, int>> cursors() {
    std::fflush(stderr);
    std::vector<std::pair<int, int>> out;
    std::ifstream in(path_);
    // "->" marks requests this client sends. A set_cursor without a surface, which hides the
    // cursor, does not match; for the line quoted above the class, the groups give 8 and 5.
    std::regex request(R"(-> wl_pointer@\d+\.set_cursor\(\d+, wl_surface@\d+, (-?\d+), (-?\d+)\))");
    // The file is read from its start each time, so a later result contains the earlier ones and
    // its last entry is the newest cursor.
    for (std::string line; std::getline(in, line);)
      if (std::smatch m; std::regex_search(line, m, request))
        out.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    return out;
  }

 private:
  std::filesystem::path path_;
  tavrin_testing::ScopedEnv env_;
  int saved_ = -1;
};

TEST_F(LayerSurfaceOnSway, ShowsTheCursorOfTheElementUnderThePointer) {
  RequestLog requests(sway()->runtime_dir() / "requests.log");
  auto clicks = std::make_shared<int>(0);
  Window& bar = open_bar(clicks);
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0 && bar.display().has_value(); }));
  const auto output = bar.display()->bounds;
  const auto w = static_cast<std::uint32_t>(output.size.width),
             ht = static_cast<std::uint32_t>(output.size.height);
  auto pointer = tavrin_testing::VirtualPointer::connect(sway()->socket());
  ASSERT_TRUE(pointer) << pointer.error();

  ASSERT_TRUE((*pointer)->move_to(w / 2, ht - 50, w, ht));
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.mouse_position().x == static_cast<float>(w / 2); }));
  pump(*h.app, 100);
  // The three snapshots are compared by size, to show that a new request was sent, and by last
  // entry, to show which cursor it asked for.
  const auto over_bar = requests.cursors();
  ASSERT_TRUE((*pointer)->move_to(100, ht - 50, w, ht));
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.cursor_style() == CursorStyle::PointingHand; }));
  pump(*h.app, 100);
  const auto over_button = requests.cursors();
  ASSERT_TRUE((*pointer)->move_to(w / 2, ht - 50, w, ht));
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.cursor_style() == CursorStyle::Arrow; }));
  pump(*h.app, 100);
  const auto back = requests.cursors();
  // Standard error is back in place before the checks, so their output cannot end up in the log
  // file.
  requests.restore();

  // Entering shows the arrow; the button's hand has another hotspot; leaving
  // the button shows the arrow again.
  ASSERT_FALSE(over_bar.empty()) << "no cursor was set on entering";
  ASSERT_GT(over_button.size(), over_bar.size());
  EXPECT_NE(over_button.back(), over_bar.back());
  ASSERT_GT(back.size(), over_button.size());
  EXPECT_EQ(back.back(), over_bar.back());
}

TEST_F(LayerSurfaceOnSway, FollowsTheOutputScale) {
  auto clicks = std::make_shared<int>(0);
  Window& bar = open_bar(clicks);
  ASSERT_TRUE(wait_for(*h.app, [&] { return bar.frame_count() > 0 && bar.display().has_value(); }));
  const auto device = bar.display()->bounds.size;
  // At scale 1 logical and device pixels are the same, so `device` can serve below as the size of
  // the screenshot.
  ASSERT_EQ(bar.scale_factor(), 1);
  // The output's new scale is a display change for the surface on it.
  std::vector<float> displays_seen;
  auto sub = bar.on_display_changed([&](Window& w, App&) { displays_seen.push_back(w.scale_factor()); });
  // The "*" addresses every output, so the test need not know the name of the headless one.
  auto set_scale = [&](const char* scale) {
    auto r = swaymsg({"output", "*", "scale", scale});
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message);
  };
  set_scale("2");
  EXPECT_TRUE(wait_for(*h.app,
                       [&] {
                         // The output keeps its pixels, so its logical width halves, while the bar
                         // keeps its logical height of 60.
                         return bar.scale_factor() == 2 && bar.viewport_size() == Size{device.width / 2, 60};
                       }))
      << "scale " << bar.scale_factor() << ", width " << bar.viewport_size().width;
  EXPECT_TRUE(wait_for(*h.app, [&] { return !displays_seen.empty() && displays_seen.back() == 2; }));
  // Painted at device pixels: 60 logical pixels are 120 on the screen.
  const int w = static_cast<int>(device.width), ht = static_cast<int>(device.height);
  // At scale 2 the margin takes 40 px and the bar rows ht - 160 to ht - 41. Row ht - 150 lies in
  // the bar only at the new scale, column 390 is inside a button now 400 px wide, and row ht - 30
  // is in the margin.
  EXPECT_TRUE(wait_for(*h.app, [&] {
    auto shot = screenshot();
    return !shot.isNull() && shot.width() == w && near_colour(shot.pixel(w / 2, ht - 40 - 110), kBar) &&
           near_colour(shot.pixel(390, ht - 100), kButton) && !near_colour(shot.pixel(w / 2, ht - 30), kBar);
  }));
  // The next tests use the same sway and expect scale 1.
  set_scale("1");
  EXPECT_TRUE(wait_for(*h.app, [&] { return bar.scale_factor() == 1; }));
}

// Unlike the sway suite, each test starts a weston of its own.
class LayerSurfaceOnWeston : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tavrin_testing::HeadlessWeston::unavailable()) GTEST_SKIP() << *why;
    auto w = tavrin_testing::HeadlessWeston::start();
    ASSERT_TRUE(w) << w.error();
    weston_ = std::move(*w);
    env_ = std::make_unique<tavrin_testing::ScopedEnv>("WAYLAND_DISPLAY", weston_->socket().c_str());
  }
  // A panel along the bottom that does not take the focus.
  static WindowOptions panel() {
    WindowOptions o;
    o.kind = WindowKind::LayerShell;
    o.bounds = {{40, 50}, {300, 80}};
    // Shows up in the fallback as the WindowDoesNotAcceptFocus flag.
    o.focus = false;
    o.layer_shell.scope = "tavrin-recording-panel";
    o.layer_shell.anchors = anchor::kBottom;
    return o;
  }
  std::unique_ptr<tavrin_testing::HeadlessWeston> weston_;
  std::unique_ptr<tavrin_testing::ScopedEnv> env_;
  // Declared last and so destroyed first: the application closes its windows while weston is still
  // running.
  testing::InterfaceHarness h;
};

TEST_F(LayerSurfaceOnWeston, FallsBackToAFramelessPopUpAndSaysSo) {
  // Created before the window opens, because the warning is logged during the opening.
  support::log::Capture capture(spdlog::level::info);
  WindowOptions o = panel();
  Window& w =
      h.app->open_window(o, [](Window&, App&) -> AnyElement { return div().size_full().bg(rgb(0x336699)); });
  EXPECT_FALSE(w.is_layer_surface());
  QWindow* qw = w.platform()->qwindow();
  ASSERT_NE(qw, nullptr);
  EXPECT_TRUE(qw->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(qw->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(qw->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
  // The pop-up takes the requested bounds as they are; the bottom anchor has no effect on it.
  EXPECT_EQ(w.bounds(), (Bounds{{40, 50}, {300, 80}}));
  auto lines = capture.records_for("tavrin::framework::window");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].message,
            "the compositor has no layer shell (the compositor offers no zwlr_layer_shell_v1); the surface "
            "\"tavrin-recording-panel\" opens as a pop-up window instead");
}

TEST_F(LayerSurfaceOnWeston, ARefusalIsReportedToWhoeverAskedNotToFallBack) {
  support::log::Capture capture(spdlog::level::info);
  WindowOptions o = panel();
  auto root = [](Window&, App&) -> AnyElement { return div().size_full(); };
  // Returns the refusal as an error where open_window would log a warning and fall back. No window
  // is left behind, and nothing is logged.
  auto refused = h.app->try_open_window(o, root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OpenWindowError::Kind::NoLayerShell);
  EXPECT_EQ(refused.error().message, "the compositor offers no zwlr_layer_shell_v1");
  EXPECT_TRUE(h.app->windows().empty());
  EXPECT_TRUE(capture.records_for("tavrin::framework::window").empty());
  // The caller then asks for a pop-up, which opens.
  o.kind = WindowKind::PopUp;
  // The same options with only the kind changed, so a caller can retry without building them
  // again.
  auto popup = h.app->try_open_window(o, root);
  ASSERT_TRUE(popup);
  EXPECT_NE((*popup)->platform()->qwindow(), nullptr);
  EXPECT_EQ(h.app->windows().size(), 1u);
}

TEST(LayerSurfaceWithoutWayland, FallsBackWhenThereIsNoCompositor) {
  testing::InterfaceHarness h;
  tavrin_testing::ScopedEnv env("WAYLAND_DISPLAY", "");
  support::log::Capture capture(spdlog::level::info);
  WindowOptions o;
  o.kind = WindowKind::LayerShell;
  o.layer_shell.scope = "tavrin-test";
  Window& w = h.app->open_window(o, [](Window&, App&) -> AnyElement { return div(); });
  EXPECT_FALSE(w.is_layer_surface());
  ASSERT_NE(w.platform()->qwindow(), nullptr);
  auto lines = capture.records_for("tavrin::framework::window");
  ASSERT_EQ(lines.size(), 1u);
  // Only the reason in brackets is compared here; the full wording of the warning is checked in
  // the weston test.
  EXPECT_NE(lines[0].message.find("(no Wayland display)"), std::string::npos) << lines[0].message;
}

}  // namespace
}  // namespace tavrin::framework
