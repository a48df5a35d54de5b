/*
 * Gives the sync engine what it needs from the core: HTTP exchange, stored secrets and signatures.
 * An outgoing request gets its proof headers from CoreSigner and then goes through
 * ServiceTransport, which uses an open session when that is free and the plain client otherwise.
 * CoreKeystore keeps the space key and the device encryption key in the system keyring, while
 * signatures use the signing key of the device identity. Failures are turned into a HostError with
 * readable text. The calls are synchronous, and sending blocks its thread until the answer has
 * arrived.
 */
#include "core/sync/host.h"

#include <sodium.h>

#include <chrono>

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/credentials.h"
#include "core/credentials/identity.h"
#include "core/net/http.h"
#include "core/net/http_session.h"
#include "core/net/loopback.h"
#include "core/proof.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::sync::host {

namespace {

using tavrin_sync_core::SyncSecret;

// Sync requests have their own limit on the whole exchange.
constexpr std::chrono::seconds sync_request_limit{60};

// Each secret has its own keyring account under the one sync service name. Loading and storing
// both go through this mapping, so a key is read from where it was written.
std::string_view account_of(SyncSecret which) {
  return which == SyncSecret::SpaceKey ? credentials::space_key_account
                                       : credentials::device_encryption_key_account;
}

// Asks the identity for the device on every call and moves the signing key out of that local
// result, so no copy is kept between calls.
std::expected<proof::SigningKey, HostError> device_key(app::Core& core) {
  auto device = core.identity().device();
  if (!device) return std::unexpected(HostError{device.error()});
  return std::move(device->signing_key);
}

}  // namespace

ServiceTransport::ServiceTransport(runtime::Runtime& runtime, std::string base_url, net::HttpClient client)
    : runtime_(runtime),
      base_url_(std::move(base_url)),
      client_(std::make_unique<net::HttpClient>(std::move(client))) {}

// Defined here because destroying the client and session pointers needs their complete types,
// which this file includes.
ServiceTransport::~ServiceTransport() = default;

// An HTTP error status is still a response for the caller to judge; a HostError means that the
// exchange itself failed. The one exception is a 401 after a resend, handled below.
std::expected<sync_api::HttpResponse, HostError> ServiceTransport::send(
    const sync_api::HttpRequest& request) {
  std::vector<net::HttpHeader> headers;
  headers.reserve(request.headers.size());
  for (const auto& header : request.headers) headers.push_back({header.name, header.value});
  auto url = base_url_ + request.path;
  // Signed requests and the space's records: in the clear only to this
  // computer.
  if (auto refused = net::refusal_in_the_clear(base_url_, url)) return std::unexpected(HostError{*refused});
  // The session serves one request at a time. Of two sends at once, the first gets the lock and
  // the session, and the second goes straight to the plain client instead of waiting. The lock is
  // held until this function returns, so close_session cannot destroy the session in the middle of
  // a request.
  std::unique_lock kept(session_mutex_, std::try_to_lock);
  auto answer = kept && session_
                    ? session_->send(request.method, std::move(url), std::move(headers), request.body)
                    : client_->send(request.method, std::move(url), std::move(headers), request.body);
  auto result = runtime_.block_on(std::move(answer));
  // The outer result says whether the task ran to its end, the inner one whether the HTTP exchange
  // succeeded. Both must hold before the status can be read.
  if (!result) return std::unexpected(HostError{result.error().display()});
  if (!*result) return std::unexpected(HostError{result->error()});
  // A request sent again carries the same single-use proof: refused then,
  // its first copy had reached the service, and the broken connection is
  // what failed.
  if (kept && session_ && session_->resent_after() && (*result)->status == 401) {
    return std::unexpected(HostError{*session_->resent_after()});
  }
  return sync_api::HttpResponse{(*result)->status, std::move((*result)->body)};
}

