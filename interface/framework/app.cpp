/*
 * Drives an application's windows, timers and callbacks from the Qt event loop. Posted work waits
 * behind a mutex for a queued drain, one platform timer serves the earliest scheduled callback,
 * and entity changes are queued as effects that refresh windows and call observers. The update
 * depth and the flushing flag keep one batch of effects from starting inside another. Once a
 * manual clock is set, time moves only when told to and the platform timer is no longer armed. The
 * rest wraps the Qt application's lifetime, the clipboard, links and quitting.
 */
#include "interface/framework/app.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMetaObject>
#include <QMimeData>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "interface/framework/application.h"
#include "interface/framework/layer_surface.h"
#include "interface/framework/memory_settle.h"
#include "interface/framework/painting_thread.h"
#include "interface/framework/text_system.h"
#include "interface/framework/window.h"

namespace tavrin::framework {

struct App::PlatformTimer {
  QTimer timer;
};

// The timer held so far is cancelled before the other is taken over, and the source is left
// without an App, so a later cancel on it does nothing.
Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    cancel();
    app_ = std::exchange(o.app_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

void Timer::cancel() {
  if (auto* a = std::exchange(app_, nullptr)) a->cancel_timer(id_);
}

App::App() = default;

namespace {

// Destroys what `held` holds after emptying it, so that a destructor that
// looks into it again finds it empty rather than half destroyed.
template <class T>
void drop(T& held) {
  T taken = std::move(held);
  held = T{};
}

}  // namespace

App::~App() {
  background_.reset();
  *alive_ = false;
  // The alive flag is already false, so a window-closed subscription ended from here on leaves
  // closed_observers_ alone.
  windows_.clear();
  // What the application holds may own entities whose timers cancel
  // themselves on the way out: all of it goes while the timers and the
  // platform timer are still whole, the timers last (a pending callback may
  // own a Timer of its own, a tooltip's state).
  drop(globals_);
  drop(effects_);
  {
    // Declared outside the locked block so that the callbacks are destroyed after the mutex is
    // released; a destructor that posts would otherwise meet a lock its own thread holds.
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(posted_mutex_);
      posted.swap(posted_);
    }
  }
  drop(closed_observers_);
  drop(motion_observers_);
  drop(interceptors_);
  drop(global_actions_);
  drop(reopen_);
  drop(prompt_builder_);
  drop(timers_);
}

void App::missing_global(const char* type) {
  std::fprintf(stderr, "no global of type %s has been set\n", type);
  std::abort();
}

Instant App::now() const { return manual_now_ ? *manual_now_ : std::chrono::steady_clock::now(); }

void App::use_manual_clock(Instant start) { manual_now_ = start; }

// The clock jumps by the whole amount before any timer runs. Advancing from 0 by 100 ms runs a
// timer due at 30 ms with now() at 100, so if it schedules itself again for 30 ms later it is due
// at 130 and waits for the next advance.
void App::advance_clock(Duration by) {
  if (!manual_now_) return;
  *manual_now_ += by;
  fire_due_timers();
  flush_effects();
}

// Window 0 stands for no particular window, so cancelling the timers of a window with another id
// leaves these alone.
Timer App::schedule(Duration delay, std::function<void()> fn) {
  return schedule_for(0, delay, std::move(fn));
}

Timer App::schedule_for(std::uint64_t window, Duration delay, std::function<void()> fn) {
  auto id = next_timer_id_++;
  timers_.emplace(now() + delay, Scheduled{id, std::move(fn), window});
  arm_platform_timer();
  return Timer(this, id);
}

void App::cancel_window_timers(std::uint64_t window) {
  // Taken out before they are destroyed: a callback may own a Timer whose
  // cancellation looks the map up again.
  std::vector<std::function<void()>> cancelled;
  for (auto it = timers_.begin(); it != timers_.end();)
    if (it->second.window == window) {
      cancelled.push_back(std::move(it->second.fn));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  // Emptied before arming, so that timers owned by these callbacks are gone too when the next wait
  // is worked out.
  cancelled.clear();
  arm_platform_timer();
}

void App::cancel_timer(std::uint64_t id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.id == id) {
      timers_.erase(it);
      break;
    }
  arm_platform_timer();
}

void App::fire_due_timers() {
  for (;;) {
    // The earliest entry is looked up afresh each time, because a callback may schedule or cancel
    // others. The entry leaves the map before its callback runs, so the callback can safely cancel
    // its own id.
    auto it = timers_.begin();
    if (it == timers_.end() || it->first > now()) break;
    auto fn = std::move(it->second.fn);
    timers_.erase(it);
    ++fired_timers_;
    UpdateScope scope(*this);
    fn();
  }
  arm_platform_timer();
}

// Has to follow a change to timers_, as the one single-shot timer covers only the earliest entry.
// Does nothing under a manual clock or before a Qt application exists.
void App::arm_platform_timer() {
  if (manual_now_ || !QCoreApplication::instance()) return;
  if (!platform_timer_) {
    platform_timer_ = std::make_unique<PlatformTimer>();
    platform_timer_->timer.setSingleShot(true);
    platform_timer_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&platform_timer_->timer, &QTimer::timeout, [this] { fire_due_timers(); });
  }
  if (timers_.empty()) {
    platform_timer_->timer.stop();
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - now());
  // An overdue entry gives a negative wait, which is raised to 0 so that it fires on the next turn
  // of the event loop.
  platform_timer_->timer.start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
}

