#pragma once
// The desktop portal's Settings interface (org.freedesktop.portal.Settings)
// on its own connection to a private bus, serving org.freedesktop.appearance
// "color-scheme" and sending SettingChanged when a test changes it. It can
// behave as older or broken portals do: only the older Read method, no
// answer at all, or an error.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

class FakeSettingsPortal final : public QDBusVirtualObject {
 public:
  enum class Mode { Answer, OnlyRead, Stall, Fail };

  // Connects to the bus at `address`; serve() then takes the portal's name.
  explicit FakeSettingsPortal(const std::string& address)
      : conn_(QDBusConnection::connectToBus(QString::fromStdString(address), "fake-settings-portal")) {}
  ~FakeSettingsPortal() override {
    conn_.unregisterService(kService);
    conn_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus("fake-settings-portal");
  }
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  bool serve() { return conn_.registerVirtualObject(kPath, this) && conn_.registerService(kService); }

  // The stored value, and the signal that it changed.
  void set_color_scheme(uint scheme) {
    color_scheme = scheme;
    changed("org.freedesktop.appearance", "color-scheme", scheme);
  }
  // GNOME's animation switch; nothing: the portal does not know the key.
  void set_enable_animations(bool on) {
    enable_animations = on;
    changed("org.gnome.desktop.interface", "enable-animations", on);
  }

  uint color_scheme = 0;
  std::optional<bool> enable_animations;
  Mode mode = Mode::Answer;
  // Members of the calls received, in order.
  std::vector<std::string> calls;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
    if (m.interface() != kInterface) return false;
    calls.push_back(m.member().toStdString());
    if (mode == Mode::Stall) {
      stalled_.push_back(m);
      return true;
    }
    if (mode == Mode::Fail) {
      conn_.send(m.createErrorReply("org.freedesktop.portal.Error.Failed", "the settings backend failed"));
      return true;
    }
    const auto args = m.arguments();
    QVariant value;
    if (args.size() == 2 && args[0].toString() == "org.freedesktop.appearance" &&
        args[1].toString() == "color-scheme")
      value = color_scheme;
    else if (args.size() == 2 && args[0].toString() == "org.gnome.desktop.interface" &&
             args[1].toString() == "enable-animations" && enable_animations)
      value = *enable_animations;
    if (m.member() == "ReadOne" && mode != Mode::OnlyRead) {
      if (!value.isValid()) return reply_not_found(m);
      conn_.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
      return true;
    }
    if (m.member() == "Read") {
      if (!value.isValid()) return reply_not_found(m);
      // The older method wraps the value in a second variant.
      conn_.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
      return true;
    }
    conn_.send(m.createErrorReply(QDBusError::UnknownMethod, "No such method " + m.member()));
    return true;
  }

 private:
  static constexpr auto kService = "org.freedesktop.portal.Desktop";
  static constexpr auto kPath = "/org/freedesktop/portal/desktop";
  static constexpr auto kInterface = "org.freedesktop.portal.Settings";

  void changed(const char* ns, const char* key, const QVariant& value) {
    auto sig = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
    sig << QString(ns) << QString(key) << QVariant::fromValue(QDBusVariant(value));
    conn_.send(sig);
  }

  bool reply_not_found(const QDBusMessage& m) {
    conn_.send(m.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
    return true;
  }

  QDBusConnection conn_;
  std::vector<QDBusMessage> stalled_;
};

}  // namespace tavrin::testing
