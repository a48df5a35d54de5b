#pragma once
// The two sides of a tray on the session bus, for tests of a status-notifier
// item: a fake org.kde.StatusNotifierWatcher that records registrations, and
// a host's view of one item (its properties, its dbusmenu layout, clicks and
// the signals it sends), each on a connection of its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
}  // namespace sdbus

namespace tavrin_testing {

class FakeStatusNotifierWatcher {
 public:
  // Owns the watcher's name on the session bus of the environment.
  static std::expected<std::unique_ptr<FakeStatusNotifierWatcher>, std::string> start();
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // The service names items registered, in order.
  std::vector<std::string> registrations() const;
  bool wait_for_registrations(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  FakeStatusNotifierWatcher() = default;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  mutable std::mutex mutex_;
  std::vector<std::string> registrations_;
};

// One menu row as GetLayout gives it.
struct TrayMenuRow {
  std::int32_t id = 0;
  std::string label;
  bool enabled = true;
  std::string type;                     // "separator" or empty
  std::vector<std::uint8_t> icon_data;  // PNG bytes, or empty
};

// What a host reads of an item.
struct TrayItemView {
  std::string id, title, status, category, icon_name, menu;
  bool item_is_menu = false;
  // The first pixmap of IconPixmap: width, height, ARGB bytes.
  std::int32_t icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_argb;
  std::size_t tool_tip_text_length = 0;
};

class TrayHostClient {
 public:
  // Watches the item served under `service` on the environment's bus.
  static std::expected<std::unique_ptr<TrayHostClient>, std::string> connect(const std::string& service);
  ~TrayHostClient();
  TrayHostClient(const TrayHostClient&) = delete;
  TrayHostClient& operator=(const TrayHostClient&) = delete;

  std::expected<TrayItemView, std::string> item();
  std::expected<std::vector<TrayMenuRow>, std::string> layout();
  // The menu's Version property.
  std::expected<std::uint32_t, std::string> menu_version();
  // A click as hosts of older menus send it.
  std::expected<void, std::string> event(std::int32_t id, const std::string& kind = "clicked");
  // Clicks as version-3 hosts send them; gives the ids the item did not know.
  std::expected<std::vector<std::int32_t>, std::string> event_group(const std::vector<std::int32_t>& ids);

  // Signals seen so far, by member name ("LayoutUpdated", "NewIcon").
  int signals(const std::string& member) const;
  bool wait_for_signals(const std::string& member, int count, std::chrono::milliseconds limit) const;

 private:
  TrayHostClient() = default;
  std::string service_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> item_, menu_;
  mutable std::mutex mutex_;
  std::map<std::string, int> signals_;
};

}  // namespace tavrin_testing
