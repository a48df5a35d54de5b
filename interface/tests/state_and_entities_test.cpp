/*
 * Drives the interface framework through a test window, a clock moved by hand and, where threads
 * matter, the real event loop. Drawing a frame runs the root closure again, and state kept under
 * element ids carries over from one frame to the next; entities, tasks and timers reach the window
 * or the test through the App. Most of these pieces follow one ownership rule: a task, timer or
 * subscription ends when its handle is dropped, unless it was detached. Closures that outlive a
 * statement therefore capture shared pointers or locals declared before the harness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "interface/framework/application.h"
#include "interface/theme/motion.h"
#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

using namespace std::chrono_literals;

// Starts at 0, so a count of 1 after an increment means the state was newly made.
struct Counter {
  int value = 0;
};

TEST(ElementState, SurvivesFramesAndIsDroppedWithItsElement) {
  testing::InterfaceHarness h;
  auto show = std::make_shared<bool>(true);
  auto seen = std::make_shared<std::vector<int>>();
  // The shared pointers are captured by value, so the root closure owns what it reads and the test
  // can still flip `show` between frames.
  auto& w = h.open({100, 100}, [=](Window& win, App&) -> AnyElement {
    auto root = div();
    if (*show)
      root.add_child(div().id("counter").child(canvas(
          [seen, &win](Bounds, Window&, App&) {
            // Asked for while the canvas is drawn inside "counter", which places the state under
            // that element's id.
            auto c = win.element_state<Counter>("count");
            seen->push_back(++c->value);
          },
          nullptr)));
    return root;
  });
  w.draw();
  w.draw();
  // Three frames: the one drawn on opening and the two explicit draws.
  EXPECT_EQ(*seen, (std::vector<int>{1, 2, 3}));
  *show = false;
  w.draw();
  *show = true;
  w.draw();
  EXPECT_EQ(seen->back(), 1);  // a frame without the element dropped its state
}

TEST(ElementState, StatesOfDifferentTypesUnderOneIdKeepEachOther) {
  // A button and the element that scales it both keep state under the
  // button's id; neither may replace the other's from frame to frame.
  testing::InterfaceHarness h;
  // Same layout as Counter on purpose: only the type tells the two states apart, so the lookup has
  // to use it along with the id.
  struct Other {
    int value = 0;
  };
  auto& w = h.open({100, 100}, [](Window& win, App&) -> AnyElement {
    return div().child(canvas(
        [&win](Bounds, Window&, App&) {
          win.element_state<Counter>("same")->value += 1;
          // Steps of 1 and 10 make a mix-up visible: after three frames the values must be 3 and
          // 30, while shared storage would break the tenfold ratio.
          win.element_state<Other>("same")->value += 10;
        },
        nullptr));
  });
  for (int frame = 0; frame < 3; ++frame) {
    w.refresh();
    w.draw();
  }
  // Kept across every frame drawn: one step of each per frame.
  const int counted = w.with_element_state<Counter>("same", [](Counter& c) { return c.value; });
  // At least 3, not exactly, because opening the window draws too.
  EXPECT_GE(counted, 3);
  EXPECT_EQ(w.with_element_state<Other>("same", [](Other& o) { return o.value; }), 10 * counted);
}

TEST(ElementState, SameIdUnderDifferentParentsIsSeparate) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 100}, [](Window& win, App&) -> AnyElement {
    auto make = [&win](const char* parent) {
      return div().id(parent).child(div().id("x").child(
          canvas([&win](Bounds, Window&, App&) { win.element_state<Counter>("n")->value += 1; }, nullptr)));
    };
    return div().child(make("a")).child(make("b"));
  });
  w.draw();
  // The paths a/x/n and b/x/n each get a state of their own, though the last two ids are equal.
  EXPECT_EQ(w.element_state_count(), 2u);
  // Outside a frame the state is made on first use and found again by the next call, hence 1 and
  // then 2.
  EXPECT_EQ(w.with_element_state<Counter>("free", [](Counter& c) { return ++c.value; }), 1);
  EXPECT_EQ(w.with_element_state<Counter>("free", [](Counter& c) { return ++c.value; }), 2);
}

TEST(ElementAnimation, AdvancesWithTheClockAndStopsAskingForFrames) {
  testing::InterfaceHarness h;
  auto widths = std::make_shared<std::vector<float>>();
  auto& w = h.open({200, 100}, [=](Window&, App&) -> AnyElement {
    return div().child(with_animation("grow", Animation::with_duration(200ms, theme::motion::ease_in_out),
                                      [widths](float delta) -> AnyElement {
                                        widths->push_back(delta);
                                        return div().id("bar").h(px(10)).w(px(100 * delta));
                                      }));
  });
  EXPECT_TRUE(w.needs_draw());
  EXPECT_EQ(w.bounds_of("root/s:grow/s:bar")->size.width, 0);
  // Halfway through 200 ms the symmetric easing gives 0.5, so the bar is 100 * 0.5 = 50 px wide.
  h.app->advance_clock(100ms);
  w.draw();
  EXPECT_NEAR(w.bounds_of("root/s:grow/s:bar")->size.width, 50, 0.01);
  // The clock now stands at 250 ms, past the end. Progress is held at 1, so the bar is exactly 100
  // px, and no further frame is asked for.
  h.app->advance_clock(150ms);
  w.draw();
  EXPECT_EQ(w.bounds_of("root/s:grow/s:bar")->size.width, 100);
  EXPECT_FALSE(w.needs_draw());
}

TEST(ElementAnimation, SpringSettlesAtOne) {
  Spring s{170, 26, 1};
  EXPECT_EQ(s.position(0), 0);
  EXPECT_GT(s.position(0.1f), 0.3f);
  auto a = Animation::with_spring(s);
  // progress() returns the value and whether the animation is over. Once over, the value is
  // exactly 1 and not merely close to it, so nothing is left slightly short of its target.
  auto [late, done] = a.progress(3.0);
  EXPECT_TRUE(done);
  EXPECT_EQ(late, 1);
  EXPECT_FALSE(a.progress(0.05).second);
  // Read as stiffness, damping and mass, 20 equals 2 * sqrt(100 * 1), the critical damping at
  // which a spring released at rest doesn't overshoot. The small margin below allows for float
  // rounding.
  Spring critical{100, 20, 1};
  for (float t = 0; t < 2; t += 0.01f) EXPECT_LE(critical.position(t), 1.0001f);
}

struct Model {
  int value = 0;
};
struct Changed {
  int to;
};

// Holds the model strongly, so the model lives at least as long as the view. The test leaves
// `observing` empty, so a change in the model does not reach the view by itself.
struct CounterView {
  Entity<Model> model;
  Subscription observing;
  AnyElement render(Window&, Context<CounterView>& cx) {
    return div().child(text(std::to_string(model.read(cx.app()).value)));
  }
};

TEST(Entities, NotifyRedrawsWindowsThatShowedTheViewAndObserversRun) {
  testing::InterfaceHarness h;
  auto model = h.app->new_entity<Model>();
  auto view_entity = h.app->new_entity<CounterView>(CounterView{model, {}});
  // The root closure copies the view's handle and so keeps the view alive for as long as the
  // window has that closure.
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement { return view(view_entity); });
  EXPECT_FALSE(w.needs_draw());
  int observed = 0;
  auto obs = h.app->observe(model, [&](App&) { ++observed; });
  std::vector<int> events;
  auto sub = h.app->subscribe<Changed>(model, std::function<void(App&, const Changed&)>(
                                                  [&](App&, const Changed& c) { events.push_back(c.to); }));
  model.update(*h.app, [&](Model& m, Context<Model>& cx) {
    m.value = 5;
    cx.notify();
    cx.emit(Changed{5});
    EXPECT_EQ(observed, 0);  // delivered once the update ends
  });
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(events, (std::vector<int>{5}));
  EXPECT_FALSE(w.needs_draw());  // the model itself was not drawn; its view was
  // Notifying the view, unlike notifying its model, marks the window that drew it as needing a new
  // frame.
  view_entity.update(*h.app, [](CounterView&, Context<CounterView>& cx) { cx.notify(); });
  EXPECT_TRUE(w.needs_draw());
  // Both subscriptions end before the next update, so its notify and its event must leave the
  // counts as they were.
  obs.reset();
  sub.reset();
  model.update(*h.app, [](Model&, Context<Model>& cx) {
    cx.notify();
    cx.emit(Changed{6});
  });
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(events.size(), 1u);
  auto weak = model.downgrade();
  // Drops the test's own strong handles; the weak one taken just before can then tell whether
  // something else still holds the model.
  model = {};
  view_entity = {};
  h.app->windows().front()->draw();
  EXPECT_TRUE(weak.upgrade());  // the window's root still holds the view, which holds the model
}

// The counter is taken by value, so the coroutine's frame shares its ownership across the sleeps.
// The App is only referenced and must outlive the task.
Task<int> add_later(App& app, int a, int b, std::shared_ptr<int> steps) {
  co_await sleep(app, 100ms);
  ++*steps;
  co_await sleep(app, 100ms);
  ++*steps;
  co_return a + b;
}

Task<void> outer(App& app, std::shared_ptr<int> result, std::shared_ptr<int> steps) {
  *result = co_await add_later(app, 2, 3, steps);
}

TEST(Tasks, RunOnTheClockAndStopWhenDropped) {
  testing::InterfaceHarness h;
  auto result = std::make_shared<int>(0), steps = std::make_shared<int>(0);
  // The task has to be kept in a variable: dropping it would stop the work. Its two 100 ms sleeps
  // run one after the other, so it needs both advances below to finish.
  auto t = outer(*h.app, result, steps);
  EXPECT_FALSE(t.done());
  h.app->advance_clock(100ms);
  EXPECT_EQ(*steps, 1);
  h.app->advance_clock(100ms);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(*result, 5);

  auto steps2 = std::make_shared<int>(0);
  { auto dropped = add_later(*h.app, 1, 1, steps2); }
  h.app->advance_clock(1s);
  EXPECT_EQ(*steps2, 0);

  auto steps3 = std::make_shared<int>(0);
  // Detaching lets the task run on without a handle. The second sleep is set only once the first
  // has ended, so the clock is advanced twice to leave room for it.
  add_later(*h.app, 1, 1, steps3).detach();
  h.app->advance_clock(1s);
  h.app->advance_clock(1s);
  EXPECT_EQ(*steps3, 2);
}

TEST(Executor, ClosuresPostedFromOtherThreadsRunOnTheInterfaceThread) {
  testing::InterfaceHarness h;
  // Needs no lock, although four threads post: the closures that append to it run on the interface
  // thread alone.
  std::vector<std::thread::id> ran;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) h.app->post([&] { ran.push_back(std::this_thread::get_id()); });
    });
  // Joining first means that all 4 * 25 = 100 closures are queued before the loop is run until
  // idle.
  for (auto& t : threads) t.join();
  h.app->run_until_idle();
  ASSERT_EQ(ran.size(), 100u);
  for (auto id : ran) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Executor, BackgroundWorkRunsOffTheInterfaceThreadAndAnswersOnIt) {
  testing::InterfaceHarness h;
  const auto here = std::this_thread::get_id();
  std::vector<std::pair<std::thread::id, std::thread::id>> answers;  // worker, answer
  for (int i = 0; i < 8; ++i)
    h.app->spawn_background(
        [] { return std::this_thread::get_id(); },
        [&](std::thread::id worker) { answers.emplace_back(worker, std::this_thread::get_id()); });
  // Still 8 even if some workers have finished, because a job counts until its answer is
  // delivered, and no events have been processed yet.
  EXPECT_EQ(h.app->background_jobs(), 8u);
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return answers.size() == 8; }));
  for (auto [worker, answer] : answers) {
    EXPECT_NE(worker, here);
    EXPECT_EQ(answer, here);
  }
}

TEST(Executor, AnAppThatEndsWaitsForItsBackgroundWorkAndDropsTheAnswer) {
  // Atomic because the work sets `finished` on another thread. Both are declared outside the inner
  // block so that they outlive the harness.
  std::atomic<bool> finished = false, answered = false;
  {
    testing::InterfaceHarness h;
    h.app->spawn_background(
        [&] {
          std::this_thread::sleep_for(100ms);
          finished = true;
          return 0;
        },
        [&](int) { answered = true; });
  }
  EXPECT_TRUE(finished);
  // Gives an answer that was wrongly left in the queue the chance to run, so that the next check
  // would catch it.
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
}

TEST(Timers, CancelledWhenDropped) {
  testing::InterfaceHarness h;
  int fired = 0;
  {
    auto t = h.app->schedule(50ms, [&] { ++fired; });
  }
  auto kept = h.app->schedule(50ms, [&] { fired += 10; });
  // Both timers were due at 50 ms. The dropped one would have added 1, so exactly 10 shows that
  // only the kept one fired.
  h.app->advance_clock(60ms);
  EXPECT_EQ(fired, 10);
}

// On the platform's clock, as the application runs: what the App holds
// (a global, an observer, a pending callback) may own a timer, which
// cancels itself while the App is ending and must find it whole.
TEST(Timers, ThoseOwnedByWhatTheAppHoldsAreCancelledAsItEnds) {
  // This test builds its App directly, without the harness, so the Qt application has to exist
  // first.
  testing::qt_application();
  // Counts its own end in `ended`. It is held through a shared_ptr, so copying a closure that
  // holds it neither copies the timer nor counts an end twice.
  struct Holder {
    Timer timer;
    std::shared_ptr<int> ended;
    Holder(Timer t, std::shared_ptr<int> e) : timer(std::move(t)), ended(std::move(e)) {}
    ~Holder() {
      if (ended) ++*ended;
    }
  };
  auto ended = std::make_shared<int>(0);
  auto fired = std::make_shared<int>(0);
  {
    App app;
    ASSERT_FALSE(app.manual_clock());
    // One hour is far beyond the test's run, so these timers can only end by being cancelled.
    auto hold = [&] { return std::make_shared<Holder>(app.schedule(1h, [fired] { ++*fired; }), ended); };
    app.set_global(hold());
    auto observer = app.observe_window_closed([held = hold()](std::uint64_t, App&) {});
    // Detaching leaves the closure, and the holder in it, with the App. Otherwise the local
    // subscription would end before the App does.
    observer.detach();
    app.schedule(2h, [held = hold()] {}).detach();
    auto entity = app.new_entity<std::shared_ptr<Holder>>(hold());
    // Globals are kept by type, so this one stands beside the shared_ptr set above and keeps the
    // entity alive until the App ends.
    app.set_global(entity);
    // Four one-hour timers, one in each holder, and the two-hour one whose callback owns the third
    // holder.
    EXPECT_EQ(app.scheduled_count(), 5u);
  }
  EXPECT_EQ(*ended, 4);
  EXPECT_EQ(*fired, 0);
}

TEST(Globals, SetAndRead) {
  testing::InterfaceHarness h;
  struct Value {
    int n;
  };
  EXPECT_EQ(h.app->try_global<Value>(), nullptr);
  h.app->set_global(Value{7});
  EXPECT_EQ(h.app->global<Value>().n, 7);
  // No Counter was set as a global. Unlike try_global, which returns null, global() ends the
  // process, so the check runs in a death test's child process.
  EXPECT_DEATH(h.app->global<Counter>(), "no global of type");
}

TEST(Prompt, TheInstalledBuilderDrawsItAndTheAnswerEndsIt) {
  testing::InterfaceHarness h;
  PromptHandle handle;
  h.app->set_prompt_builder([&](const PromptRequest& r, PromptHandle ph, Window&, App&) -> AnyElement {
    // Overwritten whenever the builder runs, so `handle` belongs to the prompt drawn last.
    handle = ph;
    return div().id("prompt").child(text(r.message));
  });
  auto& w = h.open({200, 100}, [](Window&, App&) -> AnyElement { return div().id("content"); });
  int answer = -1;
  w.prompt({PromptLevel::Warning, "Delete?", std::nullopt, {"Cancel", "Delete"}}, [&](int i) { answer = i; });
  w.draw();
  ASSERT_TRUE(w.bounds_of("root/s:prompt"));
  handle.answer(1);
  handle.answer(0);  // only the first answer counts
  EXPECT_EQ(answer, 1);
  w.draw();
  EXPECT_FALSE(w.bounds_of("root/s:prompt"));

  // A prompt replaced by a newer one may still be answered; the newer stays.
  w.prompt({PromptLevel::Info, "First?", std::nullopt, {"Ok"}}, [&](int i) { answer = 10 + i; });
  w.draw();
  // Copied before the second prompt is drawn, which would overwrite `handle`. The offsets 10 and
  // 20 then show which prompt's callback ran.
  PromptHandle first = handle;
  w.prompt({PromptLevel::Info, "Second?", std::nullopt, {"Ok"}}, [&](int i) { answer = 20 + i; });
  w.draw();
  first.answer(0);
  EXPECT_EQ(answer, 10);
  EXPECT_TRUE(w.has_prompt());
  handle.answer(0);
  EXPECT_EQ(answer, 20);
  EXPECT_FALSE(w.has_prompt());
}

TEST(Prompt, TheDefaultPromptAnswersWithTheClickedButton) {
  testing::InterfaceHarness h;
  auto& w = h.open({300, 200}, [](Window&, App&) -> AnyElement { return div(); });
  int answer = -1;
  w.prompt({PromptLevel::Info, "Quit?", "Recording stops.", {"No", "Yes"}}, [&](int i) { answer = i; });
  w.draw();
  // With no builder installed the framework draws its own buttons, numbered from 0 in the order
  // given, so #1 is "Yes" and the answer is 1.
  auto yes = w.bounds_of("root/p:prompt-button#1");
  ASSERT_TRUE(yes);
  Point c = yes->center();
  // A click takes a press and a release on the same button, so both are sent to its centre.
  w.dispatch_mouse_down({MouseButton::Left, c, {}, 1});
  w.dispatch_mouse_up({MouseButton::Left, c, {}, 1});
  EXPECT_EQ(answer, 1);
}

}  // namespace
}  // namespace tavrin::framework

namespace tavrin::framework {
namespace {

TEST(PlatformServices, ClipboardRoundTripAndUrlSchemes) {
  testing::InterfaceHarness h;
  // The check mark is outside ASCII, so the round trip also covers the text's encoding.
  platform::write_clipboard("dictated text ✓");
  EXPECT_EQ(platform::read_clipboard(), "dictated text ✓");
  // Only web and mail links go to the desktop; nothing else is launched.
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/x", "not a url", ""})
    EXPECT_FALSE(platform::open_url(url)) << url;
}

TEST(PlatformServices, QuitObserversEndWithTheirSubscription) {
  testing::InterfaceHarness h;
  int calls = 0;
  {
    auto sub = platform::on_quit([&] { ++calls; });
  }
  auto kept = platform::on_quit([&] { calls += 10; });
  // Emits Qt's quit signal by name without quitting. The direct connection runs the observers
  // before the call returns, so the count can be read at once.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace tavrin::framework
