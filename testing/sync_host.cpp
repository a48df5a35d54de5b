/*
 * Lets the sync client run against the loopback service with the program's own HTTP transport and
 * request proof. SyncTestTransport forwards each call to a ServiceTransport that runs on a private
 * runtime and trusts the test CA, while SyncTestSigner turns a method, path and payload hash into
 * the identity and headers a request carries.
 */
#include "testing/sync_host.h"

#include "core/runtime/runtime.h"
#include "testing/test_ca.h"

namespace tavrin_testing {

using tavrin_sync_core::HostError;

// The runtime is built first because the transport is given a reference to it. The member order
// also destroys the transport before the runtime.
SyncTestTransport::SyncTestTransport(std::string base_url, tavrin_core::net::HttpLimits limits)
    : runtime_(std::move(*tavrin_core::runtime::Runtime::create(
          {.workers = 1, .blocking_threads = 1, .thread_name = "sync-transport"}))),
      transport_(std::make_unique<tavrin_core::sync::host::ServiceTransport>(
          *runtime_, std::move(base_url),
          tavrin_core::net::HttpClient(TestCa::shared().client_context(), limits))) {}

// Defined here because the header only forward-declares Runtime, and unique_ptr needs the full
// type to delete it.
SyncTestTransport::~SyncTestTransport() = default;

std::expected<sync_api::HttpResponse, HostError> SyncTestTransport::send(
    const sync_api::HttpRequest& request) {
  return transport_->send(request);
}

void SyncTestTransport::open_session() { transport_->open_session(); }
void SyncTestTransport::close_session() { transport_->close_session(); }

SyncTestSigner::SyncTestSigner(std::string transaction_id, std::string device_id,
                               tavrin_core::proof::SigningKey key)
    : transaction_id_(std::move(transaction_id)), device_id_(std::move(device_id)), key_(std::move(key)) {}

void SyncTestSigner::fail_next(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::expected<sync_api::SignedRequest, HostError> SyncTestSigner::sign_request(
    std::string_view method, std::string_view path, std::string_view payload_hash) {
  {
    // The lock covers just the one-shot failure; the identity and key do not change after
    // construction, so signing needs no lock.
    std::lock_guard lock(mutex_);
    if (failure_) {
      HostError error{*failure_};
      failure_.reset();
      return std::unexpected(std::move(error));
    }
  }
  auto proof = tavrin_core::proof::device_request_proof_for_hash(key_, method, path, transaction_id_,
                                                                 device_id_, payload_hash);
  // The timestamp and nonce sent must be those of this proof.
  return sync_api::SignedRequest{transaction_id_,
                                 device_id_,
                                 {{"X-Device-Timestamp", std::to_string(proof.timestamp)},
                                  {"X-Device-Nonce", proof.nonce},
                                  {"X-Device-Signature", proof.signature}}};
}

}  // namespace tavrin_testing
