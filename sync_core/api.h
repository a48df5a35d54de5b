#pragma once
// The sync engine's only road to the sync service: every endpoint signs its
// request through the host's signer, sends it through the host's transport
// and reads the reply strictly into its record or into a SyncError. The
// client keeps no state, caches nothing and never retries.

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/error.h"
#include "sync_core/wire.h"

namespace tavrin_sync_core::api {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string path;    // below the service base URL, query included
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // POST only
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  uint16_t status = 0;
  std::string body;
};

struct SignedRequest {
  std::string transaction_id;
  std::string device_id;
  std::vector<HttpHeader> headers;  // the three device proof headers
};

// Implemented by the host.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The response for any status; an error only when no answer was obtained.
  virtual std::expected<HttpResponse, HostError> send(const HttpRequest& request) = 0;
  // A sync pass opens a session before its first request and closes it
  // after its last: the transport may keep one connection open in between.
  virtual void open_session() {}
  virtual void close_session() {}
};

class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  virtual std::expected<SignedRequest, HostError> sign_request(std::string_view method, std::string_view path,
                                                               std::string_view payload_hash) = 0;
};

inline constexpr std::string_view PREFIX = "/api/v1/sync";
inline constexpr std::string_view CHANGES_LIMIT = "500";

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);
// Compact JSON: no white space, members in order, only the double quote, the
// backslash and characters below U+0020 escaped, invalid UTF-8 replaced.
std::string compact_json(const nlohmann::ordered_json& value);
// The members as key=value pairs joined with "&", both sides percent-encoded.
std::string query_string(const nlohmann::ordered_json& map);

class Api {
 public:
  Api(std::shared_ptr<HttpTransport> transport, std::shared_ptr<RequestSigner> signer);

  // None when the service says the account has no space.
  std::expected<std::optional<SpaceWire>, SyncError> space();
  std::expected<SpaceWire, SyncError> create_space(const nlohmann::ordered_json& members);
  std::expected<void, SyncError> delete_space(std::string_view device_name);
  std::expected<SpaceWire, SyncError> remove_device(std::string_view device_id);
  std::expected<SpaceWire, SyncError> recover(const nlohmann::ordered_json& members);
  std::expected<SpaceWire, SyncError> replace_recovery_key(const nlohmann::ordered_json& members);
  std::expected<EnvelopeWire, SyncError> envelope();
  std::expected<RecoveryEnvelopeWire, SyncError> recovery_envelope();
  std::expected<ChangesPage, SyncError> changes(uint64_t after);
  std::expected<PushResponse, SyncError> push(const std::vector<PushChange>& changes);
  std::expected<PairingWire, SyncError> request_pairing(const nlohmann::ordered_json& members);
  std::expected<PairingWire, SyncError> pairing(std::string_view pairing_id);
  // `step` is "offer", "answer", "approve" or "close".
  std::expected<PairingWire, SyncError> advance_pairing(std::string_view pairing_id, std::string_view step,
                                                        const nlohmann::ordered_json& members);
  std::expected<PairingWire, SyncError> close(std::string_view pairing_id, ClosedReason reason);

  // Brackets the requests of one pass (see HttpTransport::open_session).
  void open_session() { transport_->open_session(); }
  void close_session() { transport_->close_session(); }

  // Signs, sends and reads one request; `path` is below the prefix.
  template <typename T>
  std::expected<T, SyncError> call(std::string_view method, std::string_view path,
                                   nlohmann::ordered_json map);

 private:
  // The body of a success reply, or the failure the status means.
  std::expected<std::string, SyncError> exchange(std::string_view method, std::string_view path,
                                                 nlohmann::ordered_json map);

  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<RequestSigner> signer_;
};

template <typename T>
std::expected<T, SyncError> Api::call(std::string_view method, std::string_view path,
                                      nlohmann::ordered_json map) {
  auto body = exchange(method, path, std::move(map));
  if (!body) return std::unexpected(body.error());
  auto record = read_reply<T>(*body);
  if (!record) {
    return std::unexpected(
        SyncError::unexpected_data(std::string(method) + " " + std::string(path) + ": " + record.error()));
  }
  return std::move(*record);
}

}  // namespace tavrin_sync_core::api
