/*
 * Plays both ends of a tray over real D-Bus connections. Each class runs its connection's event
 * loop on a separate thread, where handlers record registrations or count signals under mutex_,
 * while the test's thread reads copies under the same lock or polls for a count to be reached.
 * Requests to the item go out as blocking calls from the test's thread, and a bus error comes back
 * as text in the expected value instead of an exception. The event loop starts last in setup and
 * stops first in teardown, so no handler runs on a half-built or half-destroyed object.
 */
#include "testing/status_notifier.h"

#include <sdbus-c++/sdbus-c++.h>

#include <thread>

namespace tavrin_testing {

namespace {

using namespace std::chrono_literals;
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr auto kCallLimit = 3s;

using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;

std::string text(const sdbus::Error& e) { return e.getName() + ": " + e.getMessage(); }

// A property that is missing and one that holds another type both give the fallback, so a test
// can't tell the two apart from the result.
template <class T>
T value_or(const Properties& p, const std::string& name, T fallback) {
  auto it = p.find(name);
  if (it == p.end() || !it->second.containsValueOfType<T>()) return fallback;
  return it->second.get<T>();
}

// Looks at the condition before the clock, so even a zero limit checks once. The limit can be
// overrun by about one 5 ms sleep plus the time the condition itself takes.
bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<FakeStatusNotifierWatcher>, std::string> FakeStatusNotifierWatcher::start() {
  std::unique_ptr<FakeStatusNotifierWatcher> w(new FakeStatusNotifierWatcher());
  try {
    w->connection_ = sdbus::createSessionBusConnection();
    w->object_ = sdbus::createObject(*w->connection_, "/StatusNotifierWatcher");
    // The handlers keep this plain pointer. It stays valid after the return, since moving the
    // unique_ptr does not move the object it owns.
    auto* self = w.get();
    w->object_->registerMethod("RegisterStatusNotifierItem")
        .onInterface(kWatcher)
        .implementedAs([self](const std::string& service) {
          {
            std::lock_guard guard(self->mutex_);
            self->registrations_.push_back(service);
          }
          // Sent after the name is stored and the lock is released, so a host that reads
          // RegisteredStatusNotifierItems on this signal finds the new entry, and the getter can
          // take the mutex.
          self->object_->emitSignal("StatusNotifierItemRegistered")
              .onInterface(kWatcher)
              .withArguments(service);
        });
    w->object_->registerMethod("RegisterStatusNotifierHost")
        .onInterface(kWatcher)
        .implementedAs([](const std::string&) {});
    w->object_->registerProperty("RegisteredStatusNotifierItems").onInterface(kWatcher).withGetter([self] {
      std::lock_guard guard(self->mutex_);
      return self->registrations_;
    });
    // Always true, whether or not a host has called RegisterStatusNotifierHost, which accepts the
    // call and keeps nothing.
    w->object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(kWatcher).withGetter([] {
      return true;
    });
    w->object_->registerProperty("ProtocolVersion").onInterface(kWatcher).withGetter([] { return 0; });
    w->object_->registerSignal("StatusNotifierItemRegistered")
        .onInterface(kWatcher)
        .withParameters<std::string>();
    w->object_->finishRegistration();
    // The name is taken once the object is complete, so a client that sees the name appear finds
    // the methods behind it. A refused name throws and ends start with the error text.
    w->connection_->requestName(kWatcher);
    w->connection_->enterEventLoopAsync();
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
  return w;
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  // Empty when start failed before it had a bus connection; then there is nothing to undo.
  if (!connection_) return;
  connection_->leaveEventLoop();
  // Released before returning, so a watcher started next can own the name.
  try {
    connection_->releaseName(kWatcher);
  } catch (const sdbus::Error&) {
  }
  // The object was created on the connection, so it goes first.
  object_.reset();
  connection_.reset();
}

std::vector<std::string> FakeStatusNotifierWatcher::registrations() const {
  std::lock_guard guard(mutex_);
  return registrations_;
}

bool FakeStatusNotifierWatcher::wait_for_registrations(std::size_t count,
                                                       std::chrono::milliseconds limit) const {
  return wait([&] { return registrations().size() >= count; }, limit);
}

std::expected<std::unique_ptr<TrayHostClient>, std::string> TrayHostClient::connect(
    const std::string& service) {
  std::unique_ptr<TrayHostClient> c(new TrayHostClient());
  c->service_ = service;
  try {
    c->connection_ = sdbus::createSessionBusConnection();
    c->item_ = sdbus::createProxy(*c->connection_, service, "/StatusNotifierItem");
    c->menu_ = sdbus::createProxy(*c->connection_, service, "/MenuBar");
    auto* self = c.get();
    auto count = [self](const char* member) {
      // Keeping the bare pointer in the handler is fine because the member names are string
      // literals, which live as long as the program.
      return [self, member](sdbus::Signal&) {
        std::lock_guard guard(self->mutex_);
        ++self->signals_[member];
      };
    };
    for (const char* member : {"NewTitle", "NewIcon"})
      c->item_->registerSignalHandler(kItem, member, count(member));
    // Subscribes to the signals registered above; what the item sent before this point is not
    // counted.
    c->item_->finishRegistration();
    for (const char* member : {"LayoutUpdated", "ItemsPropertiesUpdated"})
      c->menu_->registerSignalHandler(kMenu, member, count(member));
    c->menu_->finishRegistration();
    c->connection_->enterEventLoopAsync();
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
  return c;
}

TrayHostClient::~TrayHostClient() {
  // Stops the handlers first, since they write to signals_ under mutex_; the proxies then go
  // before the connection they were created on.
  if (connection_) connection_->leaveEventLoop();
  item_.reset();
  menu_.reset();
  connection_.reset();
}

std::expected<TrayItemView, std::string> TrayHostClient::item() {
  try {
    Properties all;
    // One GetAll fetches every property in a single round trip, so the view is not pieced together
    // from separate reads.
    item_->callMethod("GetAll")
        .onInterface("org.freedesktop.DBus.Properties")
        .withTimeout(kCallLimit)
        .withArguments(std::string(kItem))
        .storeResultsTo(all);
    TrayItemView v;
    v.id = value_or<std::string>(all, "Id", "");
    v.title = value_or<std::string>(all, "Title", "");
    v.status = value_or<std::string>(all, "Status", "");
    v.category = value_or<std::string>(all, "Category", "");
    v.icon_name = value_or<std::string>(all, "IconName", "");
    v.menu = value_or<sdbus::ObjectPath>(all, "Menu", sdbus::ObjectPath("/")).c_str();
    v.item_is_menu = value_or<bool>(all, "ItemIsMenu", false);
    // Without a pixmap the size stays 0 by 0 and the bytes stay empty.
    auto pixmaps = value_or<std::vector<Pixmap>>(all, "IconPixmap", {});
    if (!pixmaps.empty()) {
      v.icon_width = pixmaps[0].get<0>();
      v.icon_height = pixmaps[0].get<1>();
      v.icon_argb = pixmaps[0].get<2>();
    }
    auto tip = value_or<ToolTip>(all, "ToolTip", {});
    // Adds the byte lengths of the tooltip's two text fields: "Tray" with "Ready" gives 4 + 5 = 9,
    // and a missing tooltip gives 0.
    v.tool_tip_text_length = tip.get<2>().size() + tip.get<3>().size();
    return v;
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
}

std::expected<std::vector<TrayMenuRow>, std::string> TrayHostClient::layout() {
  try {
    std::uint32_t revision = 0;
    Layout root;
    // Asks for the tree from the root (0) at full depth (-1) with all properties (an empty name
    // list). Only the root's direct children become rows below; deeper levels are not returned.
    menu_->callMethod("GetLayout")
        .onInterface(kMenu)
        .withTimeout(kCallLimit)
        .withArguments(std::int32_t{0}, std::int32_t{-1}, std::vector<std::string>{})
        .storeResultsTo(revision, root);
    std::vector<TrayMenuRow> rows;
    for (auto& child : root.get<2>()) {
      auto node = child.get<Layout>();
      const auto& p = node.get<1>();
      // Hosts are told only of properties that differ from the default, so a missing "enabled"
      // means true and a missing "type" an ordinary row.
      rows.push_back({node.get<0>(), value_or<std::string>(p, "label", ""),
                      value_or<bool>(p, "enabled", true), value_or<std::string>(p, "type", ""),
                      value_or<std::vector<std::uint8_t>>(p, "icon-data", {})});
    }
    return rows;
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
}

std::expected<std::uint32_t, std::string> TrayHostClient::menu_version() {
  try {
    sdbus::Variant version = menu_->getProperty("Version").onInterface(kMenu);
    // A Version of another type throws here and is returned as an error, unlike in item(), where
    // it would turn into a fallback.
    return version.get<std::uint32_t>();
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
}

std::expected<void, std::string> TrayHostClient::event(std::int32_t id, const std::string& kind) {
  try {
    // Waits for the item's reply, so an error the item answers with reaches the caller. The event
    // carries a dummy integer as data and 0 as its timestamp.
    menu_->callMethod("Event")
        .onInterface(kMenu)
        .withTimeout(kCallLimit)
        .withArguments(id, kind, sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
    return {};
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
}

std::expected<std::vector<std::int32_t>, std::string> TrayHostClient::event_group(
    const std::vector<std::int32_t>& ids) {
  try {
    std::vector<sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>> events;
    // Every id becomes one click with the same dummy data as in event(); ids {3, 7} travel as two
    // events in one message.
    for (auto id : ids) events.emplace_back(id, std::string("clicked"), sdbus::Variant(std::int32_t{0}), 0u);
    std::vector<std::int32_t> unknown;
    menu_->callMethod("EventGroup")
        .onInterface(kMenu)
        .withTimeout(kCallLimit)
        .withArguments(events)
        .storeResultsTo(unknown);
    return unknown;
  } catch (const sdbus::Error& e) {
    return std::unexpected(text(e));
  }
}

int TrayHostClient::signals(const std::string& member) const {
  std::lock_guard guard(mutex_);
  // A member not seen yet reads as 0 and adds no entry to the map.
  auto it = signals_.find(member);
  return it == signals_.end() ? 0 : it->second;
}

bool TrayHostClient::wait_for_signals(const std::string& member, int count,
                                      std::chrono::milliseconds limit) const {
  // The count is the total since connect, not since this call: with 2 already seen, waiting for a
  // new signal means asking for 3.
  return wait([&] { return signals(member) >= count; }, limit);
}

}  // namespace tavrin_testing
