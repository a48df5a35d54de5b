#pragma once
// The core's side of the sync engine's host interface: the sync keys in the
// credential store and the device key (CoreKeystore), the device's signed
// request proof (CoreSigner), and blocking HTTP exchanges over the core's
// HTTP client (ServiceTransport). Each reads the core when called.

#include <memory>
#include <mutex>
#include <string>

#include "sync_core/api.h"
#include "sync_core/keystore.h"

namespace tavrin_core::app {
class Core;
}
namespace tavrin_core::net {
class HttpClient;
class HttpSession;
}  // namespace tavrin_core::net
namespace tavrin_core::runtime {
class Runtime;
}

namespace tavrin_core::sync::host {

namespace sync_api = tavrin_sync_core::api;
using tavrin_sync_core::HostError;

class CoreKeystore : public tavrin_sync_core::Keystore {
 public:
  explicit CoreKeystore(std::shared_ptr<app::Core> core) : core_(std::move(core)) {}

  std::expected<std::optional<tavrin_sync_core::Bytes>, HostError> load_secret(
      tavrin_sync_core::SyncSecret which) override;
  std::expected<void, HostError> store_secret(tavrin_sync_core::SyncSecret which,
                                              tavrin_sync_core::ByteView bytes) override;
  std::expected<tavrin_sync_core::Key, HostError> signing_public_key() override;
  std::expected<tavrin_sync_core::Signature, HostError> sign(tavrin_sync_core::ByteView message) override;

 private:
  std::shared_ptr<app::Core> core_;
};

class CoreSigner : public sync_api::RequestSigner {
 public:
  explicit CoreSigner(std::shared_ptr<app::Core> core) : core_(std::move(core)) {}

  std::expected<sync_api::SignedRequest, HostError> sign_request(std::string_view method,
                                                                 std::string_view path,
                                                                 std::string_view payload_hash) override;

 private:
  std::shared_ptr<app::Core> core_;
};

// Sends each request on `client` to `base_url` followed by its path and
// waits for it on `runtime`, blocking the calling thread (which must not be
// one of the runtime's workers). Within a session the requests share one
// kept connection; a request made while another holds it gets its own.
class ServiceTransport : public sync_api::HttpTransport {
 public:
  ServiceTransport(runtime::Runtime& runtime, std::string base_url, net::HttpClient client);
  ~ServiceTransport() override;

  std::expected<sync_api::HttpResponse, HostError> send(const sync_api::HttpRequest& request) override;
  void open_session() override;
  void close_session() override;

 private:
  runtime::Runtime& runtime_;
  std::string base_url_;
  std::unique_ptr<net::HttpClient> client_;
  std::mutex session_mutex_;
  std::unique_ptr<net::HttpSession> session_;
};

// The core's service transport, with the sync requests' own limits.
std::shared_ptr<sync_api::HttpTransport> api_transport(const std::shared_ptr<app::Core>& core);

// Removes both sync keys from the credential store (a device that left its
// space keeps no key of it); false when a copy could not be removed.
bool delete_sync_keys(app::Core& core);

}  // namespace tavrin_core::sync::host
