/*
 * Publishes the tray icon and its menu as two D-Bus objects and asks the desktop's watcher to show
 * them. Hosts pull the state: property getters and layout methods read the current menu at the
 * time of the call, while set_menu swaps the menu, raises the revision and signals that there is
 * something new to fetch. Clicks come back as menu events, whose id is looked up in the current
 * menu and sent on as a command. The handlers and set_menu share the item without a lock, so the
 * bus loop must run on the thread that calls set_menu.
 */
#include "interface/platform/tray/linux/status_notifier_item.h"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <tuple>

#include "core/support/log.h"
#include "interface/platform/tray/linux/png.h"

namespace tavrin::platform::tray::linux {

namespace {

using namespace std::chrono_literals;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long the watcher may take to answer a registration.
constexpr auto kRegisterLimit = 5000ms;

using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::tray"); }

// A D-Bus error may carry a name without a message; the name then stands in, so the log line is
// not blank.
std::string error_text(const sdbus::Error& e) {
  return e.getMessage().empty() ? e.getName() : e.getMessage();
}

std::vector<std::uint8_t> dot_png(bitmap::Color color) {
  // Radius 5 in a 10 by 10 image makes the disc touch all four edges.
  auto encoded = png::encode(bitmap::dot(10, 10, 5.0f, color));
  if (!encoded) {
    log().critical("a status dot encodes as a PNG");
    std::abort();
  }
  return std::move(*encoded);
}

// Only the properties a host asked for; all of them when it named none.
Properties filtered(Properties all, const std::vector<std::string>& names) {
  if (names.empty()) return all;
  Properties out;
  // A name the entry does not have is skipped, and one asked for twice appears once, as the result
  // is a map.
  for (const auto& name : names)
    if (auto it = all.find(name); it != all.end()) out.insert(*it);
  return out;
}

}  // namespace

Images Images::make(bool light_taskbar) {
  // The order follows the fields of Images: idle, recording, green dot, red dot.
  return {bitmap::tray_glyph(light_taskbar, false), bitmap::tray_glyph(light_taskbar, true),
          dot_png({0x34, 0xC7, 0x59}), dot_png({0xFF, 0x3B, 0x30})};
}

// Ids must be unique within a menu, because lookups stop at the first match: it may hold one
// status line and one item per command. Command values must stay below 900 to keep clear of the
// separators. A command of value 3 gets 103, and a separator at index 2 gets 1002.
std::int32_t entry_id(const MenuBarEntry& entry, std::size_t index) {
  if (std::holds_alternative<MenuBarEntry::Status>(entry.value)) return 1;
  if (const auto* item = std::get_if<MenuBarEntry::Item>(&entry.value))
    return 100 + static_cast<std::int32_t>(item->command);
  return 1000 + static_cast<std::int32_t>(index);
}

// What exists only while the item is served.
struct StatusNotifierItem::Served {
  // Both are borrowed. The item owns this struct, and the bus must outlive it, since the objects,
  // the proxy and the match below are all tied to that connection.
  StatusNotifierItem& item;
  sdbus::IConnection& bus;
  std::string name;
  std::unique_ptr<sdbus::IObject> item_object;
  std::unique_ptr<sdbus::IObject> menu_object;
  std::unique_ptr<sdbus::IProxy> watcher;
  // Holds the subscription to changes of the watcher's owner. It is declared after the proxy and
  // so destroyed before it, which keeps its callback from reaching a proxy that is gone.
  sdbus::Slot watcher_owner;
  // A failed registration warns once until one succeeds again.
  bool warned = false;

  // StatusNotifierItem::menu_item: the dbusmenu properties of one entry.
  Properties menu_item(const MenuBarEntry& entry) const {
    Properties p;
    if (const auto* status = std::get_if<MenuBarEntry::Status>(&entry.value)) {
      p["label"] = sdbus::Variant(status->text);
      // Disabled, so hosts show the line as text that cannot be chosen.
      p["enabled"] = sdbus::Variant(false);
      // The dot follows the menu's recording flag, not the entry itself, so the two must be set
      // together in one menu.
      p["icon-data"] =
          sdbus::Variant(item.menu_.recording ? item.images_.red_dot_png : item.images_.green_dot_png);
    } else if (const auto* it = std::get_if<MenuBarEntry::Item>(&entry.value)) {
      p["label"] = sdbus::Variant(it->label);
      p["enabled"] = sdbus::Variant(it->enabled);
    } else {
      p["type"] = sdbus::Variant(std::string("separator"));
    }
    return p;
  }

