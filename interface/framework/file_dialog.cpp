/*
 * Talks to the desktop portal over the session bus and hands the outcome to a callback.
 * choose_files builds the options, creates a self-deleting PortalRequest and subscribes it to the
 * Response signal before sending the asynchronous call. The call's reply only says which request
 * object was made, or that the call failed. The user's choice arrives later in the signal, where
 * response turns it into paths. Errors and answers both go through finish, which runs the callback
 * at most once.
 */
#include "interface/framework/file_dialog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QRandomGenerator>
#include <QUrl>
#include <memory>

namespace tavrin::framework::platform {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.FileChooser";

// Marshalled as the D-Bus structure (us): a number, then a string.
struct FilterEntry {
  uint kind;  // 0: glob pattern
  QString pattern;
};
// Marshalled as (sa(us)), so the list placed in the options becomes a(sa(us)).
struct Filter {
  QString name;
  QList<FilterEntry> entries;
};

}  // namespace
}  // namespace tavrin::framework::platform

// The macro specializes a Qt template and has to stand at global scope, which is why the
// namespaces are closed around these lines.
Q_DECLARE_METATYPE(tavrin::framework::platform::FilterEntry)
Q_DECLARE_METATYPE(tavrin::framework::platform::Filter)
Q_DECLARE_METATYPE(QList<tavrin::framework::platform::Filter>)

namespace tavrin::framework::platform {

namespace {

// The streaming operators let Qt marshal the registered types. Field order here fixes the wire
// signature, so the writing and reading operator of a type must change together.
QDBusArgument& operator<<(QDBusArgument& a, const FilterEntry& e) {
  a.beginStructure();
  a << e.kind << e.pattern;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, FilterEntry& e) {
  a.beginStructure();
  a >> e.kind >> e.pattern;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const Filter& f) {
  a.beginStructure();
  a << f.name << f.entries;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Filter& f) {
  a.beginStructure();
  a >> f.name >> f.entries;
  a.endStructure();
  return a;
}

QByteArray folder_bytes(const std::string& folder) {
  QByteArray b = QByteArray::fromStdString(folder);
  b.append('\0');  // the portal takes a NUL-terminated byte string
  return b;
}

}  // namespace

// Receives the portal's Response signal for one request.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  explicit PortalRequest(std::function<void(FileDialogResult)> done) : done_(std::move(done)) {}
  // Taking the callback out before calling it makes a second finish harmless. Deletion is deferred
  // to the event loop because this can run inside a slot or a handler that still uses the object.
  void finish(FileDialogResult r) {
    if (auto d = std::exchange(done_, nullptr)) d(std::move(r));
    deleteLater();
  }
  // Object path the Response signal is currently connected on; the reply handler replaces it when
  // the portal reports another.
  QString path;

 public Q_SLOTS:
  // Connected by its string signature through SLOT, so the name and parameter types must match the
  // SLOT texts in choose_files.
  void response(uint code, const QVariantMap& results) {
    if (code != 0) {  // 1: cancelled, 2: ended otherwise
      if (code == 1)
        finish(std::vector<std::string>{});
      else
        finish(std::unexpected(std::string("the file chooser ended without a choice")));
      return;
    }
    std::vector<std::string> paths;
    for (const QString& uri : results.value("uris").toStringList()) {
      QUrl url(uri);
      // The path's own bytes: a name that is not UTF-8 stays the file chosen.
      if (url.isLocalFile())
        paths.push_back(
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
    finish(std::move(paths));
  }

 private:
  std::function<void(FileDialogResult)> done_;
};

void choose_files(const FileDialogOptions& options, std::function<void(FileDialogResult)> done,
                  int call_timeout_ms) {
  // Registration must precede the first marshalling of the filters; the static initializer runs it
  // once, however often dialogs are opened.
  static const bool registered = [] {
    qDBusRegisterMetaType<FilterEntry>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<QList<Filter>>();
    return true;
  }();
  (void)registered;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Here the callback runs synchronously, before choose_files returns; the other outcomes arrive
  // through the event loop.
  if (!bus.isConnected()) {
    done(std::unexpected(std::string("no session bus for the file chooser")));
    return;
  }
  // No owner is kept: the request lives until finish schedules its deletion.
  auto* request = new PortalRequest(std::move(done));
  const QString token = QStringLiteral("tavrin%1").arg(QRandomGenerator::global()->generate());
  // The portal derives the request path from the caller's unique name and the token. A name of
  // :1.42 loses its colon and becomes 1_42, giving a path that ends in request/1_42/ and the
  // token.
  QString sender = bus.baseService().mid(1).replace('.', '_');
  request->path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  // Listen before asking, so a quick answer is not missed.
  bus.connect(kService, request->path, "org.freedesktop.portal.Request", "Response", request,
              SLOT(response(uint, QVariantMap)));

  QVariantMap opts;
  opts.insert("handle_token", token);
  if (!options.save) opts.insert("multiple", options.multiple);
  if (options.save && options.current_name)
    opts.insert("current_name", QString::fromStdString(*options.current_name));
  if (options.current_folder) opts.insert("current_folder", folder_bytes(*options.current_folder));
  if (!options.filters.empty()) {
    QList<Filter> filters;
    for (const auto& f : options.filters) {
      Filter q{QString::fromStdString(f.name), {}};
      for (const auto& p : f.patterns) q.entries.push_back({0, QString::fromStdString(p)});
      filters.push_back(q);
    }
    opts.insert("filters", QVariant::fromValue(filters));
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, options.save ? "SaveFile" : "OpenFile");
  call << QString() << QString::fromStdString(options.title) << opts;
  // The timeout bounds only the reply to this method call, not the time the user takes to choose.
  // The watcher is a child of the request, and the request is also the connection's context, so
  // once it is deleted the handler can no longer run.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, call_timeout_ms), request);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, request, [request, bus](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
          // Disconnecting first keeps a late signal from reaching a request that is about to
          // finish.
          QDBusConnection(bus).disconnect(kService, request->path, "org.freedesktop.portal.Request",
                                          "Response", request, SLOT(response(uint, QVariantMap)));
          request->finish(std::unexpected("the file chooser could not be opened: " +
                                          reply.error().message().toStdString()));
          return;
        }
        // Older portals answer on another path than the predicted one.
        const QString actual = reply.value().path();
        if (actual != request->path) {
          QDBusConnection c(bus);
          c.disconnect(kService, request->path, "org.freedesktop.portal.Request", "Response", request,
                       SLOT(response(uint, QVariantMap)));
          request->path = actual;
          c.connect(kService, actual, "org.freedesktop.portal.Request", "Response", request,
                    SLOT(response(uint, QVariantMap)));
        }
      });
}

}  // namespace tavrin::framework::platform

#include "file_dialog.moc"
