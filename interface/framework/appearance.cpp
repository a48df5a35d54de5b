/*
 * Works out whether the interface is light or dark and, on request, carries the desktop's
 * animation switch over to the App's reduced-motion flag. One watcher, kept as an app global and
 * made on first use, connects to the portal's change signal and then sends an asynchronous read.
 * An answer that arrives after a change signal is dropped, because the signal is newer. Appearance
 * observers hear only of changes in the effective value, which falls back to the palette while no
 * usable scheme is known.
 */
#include "interface/framework/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/log.h"

namespace tavrin::framework {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";
// GNOME's animation switch, which its portal passes on; off asks for reduced motion.
constexpr auto kMotionNamespace = "org.gnome.desktop.interface";
constexpr auto kMotionKey = "enable-animations";
constexpr int kReadLimitMs = 2000;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::appearance"); }

// Lightness runs from 0 to 255, so a window background of 127 counts as dark and 128 as light.
Appearance palette_appearance() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark
                                                                              : Appearance::Light;
}

// "color-scheme": 1 prefers dark, 2 prefers light, 0 (no preference) and
// anything else leave it to the palette.
// Read (the older method) wraps the value in one more variant.
QVariant unwrapped(QVariant value) {
  // Loops because the depth depends on the method: an answer from Read can still hold a variant
  // around the number after the reply type took one off, while one from ReadOne is already plain.
  while (value.metaType() == QMetaType::fromType<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

std::optional<Appearance> scheme_of(QVariant value) {
  value = unwrapped(value);
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  // A value that does not convert to a number is treated like no preference, which leaves the
  // palette in charge.
  if (!ok) return std::nullopt;
  if (scheme == 1) return Appearance::Dark;
  if (scheme == 2) return Appearance::Light;
  return std::nullopt;
}

}  // namespace

class AppearanceWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit AppearanceWatcher(App& app) : app_(app) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      log().info("no session bus: the palette decides the appearance");
      return;
    }
    // The slot's argument type must be known before the first connect.
    qRegisterMetaType<QDBusVariant>();
    // The signal is connected before the read is sent, so a change made between the two is not
    // lost.
    if (!bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                     SLOT(setting_changed(QString, QString, QDBusVariant))))
      log().warn("could not follow the desktop portal's setting changes: {}",
                 bus.lastError().message().toStdString());
    read("ReadOne", kNamespace, kKey);
  }

  // From now on the desktop's animation switch sets the reduced-motion switch.
  void follow_motion() {
    // The flag is raised even without a bus, and a later call returns here without sending another
    // read. No further connect is needed: the constructor's connection already delivers this
    // setting's changes, which set_motion() ignores until the flag is up.
    if (std::exchange(following_motion_, true) || !QDBusConnection::sessionBus().isConnected()) return;
    read("ReadOne", kMotionNamespace, kMotionKey);
  }

  Appearance current() const { return scheme_.value_or(palette_appearance()); }

  std::uint64_t add(std::function<void(Appearance, App&)> fn) {
    // The key handed back is the one stored with the observer; remove() finds it by that, so keys
    // are not reused.
    observers_.push_back({next_, std::move(fn)});
    return next_++;
  }
  void remove(std::uint64_t key) {
    std::erase_if(observers_, [&](auto& o) { return o.first == key; });
  }

 private Q_SLOTS:
  void setting_changed(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The signal reports changes of any portal setting, so both the namespace and the key must
    // match before a value is used.
    if (ns == kMotionNamespace && key == kMotionKey) return set_motion(value.variant(), true);
    if (ns != kNamespace || key != kKey) return;
    set(scheme_of(value.variant()));
  }

 private:
  void read(const char* method, const char* ns, const char* key) {
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << QString(ns) << QString(key);
    // The watcher object is a child of this one, so a call still pending when this object goes is
    // dropped with it. Otherwise the handler releases it through deleteLater().
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReadLimitMs), this);
    const std::string name = method;
    const bool motion = std::string_view(ns) == kMotionNamespace;
    // ns and key are captured as bare pointers and used again after the call returns, so callers
    // must pass strings that live as long as the program, as the constants above do.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, ns, key, motion](QDBusPendingCallWatcher* w) {
              w->deleteLater();
              QDBusPendingReply<QDBusVariant> reply = *w;
              if (reply.isError()) {
                const auto error = reply.error();
                // Portals before ReadOne only have Read.
                if (name == "ReadOne" && error.type() == QDBusError::UnknownMethod)
                  return read("Read", ns, key);
                if (motion)
                  log().debug("the desktop portal tells no animation setting ({})",
                              error.message().toStdString());
                else if (error.type() == QDBusError::ServiceUnknown ||
                         error.type() == QDBusError::UnknownMethod ||
                         error.type() == QDBusError::UnknownInterface)
                  log().info(
                      "the desktop portal has no colour scheme ({}): the palette decides the appearance",
                      error.message().toStdString());
                else if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout)
                  log().warn("the desktop portal did not tell the colour scheme within {} ms", kReadLimitMs);
                else
                  log().warn("could not read the colour scheme from the desktop portal: {}",
                             error.message().toStdString());
                return;
              }
              if (motion)
                set_motion(reply.value().variant(), false);
              else if (!seen_change_)
                set(scheme_of(reply.value().variant()));
            });
  }

  // "enable-animations" false asks for reduced motion; a change signal is
  // newer than an answer still on its way.
  void set_motion(const QVariant& value, bool changed) {
    // An answer is ignored once a signal has been seen: if the user turns animations off while the
    // read is pending, a late "true" must not undo it. A signal always passes once following is
    // on.
    if (!following_motion_ || (!changed && seen_motion_change_)) return;
    if (changed) seen_motion_change_ = true;
    const QVariant v = unwrapped(value);
    // A value of another type leaves the switch as it was instead of being converted to false,
    // which would turn reduced motion on.
    if (v.metaType() != QMetaType::fromType<bool>()) return;
    App::UpdateScope scope(app_);
    app_.set_reduced_motion(!v.toBool());
  }

  void set(std::optional<Appearance> scheme) {
    seen_change_ = true;
    // Compares effective values, not raw schemes: with a dark palette, going from no scheme to 1
    // is Dark both times, so nobody is called.
    const Appearance before = current();
    scheme_ = scheme;
    const Appearance now = current();
    if (now == before) return;
    App::UpdateScope scope(app_);
    // Observers are called from a copy, since one may add or remove observers while it runs.
    auto observers = observers_;
    for (auto& [key, fn] : observers) fn(now, app_);
  }

  App& app_;
  std::optional<Appearance> scheme_;
  // A change signal is newer than an answer still on its way.
  bool seen_change_ = false;
  bool following_motion_ = false, seen_motion_change_ = false;
  std::vector<std::pair<std::uint64_t, std::function<void(Appearance, App&)>>> observers_;
  std::uint64_t next_ = 1;
};

namespace {

// One watcher per application, made on first use.
struct AppearanceState {
  std::shared_ptr<AppearanceWatcher> watcher;
};

AppearanceWatcher& watcher(App& app) {
  if (auto* s = app.try_global<AppearanceState>(); s && s->watcher) return *s->watcher;
  // Making the watcher already connects to the bus and sends the first read, so the first call to
  // any function below starts the following.
  app.set_global(AppearanceState{std::make_shared<AppearanceWatcher>(app)});
  return *app.global<AppearanceState>().watcher;
}

}  // namespace

Appearance system_appearance(App& app) { return watcher(app).current(); }

void follow_desktop_motion(App& app) { watcher(app).follow_motion(); }

Subscription observe_appearance(App& app, std::function<void(Appearance, App&)> fn) {
  auto key = watcher(app).add(std::move(fn));
  // The line above has made the global if it was not there, so this lookup cannot fail. The weak
  // pointer lets the Subscription be dropped after the watcher is gone.
  std::weak_ptr<AppearanceWatcher> weak = app.global<AppearanceState>().watcher;
  return Subscription([weak, key] {
    if (auto w = weak.lock()) w->remove(key);
  });
}

}  // namespace tavrin::framework

#include "appearance.moc"
