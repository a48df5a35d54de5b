#pragma once
// Checks a recorded request the way the speech service checks a device's
// signed request: the three device headers, the identity fields at the end
// of the body, the hash of the payload without them in the speech service's
// canonical form and the Ed25519 signature.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/https_server.h"

namespace tavrin_testing {

struct VerifiedDeviceRequest {
  std::string transaction_id;
  std::string device_id;
  nlohmann::ordered_json payload;  // the body without the identity fields
  int64_t timestamp = 0;
  std::string nonce;
};

using DevicePublicKey = std::array<unsigned char, 32>;

std::expected<VerifiedDeviceRequest, std::string> verify_device_request(
    const RecordedRequest& request, const DevicePublicKey& key,
    std::chrono::seconds max_skew = std::chrono::seconds(300));

// Checks a sync service request: for POST the identity fields end the JSON
// body; for GET and DELETE they end the percent-encoded query, whose members
// (all strings) form the payload, and there is no body. The hash is of the
// sync service's canonical form; the signature covers the path without the
// query.
std::expected<VerifiedDeviceRequest, std::string> verify_sync_request(
    const RecordedRequest& request, const DevicePublicKey& key,
    std::chrono::seconds max_skew = std::chrono::seconds(300));

// The percent-decoded pairs of a query, or why it is not strictly encoded
// (only letters, digits and "-._~" unencoded, upper-case hex digits).
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_query(
    std::string_view query);

}  // namespace tavrin_testing
