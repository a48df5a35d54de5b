#pragma once
// A device account and a service client for the prompt-processing tests.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/api/client.h"
#include "testing/device_request_verifier.h"
#include "testing/https_server.h"
#include "testing/test_ca.h"

namespace tavrin_core::processing_test {

struct Account {
  std::shared_ptr<const api::PaidAuthorization> paid = std::make_shared<const api::PaidAuthorization>(
      api::PaidAuthorization{"txn-1", "device-1", proof::SigningKey::generate()});

  api::Authorization authorization() const { return api::Authorization(paid); }

  // A client of `base_url` that trusts the test CA, with short limits.
  static api::ApiClient client(const std::string& base_url,
                               net::HttpLimits limits = {std::chrono::milliseconds(2000),
                                                         std::chrono::milliseconds(3000)}) {
    return api::ApiClient(base_url, std::string(api::builtin_realtime_url),
                          net::HttpClient(tavrin_testing::TestCa::shared().client_context(), limits));
  }

  // Checks the request as the service does: headers, identity fields and signature.
  std::expected<tavrin_testing::VerifiedDeviceRequest, std::string> verify(
      const tavrin_testing::RecordedRequest& request) const {
    return tavrin_testing::verify_device_request(request, paid->signing_key.public_key());
  }
};

}  // namespace tavrin_core::processing_test