// Waits for a request in progress on the old session, then replaces that session.
void ServiceTransport::open_session() {
  std::lock_guard lock(session_mutex_);
  session_ = std::make_unique<net::HttpSession>(*client_);
}

// Later sends fall back to the plain client, so closing a session does not stop the transport from
// working.
void ServiceTransport::close_session() {
  std::lock_guard lock(session_mutex_);
  session_.reset();
}

// Three outcomes are kept apart: an error when the keyring cannot be read, nullopt when it holds
// no such key, and otherwise the bytes. Reporting a read error as nullopt would make an existing
// key look absent.
std::expected<std::optional<tavrin_sync_core::Bytes>, HostError> CoreKeystore::load_secret(SyncSecret which) {
  auto loaded = core_->credentials()->load_bytes(credentials::sync_service, account_of(which));
  if (!loaded) {
    return std::unexpected(
        HostError{"Couldn't read a Tavrin Sync key from the system keyring (" + loaded.error() + ")."});
  }
  if (!*loaded) return std::nullopt;
  return tavrin_sync_core::Bytes((*loaded)->begin(), (*loaded)->end());
}

std::expected<void, HostError> CoreKeystore::store_secret(SyncSecret which,
                                                          tavrin_sync_core::ByteView bytes) {
  if (!core_->credentials()->write_bytes(credentials::sync_service, account_of(which), bytes))
    return std::unexpected(HostError{"Couldn't save a Tavrin Sync key to the system keyring."});
  return {};
}

std::expected<tavrin_sync_core::Key, HostError> CoreKeystore::signing_public_key() {
  auto key = device_key(*core_);
  if (!key) return std::unexpected(key.error());
  return key->public_key();
}

std::expected<tavrin_sync_core::Signature, HostError> CoreKeystore::sign(tavrin_sync_core::ByteView message) {
  auto key = device_key(*core_);
  if (!key) return std::unexpected(key.error());
  tavrin_sync_core::Signature signature{};
  // The length output is null because a detached signature has a fixed size, which the array
  // already provides.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key->secret().data());
  return signature;
}

// Without a paid authorization nothing is signed and its message is returned. The proof is made
// from the method, path, ids and payload hash, so the request has to be sent with exactly these
// values.
std::expected<sync_api::SignedRequest, HostError> CoreSigner::sign_request(std::string_view method,
                                                                           std::string_view path,
                                                                           std::string_view payload_hash) {
  auto paid = core_->paid_authorization();
  if (!paid) return std::unexpected(HostError{paid.error().message()});
  auto proof = proof::device_request_proof_for_hash(paid->signing_key, method, path, paid->transaction_id,
                                                    paid->device_id, payload_hash);
  // Timestamp, nonce and signature come from one proof and must travel together.
  return sync_api::SignedRequest{paid->transaction_id,
                                 paid->device_id,
                                 {{"X-Device-Timestamp", std::to_string(proof.timestamp)},
                                  {"X-Device-Nonce", proof.nonce},
                                  {"X-Device-Signature", proof.signature}}};
}

// Reuses the API client's address, TLS setup and connect limit, but allows 60 seconds for the
// whole exchange.
std::shared_ptr<sync_api::HttpTransport> api_transport(const std::shared_ptr<app::Core>& core) {
  const auto& http = core->api().http();
  return std::make_shared<ServiceTransport>(
      core->runtime(), core->api().base_url(),
      net::HttpClient(http.tls(), {http.limits().connect, sync_request_limit}));
}

// Both removals are separate statements so that the second runs even when the first fails. Joined
// in one && expression, a false for the space key would leave the device encryption key in the
// keyring.
bool delete_sync_keys(app::Core& core) {
  bool space = core.credentials()->remove(credentials::sync_service, credentials::space_key_account);
  bool device =
      core.credentials()->remove(credentials::sync_service, credentials::device_encryption_key_account);
  return space && device;
}

}  // namespace tavrin_core::sync::host
