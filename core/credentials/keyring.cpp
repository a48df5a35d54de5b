/*
 * Reads, writes, deletes and looks for secrets in the Secret Service through libsecret's blocking
 * calls. Each operation opens its own Connection, searches by service, account and target, and
 * walks the list of matching items; state() asks for the default collection instead. Smart
 * pointers with GLib deleters own what the C calls return, so early returns release it. Failures
 * travel as text inside the operation, and the public method at the end logs them or turns them
 * into its own result.
 */
#include "core/credentials/keyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/support/log.h"

namespace tavrin_core::credentials::keyring {
namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::credentials::keyring"); }

// Serves both as the label of a new item and as its "application" attribute. Searches do not ask
// for that attribute, so items stored with another value are still found.
constexpr const char* label = "Tavrin credential store";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

struct ItemsFree {
  // Drops the reference held on each item as well as the list nodes; g_list_free alone would leak
  // the items.
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// Accepts null, so a call that failed without setting its error still gives a text.
std::string text_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

// Built once, on first use, and shared by searches and stores. The struct starts zeroed, so the
// four names fill slots 0 to 3 and the null name in slot 4 ends the list for libsecret.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "app.tavrin.Tavrin.Credential";
    // Matches on the attributes alone, so an item that another client stored under a different
    // schema name is found too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    const char* names[] = {"service", "username", "target", "application"};
    for (size_t i = 0; i < std::size(names); ++i) {
      s.attributes[i].name = names[i];
      s.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }
    return s;
  }();
  return &value;
}

// The attributes that find an item; the application is added when storing.
Table attributes(std::string_view service, std::string_view account) {
  // The table owns its keys and values and frees both with g_free, so whatever is inserted must be
  // a GLib-allocated copy.
  Table table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  auto put = [&](const char* name, std::string_view value) {
    // A string_view need not end in a zero byte, hence the copy by length.
    g_hash_table_insert(table.get(), g_strdup(name), g_strndup(value.data(), value.size()));
  };
  put("service", service);
  put("username", account);
  put("target", "default");
  return table;
}

// The Secret Service on the session bus. libsecret reaches it through the
// process's shared session connection; that connection is told not to end
// the process when the bus goes away.
class Connection {
 public:
  static std::expected<Connection, std::string> open() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!bus) return std::unexpected(text_of(Error(raw).get()));
    Connection connection;
    connection.bus_.reset(bus);
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The bus connection is shared by the process, so the one handed out may already have been
    // closed.
    if (g_dbus_connection_is_closed(bus))
      return std::unexpected(std::string("the session bus connection is closed"));
    // Opens a new service proxy instead of libsecret's shared one. With no flags, neither a
    // secret-transfer session nor the collections are loaded up front.
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw);
    if (!service) return std::unexpected(text_of(Error(raw).get()));
    connection.service_.reset(service);
    return connection;
  }

  Connection() = default;
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;
  // Releases the service proxy before the bus connection it talks through. Declaring a destructor
  // suppresses the implicit moves, which is why they are defaulted above; open() needs them to
  // return the object.
  ~Connection() { service_.reset(); }

  SecretService* service() const { return service_.get(); }

  // Every matching item, locked or not; secrets loaded for the unlocked
  // ones when asked. Nothing is unlocked.
  std::expected<Items, std::string> search(std::string_view service, std::string_view account, bool secrets) {
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL libsecret would return at most one match, and the callers' loops
    // over all items rely on the full list.
    auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    Table query = attributes(service, account);
    GList* items = secret_service_search_sync(service_.get(), schema(), query.get(), flags, nullptr, &raw);
    // The error decides, not the list: a null list is also the normal result when nothing matches.
    if (raw) {
      if (items) g_list_free_full(items, g_object_unref);
      return std::unexpected(text_of(Error(raw).get()));
    }
    return Items(items);
  }

 private:
  Object<GDBusConnection> bus_;
  Object<SecretService> service_;
};

}  // namespace

KeyringState UnlockedKeyring::state() const {
  auto connection = Connection::open();
  if (!connection) return KeyringState::Missing;
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      connection->service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  // Takes ownership of the error, which may be null: no collection behind the default alias gives
  // null without an error, and both cases read as Missing.
  Error error(raw);
  if (!collection) return KeyringState::Missing;
  Object<SecretCollection> owned(collection);
  return secret_collection_get_locked(collection) ? KeyringState::Locked : KeyringState::Usable;
}