  // Builds the layout node of one id, keeping only the named properties. The menu is one level
  // deep, so for the root a depth of 1 and one of -1 (no limit) both give every entry, and 0 gives
  // none; an entry has no children at any depth. An unknown id throws, which sdbus sends to the
  // caller as an error reply.
  Layout node(std::int32_t id, const std::vector<std::string>& names, std::int32_t depth) const {
    if (id != 0) {
      const auto& entries = item.menu_.entries;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entry_id(entries[i], i) == id) return Layout{id, filtered(menu_item(entries[i]), names), {}};
      throw sdbus::Error("com.canonical.dbusmenu.Error.UnknownId", "no menu item " + std::to_string(id));
    }
    std::vector<sdbus::Variant> children;
    if (depth != 0)
      for (std::size_t i = 0; i < item.menu_.entries.size(); ++i) {
        const auto& entry = item.menu_.entries[i];
        // Children are wrapped in variants because a D-Bus type cannot contain itself.
        children.emplace_back(Layout{entry_id(entry, i), filtered(menu_item(entry), names), {}});
      }
    // Tells hosts that the root has children to show, even when a depth of 0 leaves them out of
    // the reply.
    Properties root{{"children-display", sdbus::Variant(std::string("submenu"))}};
    return Layout{0, filtered(std::move(root), names), std::move(children)};
  }

  // An event from a host ("opened" and "closed" come for the root, 0);
  // false for an id the menu does not have.
  bool event(std::int32_t id, const std::string& kind) {
    if (id != 0 && !item.has_id(id)) return false;
    // Other kinds of event, such as hovering, are accepted for a known id and have no effect.
    if (kind != "clicked") return true;
    // A click on a disabled item, the status line or a separator finds no command; it still counts
    // as handled, since the id exists.
    if (auto command = item.command_at(id)) {
      log().debug("tray menu: {}", features::menu_bar::command::name(*command));
      item.commands_.send(*command);
    }
    return true;
  }

  // Offers the glyph in a single size, leaving any scaling to the host. The choice depends on the
  // recording flag, so hosts must be told to ask again when that changes.
  std::vector<Pixmap> icon() const {
    const auto& glyph = item.menu_.recording ? item.images_.recording : item.images_.idle;
    return {Pixmap{glyph.width, glyph.height, bitmap::to_argb(glyph)}};
  }

