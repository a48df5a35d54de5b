#pragma once
// A stand-in for the desktop portal's file chooser on a private session bus:
// it answers OpenFile and SaveFile as the portal does (a request path at
// once, the user's answer as that request's Response signal) and records
// each call.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection c) : conn_(std::move(c)) {}
  struct Call {
    QString method, title;
    QVariantMap options;
    QString request;
  };
  std::vector<Call> calls;
  // What the next answer says; nullopt sends none.
  std::optional<std::pair<uint, QVariantMap>> answer;

  // The user chose these file URIs.
  void choose(const QStringList& uris) {
    QVariantMap results;
    results.insert("uris", uris);
    answer = {0, results};
  }
  void cancel() { answer = {1, {}}; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
    if (m.interface() != "org.freedesktop.portal.FileChooser") return false;
    auto args = m.arguments();
    Call c{m.member(), args.value(1).toString(), qdbus_cast<QVariantMap>(args.value(2)), {}};
    QString sender = m.service().mid(1).replace('.', '_');
    c.request = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                c.options.value("handle_token").toString();
    conn_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(c.request))));
    if (answer) {
      auto sig = QDBusMessage::createSignal(c.request, "org.freedesktop.portal.Request", "Response");
      sig << answer->first << answer->second;
      conn_.send(sig);
    }
    calls.push_back(std::move(c));
    return true;
  }

 private:
  QDBusConnection conn_;
};

// The portal served on its own connection to the bus at `address` while this lives.
class PortalService {
 public:
  explicit PortalService(const std::string& address)
      : conn_(QDBusConnection::connectToBus(QString::fromStdString(address), "fake-portal")),
        portal_(std::make_unique<FakePortal>(conn_)) {}
  ~PortalService() {
    conn_.unregisterService("org.freedesktop.portal.Desktop");
    conn_.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("fake-portal");
  }
  PortalService(const PortalService&) = delete;
  PortalService& operator=(const PortalService&) = delete;
  bool connected() const { return conn_.isConnected(); }
  // Takes the portal's name on the bus.
  bool serve() {
    return conn_.registerVirtualObject("/org/freedesktop/portal/desktop", portal_.get()) &&
           conn_.registerService("org.freedesktop.portal.Desktop");
  }
  FakePortal& portal() { return *portal_; }

 private:
  QDBusConnection conn_;
  std::unique_ptr<FakePortal> portal_;
};

}  // namespace tavrin::testing