// Gives the first unlocked item that has a secret, and logs a failure before returning it. A
// locked item counts only when no other yields one: locked then unlocked gives the unlocked
// secret, locked alone is a failure, and no items at all gives nothing.
std::expected<std::optional<Bytes>, std::string> SystemCredentialStore::lookup(std::string_view service,
                                                                               std::string_view account) {
  auto found = [&]() -> std::expected<std::optional<Bytes>, std::string> {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto items = connection->search(service, account, true);
    if (!items) return std::unexpected(items.error());
    bool locked = false;
    for (GList* at = items->get(); at; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      Value value(secret_item_get_secret(item));
      // An unlocked item whose secret was not loaded is passed over like one that does not match.
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      auto* begin = reinterpret_cast<const unsigned char*>(bytes);
      // Copied by length, since the secret may contain zero bytes, and copied now because the
      // buffer belongs to the value released on return.
      return Bytes(begin, begin + length);
    }
    if (locked) return std::unexpected(std::string("the item is locked"));
    return std::nullopt;
  }();
  if (!found) log().warn("credential read failed for {}/{}: {}", service, account, found.error());
  return found;
}

std::expected<std::optional<Bytes>, std::string> SystemCredentialStore::load_bytes(std::string_view service,
                                                                                   std::string_view account) {
  auto found = lookup(service, account);
  // lookup() has already logged the failure; here it becomes a success holding nothing, so callers
  // that must tell the two apart use lookup().
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool SystemCredentialStore::write_bytes(std::string_view service, std::string_view account,
                                        std::span<const unsigned char> bytes) {
  // The lambda runs at once and gathers the failures of every step, so that they are logged in one
  // place below.
  auto written = [&]() -> std::expected<void, std::string> {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    // Only the items themselves are needed, so their old secrets are not loaded.
    auto items = connection->search(service, account, false);
    if (!items) return std::unexpected(items.error());
    Value value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                 static_cast<gssize>(bytes.size()), "application/octet-stream"));
    GError* raw = nullptr;
    bool replaced = false;
    // An item that exists (made by this store or another client) gets the
    // new secret, so no second item shadows it.
    for (GList* at = items->get(); at; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) return std::unexpected(std::string("the item is locked"));
      if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw)) {
        return std::unexpected(text_of(Error(raw).get()));
      }
      replaced = true;
    }
    // A new item is created only when the search matched nothing.
    if (replaced) return {};
    Table stored = attributes(service, account);
    // Added to the stored item but not to the query, so later searches by the other three
    // attributes still match it.
    g_hash_table_insert(stored.get(), g_strdup("application"), g_strdup(label));
    if (!secret_service_store_sync(connection->service(), schema(), stored.get(), SECRET_COLLECTION_DEFAULT,
                                   label, value.get(), nullptr, &raw)) {
      return std::unexpected(text_of(Error(raw).get()));
    }
    return {};
  }();
  if (!written) log().error("credential write failed for {}/{}: {}", service, account, written.error());
  return written.has_value();
}

bool SystemCredentialStore::remove(std::string_view service, std::string_view account) {
  auto removed = [&]() -> std::expected<void, std::string> {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto items = connection->search(service, account, false);
    if (!items) return std::unexpected(items.error());
    // Deletes every match, not just the first. An empty list skips the loop and counts as success,
    // and the first locked item or failed deletion ends it with a failure.
    for (GList* at = items->get(); at; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) return std::unexpected(std::string("the item is locked"));
      GError* raw = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &raw)) return std::unexpected(text_of(Error(raw).get()));
    }
    return {};
  }();
  if (!removed) log().error("credential delete failed for {}/{}: {}", service, account, removed.error());
  return removed.has_value();
}

// Three answers: nothing when the connection or search failed, true for a match even if locked,
// false for none. Failures are not logged here.
std::optional<bool> SystemCredentialStore::holds(std::string_view service, std::string_view account) {
  auto connection = Connection::open();
  if (!connection) return std::nullopt;
  auto items = connection->search(service, account, false);
  if (!items) return std::nullopt;
  // GLib represents an empty list as a null pointer.
  return items->get() != nullptr;
}

}  // namespace tavrin_core::credentials::keyring