  // Declares the icon's interface. Getters that depend on the state capture this and read the menu
  // when asked, so a new menu needs no registration of its own; the others return constants.
  // Everything must be declared before finishRegistration, which puts the interface on the bus.
  void register_item_object() {
    auto& o = *item_object;
    auto property = [&](const char* name, auto getter) {
      o.registerProperty(name).onInterface(kItemInterface).withGetter(std::move(getter));
    };
    property("Category", [] { return std::string("ApplicationStatus"); });
    property("Id", [] { return std::string("tavrin"); });
    property("Title", [this] { return std::string(item.menu_.recording ? "Tavrin dictating" : "Tavrin"); });
    property("Status", [] { return std::string("Active"); });
    property("WindowId", [] { return std::int32_t{0}; });
    property("IconName", [] { return std::string(); });
    property("IconPixmap", [this] { return icon(); });
    property("OverlayIconName", [] { return std::string(); });
    property("OverlayIconPixmap", [] { return std::vector<Pixmap>{}; });
    property("AttentionIconName", [] { return std::string(); });
    property("AttentionIconPixmap", [] { return std::vector<Pixmap>{}; });
    property("AttentionMovieName", [] { return std::string(); });
    property("ToolTip", [] { return ToolTip{}; });
    property("ItemIsMenu", [] { return false; });
    property("Menu", [] { return sdbus::ObjectPath(kMenuPath); });
    // Everything goes through the menu: activating the icon does nothing.
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"})
      o.registerMethod(method).onInterface(kItemInterface).implementedAs([](std::int32_t, std::int32_t) {});
    // The unused parameters matter: sdbus derives the method's D-Bus signature from the lambda,
    // and hosts call Scroll with an integer and a string.
    o.registerMethod("Scroll")
        .onInterface(kItemInterface)
        .implementedAs([](std::int32_t, const std::string&) {});
    // Of these, set_menu sends only NewTitle and NewIcon, as the other properties are constant.
    for (const char* signal : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"})
      o.registerSignal(signal).onInterface(kItemInterface);
    o.registerSignal("NewStatus").onInterface(kItemInterface).withParameters<std::string>();
    o.finishRegistration();
  }

  // Declares the menu's interface, whose handlers answer from the current entries through node and
  // event. The calls for a single id report an unknown one as an error, while the group calls
  // leave it out or list it, so that one stale id does not spoil the whole batch.
  void register_menu_object() {
    auto& o = *menu_object;
    o.registerProperty("Version").onInterface(kMenuInterface).withGetter([] { return std::uint32_t{3}; });
    o.registerProperty("TextDirection").onInterface(kMenuInterface).withGetter([] {
      return std::string("ltr");
    });
    o.registerProperty("Status").onInterface(kMenuInterface).withGetter([] { return std::string("normal"); });
    o.registerProperty("IconThemePath").onInterface(kMenuInterface).withGetter([] {
      return std::vector<std::string>{};
    });
    o.registerMethod("GetLayout")
        .onInterface(kMenuInterface)
        .implementedAs(
            [this](std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
              // The revision travels with the layout, so a host can match the reply to the
              // LayoutUpdated signal that made it ask.
              return std::make_tuple(item.revision_, node(parent, names, depth));
            });
    o.registerMethod("GetGroupProperties")
        .onInterface(kMenuInterface)
        .implementedAs([this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
          std::vector<sdbus::Struct<std::int32_t, Properties>> out;
          // Ids are checked first because node throws for an unknown one, which would lose the
          // answers for the rest. Depth 0 spares building children that are dropped here anyway.
          for (std::int32_t id : ids)
            if (id == 0 || item.has_id(id)) out.emplace_back(id, node(id, names, 0).get<1>());
          return out;
        });
    o.registerMethod("GetProperty")
        .onInterface(kMenuInterface)
        .implementedAs([this](std::int32_t id, const std::string& name) {
          // The name serves as the filter, so the map holds that one property or nothing. An
          // unknown id has already thrown its own error inside node.
          auto properties = node(id, {name}, 0).get<1>();
          auto it = properties.find(name);
          if (it == properties.end())
            throw sdbus::Error("com.canonical.dbusmenu.Error.UnknownProperty", "no property " + name);
          return it->second;
        });
    o.registerMethod("Event")
        .onInterface(kMenuInterface)
        .implementedAs(
            [this](std::int32_t id, const std::string& kind, const sdbus::Variant&, std::uint32_t) {
              if (!event(id, kind))
                throw sdbus::Error("com.canonical.dbusmenu.Error.UnknownId",
                                   "no menu item " + std::to_string(id));
            });
    // Hosts of a version-3 menu send only these.
    o.registerMethod("EventGroup")
        .onInterface(kMenuInterface)
        .implementedAs([this](const std::vector<MenuEvent>& events) {
          // Events with a known id take effect in the order given, even when others in the group
          // are unknown.
          std::vector<std::int32_t> unknown;
          for (const auto& e : events)
            if (!event(e.get<0>(), e.get<1>())) unknown.push_back(e.get<0>());
          return unknown;
        });
    // False means the host need not fetch the layout again before opening: each change of the menu
    // has already been announced.
    o.registerMethod("AboutToShow").onInterface(kMenuInterface).implementedAs([](std::int32_t) {
      return false;
    });
    o.registerMethod("AboutToShowGroup")
        .onInterface(kMenuInterface)
        .implementedAs([this](const std::vector<std::int32_t>& ids) {
          std::vector<std::int32_t> unknown;
          for (std::int32_t id : ids)
            if (id != 0 && !item.has_id(id)) unknown.push_back(id);
          // The first list would name menus that need a refresh, and there are none; the second
          // names the ids not found.
          return std::make_tuple(std::vector<std::int32_t>{}, unknown);
        });
    o.registerSignal("LayoutUpdated")
        .onInterface(kMenuInterface)
        .withParameters<std::uint32_t, std::int32_t>();
    o.registerSignal("ItemsPropertiesUpdated")
        .onInterface(kMenuInterface)
        .withParameters<std::vector<sdbus::Struct<std::int32_t, Properties>>,
                        std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>();
    o.finishRegistration();
  }

  // Asks the watcher to show the item; its answer comes on the bus loop.
  void register_with_watcher() {
    // Sent without waiting, so a slow watcher does not hold up the menu's other calls for up to
    // five seconds.
    watcher->callMethodAsync("RegisterStatusNotifierItem")
        .onInterface(kWatcherName)
        .withTimeout(kRegisterLimit)
        .withArguments(name)
        .uponReplyInvoke([this](const sdbus::Error* error) {
          if (!error) {
            // Rearms the warning, so a later failure, say after the bar restarts, is logged again.
            warned = false;
            log().info("registered with the status notifier watcher as {}", name);
            return;
          }
          // exchange returns the earlier value: the first failure passes on to the log, and
          // repeats stop here.
          if (std::exchange(warned, true)) return;
          // Both names mean that no answer came in time, so the log gives the limit instead of the
          // bus's own text.
          if (error->getName() == "org.freedesktop.DBus.Error.NoReply" ||
              error->getName() == "org.freedesktop.DBus.Error.Timeout")
            log().warn(
                "could not add Tavrin to the system tray: the status notifier watcher gave no answer "
                "within {} ms",
                kRegisterLimit.count());
          else
            log().warn("could not add Tavrin to the system tray: {}", error_text(*error));
        });
  }
};

StatusNotifierItem::StatusNotifierItem(MenuBarMenu menu, Images images,
                                       tavrin_core::support::Sender<MenuBarCommand> commands)
    : menu_(std::move(menu)), images_(std::move(images)), commands_(std::move(commands)) {}

// Defined here because Served is incomplete in the header, and the unique_ptr needs the full type
// to delete it.
StatusNotifierItem::~StatusNotifierItem() = default;

// Everything is built in a local Served and moved into served_ only once the name, objects and
// match are in place. On an error the local is dropped with whatever it had registered, and
// served_ stays empty.
std::expected<void, std::string> StatusNotifierItem::serve(sdbus::IConnection& bus) {
  auto served = std::make_unique<Served>(Served{*this, bus, {}, {}, {}, {}, {}, false});
  // The process id keeps two running copies apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1.
  served->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  try {
    bus.requestName(served->name);
    served->item_object = sdbus::createObject(bus, kItemPath);
    served->register_item_object();
    served->menu_object = sdbus::createObject(bus, kMenuPath);
    served->register_menu_object();
    served->watcher = sdbus::createProxy(bus, kWatcherName, kWatcherPath);
    // A bar that restarts brings a new watcher, which knows nothing of us.
    Served* s = served.get();
    // The callback keeps a raw pointer to the Served, which stays at the same heap address when
    // its unique_ptr moves into served_. Matching arg0 limits the signal to the watcher's name.
    served->watcher_owner = bus.addMatch(
        std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                    "member='NameOwnerChanged',arg0='") +
            kWatcherName + "'",
        [s](sdbus::Message& message) {
          std::string watched, old_owner, new_owner;
          message >> watched >> old_owner >> new_owner;
          // An empty new owner means the watcher has left the bus, so there is nobody to register
          // with until the next one.
          if (!new_owner.empty()) s->register_with_watcher();
        });
  } catch (const sdbus::Error& e) {
    return std::unexpected(error_text(e));
  }
  served_ = std::move(served);
  // Registration comes last, as the watcher may lead hosts to read the objects at once. A refusal
  // arrives later in the reply and so does not make serve fail.
  served_->register_with_watcher();
  return {};
}