void App::post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(fn));
    // Only the post that flips the flag wakes the event loop: of three posts made before a drain,
    // the first queues a call and the other two just join the batch.
    wake = !std::exchange(drain_queued_, true);
  }
  if (wake && QCoreApplication::instance()) {
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive] {
          if (alive.lock()) drain_posted();
        },
        Qt::QueuedConnection);
  }
}

void App::drain_posted() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(posted_mutex_);
    batch.swap(posted_);
    // Cleared under the same lock as the swap, so a concurrent post either lands in this batch or
    // sees false and queues a new drain. The callbacks run after the lock is released and may post
    // again.
    drain_queued_ = false;
  }
  UpdateScope scope(*this);
  for (auto& f : batch) f();
}

void App::run_until_idle() {
  // The limit stops work that keeps posting itself from looping forever. Timers that are not yet
  // due are not waited for.
  for (int round = 0; round < 100; ++round) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    drain_posted();
    fire_due_timers();
    flush_effects();
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty() && effects_.empty()) break;
  }
}

// Inside an update the function only joins the queue; outside one it has normally run by the time
// this returns.
void App::defer(std::function<void()> fn) {
  queue_effect(std::move(fn));
  if (update_depth_ == 0) flush_effects();
}

void App::queue_effect(std::function<void()> fn) { effects_.push_back(std::move(fn)); }

void App::flush_effects() {
  // A nested call returns at once, and the outer loop picks up whatever was queued meanwhile.
  if (flushing_) return;
  flushing_ = true;
  while (!effects_.empty()) {
    auto batch = std::move(effects_);
    effects_.clear();
    // A raised depth makes defer and notify only queue while effects run. What they add forms the
    // next batch, after the current one is finished.
    ++update_depth_;
    for (auto& f : batch) f();
    --update_depth_;
  }
  flushing_ = false;
}

void App::notify(EntityId id, std::weak_ptr<EntitySlotBase> slot) {
  queue_effect([this, id, slot] {
    // Windows that showed the entity are refreshed even if its slot is gone by now; only the
    // observers need the slot.
    refresh_windows_showing(id);
    auto s = slot.lock();
    if (!s) return;
    // Copied because an observer may add or remove observers while the list is being walked.
    auto observers = s->observers;
    for (auto& o : observers) o.fn(*this);
  });
  if (update_depth_ == 0) flush_effects();
}

FocusHandle App::focus_handle() {
  FocusHandle h;
  h.state_ = std::make_shared<FocusHandle::State>();
  h.state_->id = next_focus_id_++;
  return h;
}

namespace {

// Every handler registered under the action's name runs, even after one has handled it. The copy
// lets a handler change the registrations.
template <class Handlers>
bool run_global_actions(const Handlers& handlers, const Action& a, Window* window, App& app) {
  bool handled = false;
  auto copy = handlers;
  for (auto& [name, fn] : copy)
    if (name == a.name() && fn(a, window, app)) handled = true;
  return handled;
}

}  // namespace

bool App::dispatch_global_action(const Action& a, Window& window) {
  return run_global_actions(global_actions_, a, &window, *this);
}

bool App::dispatch_global_action(const Action& a) {
  return run_global_actions(global_actions_, a, nullptr, *this);
}

TextSystem& App::text_system() {
  if (!text_system_) text_system_ = std::make_unique<TextSystem>();
  return *text_system_;
}

// The window is held by pointer, so the returned reference survives other windows being opened or
// closed, until this one is closed.
Window& App::open_window(const WindowOptions& options, std::function<AnyElement(Window&, App&)> root) {
  windows_.push_back(std::make_unique<Window>(*this, options, std::move(root)));
  return *windows_.back();
}

