#pragma once
// The host side that tests give the sync client: an HTTP transport over the
// program's own HTTPS client (trusting the test CA), and a request signer
// that signs with a device key through the program's request proof.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/net/http.h"
#include "core/proof.h"
#include "core/sync/host.h"
#include "sync_core/api.h"

namespace tavrin_core::runtime {
class Runtime;
}

namespace tavrin_testing {

namespace sync_api = tavrin_sync_core::api;

// The core's service transport on a runtime of its own.
class SyncTestTransport : public sync_api::HttpTransport {
 public:
  // `base_url` is put before every request path.
  SyncTestTransport(std::string base_url, tavrin_core::net::HttpLimits limits = {std::chrono::seconds(5),
                                                                                 std::chrono::seconds(10)});
  ~SyncTestTransport() override;

  std::expected<sync_api::HttpResponse, tavrin_sync_core::HostError> send(
      const sync_api::HttpRequest& request) override;
  void open_session() override;
  void close_session() override;

 private:
  std::unique_ptr<tavrin_core::runtime::Runtime> runtime_;
  std::unique_ptr<tavrin_core::sync::host::ServiceTransport> transport_;
};

// One device's account identity: transaction id, device id and signing key.
class SyncTestSigner : public sync_api::RequestSigner {
 public:
  SyncTestSigner(std::string transaction_id, std::string device_id,
                 tavrin_core::proof::SigningKey key = tavrin_core::proof::SigningKey::generate());

  std::expected<sync_api::SignedRequest, tavrin_sync_core::HostError> sign_request(
      std::string_view method, std::string_view path, std::string_view payload_hash) override;

  const std::string& transaction_id() const { return transaction_id_; }
  const std::string& device_id() const { return device_id_; }
  std::array<unsigned char, 32> public_key() const { return key_.public_key(); }
  // The next signing fails with this text (a host whose key store is locked).
  void fail_next(std::string message);

 private:
  std::string transaction_id_;
  std::string device_id_;
  tavrin_core::proof::SigningKey key_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace tavrin_testing