void StatusNotifierItem::set_menu(MenuBarMenu menu) {
  // Compared before the move, which replaces the old flag.
  const bool recording_changed = menu.recording != menu_.recording;
  menu_ = std::move(menu);
  // Before serve has succeeded there are no objects to signal from; the stored menu is what hosts
  // read later.
  if (!served_) return;
  try {
    // Raised before the signal goes out, so the number announced is the one GetLayout then
    // returns. The first change announces 2; parent 0 tells hosts to read the whole menu again.
    ++revision_;
    served_->menu_object->emitSignal("LayoutUpdated")
        .onInterface(kMenuInterface)
        .withArguments(revision_, std::int32_t{0});
    // Title and icon depend on nothing but the recording flag, so a change of entries alone does
    // not make hosts reload them.
    if (recording_changed) {
      served_->item_object->emitSignal("NewTitle").onInterface(kItemInterface);
      served_->item_object->emitSignal("NewIcon").onInterface(kItemInterface);
    }
  } catch (const sdbus::Error& e) {
    log().warn("could not tell the tray of the new menu: {}", error_text(e));
  }
}

// The root is not an entry, so 0 gives false here and callers test for it themselves.
bool StatusNotifierItem::has_id(std::int32_t id) const {
  for (std::size_t i = 0; i < menu_.entries.size(); ++i)
    if (entry_id(menu_.entries[i], i) == id) return true;
  return false;
}

// Only items carry commands, so the status line's id 1 and separator ids give nothing. If the item
// with id 103 is disabled, a click on 103 gives nothing either, even when the host still drew it
// as enabled.
std::optional<MenuBarCommand> StatusNotifierItem::command_at(std::int32_t id) const {
  for (std::size_t i = 0; i < menu_.entries.size(); ++i) {
    const auto* item = std::get_if<MenuBarEntry::Item>(&menu_.entries[i].value);
    if (item && entry_id(menu_.entries[i], i) == id)
      return item->enabled ? std::optional(item->command) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavrin::platform::tray::linux