void App::close_window(Window& w) {
  // By id: another window may be opened at the same address meanwhile.
  const WindowId target = w.id();
  // Closing waits for the current update, so no listener runs on a freed window.
  defer([this, target] {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& p) { return p->id() == target; });
    // A window closed twice is closed once.
    if (it == windows_.end()) return;
    std::unique_ptr<Window> closing = std::move(*it);
    // Out of the list before anyone is told, so observers calling windows() no longer see it. The
    // object itself lives to the end of this function.
    windows_.erase(it);
    closing->notify_closed();
    const std::uint64_t id = closing->id();
    auto observers = closed_observers_;
    for (auto& [key, fn] : observers) fn(id, *this);
    // With no window left, what their frames held goes back to the system
    // once everything they owned has been released.
    if (windows_.empty())
      post([this, alive = std::weak_ptr<bool>(alive_)] {
        // Checked again because a window may have been opened between the post and its drain.
        if (auto a = alive.lock(); a && *a && windows_.empty()) {
          release_painting_caches();
          give_back_freed_heap();
        }
      });
    else
      settle_memory_later();
  });
}

// Entries are removed by key, since positions shift as others unsubscribe. A subscription that
// outlives the App finds the flag false or gone and does nothing.
Subscription App::observe_window_closed(std::function<void(std::uint64_t, App&)> fn) {
  const auto key = next_listener_key_++;
  closed_observers_.emplace_back(key, std::move(fn));
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, key] {
    if (auto a = alive.lock(); a && *a)
      std::erase_if(closed_observers_, [&](auto& o) { return o.first == key; });
  });
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void App::refresh_windows_showing(EntityId id) {
  for (auto& w : windows_)
    if (w->showed(id)) w->refresh();
}

void App::refresh_all_windows() {
  for (auto& w : windows_) w->refresh();
}

Application::Application(int& argc, char** argv) {
  qt_ = std::make_unique<QGuiApplication>(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  app_ = std::make_unique<App>();
}

Application::~Application() {
  // The App goes first: its windows and its QTimer need the Qt application to be still there.
  app_.reset();
  qt_.reset();
}

int Application::run() { return QGuiApplication::exec(); }

// exit, not quit: Qt 6's quit first asks every window to close and gives up
// when one declines, and the main window declines (closing it never ends
// the application).
void Application::quit() { QCoreApplication::exit(0); }

namespace platform {

std::optional<std::string> read_clipboard() {
  auto* c = QGuiApplication::clipboard();
  if (!c) return std::nullopt;
  QString t = c->text();
  // A null string means no text on the clipboard, while an empty but non-null one is returned as
  // an empty string.
  if (t.isNull()) return std::nullopt;
  return t.toStdString();
}

void write_clipboard(const std::string& text) {
  if (auto* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

void write_secret_to_clipboard(const std::string& text) {
  auto* c = QGuiApplication::clipboard();
  if (!c) return;
  auto data = std::make_unique<QMimeData>();
  data->setText(QString::fromStdString(text));
  // Clipboard managers that honour the hint keep no history of it.
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  // The clipboard takes ownership of the data, hence the release.
  c->setMimeData(data.release());
}

// Clears only if the text is still there, so anything copied since is kept. Returns whether it
// cleared.
bool clear_clipboard_holding(const std::string& text) {
  auto* c = QGuiApplication::clipboard();
  if (!c || c->text() != QString::fromStdString(text)) return false;
  c->clear();
  return true;
}

void input_method_changed() {
  LayerSurface::input_method_changed();
  if (!qGuiApp) return;
  if (auto* im = QGuiApplication::inputMethod()) im->update(Qt::ImQueryAll);
}

bool open_url(const std::string& url) {
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  // Only web and mail links reach the desktop's handler; a file: link, for instance, returns false
  // here.
  if (!u.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto")) return false;
  return QDesktopServices::openUrl(u);
}

bool restart(const std::optional<std::string>& program) {
  QString path = program ? QString::fromStdString(*program) : QCoreApplication::applicationFilePath();
  if (!QProcess::startDetached(path, {})) return false;
  QCoreApplication::quit();
  return true;
}

// The function stays connected until the returned subscription ends it. Without a Qt application
// nothing is connected and the subscription is empty.
Subscription on_quit(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return {};
  auto conn = QObject::connect(app, &QCoreApplication::aboutToQuit, std::move(fn));
  return Subscription([conn] { QObject::disconnect(conn); });
}

}  // namespace platform

}  // namespace tavrin::framework
